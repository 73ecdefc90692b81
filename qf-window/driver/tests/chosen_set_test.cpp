// What the components and ready steps show is what the install writes: a
// real package with one base game whose modules declare no `requires`, the
// real install worker on its own thread, and the install record it leaves.

#include "real_package.hpp"

#include <algorithm>
#include <set>
#include <thread>

#include "qf/installer/worker.hpp"
#include "qf/library/db.hpp"
#include "qf/library/sidecar.hpp"
#include "qf/source/modular_run.hpp"
#include "qf/testkit/package_builder.hpp"

namespace {

using namespace qf::installer::driver::testing;
namespace fs = std::filesystem;
using namespace qf::installer;
using pages::ScreenKind;
using qf::testkit::ChunkSpec;
using qf::testkit::ModuleSpec;
using qf::testkit::PackageSpec;
using qf::testkit::TarEntry;

// How the earlier answer is reached: the language pick alone, or the
// language pick and then the already-installed question answered "use it".
struct Road {
    const char* name;
    bool installed_before;
};

class LoneBaseGame : public RealPackage, public ::testing::WithParamInterface<Road> {
protected:
    void SetUp() override {
        RealPackage::SetUp();
        auto module = [](std::string local, std::string type, std::string name, int order) {
            ModuleSpec m;
            m.id = "lone." + local;
            m.type = std::move(type);
            m.name = std::move(name);
            m.order = order;
            m.chunks.push_back(ChunkSpec{.id = local + "-0",
                                         .entries = {TarEntry::file(m.id + "/" + local + "/" + local + ".txt", local)}});
            return m;
        };
        ModuleSpec base;
        base.id = "lone.base";
        base.name = "Lone";
        base.chunks.push_back(ChunkSpec{.id = "base-0", .entries = {TarEntry::file("lone.base/bin/game.sh", "#!/bin/sh\n", 0755)}});
        PackageSpec spec;
        spec.game_id = "lone";
        spec.game_name = "Lone";
        spec.head_name = "lone.run";
        spec.meta_toml =
            "schema_version = 1\n\n[run]\ngame_id = \"lone\"\ngame_name = \"Lone\"\nversion = \"1.0\"\n\n"
            "[modules]\nexpected = [\"lone.base\"]\n";
        spec.modules = {base, module("ru", "localization", "Русский язык", 0),
                        module("de", "localization", "Deutsch", 1), module("extra", "mod", "Extra maps", 0),
                        module("music", "mod", "Music", 1)};
        publish(spec, "Lone");
    }

