#pragma once

// Plugins: small programs a package carries in its ".plugins" folder, each
// with a "plugin.toml". The host finds them, orders the ones the game
// declares per plugin phase, tells them about the install through QF_
// environment variables, runs them one at a time and passes their progress
// lines on.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qf/common/toml_read.hpp"
#include "qf/config/game.hpp"
#include "qf/config/plugin.hpp"
#include "qf/core/error.hpp"

namespace qf::core::plugin_runner {

using qf::config::plugin::Interpreter;
using qf::config::plugin::PluginConfig;
using EnvMap = std::map<std::string, std::string>;

// "pre_install", "post_unpack", "post_prefix_setup", "post_reg_import",
// "post_steam_integration", "post_all" for 0..5; empty otherwise.
std::string_view phase_name(std::uint8_t phase);

// ---------------------------------------------------------------------------
// Environment

struct InstallContext {
    std::string installer_version;
    std::string lang;
    std::filesystem::path log_dir;
    std::string game_id;
    std::string game_name;
    std::string game_version;
    std::filesystem::path install_dir;
    std::string exe;
    std::string subpath;
    std::string launch_options;
    std::string components_selected;
    std::optional<std::filesystem::path> steam_root;
    std::optional<std::filesystem::path> steam_userdata;
    std::optional<std::string> proton_version;
    std::optional<std::filesystem::path> proton_path;
    std::optional<std::filesystem::path> proton_wine;
    std::optional<std::filesystem::path> prefix;
    std::optional<std::string> components_removed;
    std::optional<std::string> components_added;
    std::optional<std::filesystem::path> payload_dir;
    std::optional<std::string> sudo_password;  // for the runner only; never exported
    std::optional<std::uint32_t> appid;
    std::map<std::string, std::string> custom;
    bool show_popups = false;

    // The QF_ variables of one plugin run in the given phase.
    EnvMap to_env_map(std::string_view phase) const;
};

// "QF_CONFIG_" + the key upper-cased, '-' turned into '_'.
std::string config_var(std::string_view key);

// A TOML value as an environment value: strings bare, booleans 1/0, anything
// else in TOML inline form without surrounding double quotes.
std::string scalar(const qf::toml_in::Value& value);

// Sets config_var(key) = value, unless the key would not make a variable
// name (it holds '=' or NUL), which is refused with a warning.
void set_config(EnvMap& env, std::string_view key, std::string value);

// ---------------------------------------------------------------------------
// Process runner

enum class LineLevel { Info, Warn, Error, Ok };
std::string_view word(LineLevel level);  // "info", "warn", "error", "ok"

struct ProgressLine {
    std::string text;
    LineLevel level = LineLevel::Info;
    bool operator==(const ProgressLine&) const = default;
};

struct PluginRun {
    std::vector<ProgressLine> lines;
    std::int32_t exit_code = 0;  // -1 when ended by a signal
};

// "[tag] message" with tag info, warn(ing), err(or), ok or success (any case).
std::optional<ProgressLine> parse_progress_line(std::string_view line);

struct PluginRunner {
    // Runs one plugin to its end in its folder with `env` over the installer's
    // environment; standard output is read line by line, standard error is
    // drained and dropped.
    static std::expected<PluginRun, CoreError> execute(const std::filesystem::path& dir,
                                                       std::string_view entrypoint, Interpreter interpreter,
                                                       const EnvMap& env, bool require_sudo,
                                                       const std::optional<std::string>& sudo_password);

    // sudo can be used without a password right now.
    static bool check_sudo();

    // The program and arguments for a script under an interpreter setting.
    static std::vector<std::string> command_for(const std::filesystem::path& script, Interpreter interpreter);
};

// ---------------------------------------------------------------------------
// Discovery

struct DiscoveredPlugin {
    PluginConfig config;
    std::filesystem::path dir;
};

class PluginRegistry {
public:
    static std::expected<PluginRegistry, CoreError> discover(const std::filesystem::path& dir);

    const DiscoveredPlugin* find(std::string_view id) const;
    std::size_t size() const { return plugins_.size(); }
    bool empty() const { return plugins_.empty(); }

private:
    std::unordered_map<std::string, DiscoveredPlugin> plugins_;
};

// The empty registry shown while a host's plugins folder does not exist yet.
const PluginRegistry& none_yet();

// root/.plugins
std::filesystem::path plugins_dir(const std::filesystem::path& root);

// ---------------------------------------------------------------------------
// Ordering

struct PluginNode {
    std::string id;
    std::vector<std::string> after;
    std::vector<std::string> before;
    std::uint8_t phase = 0;
};

struct PluginPipeline {
    // Phase by phase, each ordered by its after/before edges with ties broken
    // by id in byte order; PluginCycle naming the ids left waiting.
    static std::expected<std::vector<std::string>, CoreError> sort(const std::vector<PluginNode>& nodes);
};

// ---------------------------------------------------------------------------
// Host

struct PluginMessage {
    std::string plugin;
    std::string text;
    std::string level;  // "info", "warn", "error", "ok"
    bool operator==(const PluginMessage&) const = default;
};

using MessageSink = std::function<void(const PluginMessage&)>;
using Answers = std::map<std::string, std::string>;

class PluginHost {
public:
    // Null when the install has no plugins.
    static std::expected<std::shared_ptr<PluginHost>, CoreError> discover(
        std::filesystem::path plugins_dir, std::vector<qf::config::game::PluginRef> declared, InstallContext context);

    // The registry, discovered at the first call that finds the folder.
    const PluginRegistry& registry() const;

    // The ids to run in a phase, in running order.
    std::vector<std::string> scheduled(std::uint8_t phase) const;

    // Runs the plugins of one phase; a required plugin's failure ends it.
    // `started` hears each plugin's id as its process is started.
    std::expected<void, CoreError> run_phase(std::uint8_t phase, const Answers& answers, const MessageSink& sink,
                                             const std::function<void(const std::string&)>& started = {}) const;

    const std::filesystem::path& plugins_folder() const { return plugins_dir_; }
    const std::vector<qf::config::game::PluginRef>& declared() const { return declared_; }
    const InstallContext& context() const { return context_; }

    PluginHost(std::filesystem::path dir, std::vector<qf::config::game::PluginRef> declared, InstallContext context,
               std::optional<PluginRegistry> registry);

private:
    EnvMap environment(const DiscoveredPlugin& plugin, std::string_view phase, const Answers& answers) const;

    std::filesystem::path plugins_dir_;
    std::vector<qf::config::game::PluginRef> declared_;
    InstallContext context_;
    mutable std::once_flag once_;
    mutable std::optional<PluginRegistry> registry_;
    mutable std::atomic<bool> set_{false};
};

}  // namespace qf::core::plugin_runner
