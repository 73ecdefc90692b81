/*
 * Pins down how shortcuts, subfolders, chunk groups and skipped modules are derived from in-memory
 * configs and archive maps. Small builders make the inputs and the tests compare exact results, so
 * the order of the modules passed in is part of what is checked. Nothing is unpacked; the outside
 * state touched is the HOME variable and one directory path that does not exist.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "qf/installer/measure.hpp"
#include "qf/installer/road_paths.hpp"

namespace qf::installer {
namespace {

using qf::config::module::ModuleConfig;
using qf::config::module::ShortcutSection;
using qf::selfextract::header::ArchiveMap;

ModuleConfig mod(std::string id, std::optional<ShortcutSection> sc = std::nullopt) {
    ModuleConfig m;
    m.module.id = std::move(id);
    m.shortcut = std::move(sc);
    return m;
}

ShortcutSection section(std::string name, std::string exe) {
    ShortcutSection s;
    s.name = std::move(name);
    s.exe = std::move(exe);
    return s;
}

// Fills both directions of the map: path to chunks and chunk to paths. A chunk id given for two
// paths ends up listing both, which is how one chunk comes to belong to two modules.
ArchiveMap map_of(std::vector<std::pair<std::string, std::string>> files) {
    ArchiveMap m;
    for (auto& [p, c] : files) {
        m.files[p].chunks.push_back(c);
        m.chunks[c].files.push_back(p);
    }
    return m;
}

TEST(ModuleShortcuts, OwnersFirstAndSubfolders) {
    auto owner = section("Owner", "bin/game.exe");
    owner.prefix = "shared";
    auto sharer = section("HD", "bin/game.exe");
    sharer.shared_prefix_owner = "g.base";
    sharer.start_dir = "/";
    sharer.icon = "hd.ico";
    auto orphan = section("Orphan", "o.exe");
    orphan.shared_prefix_owner = "g.missing";
    auto merged = section("M", "m.exe");
    merged.merge = true;
    merged.start_dir = "/x/";
    // The sharer stands before its owner on purpose, so the result order cannot simply be the
    // input order.
    const std::vector<ModuleConfig> active = {mod("g.hd", sharer), mod("g.base", owner), mod("g.orphan", orphan),
                                              mod("g.merged", merged), mod("g.plain")};
    const auto map = road::collect_module_shortcuts(active);
    ASSERT_EQ(map.size(), 4u);
    // Modules without a shared_prefix_owner come first in input order (g.base, g.merged), then
    // those with one (g.hd, g.orphan). g.plain has no shortcut and is dropped.
    EXPECT_EQ(map[0].first, "g.base");
    EXPECT_EQ(map[0].second.exe, "base/bin/game.exe");
    EXPECT_EQ(map[1].first, "g.merged");
    // A merged module gets no subfolder, so its exe stays as written and "/x/" just loses its
    // outer slashes.
    EXPECT_EQ(map[1].second.exe, "m.exe");
    EXPECT_EQ(map[1].second.start_dir, "x");
    EXPECT_EQ(map[1].second.prefix, "default");
    EXPECT_EQ(map[2].first, "g.hd");
    EXPECT_EQ(map[2].second.prefix, "shared");
    EXPECT_EQ(map[2].second.start_dir, "hd");
    EXPECT_EQ(map[2].second.icon, "hd/hd.ico");
    // g.missing is not among the active modules, so the orphan falls back to "default".
    EXPECT_EQ(map[3].second.prefix, "default");

    const auto sub = road::collect_module_install_subpaths(active);
    EXPECT_EQ(sub, (road::SubpathMap{{"g.base", "base"}, {"g.hd", "hd"}, {"g.orphan", "orphan"}}));
    EXPECT_TRUE(road::collect_module_install_subpaths({mod("g.plain")}).empty());
}

TEST(ModuleChunks, GroupsByFirstComponentFromEitherMap) {
    auto m = map_of({{"g.a/x", "c1"}, {"g.a/y", "c2"}, {"g.b/z", "c2"}, {".meta/game.toml", "c0"}});
    EXPECT_EQ(road::module_chunks(m), (road::ChunkMap{{"g.a", {"c1", "c2"}}, {"g.b", {"c2"}}}));
    // With the path side emptied, the same groups must come from the chunk side alone, still
    // without .meta.
    m.files.clear();
    EXPECT_EQ(road::module_chunks(m), (road::ChunkMap{{"g.a", {"c1", "c2"}}, {"g.b", {"c2"}}}));
}

TEST(WithoutOverridden, EarlierWriterPullsSkippedModuleBackInChains) {
    // A overlaps B, B overlaps C, A does not overlap C.
    const auto m = map_of({{"g.a/p1", "a"}, {"g.b/p1", "b"}, {"g.b/p2", "b"}, {"g.c/p2", "c"},
                           {"g.c/.meta/x", "c"}, {"g.a/.meta/x", "a"}});
    const std::vector<ModuleConfig> abc = {mod("g.a"), mod("g.b"), mod("g.c")};
    // g.a is written and shares p1 with g.b, so g.b cannot be skipped; g.b then rewrites p2, which
    // pulls g.c back too.
    EXPECT_TRUE(road::without_overridden(abc, {"g.b", "g.c"}, {}, m).empty());
    const std::vector<ModuleConfig> ba = {mod("g.b"), mod("g.a")};
    // Here g.a comes after g.b, so its overlap does not matter and g.b stays skipped.
    EXPECT_EQ(road::without_overridden(ba, {"g.b"}, {}, m), std::vector<std::string>{"g.b"});
    // .meta files never count as overlaps.
    const auto only_meta = map_of({{"g.a/.meta/x", "a"}, {"g.c/.meta/x", "c"}});
    EXPECT_EQ(road::without_overridden(abc, {"g.c"}, {}, only_meta), std::vector<std::string>{"g.c"});
}

TEST(Measures, TildeNamesAndRecipeShortcuts) {
    ::setenv("HOME", "/home/tester", 1);
    EXPECT_EQ(measure::expand_tilde("~/Games/x"), "/home/tester/Games/x");
    EXPECT_EQ(measure::expand_tilde("~"), "~");
    EXPECT_EQ(measure::expand_tilde("~bob/x"), "~bob/x");

    EXPECT_EQ(measure::find_game_name(map_of({{".meta/game.toml", "c"}, {"mygame.base/a", "c"}})), "mygame");
    EXPECT_FALSE(measure::find_game_name(map_of({{".meta/game.toml", "c"}})));

    qf::config::game::GameConfig g;
    g.game.exe = "bin/game.sh";
    qf::config::game::ShortcutConfig main_sc;
    main_sc.name = "Main";
    main_sc.exe = "bin/game.sh";
    g.shortcuts.entries.emplace_back("main", main_sc);
    EXPECT_EQ(measure::game_shortcuts(g, {mod("g.a")}).size(), 1u);
    auto merged = section("M", "m.sh");
    merged.merge = true;
    // One active merged module is enough to drop the game's own shortcut entry.
    EXPECT_TRUE(measure::game_shortcuts(g, {mod("g.a"), mod("g.m", merged)}).empty());
    EXPECT_EQ(measure::module_sizes("/nonexistent"), (measure::Sizes{0, 0}));
}

}  // namespace
}  // namespace qf::installer
