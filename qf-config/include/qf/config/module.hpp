#pragma once

// The module description file `module.toml` of one module folder.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "qf/common/toml_read.hpp"
#include "qf/config/error.hpp"

namespace qf::config::module {

enum class ModuleType : std::uint8_t {
    Basegame,
    Localization,
    Voiceover,
    Patch,
    Proton,
    Prefix,
    Mod,
    Fix,
};

enum class Platform : std::uint8_t { Any, Linux, Windows };

struct ModuleSection {
    std::string id;
    std::string name;
    ModuleType type = ModuleType::Basegame;
    std::string version;
    std::string author;
    std::string created;  // YYYY-MM-DD when not empty
    std::int32_t order = 0;
    bool needs_steam_closed = true;

    friend bool operator==(const ModuleSection&, const ModuleSection&) = default;
};

struct CompatSection {
    std::string target_game;
    std::string target_version;
    std::vector<std::string> requires_;  // key `requires`
    std::vector<std::string> conflicts_with;
    Platform platform = Platform::Any;

    friend bool operator==(const CompatSection&, const CompatSection&) = default;
};

struct DisplaySection {
    std::string description_ru;
    std::string description_en;
    std::string name_en;
    std::string after_install_ru;
    std::string after_install_en;
    std::string language;
    std::string group;  // blank: no choice group
    bool group_optional = false;
    bool selected_by_default = false;
    bool recommended = false;

    friend bool operator==(const DisplaySection&, const DisplaySection&) = default;
};

struct ModuleLaunchSection {
    std::string launch_options;
    std::string launch_options_append;
    std::string steam_input;

    friend bool operator==(const ModuleLaunchSection&, const ModuleLaunchSection&) = default;
};

struct ContentSection {
    std::string manifest;  // empty: "manifest.toml"
    std::vector<std::string> reg_files;
    std::vector<std::string> edits;

    friend bool operator==(const ContentSection&, const ContentSection&) = default;
};

struct ShortcutSection {
    std::string name;
    std::string exe;
    std::optional<std::string> runtime;  // also written `proton`
    std::optional<std::string> shared_prefix_owner;
    std::optional<std::string> prefix;
    std::optional<std::string> icon;
    std::optional<std::string> launch_options;
    bool merge = false;
    std::optional<std::string> start_dir;

    friend bool operator==(const ShortcutSection&, const ShortcutSection&) = default;
};

// The installer's own folder in a game folder (its install record and
// resume ledger): no module operation reads or writes below it.
inline constexpr std::string_view kInstallerFolder = ".quenfax";

enum class OperationKind : std::uint8_t { Copy, Remove, Replace, Extract, Rename };
enum class OperationRoot : std::uint8_t { Install, Prefix };

// "copy", "remove", "replace", "extract", "rename"; "install", "prefix".
std::string_view word(ModuleType type);
std::string_view word(OperationKind kind);
std::string_view word(OperationRoot root);

struct Operation {
    std::string id;
    OperationKind type = OperationKind::Copy;
    OperationRoot where = OperationRoot::Install;
    std::string target;
    std::string source;
    std::string find;
    std::string replace;
    bool regex = false;
    bool backup = true;
    bool required = false;

    // The id when it is not blank, else "<kind>:<target>" (copy:bin/game.exe).
    std::string name() const;

    friend bool operator==(const Operation&, const Operation&) = default;
};

struct ModuleConfig {
    std::uint32_t schema_version = 0;
    ModuleSection module;
    CompatSection compat;
    ContentSection content;
    DisplaySection display;
    ModuleLaunchSection launch;
    std::optional<ShortcutSection> shortcut;
    std::vector<Operation> operations;

    // Reads the whole file as UTF-8 text, then as from_str does.
    static std::expected<ModuleConfig, ConfigError> from_file(const std::filesystem::path& path);
    // Reads the record and validates it.
    static std::expected<ModuleConfig, ConfigError> from_str(std::string_view text);

    // The rules that reading cannot express; the first failure is returned.
    std::expected<void, ConfigError> validate() const;
    // The per-operation part of validate().
    std::expected<void, ConfigError> validate_operations() const;

    // The text of module.id before its first '.' (empty without one), and
    // the text after it (the whole id without one). Views into this record.
    std::string_view game_id() const;
    std::string_view local_id() const;

    friend bool operator==(const ModuleConfig&, const ModuleConfig&) = default;
};

// Segments of [a-z0-9][a-z0-9_-]* separated by single '.'; no '.' needed.
bool is_valid_module_id(std::string_view id);

// Reading hooks.
const qf::toml_in::Words<ModuleType>& toml_words(std::type_identity<ModuleType>);
const qf::toml_in::Words<Platform>& toml_words(std::type_identity<Platform>);
const qf::toml_in::Words<OperationKind>& toml_words(std::type_identity<OperationKind>);
const qf::toml_in::Words<OperationRoot>& toml_words(std::type_identity<OperationRoot>);
const qf::toml_in::Record<ModuleSection>& toml_record(std::type_identity<ModuleSection>);
const qf::toml_in::Record<CompatSection>& toml_record(std::type_identity<CompatSection>);
const qf::toml_in::Record<DisplaySection>& toml_record(std::type_identity<DisplaySection>);
const qf::toml_in::Record<ModuleLaunchSection>& toml_record(std::type_identity<ModuleLaunchSection>);
const qf::toml_in::Record<ContentSection>& toml_record(std::type_identity<ContentSection>);
const qf::toml_in::Record<ShortcutSection>& toml_record(std::type_identity<ShortcutSection>);
const qf::toml_in::Record<Operation>& toml_record(std::type_identity<Operation>);
const qf::toml_in::Record<ModuleConfig>& toml_record(std::type_identity<ModuleConfig>);

}  // namespace qf::config::module
