// A fix package in the wizard, over a game the program installed before,
// with the real install worker and a real library file: the fix goes into
// the game's folder over the game, whatever the folder question would have
// offered, and the game's record and library row list what the folder
// holds. A fix package that marks none of its fixes names what to do in the
// window's own words and language.

#include "real_package.hpp"

#include <set>
#include <string>
#include <vector>

#include "qf/installer/road.hpp"
#include "qf/library/db.hpp"
#include "qf/library/sidecar.hpp"
#include "qf/testkit/package_builder.hpp"
#include "qf/testkit/steam_root.hpp"

namespace {

using namespace qf::installer::driver::testing;
namespace fs = std::filesystem;
namespace sc = qf::library::sidecar;
using namespace qf::installer;
using pages::ScreenKind;
using qf::testkit::ChunkSpec;
using qf::testkit::ModuleSpec;
using qf::testkit::PackageSpec;
using qf::testkit::TarEntry;

// The fix package of the game "demo": its modules `ids`, fixes of "demo",
// each marked selected by default or not.
PackageSpec fix_package(const std::vector<std::string>& ids, bool by_default) {
    PackageSpec spec;
    spec.game_id = "demo";
    spec.game_name = "Demo fixes";
    spec.head_name = "demo-fix.run";
    std::string expected;
    for (const auto& id : ids) expected += (expected.empty() ? "\"" : ", \"") + id + "\"";
    spec.meta_toml = "schema_version = 1\n\n[run]\ngame_id = \"demo\"\ngame_name = \"Demo fixes\"\nversion = \"1.1\"\n\n"
                     "[modules]\nexpected = [" + expected + "]\n";
    for (const auto& id : ids) {
        ModuleSpec m;
        m.id = id;
        m.type = "fix";
        m.target_game = "demo";
        m.selected_by_default = by_default;
        m.chunks.push_back(ChunkSpec{.id = id + "-0", .entries = {TarEntry::file(id + "/data/" + id + ".txt", id)}});
        spec.modules.push_back(std::move(m));
    }
    return spec;
}

// Every file below a folder, with its bytes.
std::set<std::pair<std::string, std::string>> files_of(const fs::path& dir) {
    std::set<std::pair<std::string, std::string>> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out.emplace(fs::relative(e.path(), dir).string(), qf::testkit::read_text(e.path()));
    return out;
}

class FixInWizard : public RealPackage {
protected:
    // The game "demo" (eight files and a recipe) installed by the program
    // into `folder_`.
    void install_the_game() {
        PackageSpec game;
        game.game_id = "demo";
        game.game_name = "Demo";
        game.head_name = "demo.run";
        game.expected = {"demo.base"};
        ModuleSpec base;
        base.id = "demo.base";
        std::vector<TarEntry> entries = {
            TarEntry::file("demo.base/bin/game.sh", "#!/bin/sh\n", 0755),
            TarEntry::file("demo.base/.meta/game.toml",
                           "schema_version = 1\n[game]\nid = \"demo\"\nname = \"Demo\"\nversion = \"1.0\"\n"
                           "exe = \"bin/game.sh\"\nruntime = \"native\"\n")};
        for (int i = 0; i < 8; ++i)
            entries.push_back(TarEntry::file("demo.base/data/level" + std::to_string(i) + ".dat", "level"));
        base.chunks.push_back(ChunkSpec{.id = "base-0", .entries = std::move(entries)});
        game.modules = {base};
        auto built = qf::testkit::build_package(game, dir_ / "dl");
        ASSERT_TRUE(built) << built.error().to_string();
        folder_ = dir_ / "Games" / "Demo";
        Cli cli;
        cli.installdir = folder_;
        auto done = qf::installer::run(cli, built->head, OutputMode::none(), {});
        ASSERT_TRUE(done) << done.error().message;
        files_before_ = files_of(folder_);
        auto record = sc::SidecarManifest::read(folder_);
        ASSERT_TRUE(record) << record.error().to_string();
        game_before_ = record->game;
    }

