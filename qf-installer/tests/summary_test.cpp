/*
 * Checks the facts computed about a package from its modules' manifests: bytes to install, file
 * paths, redistributable depots and the modules selected by default. Manifests are written to a
 * temporary directory, read by the per-module functions and then combined into one summary. That
 * summary is published in a slot which belongs to the calling thread, and the query functions
 * answer from it or fall back when it has nothing to offer. The fixture empties the slot after
 * each test, because it outlives the fixture.
 */
#include "qf/installer/summary.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "scratch.hpp"

namespace {

using namespace qf::installer::summary;
using qf::config::module::ModuleType;

// Chunk c2 is named by all four files but counts once: 1000 + 234 = 1234 bytes. The string is raw,
// so TOML sees the doubled backslashes and reads each pair as one.
constexpr std::string_view kMap = R"(version = 1
[files."bin/game.exe"]
chunks = ["c1", "c2"]
[files."_CommonRedist\\vcredist\\2019\\InstallScript.vdf"]
chunks = ["c2"]
[files."x/_CommonRedist/DirectX/Jun2010/installscript.vdf"]
chunks = ["c2"]
[files."_CommonRedist/installscript.vdf"]
chunks = ["c2"]
[chunks.c1]
size_decompressed = 1000
size_compressed = 10
sha256 = "aa"
[chunks.c2]
size_decompressed = 234
sha256 = "bb"
)";

// An empty manifest name stands for manifest.toml in the module's folder.
DiscoveredModule module(std::string id, ModuleType type, std::filesystem::path dir, std::string manifest = "") {
    DiscoveredModule m;
    m.config.module.id = std::move(id);
    m.config.module.name = "Name";
    m.config.module.type = type;
    m.config.content.manifest = std::move(manifest);
    m.dir = std::move(dir);
    return m;
}

class SummaryTest : public ::testing::Test {
protected:
    scratch::InTempDir dir;
    void TearDown() override { set_package(nullptr); }
};

TEST_F(SummaryTest, ModuleBytesAndPaths) {
    scratch::write(dir.root() / "base/manifest.toml", kMap);
    scratch::write(dir.root() / "alt/files.toml", kMap);
    scratch::write(dir.root() / "broken/manifest.toml", "this is [not toml");
    EXPECT_EQ(module_bytes(dir.root() / "base", ""), 1234u);
    EXPECT_EQ(module_bytes(dir.root() / "alt", "files.toml"), 1234u);
    // This folder has only files.toml, so the default name finds nothing and the size is 0.
    EXPECT_EQ(module_bytes(dir.root() / "alt", ""), 0u);
    // A manifest that does not parse counts as 0 bytes and no paths; the caller gets no error.
    EXPECT_EQ(module_bytes(dir.root() / "broken", ""), 0u);
    EXPECT_TRUE(module_paths(dir.root() / "broken", "").empty());
    EXPECT_TRUE(module_paths(dir.root() / "none", "").empty());
    const auto paths = module_paths(dir.root() / "base", "manifest.toml");
    ASSERT_EQ(paths.size(), 4u);
    // '_' is 0x5F and sorts before 'b' and 'x'.
    EXPECT_EQ(paths.front(), "_CommonRedist/installscript.vdf");  // byte order
}