    // An earlier install of the base game that both the library and the
    // folder's record know, with the base game's files in place.
    void installed_before() {
        fs::create_directories(game_ / "bin");
        std::ofstream(game_ / "bin" / "game.sh") << "#!/bin/sh\n";
        auto lib = qf::library::db::GameLibrary::open_default();
        ASSERT_TRUE(lib);
        qf::library::db::GameRow row;
        row.id = "lone";
        row.name = "Lone";
        row.version = "1.0";
        row.installdir = game_.string();
        ASSERT_TRUE(lib->upsert_game(row));
        ASSERT_TRUE(lib->set_components("lone", {{"lone", "lone.base", "1.0"}}));
        qf::library::sidecar::SidecarManifest m;
        m.game.id = "lone";
        m.game.name = "Lone";
        m.game.version = "1.0";
        m.components.push_back({"lone.base", "1.0", {}});
        ASSERT_TRUE(m.write(game_));
    }
};

TEST_P(LoneBaseGame, TheInstallWritesWhatTheStepsShow) {
    if (GetParam().installed_before) installed_before();
    start_real();
    ASSERT_TRUE(window_.sheet_open());
    window_.callbacks.start_pick_lang("en");  // "Continue in English"
    window_.callbacks.start_go();
    if (GetParam().installed_before) {
        ASSERT_TRUE(window_.modal_open());
        ASSERT_EQ(window_.modal_kind(), "installed");
        window_.callbacks.answer("safe");
        EXPECT_EQ(shared_->skip_installed.get(), std::vector<std::string>{"lone.base"});
    }

    // the model keeps the base game and the default language, and says
    // nothing is wrong
    const auto& model = wizard_->state().components;
    EXPECT_EQ(model.message, std::nullopt);
    const std::vector<std::string> chosen = {"lone.base", "lone.ru"};
    EXPECT_EQ(std::set<std::string>(model.active.begin(), model.active.end()),
              std::set<std::string>(chosen.begin(), chosen.end()));
    EXPECT_EQ(shared_->picked_modules.get(), model.active) << "the install gets the set the model holds";
    go_to(ScreenKind::Components);
    EXPECT_EQ(window_.components_problem(), "");

    // the ready step lists that set and no other
    go_to(ScreenKind::Ready);
    std::set<std::string> listed;
    for (const auto& r : window_.ready_contents_rows()) listed.insert(r.text);
    EXPECT_EQ(listed, (std::set<std::string>{name_of("lone.base"), name_of("lone.ru")}));

    // and the install writes it
    window_.callbacks.install_requested();
    ASSERT_FALSE(window_.modal_open()) << window_.modal_kind();
    ASSERT_EQ(window_.screen(), "install");
    window_.callbacks.start_install();
    run_to_the_end();
    EXPECT_EQ(window_.install_error(), "");
    auto record = qf::library::sidecar::SidecarManifest::read(game_);
    ASSERT_TRUE(record) << record.error().to_string();
    std::set<std::string> written;
    for (const auto& c : record->components) written.insert(c.id);
    EXPECT_EQ(written, std::set<std::string>(chosen.begin(), chosen.end()));
    EXPECT_TRUE(fs::exists(game_ / "ru" / "ru.txt"));
    EXPECT_FALSE(fs::exists(game_ / "de" / "de.txt"));
    EXPECT_FALSE(fs::exists(game_ / "extra" / "extra.txt"));
}

// A second wizard run over a game installed with an extra: "Add or change
// components" starts with the extra ticked, and after another module is added
// the record and the library's components list every module whose files are
// in the folder, also when the extra is unticked on the way (its files stay).
class SecondRun : public LoneBaseGame {
protected:
    // One wizard run: English, the already-installed question answered "Add
    // or change components" when it comes, the clicks, then the install.
    void wizard_run(const std::vector<std::string>& clicks, bool asked) {
        wizard_.reset();
        window_.reset();
        port_.timers.clear();
        port_.posted.clear();
        start_real();
        window_.callbacks.start_pick_lang("en");
        window_.callbacks.start_go();
        ASSERT_EQ(window_.modal_open() && window_.modal_kind() == "installed", asked);
        if (asked) {
            ticked_at_question_ = components::ticked_choice_ids(wizard_->state().components);
            window_.callbacks.answer("safe");
        }
        go_to(ScreenKind::Components);
        if (asked)
            for (const auto& r : window_.components_rows())
                if (r.ticked) shown_ticked_.insert(r.id);
        for (const auto& id : clicks) window_.callbacks.component_pick(id);
        EXPECT_EQ(wizard_->state().components.message, std::nullopt);
        go_to(ScreenKind::Ready);
        window_.callbacks.install_requested();
        ASSERT_FALSE(window_.modal_open()) << window_.modal_kind();
        ASSERT_EQ(window_.screen(), "install");
        window_.callbacks.start_install();
        run_to_the_end();
        EXPECT_EQ(window_.install_error(), "");
    }
    std::set<std::string> recorded() const {
        std::set<std::string> ids;
        auto record = qf::library::sidecar::SidecarManifest::read(game_);
        EXPECT_TRUE(record) << record.error().to_string();
        if (record)
            for (const auto& c : record->components) ids.insert(c.id);
        return ids;
    }
    std::set<std::string> in_library() const {
        std::set<std::string> ids;
        auto lib = qf::library::db::GameLibrary::open_default();
        EXPECT_TRUE(lib);
        if (!lib) return ids;
        auto listed = lib->list_components("lone");
        EXPECT_TRUE(listed);
        if (listed)
            for (const auto& c : *listed) ids.insert(c.component_id);
        return ids;
    }

