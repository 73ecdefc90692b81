// What the screens say at the end of a run is what happened: a stop
// question left open past the run's end, a stop that waits for the worker, a
// stop that deletes what the run wrote into a folder that held files, and a
// folder whose disk will not hold the install. A real package whose recipe
// brings a plugin that holds the run after the unpack until the test lets
// it go, and the real install worker.

#include "real_package.hpp"

#include <fstream>
#include <iterator>
#include <map>

#include "qf/core/resume.hpp"
#include "qf/installer/gui/logic.hpp"
#include "qf/library/sidecar.hpp"

namespace {

using namespace qf::installer::driver::testing;
namespace fs = std::filesystem;
using namespace qf::installer;
using pages::ScreenKind;
using qf::testkit::ChunkSpec;
using qf::testkit::ModuleSpec;
using qf::testkit::TarEntry;

class HeldRun : public RealPackage {
protected:
    void SetUp() override {
        RealPackage::SetUp();
        gate_ = dir_ / "gate";
        // The plugin waits for the gate (a minute at most, so a failed test
        // never hangs its worker).
        const std::string wait = "#!/bin/sh\ni=0\nwhile [ ! -e '" + gate_.string() +
                                 "' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n";
        ModuleSpec base;
        base.id = "held.base";
        base.name = "Held";
        base.chunks.push_back(ChunkSpec{
            .id = "held-0",
            .entries = {TarEntry::file("held.base/bin/game.sh", "#!/bin/sh\n", 0755),
                        TarEntry::file("held.base/data/level.dat", std::string(3'000'000, 'x')),
                        TarEntry::file("held.base/.meta/game.toml",
                                       "schema_version = 1\n[game]\nid = \"held\"\nname = \"Held\"\nversion = \"1\"\n"
                                       "exe = \"bin/game.sh\"\nruntime = \"native\"\n[[plugins]]\nid = \"gate\"\n"),
                        TarEntry::file("held.base/.plugins/gate/plugin.toml",
                                       "[plugin]\nid = \"gate\"\nname = [\"g\", \"g\"]\ndescription = [\"d\", \"d\"]\n"
                                       "version = \"1\"\nphase = \"post_unpack\"\nentrypoint = \"run.sh\"\n"),
                        TarEntry::file("held.base/.plugins/gate/run.sh", wait, 0755)}});
        publish(one_game("held", "Held", {base}), "Held");
    }
    void TearDown() override {
        open_gate();
        RealPackage::TearDown();
    }
    void open_gate() { std::ofstream(gate_) << "go"; }

    // Up to the install screen, past the folder question when the folder
    // holds files (they stay), and on until the plugin holds the run with
    // the game's files placed.
    void install_until_held(const std::string& lang = "en") {
        start_real();
        if (lang == "en") {
            pick_english();
        } else {
            window_.callbacks.start_pick_lang(lang);
            window_.callbacks.start_go();
        }
        go_to(ScreenKind::Ready);
        window_.callbacks.install_requested();
        if (window_.modal_open()) {
            ASSERT_EQ(window_.modal_kind(), "folder");
            window_.callbacks.answer("safe");  // install into it, its files stay
        }
        ASSERT_EQ(window_.screen(), "install");
        window_.callbacks.start_install();
        ASSERT_TRUE(feed_until([this] {
            return fs::exists(game_ / "bin" / "game.sh") && window_.install_running() && wizard_->view().done >= 3'000'000;
        }))
            << "the run never reached its plugin";
    }

    // Until the worker has told the window its plugin runs.
    void until_the_plugin_runs() {
        ASSERT_TRUE(feed_until([this] { return wizard_->view().plugin == "gate"; })) << "no plugin was said to run";
    }
    std::vector<std::string> log_texts() const {
        std::vector<std::string> out;
        for (const auto& r : window_.log_lines()) out.push_back(r.text);
        return out;
    }
    std::vector<std::string> lit_chips() const {
        std::vector<std::string> out;
        for (const auto& c : window_.stage_chips())
            if (c.state == 1) out.push_back(c.title);
        return out;
    }