    // The record and the library row after the fix: the game as it was, the
    // fix added; every file of the game still there, the fix's beside them.
    void expect_the_game_mended() {
        EXPECT_EQ(window_.install_error(), "");
        auto files = files_of(folder_);
        for (const auto& f : files_before_) {
            if (f.first.starts_with(".quenfax/")) continue;
            EXPECT_TRUE(files.contains(f)) << f.first << " is gone";
        }
        EXPECT_TRUE(files.contains({"data/demo.fix.txt", "demo.fix"}));
        auto record = sc::SidecarManifest::read(folder_);
        ASSERT_TRUE(record) << record.error().to_string();
        EXPECT_EQ(record->game, game_before_);
        ASSERT_EQ(record->fixes.size(), 1u);
        EXPECT_EQ(record->fixes[0].id, "demo.fix");
        auto lib = qf::library::db::GameLibrary::open_default();
        ASSERT_TRUE(lib);
        auto row = lib->get_game("demo");
        ASSERT_TRUE(row && *row);
        EXPECT_EQ((*row)->installdir, folder_.string());
        EXPECT_EQ((*row)->runtime, "native");
        auto comps = lib->list_components("demo");
        ASSERT_TRUE(comps);
        std::set<std::string> ids;
        for (const auto& c : *comps) ids.insert(c.component_id);
        EXPECT_EQ(ids, (std::set<std::string>{"demo.base", "demo.fix"}));
    }

    fs::path folder_;
    std::set<std::pair<std::string, std::string>> files_before_;
    sc::SidecarGame game_before_;
};

// Install asks nothing: the folder holds the game the fix is for. With a
// Steam to work with, the ready page promises no shortcut: the fix adds none.
TEST_F(FixInWizard, AFixGoesOverItsGameWithoutTheFolderQuestion) {
    ASSERT_NO_FATAL_FAILURE(install_the_game());
    publish(fix_package({"demo.fix"}, true), "unused");
    services_.steam_root = [this] { return std::optional<fs::path>(dir_ / "steam"); };
    start_real();
    pick_english();
    go_to(ScreenKind::Ready);
    EXPECT_EQ(window_.install_path(), folder_.string());
    for (const auto& row : window_.ready_change_rows())
        EXPECT_EQ(row.text.find("shortcut"), std::string::npos) << row.text;
    window_.callbacks.install_requested();
    EXPECT_FALSE(window_.modal_open()) << window_.modal_kind() << ": " << window_.modal_body();
    ASSERT_EQ(window_.screen(), "install");
    EXPECT_FALSE(shared_->empty_target->load());
    window_.callbacks.start_install();
    ASSERT_NO_FATAL_FAILURE(run_to_the_end());
    expect_the_game_mended();
    // Its finish says the fix is in (it said the game was installed).
    auto& st = wizard_->state();
    st.screen_index = st.screens.size() - 1;
    wizard_->show_screen();
    ASSERT_EQ(window_.screen(), "finish");
    EXPECT_EQ(window_.finish_headline(), "The fix is installed");
}

// A folder question answered "from scratch" (as a question left over from
// elsewhere would be) empties nothing for a fix: it goes over the game.
TEST_F(FixInWizard, AFromScratchAnswerEmptiesNothingForAFix) {
    ASSERT_NO_FATAL_FAILURE(install_the_game());
    publish(fix_package({"demo.fix"}, true), "unused");
    start_real();
    pick_english();
    go_to(ScreenKind::Ready);
    window_.set_modal_kind("folder");
    window_.callbacks.answer("danger");
    EXPECT_FALSE(shared_->empty_target->load());
    ASSERT_EQ(window_.screen(), "install");
    window_.callbacks.start_install();
    ASSERT_NO_FATAL_FAILURE(run_to_the_end());
    expect_the_game_mended();
}

// A fix whose game is not installed here, or whose modules name different
// games: the ready page says which game the fix is for (by the name its
// head gives that game, never the game's id alone) and what to do, in the
// window's language (never a reason written into a game's name); it is not
// titled ready to install, shows no figure or row of an install, and no
// Install is offered that would do nothing.
struct Missing {
    std::string lang;
    std::vector<std::string> targets;  // one per fix module
    std::string words;
    friend void PrintTo(const Missing& m, std::ostream* os) { *os << m.lang << " " << m.targets.size(); }
};

class GameNotHere : public RealPackage, public ::testing::WithParamInterface<Missing> {};

TEST_P(GameNotHere, TheReadyPageSaysWhichGameAndOffersNoInstall) {
    const auto& c = GetParam();
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < c.targets.size(); ++i) ids.push_back("demo.fix" + std::to_string(i));
    auto spec = fix_package(ids, true);
    for (std::size_t i = 0; i < c.targets.size(); ++i) spec.modules[i].target_game = c.targets[i];
    // The head names the game "demo" it is made for.
    const std::string named = "game_name = \"Demo fixes\"";
    spec.meta_toml->replace(spec.meta_toml->find(named), named.size(), "game_name = \"Demo\"");
    publish(spec, "unused");
    start_real();
    ASSERT_TRUE(window_.sheet_open());
    window_.callbacks.start_pick_lang(c.lang);
    window_.callbacks.start_go();
    go_to(ScreenKind::Ready);
    EXPECT_EQ(window_.location_problem(), c.words);
    const auto words = i18n::Catalog::load(c.lang);
    EXPECT_EQ(window_.ready_title(), words.get("ready.fix-title"));
    EXPECT_NE(window_.ready_title(), words.get("ready.title"));
    EXPECT_EQ(window_.ready_size_text(), "");
    EXPECT_EQ(window_.ready_subtitle(), "");
    EXPECT_EQ(window_.ready_contents_rows().size(), 0u);
    EXPECT_EQ(window_.ready_change_rows().size(), 0u);
    EXPECT_EQ(window_.install_path(), "");
    EXPECT_TRUE(window_.install_blocked());
    for (const bool mouse : {true, false}) {
        window_.set_mouse_mode(mouse);
        EXPECT_EQ(window_.mouse_primary_label(), "");
        EXPECT_EQ(window_.pad_primary_label(), "");
        EXPECT_FALSE(window_.primary_shown()) << (mouse ? "mouse" : "gamepad");
    }
    window_.callbacks.install_requested();
    EXPECT_EQ(window_.screen(), "ready");
}

