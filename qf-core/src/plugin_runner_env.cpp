// The QF_ environment of a plugin run.

#include <algorithm>

#include <fmt/format.h>

#include "qf/common/log.hpp"
#include "qf/common/text.hpp"
#include "qf/common/toml_write.hpp"
#include "qf/core/plugin_runner.hpp"

namespace qf::core::plugin_runner {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "qf_core::plugin_runner";

// Paths are raw bytes here; bytes that are not UTF-8 are replaced, so the result is text rather
// than an exact copy.
std::string path_text(const fs::path& p) { return qf::text::from_utf8_lossy(p.native()); }

// In an environment entry "=" ends the name and a zero byte ends the whole string, so neither may
// stand in a key.
bool usable_name(std::string_view name) {
    return !name.empty() && name.find('=') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace

// The table's order is the phase numbering: 0 is pre_install, 5 is post_all. A number from 6 up
// gives an empty name.
std::string_view phase_name(std::uint8_t phase) {
    static constexpr std::string_view names[] = {"pre_install",     "post_unpack",
                                                 "post_prefix_setup", "post_reg_import",
                                                 "post_steam_integration", "post_all"};
    return phase < std::size(names) ? names[phase] : std::string_view{};
}

// Optional values that are absent get no variable at all, so a plugin can tell "not known" from
// "empty". The plain fields are set even when empty.
EnvMap InstallContext::to_env_map(std::string_view phase) const {
    EnvMap env;
    env["QF_INSTALLER_VERSION"] = installer_version;
    env["QF_PHASE"] = std::string(phase);
    env["QF_LANG"] = lang;
    env["QF_LOG_DIR"] = path_text(log_dir);
    env["QF_SHOW_POPUPS"] = show_popups ? "1" : "0";
    env["QF_GAME_ID"] = game_id;
    env["QF_GAME_NAME"] = game_name;
    env["QF_GAME_VERSION"] = game_version;
    env["QF_INSTALLDIR"] = path_text(install_dir);
    // Install folder "/g", subpath "bin" and exe "a.exe" give "/g/bin/a.exe"; with an empty
    // subpath the result is "/g/a.exe".
    env["QF_GAMEEXE"] = path_text(install_dir / fs::path(subpath) / fs::path(exe));
    env["QF_SUBPATH"] = subpath;
    if (steam_root) env["QF_STEAM_ROOT"] = path_text(*steam_root);
    if (steam_userdata) env["QF_STEAM_USERDATA"] = path_text(*steam_userdata);
    if (appid) env["QF_APPID"] = fmt::format("{}", *appid);
    env["QF_LAUNCH_OPTIONS"] = launch_options;
    if (proton_version) env["QF_PROTON_VERSION"] = *proton_version;
    if (proton_path) env["QF_PROTON_PATH"] = path_text(*proton_path);
    if (proton_wine) env["QF_PROTON_WINE"] = path_text(*proton_wine);
    if (prefix) {
        env["QF_PREFIX"] = path_text(*prefix);
        env["QF_PREFIX_DRIVE_C"] = path_text(*prefix / "drive_c");
    }
    env["QF_COMPONENTS_SELECTED"] = components_selected;
    if (components_removed) env["QF_COMPONENTS_REMOVED"] = *components_removed;
    if (components_added) env["QF_COMPONENTS_ADDED"] = *components_added;
    if (payload_dir) {
        env["QF_PAYLOAD_DIR"] = path_text(*payload_dir);
        env["QF_GRIDS_DIR"] = path_text(*payload_dir / "grids");
    }
    for (const auto& [key, value] : custom) {
        const std::string name = "QF_CUSTOM_" + qf::text::to_upper(key);
        // A bad key costs just its own variable: it is logged in quoted form and the remaining
        // values still go in.
        if (!usable_name(key)) {
            qf::log::warn(kLog, "[plugins] custom value {} cannot be a variable name — left out",
                          qf::text::debug_quote(key));
            continue;
        }
        env[name] = value;
    }
    return env;
}

// "max-fps" becomes QF_CONFIG_MAX_FPS. Keys that differ just in case or in "-" against "_" share
// one variable, and the one set last wins.
std::string config_var(std::string_view key) {
    std::string name = "QF_CONFIG_" + qf::text::to_upper(key);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

// Overwrites an earlier value, which is what lets PluginHost::environment lay its layers over each
// other. An unusable key leaves env as it was.
void set_config(EnvMap& env, std::string_view key, std::string value) {
    if (!usable_name(key)) {
        qf::log::warn(kLog, "[plugins] configuration key {} cannot be a variable name — left out",
                      qf::text::debug_quote(key));
        return;
    }
    env[config_var(key)] = std::move(value);
}

// Strings are passed as they are and booleans become "1" or "0". Other values are rendered as TOML
// under a throwaway key "v", and that key is then cut off.
std::string scalar(const qf::toml_in::Value& value) {
    if (const auto* s = value.as_string()) return *s;
    if (const auto* b = value.as_bool()) return *b ? "1" : "0";
    qf::toml_out::Table t;
    t.set("v", qf::toml_out::from_value(value));
    std::string text = qf::toml_out::render(t);
    // A rendered "v = 42" with its newline loses the four-character head and the line end, which
    // leaves "42".
    constexpr std::string_view head = "v = ";
    if (text.starts_with(head)) text.erase(0, head.size());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // Quotes are stripped from both ends but not from the middle. Text that is empty or made of
    // quotes alone gives an empty string.
    const std::size_t first = text.find_first_not_of('"');
    if (first == std::string::npos) return {};
    const std::size_t last = text.find_last_not_of('"');
    return text.substr(first, last - first + 1);
}

}  // namespace qf::core::plugin_runner
