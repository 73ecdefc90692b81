// The shortcut plan: prefix groups, owners, members' launch options, start
// folders; and the rewrite of a member's prefix path.

#include <gtest/gtest.h>

#include "qf/core/install_shortcuts.hpp"
#include "qf/core/steam/appid.hpp"

using namespace qf::core::install;
using qf::config::game::ShortcutConfig;

namespace {

// Checks the shortcut plan on literal configs. Each config goes through group_shortcuts_by_prefix
// and then resolve_shortcut_infos, and the owner flags, app ids, launch options and start folders
// that come back are compared with fixed strings. sc builds one config and plan chains the two
// calls, while the grouping test calls the first step alone. The last table feeds launch lines
// straight to rewrite_prefix_path.
ShortcutConfig sc(std::string name, std::string exe, std::optional<std::string> launch = std::nullopt,
                  std::string prefix = "default", std::optional<std::string> proton = std::nullopt,
                  std::optional<std::string> start = std::nullopt) {
    ShortcutConfig c;
    c.name = std::move(name);
    c.exe = std::move(exe);
    c.launch_options = std::move(launch);
    c.prefix = std::move(prefix);
    c.proton = std::move(proton);
    c.start_dir = std::move(start);
    return c;
}

const std::filesystem::path kDir = "/games/g";
const std::filesystem::path kRoot = "/home/u/.steam/steam";

// Both steps must see the same configs, since the groups refer to them by key. "proton_9" is the
// runtime for a config that names none; sub goes between kDir and the exe.
std::vector<ShortcutInfo> plan(const ShortcutConfigs& configs, std::string_view sub = "") {
    return resolve_shortcut_infos(configs, group_shortcuts_by_prefix(configs, "proton_9"), kDir, kRoot, sub);
}

TEST(ShortcutPlan, OneShortcutOwnsItsPrefixWithItsOwnOptions) {
    auto infos = plan({{"main", sc("Game", "bin/game.exe", "-x")}});
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_TRUE(infos[0].is_owner);
    EXPECT_EQ(infos[0].launch_options, "-x");
    EXPECT_EQ(infos[0].appid, qf::core::steam::appid::calculate_appid("/games/g/bin/game.exe", "Game"));
    // An owner without options gets an empty line: only members need to be pointed at another
    // shortcut's prefix.
    EXPECT_EQ(plan({{"main", sc("Game", "g.exe")}})[0].launch_options, "");
}

// The keys are out of alphabetical order on purpose: sorting by key would make "alpha" the owner
// instead of "zeta".
TEST(ShortcutPlan, GroupsFollowPrefixAndRuntimeInFileOrder) {
    const ShortcutConfigs configs = {
        {"zeta", sc("Game", "game.exe")},
        {"alpha", sc("Editor", "edit.exe")},
        {"beta", sc("Tool", "tool.exe", std::nullopt, "default", "GE-Proton9")},
        {"gamma", sc("Other", "o.exe", std::nullopt, "default", "proton_9")},
    };
    auto groups = group_shortcuts_by_prefix(configs, "proton_9");
    ASSERT_EQ(groups.size(), 2u);
    // "gamma" names the default runtime outright and still joins those that name none. "beta"
    // shares the prefix name but not the runtime, so it owns a group of its own.
    EXPECT_EQ(groups[0], (PrefixGroup{"default", "proton_9", "zeta", {"zeta", "alpha", "gamma"}}));
    EXPECT_EQ(groups[1], (PrefixGroup{"default", "GE-Proton9", "beta", {"beta"}}));
}

TEST(ShortcutPlan, MembersPointAtTheOwnersComputedPrefix) {
    const ShortcutConfigs configs = {
        {"game", sc("Game", "game.exe")},
        {"plain", sc("Editor", "edit.exe")},
        {"windowed", sc("Windowed", "w.exe", "-windowed")},
        {"placed", sc("Placed", "p.exe", "DXVK_HUD=1 %command% -x")},
    };
    auto infos = plan(configs, "sub/");
    // The owner's id is computed from the path with the sub-folder in it; without "sub/" every
    // member would point at a different prefix.
    const std::uint32_t owner = qf::core::steam::appid::calculate_appid("/games/g/sub/game.exe", "Game");
    EXPECT_EQ(infos[0].appid, owner);
    const std::string assign = "STEAM_COMPAT_DATA_PATH=\"/home/u/.steam/steam/steamapps/compatdata/" +
                               std::to_string(owner) + "\"";
    // Three shapes of member options: none gives a bare %command%, plain arguments go behind an
    // added %command%, and a line that has its own %command% only gets the assignment in front.
    EXPECT_EQ(infos[1].launch_options, assign + " %command%");
    EXPECT_EQ(infos[2].launch_options, assign + " %command% -windowed");
    EXPECT_EQ(infos[3].launch_options, assign + " DXVK_HUD=1 %command% -x");
    for (std::size_t i = 1; i < infos.size(); ++i) EXPECT_FALSE(infos[i].is_owner);
    EXPECT_EQ(infos[2].prefix, "default");
}

TEST(ShortcutPlan, StartFoldersLoseTheirSlashes) {
    // "./", "/", "." and no value all come out as the empty string; a slash inside a path stays.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {"/bin/", "bin"}, {"./", ""}, {"/", ""}, {".", ""}, {"a/b", "a/b"}, {std::nullopt, ""}};
    for (const auto& [in, out] : cases) {
        auto infos = plan({{"k", sc("N", "e.exe", std::nullopt, "default", std::nullopt, in)}});
        EXPECT_EQ(infos[0].start_dir, out) << in.value_or("(none)");
    }
}

TEST(RewritePrefixPath, Cases) {
    const std::string p = "/r/steamapps/compatdata/7";
    const std::string a = "STEAM_COMPAT_DATA_PATH=\"" + p + "\"";
    // Old assignments are cut out and the new one goes to the front, so "A=1 <old> %command%"
    // keeps both spaces around the gap. An unclosed quote swallows the rest of the line. %command%
    // is added only when nothing is left, and a line without an assignment is unchanged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"STEAM_COMPAT_DATA_PATH=\"/old path/1\" %command% -x", a + " %command% -x"},
        {"A=1 STEAM_COMPAT_DATA_PATH=/old %command%", a + " A=1  %command%"},
        {"%command%", "%command%"},
        {"STEAM_COMPAT_DATA_PATH=\"/never closed %command%", a + " %command%"},
        {"STEAM_COMPAT_DATA_PATH=/x", a + " %command%"},
        {"STEAM_COMPAT_DATA_PATH=/a STEAM_COMPAT_DATA_PATH=\"/b\" -y", a + " -y"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(rewrite_prefix_path(in, p), out) << in;
}

}  // namespace