TEST_F(SummaryTest, SizesSaturateInsteadOfWrapping) {
    scratch::write(dir.root() / "huge/manifest.toml",
                   "version = 1\n"
                   "[chunks.a]\nsize_decompressed = 9223372036854775807\nsha256 = ''\n"
                   "[chunks.b]\nsize_decompressed = 9223372036854775807\nsha256 = ''\n"
                   "[chunks.c]\nsize_decompressed = 9223372036854775807\nsha256 = ''\n");
    // It takes three chunks to overflow: two of 2^63 - 1 add up to 2^64 - 2, which still fits, and
    // the third would wrap round to a smaller number.
    EXPECT_EQ(module_bytes(dir.root() / "huge", ""), std::numeric_limits<std::uint64_t>::max());
    // Plain addition would wrap to 3 here.
    EXPECT_EQ(saturating_add(std::numeric_limits<std::uint64_t>::max() - 1, 5),
              std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(saturating_add(2, 3), 5u);
}

TEST_F(SummaryTest, DepotsBelowCommonRedist) {
    // A depot is the path between _CommonRedist and the install script. Both slashes and any case
    // of the script's name are accepted, a leading folder is allowed, and the two spellings of
    // vcredist/2019 merge. A script directly below _CommonRedist names no depot, and neither does
    // a readme or a script elsewhere.
    EXPECT_EQ(depots_in({"_CommonRedist\\vcredist\\2019\\InstallScript.vdf",
                         "x/_CommonRedist/DirectX/Jun2010/installscript.vdf", "_CommonRedist/installscript.vdf",
                         "_CommonRedist/vcredist/2019/installscript.vdf", "_CommonRedist/a/readme.txt",
                         "other/dx/installscript.vdf"}),
              (std::vector<std::string>{"DirectX/Jun2010", "vcredist/2019"}));
}

TEST_F(SummaryTest, FromModulesAndTheSlot) {
    scratch::write(dir.root() / "base/manifest.toml", kMap);
    scratch::write(dir.root() / "mod/manifest.toml", "version = 1\n[chunks.z]\nsize_decompressed = 5\nsha256 = ''\n");
    // Only the base game is selected by default. The mod's 5 bytes appear in sizes, and the mod
    // stays in discovered, but neither needed nor modules includes it.
    auto s = PackageSummary::from_modules(
        {module("g.base", ModuleType::Basegame, dir.root() / "base"), module("g.mod", ModuleType::Mod, dir.root() / "mod")},
        "GE-Proton9-2");
    ASSERT_TRUE(s);
    ASSERT_EQ(s->modules.size(), 1u);
    EXPECT_EQ(s->modules[0], (ModuleSummary{"g.base", "Name", "basegame", 1234}));
    EXPECT_EQ(s->needed, 1234u);
    EXPECT_EQ(s->sizes, (std::map<std::string, std::uint64_t>{{"g.base", 1234}, {"g.mod", 5}}));
    EXPECT_EQ(s->depots, (std::vector<std::string>{"DirectX/Jun2010", "vcredist/2019"}));
    EXPECT_EQ(s->runtime, "GE-Proton9-2");
    EXPECT_EQ(s->discovered.size(), 2u);

    // With an empty slot the argument comes back as the fallback.
    EXPECT_EQ(needed_bytes(77), 77u);
    EXPECT_TRUE(depots().empty());
    set_package(std::make_shared<const PackageSummary>(*s));
    EXPECT_EQ(needed_bytes(77), 1234u);
    EXPECT_EQ(depots().size(), 2u);
    std::uint64_t other_thread = 0;
    // The join comes before the read below, so the result is written by then.
    std::thread([&] { other_thread = needed_bytes(9); }).join();
    EXPECT_EQ(other_thread, 9u);  // the slot is the main thread's own

    auto zero = *s;
    // A needed size of 0 is treated as unknown, so the caller's fallback applies even though a
    // package is set.
    zero.needed = 0;
    set_package(std::make_shared<const PackageSummary>(zero));
    EXPECT_EQ(needed_bytes(77), 77u);
}

TEST_F(SummaryTest, RefusedDefaultSelection) {
    auto a = module("g.a", ModuleType::Basegame, dir.root());
    auto b = module("g.b", ModuleType::Basegame, dir.root());
    // One side naming the other is enough for a conflict; g.b does not mention g.a.
    a.config.compat.conflicts_with = {"g.b"};
    auto s = PackageSummary::from_modules({a, b}, "");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind, qf::source::modular_run::ResolverError::Kind::Conflict);

    // Fills the slot first, so that the empty slot below proves a refused publish clears the old
    // package instead of leaving it in place.
    set_package(std::make_shared<const PackageSummary>());
    EXPECT_FALSE(publish({a, b}, ""));
    EXPECT_FALSE(package());
    // The folder holds no manifest, which makes the module 0 bytes but does not stop the publish.
    EXPECT_TRUE(publish({module("g.a", ModuleType::Basegame, dir.root())}, "P"));
    EXPECT_EQ(package()->runtime, "P");
}

}  // namespace
