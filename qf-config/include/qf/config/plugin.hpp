#pragma once

// The plugin description file `plugin.toml` of one plugin folder. Read
// only: no rule applies beyond the record's shape and types.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "qf/blocks/types.hpp"
#include "qf/common/toml_read.hpp"
#include "qf/config/error.hpp"
#include "qf/config/plugin_phase.hpp"

namespace qf::config::plugin {

using qf::blocks::types::LocalizedString;
using qf::config::PluginPhase;

enum class Interpreter : std::uint8_t { Auto, Bash, Python3, Sh, Direct };

// "auto", "bash", "python3", "sh", "direct".
std::string_view word(Interpreter interpreter);

struct PluginMeta {
    std::string id;
    LocalizedString name;
    LocalizedString description;
    std::string version;
    PluginPhase phase = PluginPhase::PreInstall;
    std::string entrypoint;  // relative to the plugin folder
    Interpreter interpreter = Interpreter::Auto;
    bool required = false;
    bool require_sudo = false;
    bool confirm_user = false;
    std::vector<std::string> after;
    std::vector<std::string> before;
    std::vector<std::string> env_required;
    std::vector<std::string> tags;
    std::optional<std::string> page;
    std::unordered_map<std::string, qf::toml_in::Value> config_schema;  // no defined order

    friend bool operator==(const PluginMeta&, const PluginMeta&) = default;
};

struct PluginConfig {
    std::uint32_t schema_version = 1;
    PluginMeta plugin;

    // I/O or TOML errors only; never a validation error.
    static std::expected<PluginConfig, ConfigError> from_file(const std::filesystem::path& path);
    static std::expected<PluginConfig, ConfigError> from_str(std::string_view text);

    friend bool operator==(const PluginConfig&, const PluginConfig&) = default;
};

// Reading hooks.
const qf::toml_in::Words<Interpreter>& toml_words(std::type_identity<Interpreter>);
const qf::toml_in::Record<PluginMeta>& toml_record(std::type_identity<PluginMeta>);
const qf::toml_in::Record<PluginConfig>& toml_record(std::type_identity<PluginConfig>);

}  // namespace qf::config::plugin
