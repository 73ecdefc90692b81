#pragma once

// The Steam shortcuts of a run: the game's declared shortcuts grouped by the
// Wine prefix they share, one owner per group whose app id names the prefix,
// and the launch options that point the other members at it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qf/config/game.hpp"

namespace qf::core::install {

// One shortcut as the Steam integration writes it.
struct ShortcutInfo {
    std::string key;
    std::string name;
    std::string exe;  // relative to the game's folder
    std::string launch_options;
    std::string prefix;
    std::string start_dir;  // relative to the game's folder; empty for the folder itself
    std::uint32_t appid = 0;
    bool is_owner = false;

    friend bool operator==(const ShortcutInfo&, const ShortcutInfo&) = default;
};

// The shortcuts that share one prefix.
struct PrefixGroup {
    std::string prefix;
    std::string runtime;
    std::string owner;                 // the first member
    std::vector<std::string> members;  // the owner first, in declaration order

    friend bool operator==(const PrefixGroup&, const PrefixGroup&) = default;
};

using ShortcutConfigs = std::vector<std::pair<std::string, qf::config::game::ShortcutConfig>>;

// Groups by (prefix, own runtime word or the game's), in order of first members.
std::vector<PrefixGroup> group_shortcuts_by_prefix(const ShortcutConfigs& shortcuts, std::string_view game_runtime);

// One ShortcutInfo per shortcut, in declaration order. Members get
// STEAM_COMPAT_DATA_PATH pointing at the owner's computed prefix.
std::vector<ShortcutInfo> resolve_shortcut_infos(const ShortcutConfigs& shortcuts,
                                                 const std::vector<PrefixGroup>& groups,
                                                 const std::filesystem::path& install_dir,
                                                 const std::filesystem::path& steam_root, std::string_view subpath);

// Replaces every STEAM_COMPAT_DATA_PATH assignment of the text by one that
// names `prefix_path`; a text without one is returned as it is.
std::string rewrite_prefix_path(std::string_view launch_options, std::string_view prefix_path);

// "STEAM_COMPAT_DATA_PATH=\"<root>/steamapps/compatdata/<id>\""
std::string compat_path_text(const std::filesystem::path& steam_root, std::uint32_t appid);

}  // namespace qf::core::install