    std::vector<std::string> ticked_at_question_;
    std::set<std::string> shown_ticked_;
};

TEST_F(SecondRun, TheEarlierModulesStayTickedAndRecorded) {
    struct Case {
        const char* name;
        std::vector<std::string> second_clicks;
    };
    const Case cases[] = {
        {"extra kept, music added", {"lone.music"}},
        {"extra unticked, music added", {"lone.extra", "lone.music"}},
    };
    const std::set<std::string> all = {"lone.base", "lone.ru", "lone.extra", "lone.music"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(game_);
        fs::remove_all(dir_ / "data");
        ticked_at_question_.clear();
        shown_ticked_.clear();

        // the first run: the base game, its default language and the extra
        wizard_run({"lone.extra"}, false);
        ASSERT_EQ(recorded(), (std::set<std::string>{"lone.base", "lone.ru", "lone.extra"}));
        ASSERT_EQ(in_library(), recorded());

        // the second: the extra and the language start ticked, the base game
        // is not unpacked again
        wizard_run(c.second_clicks, true);
        EXPECT_TRUE(std::find(ticked_at_question_.begin(), ticked_at_question_.end(), "lone.extra") !=
                    ticked_at_question_.end());
        EXPECT_TRUE(shown_ticked_.contains("lone.extra")) << "the components page shows the extra ticked";
        EXPECT_TRUE(shown_ticked_.contains("lone.ru"));
        EXPECT_FALSE(shown_ticked_.contains("lone.music"));
        EXPECT_EQ(shared_->skip_installed.get(), std::vector<std::string>{"lone.base"});

        // every module whose files are in the folder is in both records
        for (const char* f : {"bin/game.sh", "ru/ru.txt", "extra/extra.txt", "music/music.txt"})
            EXPECT_TRUE(fs::exists(game_ / f)) << f;
        EXPECT_FALSE(fs::exists(game_ / "de" / "de.txt"));
        EXPECT_EQ(recorded(), all);
        EXPECT_EQ(in_library(), all);
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, LoneBaseGame,
                         ::testing::Values(Road{"language_pick", false}, Road{"already_installed_answer", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A package with its defaults gives the same game by both roads: the
// wizard's default ticks (a mod marked selected by default among them, once
// left out) are what a command-line install without --modules resolves, and
// the wizard's install writes them.
class DefaultSet : public RealPackage {};

TEST_F(DefaultSet, TheWizardsDefaultsAreTheCommandLines) {
    auto file_module = [](std::string id, std::string type, bool by_default) {
        ModuleSpec m;
        m.id = id;
        m.type = std::move(type);
        m.name = id;
        m.selected_by_default = by_default;
        m.chunks.push_back(ChunkSpec{.id = id + "-0", .entries = {TarEntry::file(id + "/" + id + ".txt", id)}});
        return m;
    };
    ModuleSpec base;
    base.id = "dflt.base";
    base.name = "Defaults";
    base.chunks.push_back(ChunkSpec{.id = "base-0", .entries = {TarEntry::file("dflt.base/bin/game.sh", "#!/bin/sh\n", 0755)}});
    PackageSpec spec;
    spec.game_id = "dflt";
    spec.game_name = "Defaults";
    spec.head_name = "dflt.run";
    spec.meta_toml =
        "schema_version = 1\n\n[run]\ngame_id = \"dflt\"\ngame_name = \"Defaults\"\nversion = \"1.0\"\n\n"
        "[modules]\nexpected = [\"dflt.base\"]\n";
    spec.modules = {base, file_module("dflt.extra", "mod", true), file_module("dflt.plain", "mod", false)};
    ASSERT_NO_FATAL_FAILURE(publish(spec, "Defaults"));

    auto opened = qf::source::modular_run::ModularRun::open(head_);
    ASSERT_TRUE(opened);
    auto cli = qf::source::modular_run::resolve_active(opened->modules());
    ASSERT_TRUE(cli);
    std::set<std::string> by_command_line;
    for (const auto& m : *cli) by_command_line.insert(m.id());
    ASSERT_TRUE(by_command_line.contains("dflt.extra"));

    start_real();
    pick_english();
    const auto& active = wizard_->state().components.active;
    EXPECT_EQ(std::set<std::string>(active.begin(), active.end()), by_command_line);
    go_to(ScreenKind::Ready);
    window_.callbacks.install_requested();
    ASSERT_EQ(window_.screen(), "install");
    window_.callbacks.start_install();
    run_to_the_end();
    EXPECT_EQ(window_.install_error(), "");
    auto record = qf::library::sidecar::SidecarManifest::read(game_);
    ASSERT_TRUE(record) << record.error().to_string();
    std::set<std::string> written;
    for (const auto& c : record->components) written.insert(c.id);
    EXPECT_EQ(written, by_command_line);
    EXPECT_TRUE(fs::exists(game_ / "dflt.extra.txt"));
    EXPECT_FALSE(fs::exists(game_ / "dflt.plain.txt"));
}

}  // namespace
