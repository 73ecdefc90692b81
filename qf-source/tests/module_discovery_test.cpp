/*
 * Runs discover_modules on real folder trees made in a temporary directory, with tmp/game.run as
 * the head file. Two roots are searched from there: the head's own folder, whose modules get
 * priority 0, and the sibling folder named after the head without its extension, tmp/game, with
 * priority 1. The tests place module.toml files, call discovery with a depth of 4, and compare the
 * modules as "id@priority" strings together with the warnings.
 */
#include "qf/source/module_discovery.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "qf/common/paths.hpp"
#include "qf/testkit/package_builder.hpp"

namespace fs = std::filesystem;
using namespace qf::source::module_discovery;

namespace {

class Discovery : public ::testing::Test {
protected:
    qf::TempDir tmp{"qf-disc"};
    fs::path head() const { return tmp.path() / "game.run"; }

    // An empty rel puts module.toml straight into the head's folder. A failed ASSERT here returns
    // from this helper only; the test body goes on.
    void module_at(const std::string& rel, const std::string& id) {
        qf::testkit::ModuleSpec m;
        m.id = id;
        ASSERT_TRUE(qf::testkit::write_file(tmp.path() / rel / "module.toml", qf::testkit::module_toml_text(m)));
    }

    std::vector<std::string> ids(const DiscoveryResult& r) {
        std::vector<std::string> out;
        for (const auto& m : r.modules) out.push_back(m.id() + "@" + std::to_string(m.priority));
        return out;
    }

    std::vector<std::string> messages(const DiscoveryResult& r) {
        std::vector<std::string> out;
        for (const auto& w : r.warnings) out.push_back(w.message);
        return out;
    }

    void SetUp() override { ASSERT_TRUE(qf::testkit::write_file(head(), "head")); }
};

}  // namespace

TEST_F(Discovery, BesideAndSiblingWithPriorities) {
    module_at("b-mod", "game.b");
    module_at("a-mod", "game.a");
    module_at("game/loc", "game.loc");
    module_at("game/dup", "game.a");  // also beside the head: the sibling's copy loses
    auto r = discover_modules(head(), 4);
    // game/loc lies under the head's folder too, so @1 shows that the first walk leaves the
    // sibling folder to the second one.
    EXPECT_EQ(ids(r), (std::vector<std::string>{"game.a@0", "game.b@0", "game.loc@1"}));
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_EQ(r.warnings[0].message, "duplicate module \"game.a\" ignored (lower-priority source)");
    EXPECT_EQ(r.warnings[0].path, tmp.path() / "game" / "dup");
}

TEST_F(Discovery, DuplicateWithinOneRootKeepsTheFirstInWalkOrder) {
    module_at("a", "game.x");
    module_at("b", "game.x");
    auto r = discover_modules(head(), 4);
    EXPECT_EQ(ids(r), std::vector<std::string>{"game.x@0"});
    // Both copies share one id and priority, so only the folder tells which of them was kept.
    EXPECT_EQ(r.modules[0].dir, tmp.path() / "a");
    EXPECT_EQ(messages(r), std::vector<std::string>{"duplicate module \"game.x\" ignored (lower-priority source)"});
}

TEST_F(Discovery, DepthHiddenAndNestedModules) {
    module_at("1/2/3/4", "game.deep4");
    module_at("1/2/3/4/5", "game.deep5");  // below a module folder anyway
    module_at("x/y/z/w/v", "game.five");     // five levels: not found
    module_at(".hidden/m", "game.hidden");
    module_at("p/.h/m", "game.hidden2");
    auto r = discover_modules(head(), 4);
    // 1/2/3/4 is exactly four levels down and still counts; a name starting with a dot ends the
    // search at the top level and deeper down alike.
    EXPECT_EQ(ids(r), std::vector<std::string>{"game.deep4@0"});
}

TEST_F(Discovery, ModuleInTheHeadFolderStopsThatWalkOnly) {
    module_at("", "game.root");
    module_at("sub", "game.sub");
    module_at("game/s", "game.sib");
    auto r = discover_modules(head(), 4);
    EXPECT_EQ(ids(r), (std::vector<std::string>{"game.root@0", "game.sib@1"}));
}

TEST_F(Discovery, InvalidModuleBecomesAWarning) {
    // The text is well-formed TOML, so the warning comes from validation, not from parsing.
    ASSERT_TRUE(qf::testkit::write_file(tmp.path() / "bad/module.toml", "schema_version = 2\n[module]\nid='g.x'\nname='n'\ntype='mod'\nversion='1'\n"));
    module_at("bad/inner", "game.inner");  // below a module.toml: not searched
    auto r = discover_modules(head(), 4);
    EXPECT_TRUE(r.modules.empty());
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_EQ(r.warnings[0].path, tmp.path() / "bad/module.toml");
    EXPECT_TRUE(r.warnings[0].message.starts_with("invalid module.toml: validation error: ")) << r.warnings[0].message;
}

TEST_F(Discovery, HeadWithoutExtensionOrSiblingFile) {
    module_at("m", "game.m");
    ASSERT_TRUE(qf::testkit::write_file(tmp.path() / "game", "a plain file where the sibling folder would be"));
    auto r = discover_modules(head(), 4);
    EXPECT_EQ(ids(r), std::vector<std::string>{"game.m@0"});
    // With no extension to drop, the head and its sibling folder are the same path, here a plain
    // file; that adds neither a module nor an error.
    auto r2 = discover_modules(tmp.path() / "game", 4);
    EXPECT_EQ(ids(r2), std::vector<std::string>{"game.m@0"});
}
