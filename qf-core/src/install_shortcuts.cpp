/*
 * Turns a game's shortcut configs into the entries Steam gets, and lets several of them share one
 * Proton prefix. Configs are first grouped by prefix and runtime; the groups then decide, for each
 * entry, whether it owns its prefix or points at the owner's through an assignment in its launch
 * options. Since that path contains an app id computed in advance, register_live later rewrites it
 * once the running client has assigned the real one.
 */
#include "qf/core/install_shortcuts.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "qf/common/text.hpp"
#include "qf/core/steam/appid.hpp"

namespace qf::core::install {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAssign = "STEAM_COMPAT_DATA_PATH=";

std::string strip_slashes(std::string_view s) {
    while (!s.empty() && s.front() == '/') s.remove_prefix(1);
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return std::string(s);
}

std::uint32_t appid_of(const qf::config::game::ShortcutConfig& c, const fs::path& install_dir,
                       std::string_view subpath) {
    // The id depends on the full program path and the name, so owner and members must be resolved
    // with the same install_dir and subpath.
    const fs::path exe = install_dir / fs::path(std::string(subpath)) / fs::path(c.exe);
    return steam::appid::calculate_appid(exe.native(), c.name);
}

}  // namespace

// The first shortcut met with a given prefix and runtime becomes the owner and is also listed as a
// member. The same prefix name under two runtimes gives two groups.
std::vector<PrefixGroup> group_shortcuts_by_prefix(const ShortcutConfigs& shortcuts, std::string_view game_runtime) {
    std::vector<PrefixGroup> groups;
    for (const auto& [key, c] : shortcuts) {
        const std::string runtime = c.proton ? *c.proton : std::string(game_runtime);
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const PrefixGroup& g) { return g.prefix == c.prefix && g.runtime == runtime; });
        if (it == groups.end()) {
            groups.push_back(PrefixGroup{c.prefix, runtime, key, {}});
            // push_back may reallocate, so the iterator is taken again.
            it = groups.end() - 1;
        }
        it->members.push_back(key);
    }
    return groups;
}

std::string compat_path_text(const fs::path& steam_root, std::uint32_t appid) {
    return fmt::format("{}\"{}/steamapps/compatdata/{}\"", kAssign, steam_root.native(), appid);
}

std::vector<ShortcutInfo> resolve_shortcut_infos(const ShortcutConfigs& shortcuts,
                                                 const std::vector<PrefixGroup>& groups, const fs::path& install_dir,
                                                 const fs::path& steam_root, std::string_view subpath) {
    std::vector<ShortcutInfo> out;
    for (const auto& [key, c] : shortcuts) {
        ShortcutInfo info;
        info.key = key;
        info.name = c.name;
        info.exe = c.exe;
        info.appid = appid_of(c, install_dir, subpath);
        const PrefixGroup* group = nullptr;
        for (const auto& g : groups)
            if (std::find(g.members.begin(), g.members.end(), key) != g.members.end()) {
                group = &g;
                break;
            }
        const std::string own = c.launch_options.value_or("");
        // A shortcut found in no group stands on its own.
        if (!group || group->owner == key) {
            info.is_owner = true;
            info.launch_options = own;
        } else {
            info.is_owner = false;
            auto owner = std::find_if(shortcuts.begin(), shortcuts.end(),
                                      [&](const auto& e) { return e.first == group->owner; });
            if (owner == shortcuts.end()) {
                info.launch_options = own;
            } else {
                // The owner's id is computed exactly as for its own entry, so both name one
                // folder. With id 7, own options "-w" become the assignment of .../compatdata/7,
                // then "%command% -w".
                const std::string assign = compat_path_text(steam_root, appid_of(owner->second, install_dir, subpath));
                if (own.empty())
                    info.launch_options = assign + " %command%";
                else if (own.find("%command%") != std::string::npos)
                    info.launch_options = assign + " " + own;
                else
                    info.launch_options = assign + " %command% " + own;
            }
        }
        info.prefix = group ? group->prefix : c.prefix;
        if (c.start_dir) {
            std::string s = strip_slashes(*c.start_dir);
            // Both "." and "./" mean the game folder itself and end up empty.
            info.start_dir = s == "." ? std::string() : s;
        }
        out.push_back(std::move(info));
    }
    return out;
}

// Drops each assignment found and puts a single new one in front; text without one comes back
// unchanged, which callers use to detect a change.
std::string rewrite_prefix_path(std::string_view text, std::string_view prefix_path) {
    if (text.find(kAssign) == std::string_view::npos) return std::string(text);
    std::string rest;
    std::size_t pos = 0;
    while (true) {
        const std::size_t at = text.find(kAssign, pos);
        if (at == std::string_view::npos) {
            rest.append(text.substr(pos));
            break;
        }
        rest.append(text.substr(pos, at - pos));
        std::size_t v = at + kAssign.size();
        if (v < text.size() && text[v] == '"') {
            const std::size_t close = text.find('"', v + 1);
            // An unclosed quote swallows the rest of the text.
            pos = close == std::string_view::npos ? text.size() : close + 1;
        } else {
            const std::size_t space = text.find(' ', v);
            // The space stays in the remainder, separating what follows.
            pos = space == std::string_view::npos ? text.size() : space;
        }
    }
    const std::string r(qf::text::trim(rest));
    const std::string assign = fmt::format("{}\"{}\"", kAssign, prefix_path);
    // Only an empty remainder gains %command%.
    return r.empty() ? assign + " %command%" : assign + " " + r;
}

}  // namespace qf::core::install
