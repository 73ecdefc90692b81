#pragma once

// The install record: ".quenfax/install.toml" in a game folder, naming the
// game, its components and their chunks, applied plugins and fixes, the Steam
// shortcuts made and the facts of the install.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "qf/common/toml_read.hpp"
#include "qf/library/error.hpp"

namespace qf::library::sidecar {

struct SidecarGame {
    std::string id;
    std::string name;
    std::string version;
    std::string exe;     // relative to the game folder, "/" between folders
    std::string proton;  // the runtime the game runs with
    friend bool operator==(const SidecarGame&, const SidecarGame&) = default;
};

struct SidecarComponent {
    std::string id;
    std::string version;
    std::vector<std::string> chunks;
    friend bool operator==(const SidecarComponent&, const SidecarComponent&) = default;
};

struct SidecarPlugin {
    std::string id;
    std::string phase;
    std::int64_t applied_at = 0;  // seconds since the Unix epoch
    friend bool operator==(const SidecarPlugin&, const SidecarPlugin&) = default;
};

struct SidecarFix {
    std::string id;
    std::int64_t applied_at = 0;  // seconds since the Unix epoch
    // The files the fix's module wrote, relative to the game folder: an
    // install that unpacks one of them again has overwritten the fix. Empty
    // in records written before they were kept. Table form only.
    std::vector<std::string> files = {};
    friend bool operator==(const SidecarFix&, const SidecarFix&) = default;
};

struct SidecarShortcut {
    std::string key;
    std::string name;
    std::string exe;
    std::string launch_options;
    std::uint32_t appid = 0;
    bool is_owner = false;
    std::string prefix;
    std::optional<std::string> start_dir;
    friend bool operator==(const SidecarShortcut&, const SidecarShortcut&) = default;
};

struct SidecarInstall {
    std::int64_t installed_at = 0;  // seconds since the Unix epoch
    std::optional<std::string> config_hash;
    std::string launch_options;
    std::optional<std::string> mount_uuid;
    std::string steam_input;
    std::optional<std::uint32_t> over_steam_app;
    friend bool operator==(const SidecarInstall&, const SidecarInstall&) = default;
};

struct SidecarManifest {
    std::uint32_t schema_version = 0;
    SidecarGame game;
    std::vector<SidecarComponent> components;
    std::vector<SidecarPlugin> plugins_applied;
    std::vector<SidecarFix> fixes;
    std::vector<SidecarShortcut> shortcuts;
    SidecarInstall install;
    friend bool operator==(const SidecarManifest&, const SidecarManifest&) = default;

    // The record's path inside a game folder: <game>/.quenfax/install.toml.
    static std::filesystem::path path_in(const std::filesystem::path& game_folder);

    // Reads <game>/.quenfax/install.toml: Io when the file cannot be read as
    // UTF-8 text, Toml when it breaks the record's rules.
    static LibraryResult<SidecarManifest> read(const std::filesystem::path& game_folder);

    // Creates <game>/.quenfax (refusing one that is a symbolic link) and
    // replaces install.toml atomically with the record's text.
    LibraryResult<void> write(const std::filesystem::path& game_folder) const;
};

// The record's text as TOML: fixed key order, absent optionals, an empty
// `chunks` and an empty `steam_input` left out, empty lists as `key = []`,
// `chunks` of two or more ids one per line.
std::string to_toml(const SidecarManifest& manifest);

// Reads a record from its TOML text; touches no file.
toml_in::Result<SidecarManifest> read_sidecar_toml(std::string_view text);

// Record descriptions for the TOML reader.
const toml_in::Record<SidecarGame>& toml_record(std::type_identity<SidecarGame>);
const toml_in::Record<SidecarComponent>& toml_record(std::type_identity<SidecarComponent>);
const toml_in::Record<SidecarPlugin>& toml_record(std::type_identity<SidecarPlugin>);
const toml_in::Record<SidecarFix>& toml_record(std::type_identity<SidecarFix>);
const toml_in::Record<SidecarShortcut>& toml_record(std::type_identity<SidecarShortcut>);
const toml_in::Record<SidecarInstall>& toml_record(std::type_identity<SidecarInstall>);
const toml_in::Record<SidecarManifest>& toml_record(std::type_identity<SidecarManifest>);

}  // namespace qf::library::sidecar
