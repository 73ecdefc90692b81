#pragma once

// The package head file of a modular package and the metadata document its
// metadata block carries.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "qf/common/io_error.hpp"
#include "qf/common/toml_read.hpp"

namespace qf::selfextract::modular {

// One entry of run.settings: a setting a plugin asks the user for.
struct AskedSetting {
    std::string plugin;
    std::string key;
    std::string kind;
    std::string default_value;  // the key `default`
    std::string label_ru;
    std::string label_en;

    friend bool operator==(const AskedSetting&, const AskedSetting&) = default;
};

// The `run` table.
struct RunInfoSection {
    std::string game_id;
    std::string game_name;
    std::string runtime;  // blank: none asked for
    std::string version;
    std::map<std::string, std::vector<std::string>> scripts;  // language -> lines
    std::vector<AskedSetting> settings;

    friend bool operator==(const RunInfoSection&, const RunInfoSection&) = default;
};

// The `modules` table.
struct ModulesSection {
    std::vector<std::string> expected;  // module ids that must be present

    friend bool operator==(const ModulesSection&, const ModulesSection&) = default;
};

// The metadata document of a package head.
struct ModularRunMeta {
    std::uint32_t schema_version = 0;
    RunInfoSection run;
    ModulesSection modules;
    std::map<std::string, std::vector<std::string>> tips;  // language -> tip lines
    std::map<std::string, std::string> content;            // file name -> whole text
    std::vector<std::string> pages;

    // Strict UTF-8, then TOML. The error is one message:
    // "metadata is not valid UTF-8: ..." or
    // "failed to parse modular metadata TOML: ...".
    static std::expected<ModularRunMeta, std::string> from_bytes(std::string_view bytes);

    // The text stored under `key` in `content`, unchanged; exact match.
    std::optional<std::string_view> text(std::string_view key) const;

    // The list stored under `key` in `tips`; empty when absent; exact match.
    std::span<const std::string> tips_for(std::string_view key) const;

    friend bool operator==(const ModularRunMeta&, const ModularRunMeta&) = default;
};

// Splits tips text into lines: one leading byte order mark dropped, lines
// split at LF, each trimmed of White_Space, empty lines dropped.
std::vector<std::string> parse_tips(std::string_view text);

// An opened package head file. Holds no file handle.
struct ModularRunFile {
    std::filesystem::path path;  // exactly as passed to open()
    ModularRunMeta meta;

    // Reads the footer, the block head and the metadata text, nothing else.
    // File-system failures come back as the system reported them; format
    // failures are InvalidData with fixed messages; a file that ends inside
    // the block is UnexpectedEof.
    static qf::IoResult<ModularRunFile> open(const std::filesystem::path& path);
};

// TOML reading hooks.
const qf::toml_in::Record<AskedSetting>& toml_record(std::type_identity<AskedSetting>);
const qf::toml_in::Record<RunInfoSection>& toml_record(std::type_identity<RunInfoSection>);
const qf::toml_in::Record<ModulesSection>& toml_record(std::type_identity<ModulesSection>);
const qf::toml_in::Record<ModularRunMeta>& toml_record(std::type_identity<ModularRunMeta>);

}  // namespace qf::selfextract::modular