INSTANTIATE_TEST_SUITE_P(
    Languages, GameNotHere,
    ::testing::Values(
        Missing{"en", {"richgame"},
                "This fix is for “richgame”, and that game is not installed here. Install the game with this installer "
                "first, then run the fix."},
        Missing{"ru", {"richgame"},
                "Это исправление для игры «richgame», а она здесь не установлена. Сначала установите игру этим "
                "установщиком, затем запустите исправление."},
        Missing{"en", {"demo"},
                "This fix is for “Demo”, and that game is not installed here. Install the game with this installer "
                "first, then run the fix."},
        Missing{"ru", {"demo"},
                "Это исправление для игры «Demo», а она здесь не установлена. Сначала установите игру этим "
                "установщиком, затем запустите исправление."},
        Missing{"en", {"demo", "other"},
                "The modules of this fix name different games, so there is nothing to mend. Ask the build's author for "
                "a fix of one game."},
        Missing{"ru", {"demo", "other"},
                "Модули этого исправления называют разные игры — чинить нечего. Возьмите у автора сборки исправление "
                "для одной игры."}),
    [](const auto& info) {
        return info.param.lang + (info.param.targets.size() > 1 ? "_mixed"
                                  : info.param.targets[0] == "demo" ? "_named"
                                                                    : "_missing");
    });

// Nothing ticked: the components page says what to do in the window's
// language, never the command line's flag, and Next stays on the page.
struct Words {
    std::string lang;
    std::string words;
    friend void PrintTo(const Words& w, std::ostream* os) { *os << w.lang; }
};

class NothingMarked : public RealPackage, public ::testing::WithParamInterface<Words> {};

TEST_P(NothingMarked, AFixPackageAsksForTheFixesInTheWindowsWords) {
    publish(fix_package({"demo.fix", "demo.tweak"}, false), "unused");
    start_real();
    ASSERT_TRUE(window_.sheet_open());
    window_.callbacks.start_pick_lang(GetParam().lang);
    window_.callbacks.start_go();
    go_to(ScreenKind::Components);
    EXPECT_EQ(window_.components_problem(), GetParam().words);
    const auto at = wizard_->state().screen_index;
    window_.callbacks.next_screen();
    EXPECT_EQ(wizard_->state().screen_index, at);
    EXPECT_EQ(window_.components_problem(), GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(Languages, NothingMarked,
                         ::testing::Values(Words{"ru", "Отметьте исправления, которые нужно поставить."},
                                           Words{"en", "Tick the fixes to install."}),
                         [](const auto& info) { return info.param.lang; });

}  // namespace