    std::vector<std::string> note_titles() const {
        std::vector<std::string> out;
        for (const auto& n : window_.finish_notes()) out.push_back(n.title);
        return out;
    }

    fs::path gate_;
};

// ✕ during the install, the question left open; the run ends behind it.
// The question goes when the run ends, the answer given after that changes
// nothing, and the finish says the game is installed.
TEST_F(HeldRun, AStopQuestionLeftOpenPastTheEndIsWithdrawn) {
    ASSERT_NO_FATAL_FAILURE(install_until_held());
    window_.callbacks.quit();
    ASSERT_TRUE(window_.modal_open());
    ASSERT_EQ(window_.modal_kind(), "stop");
    open_gate();
    ASSERT_NO_FATAL_FAILURE(run_to_the_end());
    EXPECT_FALSE(window_.modal_open()) << "the question is withdrawn when the run ends";
    EXPECT_FALSE(window_.install_stopped());
    EXPECT_EQ(window_.install_error(), "");

    // the late answer, as a click still under way would give it
    window_.set_modal_kind("stop");
    window_.callbacks.answer("danger");
    EXPECT_FALSE(wizard_->cancel_flag()->load());
    EXPECT_FALSE(shared_->delete_on_cancel->load());
    for (int i = 0; i < 3; ++i) tick();
    EXPECT_FALSE(window_.install_stopped());
    EXPECT_TRUE(fs::exists(game_ / "bin" / "game.sh"));
    EXPECT_TRUE(qf::library::sidecar::SidecarManifest::read(game_).has_value()) << "the record is written";

    window_.callbacks.next_screen();
    ASSERT_EQ(window_.screen(), "finish");
    EXPECT_EQ(window_.finish_headline(), "The game is installed");
    EXPECT_EQ(window_.finish_status(), "ok");
}

// "Stop and delete" while the plugin still runs: the screen says it is
// stopping until the worker has ended, then that it stopped and what it
// removed. What the run wrote goes, the folder's own files stay.
TEST_F(HeldRun, AStopThatDeletesWaitsForTheWorkerAndRemovesOnlyWhatTheRunWrote) {
    fs::create_directories(game_ / "saves");
    std::ofstream(game_ / "mine.txt") << "mine";
    std::ofstream(game_ / "saves" / "slot1.sav") << "slot";
    ASSERT_NO_FATAL_FAILURE(install_until_held());
    ASSERT_TRUE(fs::exists(game_ / ".meta" / "game.toml"));
    ASSERT_TRUE(fs::exists(game_ / ".plugins" / "gate" / "run.sh"));

    window_.callbacks.quit();
    ASSERT_EQ(window_.modal_kind(), "stop");
    const auto& actions = window_.ask_actions();
    ASSERT_EQ(actions.size(), 3u) << "the run can tell its own files: delete is offered";
    EXPECT_NE(window_.modal_body().find("3 MB is already on disk"), std::string::npos)
        << "the size text of every screen: " << window_.modal_body() << " / " << window_.size_text();
    window_.callbacks.answer("danger");

    // the worker still runs its plugin: no stop is shown yet
    for (int i = 0; i < 15; ++i) {
        port_.run_posted();
        tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_NE(window_.install_state(), 5);
    EXPECT_TRUE(window_.install_running());
    EXPECT_FALSE(window_.install_stopped());
    EXPECT_EQ(window_.stage_title(), "Stopping the install and removing what it wrote…");
    EXPECT_EQ(window_.speed_text(), "") << "the gamepad status line shows the stop, not the last speed";
    EXPECT_EQ(window_.pad_secondary_label(), "") << "nothing left to stop";
    EXPECT_EQ(window_.pad_footer_hint(), "Stopping the install and removing what it wrote…");
    window_.callbacks.quit();
    EXPECT_FALSE(window_.modal_open()) << "no second stop question while stopping";

    open_gate();
    ASSERT_NO_FATAL_FAILURE(run_to_the_end());
    EXPECT_TRUE(window_.install_stopped());
    EXPECT_EQ(window_.install_error(), "");
    EXPECT_EQ(window_.stage_title(), "Stopped");
    for (const char* gone : {"bin", "data", ".meta", ".plugins", ".quenfax", "held.base"}) {
        std::string left;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(game_ / gone, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            left += " " + it->path().lexically_relative(game_).string();
        EXPECT_FALSE(fs::exists(game_ / gone)) << gone << ", holding:" << left;
    }
    EXPECT_TRUE(fs::exists(game_ / "mine.txt"));
    EXPECT_TRUE(fs::exists(game_ / "saves" / "slot1.sav"));
    EXPECT_NE(window_.stop_note().find("What this install wrote is removed: "), std::string::npos)
        << window_.stop_note();
    EXPECT_EQ(window_.detail_text(), window_.stop_note());

    window_.callbacks.next_screen();
    ASSERT_EQ(window_.screen(), "finish");
    EXPECT_EQ(window_.finish_headline(), "The install was stopped");
    const auto titles = note_titles();
    ASSERT_FALSE(titles.empty());
    EXPECT_TRUE(titles.front().starts_with("What this install wrote is removed: ")) << titles.front();
    EXPECT_EQ(std::find(titles.begin(), titles.end(), "The files are still on the disk"), titles.end());
}

// While the plugin runs the screens name it: the lit chip is the scripts'
// one, the stop question's carry-on goes back to it, the header's amounts
// read in MB (the game is 3 MB), and a stop that deletes says which plugin
// it waits for and since when, until the plugin is done and the stop is
// taken.
TEST_F(HeldRun, WhileAPluginRunsTheScreensAndTheStopNameIt) {
    ASSERT_NO_FATAL_FAILURE(install_until_held());
    ASSERT_NO_FATAL_FAILURE(until_the_plugin_runs());
    const auto en = i18n::Catalog::load("en");
    EXPECT_EQ(window_.size_text(), "3 / 3 MB") << "not 0.0 / 0.0 GB";
    EXPECT_EQ(lit_chips(), std::vector<std::string>{en.get("stage.scripts")});
    EXPECT_EQ(window_.stage_title(), en.get("stage.scripts"));
    const auto log = log_texts();
    EXPECT_NE(std::find(log.begin(), log.end(), "plugin gate started"), log.end());

    window_.callbacks.quit();
    ASSERT_EQ(window_.modal_kind(), "stop");
    ASSERT_FALSE(window_.ask_actions().empty());
    EXPECT_EQ(window_.ask_actions()[0].id, "safe");
    EXPECT_EQ(window_.ask_actions()[0].detail, en.get("ask.stop.continue-detail-plugin"));
    window_.callbacks.answer("danger");
    for (int i = 0; i < 3; ++i) {
        port_.run_posted();
        if (auto* t = port_.with_period(100)) t->fire();
    }
    ASSERT_TRUE(window_.install_running()) << "the stop waits for the plugin";
    EXPECT_EQ(window_.stage_title(), en.get("install.stopping-delete"));
    EXPECT_EQ(window_.status_text(), "Waiting for the plugin gate to finish: it has run since 12:00:00")
        << "the line under the heading says only what the stop waits for";
    EXPECT_EQ(window_.detail_text(), window_.status_text());

    open_gate();
    ASSERT_NO_FATAL_FAILURE(run_to_the_end());
    EXPECT_TRUE(window_.install_stopped());
    EXPECT_EQ(window_.status_text().find("Waiting for the plugin"), std::string::npos);
    EXPECT_FALSE(fs::exists(game_ / "bin" / "game.sh"));
}

// The Russian log reads in Russian: its phases and the units of the sizes
// the pipeline's notes name; the English one keeps the phase names.
TEST_F(HeldRun, TheRussianLogNamesItsPhasesAndUnitsInRussian) {
    ASSERT_NO_FATAL_FAILURE(install_until_held("ru"));
    ASSERT_NO_FATAL_FAILURE(until_the_plugin_runs());
    const auto log = log_texts();
    std::string all;
    for (const auto& l : log) all += l + "\n";
    for (const char* phase : {"Подготовка", "Распаковка", "Плагины после распаковки"})
        EXPECT_NE(std::find(log.begin(), log.end(), phase), log.end()) << phase << " in\n" << all;
    for (const char* latin : {"PostUnpackPlugins", "Preflight", "Unpack", " KB", " MB", " GB"})
        EXPECT_EQ(all.find(latin), std::string::npos) << latin << " in\n" << all;
    EXPECT_NE(all.find(" МБ"), std::string::npos) << "the 3 MB chunk's note: " << all;
    EXPECT_NE(std::find(log.begin(), log.end(), "запущен плагин gate"), log.end());
    EXPECT_EQ(window_.size_text(), "3 / 3 МБ");
    open_gate();
    ASSERT_NO_FATAL_FAILURE(run_to_the_end());
    all.clear();
    for (const auto& l : log_texts()) all += l + "\n";
    for (const char* latin : {"SidecarWrite", "Done", "PostAllPlugins"})
        EXPECT_EQ(all.find(latin), std::string::npos) << latin << " in\n" << all;
    EXPECT_NE(all.find("Запись данных установки"), std::string::npos) << all;
}

// The log reads in words in both languages: the phases by their titles
// (the English log once named them by code), the end said once by the
// run's last line (every log ended "Готово" then "готово"), and a stop the
// user asked for ended in the window's language (the Russian log once
// ended "install cancelled").
struct LogWordsCase {
    const char* lang;
    bool stop;
};

class LogWords : public HeldRun, public ::testing::WithParamInterface<LogWordsCase> {};

TEST_P(LogWords, PhasesInWordsTheEndOnceAndAStopInTheWindowsLanguage) {
    const auto& c = GetParam();
    const bool ru = std::string(c.lang) == "ru";
    ASSERT_NO_FATAL_FAILURE(install_until_held(c.lang));
    ASSERT_NO_FATAL_FAILURE(until_the_plugin_runs());
    if (c.stop) {
        window_.callbacks.quit();
        ASSERT_EQ(window_.modal_kind(), "stop");
        window_.callbacks.answer("other");  // stop, the files stay
    }
    open_gate();
    ASSERT_NO_FATAL_FAILURE(run_to_the_end());
    const auto log = log_texts();
    std::string all;
    for (const auto& l : log) all += l + "\n";
    for (const char* code : {"Preflight", "PostUnpackPlugins", "SidecarWrite", "PostAllPlugins", "Done", "cancelled"})
        EXPECT_EQ(all.find(code), std::string::npos) << code << " in\n" << all;
    EXPECT_NE(std::find(log.begin(), log.end(), ru ? "Плагины после распаковки" : "Plugins after the unpack"), log.end())
        << all;
    EXPECT_EQ(all.find(ru ? "Готово" : "\nDone"), std::string::npos) << "the end said twice:\n" << all;
    ASSERT_FALSE(log.empty());
    if (c.stop) {
        EXPECT_EQ(log.back(), i18n::Catalog::load(c.lang).get("finish.stopped")) << all;
    } else {
        EXPECT_NE(std::find(log.begin(), log.end(), ru ? "Запись данных установки" : "Writing the install's data"),
                  log.end())
            << all;
        EXPECT_EQ(log.back(), ru ? "готово" : "done") << all;
    }
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, LogWords,
                         ::testing::Values(LogWordsCase{"ru", false}, LogWordsCase{"en", false}, LogWordsCase{"ru", true},
                                           LogWordsCase{"en", true}),
                         [](const auto& info) {
                             return std::string(info.param.lang) + (info.param.stop ? "_stopped" : "_finished");
                         });

// The log's notes name their sizes as the screens do (decimal, the log's
// language): the pipeline's first size only, a byte count keeps its figure,
// the package's own name after it stays (a 2,000,000-byte file once read
// "1.9 MB" under the header's decimal "40 MB").
TEST(LogUnits, TheNotesSizeIsTheWindowsOwnMeasure) {
    struct Case {
        const char* text;
        bool russian;
        const char* shown;
    };
    const std::vector<Case> cases = {
        {"кусок 1a2b3c4d · 1.9 MB · level.dat", true, "кусок 1a2b3c4d · 2 МБ · level.dat"},
        {"chunk 1a2b3c4d · 1.9 MB · level.dat", false, "chunk 1a2b3c4d · 2 MB · level.dat"},
        {"кусок 1a2b3c4d · 10.0 KB · пачка файлов", true, "кусок 1a2b3c4d · 10 КБ · пачка файлов"},
        {"chunk 00000001 · 512 B · notes 5 MB.txt", false, "chunk 00000001 · 512 B · notes 5 MB.txt"},
        {"кусок 00000001 · 512 B · notes 5 MB.txt", true, "кусок 00000001 · 512 Б · notes 5 MB.txt"},
        {"chunk 00000002 · 3.7 GB · big.pak · 2.0 MB", false, "chunk 00000002 · 4.0 GB · big.pak · 2.0 MB"},
        {"продолжаем: уже распаковано 1.5 GB", true, "продолжаем: уже распаковано 1.6 ГБ"},
        {"chunk 1a2b3c4d · block 2/3 · level.dat", false, "chunk 1a2b3c4d · block 2/3 · level.dat"},
    };
    for (const auto& c : cases) EXPECT_EQ(driver::window_units(c.text, c.russian), c.shown) << c.text;
}

TEST(LogUnits, OnlyThePipelinesOwnSizeTakesRussianUnits) {
    EXPECT_EQ(driver::russian_units("кусок 1a2b3c4d · 10.0 KB · пачка файлов"), "кусок 1a2b3c4d · 10.0 КБ · пачка файлов");
    EXPECT_EQ(driver::russian_units("Проверка архивов: 3 кусков, 38.2 MB сжатых данных"),
              "Проверка архивов: 3 кусков, 38.2 МБ сжатых данных");
    EXPECT_EQ(driver::russian_units("продолжаем: уже распаковано 1.5 GB"), "продолжаем: уже распаковано 1.5 ГБ");
    EXPECT_EQ(driver::russian_units("кусок 00000001 · 512 B · notes 5 MB.txt"), "кусок 00000001 · 512 Б · notes 5 MB.txt")
        << "the package's own name stays";
    EXPECT_EQ(driver::russian_units("5 MBps и 3 KBs"), "5 MBps и 3 KBs") << "only whole units";
}

// "Stop and keep" once the files are at their places: the files stay and the
// screens say a run into the folder finishes the install (they said the
// unpack would carry on from there, with the unpack over); the next start
// finds the unfinished install.
TEST_F(HeldRun, AStopThatKeepsSaysTheFilesStay) {
    ASSERT_NO_FATAL_FAILURE(install_until_held());
    window_.callbacks.quit();
    window_.callbacks.answer("other");
    open_gate();
    ASSERT_NO_FATAL_FAILURE(run_to_the_end());
    EXPECT_TRUE(window_.install_stopped());
    EXPECT_TRUE(fs::exists(game_ / "bin" / "game.sh"));
    const auto en = i18n::Catalog::load("en");
    EXPECT_EQ(window_.stop_note(), en.get("install.can-finish"));
    EXPECT_TRUE(qf::core::resume::Ledger::read(game_).has_value()) << "nothing tells the next run it is unfinished";
    window_.callbacks.next_screen();
    ASSERT_EQ(window_.screen(), "finish");
    const auto titles = note_titles();
    ASSERT_FALSE(titles.empty());
    EXPECT_EQ(titles.front(), en.get("finish.note-unfinished"));
    EXPECT_EQ(std::find(titles.begin(), titles.end(), en.get("finish.note-kept")), titles.end());
}

// Every file below the folder, by its path: its bytes (a link's target).
std::map<std::string, std::string> files_below(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().lexically_relative(folder).generic_string();
        if (it->is_symlink()) out[rel] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file()) {
            std::ifstream in(it->path(), std::ios::binary);
            out[rel] = std::string(std::istreambuf_iterator<char>(in), {});
        }
        else out[rel] = "folder";
    }
    return out;
}

// A folder that held the user's own file where the game puts one: once the
// files are at their places that file is the game's and what it was cannot
// come back. The stop question offers no delete and says so; a delete
// answered all the same (a press that left as the files were placed)
// removes nothing, leaves every file as the stop found it and the next run
// its ledger, and the screens say nothing was removed, not that what the
// install wrote went.
TEST_F(HeldRun, PastThePlacingOverTheUsersFileNothingIsPromisedAndNothingRemoved) {
    fs::create_directories(game_ / "bin");
    std::ofstream(game_ / "bin" / "game.sh") << "the user's own";
    std::ofstream(game_ / "mine.txt") << "mine";
    ASSERT_NO_FATAL_FAILURE(install_until_held());
    ASSERT_NO_FATAL_FAILURE(until_the_plugin_runs());
    const auto en = i18n::Catalog::load("en");

    window_.callbacks.quit();
    ASSERT_EQ(window_.modal_kind(), "stop");
    std::vector<std::string> offered;
    for (const auto& a : window_.ask_actions()) offered.push_back(a.id + ": " + a.detail);
    EXPECT_EQ(offered, (std::vector<std::string>{"safe: " + en.get("ask.stop.continue-detail-plugin"),
                                                 "other: " + en.get("ask.stop.keep-detail-placed")}));
    EXPECT_EQ(window_.modal_body(), en.get("ask.stop.body-placed"));
    window_.callbacks.answer("danger");
    const auto at_stop = files_below(game_);
    open_gate();
    ASSERT_NO_FATAL_FAILURE(run_to_the_end());
    EXPECT_TRUE(window_.install_stopped());
    auto after = files_below(game_);
    EXPECT_EQ(after, at_stop) << "the delete changed the folder";
    EXPECT_EQ(after["mine.txt"], "mine");
    EXPECT_EQ(after["bin/game.sh"], "#!/bin/sh\n") << "the game's file stands there";
    EXPECT_TRUE(qf::core::resume::Ledger::read(game_).has_value()) << "the next run cannot tell it is unfinished";
    EXPECT_EQ(window_.stop_note(), en.get("finish.note-not-removed") + ". " + en.get("finish.note-unfinished-detail"));
    EXPECT_EQ(window_.size_text(), "3 / 3 MB") << "the bar keeps what stands";
    window_.callbacks.next_screen();
    ASSERT_EQ(window_.screen(), "finish");
    const auto titles = note_titles();
    ASSERT_FALSE(titles.empty());
    EXPECT_EQ(titles.front(), en.get("finish.note-not-removed"));
    for (const auto& t : titles) EXPECT_FALSE(t.starts_with("What this install wrote is removed")) << t;
}

// A folder on a file system too small for the install: the destination
// row shows that disk's room (not the medium's it was matched to), measured
// again after a pick; Next and Install ask the out-of-space question instead
// of going on.
TEST_F(HeldRun, ASmallDiskIsMeasuredAndAskedAbout) {
    const fs::path small = dir_ / "small";
    fs::create_directories(small);
    services_.free_space = [small](const fs::path& p) -> std::optional<std::uint64_t> {
        const auto s = p.native();
        return s.starts_with(small.native()) ? 2'000'000 : 100'000'000'000ULL;
    };
    services_.medium_of = [small](const fs::path& p) {
        return std::optional<qf::core::media::Mount>(p.native().starts_with(small.native())
                                                         ? qf::core::media::Mount{small, "tmpfs"}
                                                         : qf::core::media::Mount{"/", "ext4"});
    };
    start_real();
    pick_english();
    go_to(ScreenKind::Destination);
    ASSERT_FALSE(window_.media().empty());
    EXPECT_TRUE(window_.media()[0].usable) << "the big disk holds it";

    // a pick on the small disk through the browser
    window_.callbacks.browse_for_folder();
    ASSERT_TRUE(window_.browser_open());
    window_.callbacks.browse_make_folder("small");
    window_.callbacks.browse_choose();
    EXPECT_TRUE(window_.install_path().starts_with(small.string())) << window_.install_path();
    const auto row = window_.media()[static_cast<std::size_t>(window_.chosen_medium())];
    EXPECT_FALSE(row.usable);
    EXPECT_EQ(row.free_text, "2 MB");
    EXPECT_TRUE(row.problem.starts_with("not enough room: 2 MB free")) << row.problem;
    // the row names the small disk, not the internal one it was matched to
    EXPECT_EQ(row.label, "Disk “small”") << "its own name, not the path of the folder it lies in";
    EXPECT_EQ(row.kind, "another disk");
    EXPECT_EQ(row.filesystem, "tmpfs");

    window_.callbacks.next_screen();
    EXPECT_EQ(window_.screen(), "destination") << "Next does not go on";
    ASSERT_TRUE(window_.modal_open());
    EXPECT_EQ(window_.modal_kind(), "space");
    // nothing has started: the question speaks of no unpack and no files
    EXPECT_EQ(window_.modal_body(), "2 MB is free on the disk and the game needs 3 MB. The install has not started: "
                                    "nothing is written.");
    std::vector<std::string> labels;
    for (const auto& a : window_.ask_actions()) labels.push_back(a.label + " / " + a.detail);
    EXPECT_EQ(labels, (std::vector<std::string>{"Freed some — check again / The free space is measured again",
                                                "Choose another disk / Back to the folder screen",
                                                "Stay here / Nothing starts and nothing is written"}));
    // The back key takes the question away and stays where the user is, as
    // "Stay here" does (it measured again and asked again: nothing moved).
    gui::perform(window_, gui::key(window_, gui::KeyAction::Back));
    EXPECT_FALSE(window_.modal_open()) << "the back key left the question up";
    EXPECT_EQ(window_.screen(), "destination");
    window_.callbacks.next_screen();
    ASSERT_TRUE(window_.modal_open());
    ASSERT_EQ(window_.modal_kind(), "space");
    window_.callbacks.answer("other");  // another disk
    EXPECT_EQ(window_.screen(), "destination");

    // back to the big disk: measured again, and on
    window_.callbacks.pick_medium(0);
    window_.set_install_path((dir_ / "Games" / "Held").string());
    window_.callbacks.pick_medium(0);
    EXPECT_TRUE(window_.media()[0].usable);
    EXPECT_EQ(window_.media()[0].label, "Internal drive") << "the row's own words again";
    EXPECT_EQ(window_.media()[0].filesystem, "ext4");
    window_.callbacks.next_screen();
    EXPECT_FALSE(window_.modal_open());
    EXPECT_NE(window_.screen(), "destination");

    // the ready step's Install asks too once the folder is on the small disk
    go_to(ScreenKind::Ready);
    window_.set_install_path((small / "Held").string());
    window_.callbacks.install_requested();
    EXPECT_EQ(window_.modal_kind(), "space");
    EXPECT_NE(window_.screen(), "install");
    gui::perform(window_, gui::key(window_, gui::KeyAction::Back));
    EXPECT_FALSE(window_.modal_open()) << "the back key left the question up";
    EXPECT_EQ(window_.screen(), "ready");
}

// The home folder itself on the small disk: no medium is usable, so none
// gives the folder; Next asks about the room instead of going on with an
// empty folder, and no install starts.
TEST_F(HeldRun, NoUsableMediumAsksInsteadOfGoingOnWithNoFolder) {
    free_ = 2'000'000;
    services_.free_space = [](const fs::path&) { return std::optional<std::uint64_t>(2'000'000); };
    const auto scan = services_.candidates;
    services_.candidates = [scan](std::string_view title, std::uint64_t needed) {
        auto list = scan(title, needed);
        for (auto& c : list) c.unusable = qf::core::media::NoRoom{c.free, needed};
        return list;
    };
    start_real();
    pick_english();
    go_to(ScreenKind::Destination);
    EXPECT_EQ(window_.install_path(), "") << "no usable medium gave a folder";
    window_.callbacks.next_screen();
    EXPECT_EQ(window_.screen(), "destination");
    ASSERT_TRUE(window_.modal_open());
    EXPECT_EQ(window_.modal_kind(), "space");
    EXPECT_EQ(window_.install_path(), game_.string()) << "the row shown is the one asked about";
    window_.callbacks.answer("danger");
    EXPECT_EQ(window_.screen(), "destination");
    EXPECT_FALSE(fs::exists(game_));
}

}  // namespace
