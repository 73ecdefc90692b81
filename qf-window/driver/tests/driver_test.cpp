// The wizard driver against the real WindowState, a fake port (timers fired
// by hand, posts queued) and stub services.

#include "fixture.hpp"
#include "qf/common/log.hpp"
#include "qf/installer/gui/logic.hpp"
#include "qf/library/sidecar.hpp"

namespace {

using namespace qf::installer::driver::testing;
namespace fs = std::filesystem;
namespace progress = qf::core::install::progress;
namespace ir = qf::installer::interruption;
using namespace qf::installer;
using driver::Wizard;
using qf::core::install::InstallPhase;
using qf::core::install::InstallProgress;

// --- start-up and screens -------------------------------------------------------

TEST_F(DriverTest, GamepadStartKeepsLanguageFirstAndInstallsEveryHandler) {
    start();
    EXPECT_EQ(window_.screen(), "language");
    EXPECT_FALSE(window_.mouse_mode());
    EXPECT_FALSE(window_.sheet_open());
    EXPECT_EQ(window_.lang(), "en");
    EXPECT_EQ(shared_->language.get(), "en");
    EXPECT_EQ(window_.words().next, "Next") << "shell words in English";
    ASSERT_NE(port_.with_period(2000), nullptr);
    EXPECT_TRUE(port_.with_period(2000)->repeat);
    ASSERT_NE(port_.with_period(800), nullptr);
    EXPECT_FALSE(port_.with_period(800)->repeat);
}

TEST_F(DriverTest, MouseStartDropsTheLanguageScreenAndOpensTheSheet) {
    options_.input_mode = GuiMode::Mouse;
    options_.fullscreen = true;
    start();
    EXPECT_TRUE(window_.mouse_mode());
    EXPECT_TRUE(window_.sheet_open());
    EXPECT_NE(window_.screen(), "language");
    EXPECT_TRUE(port_.fullscreen.empty()) << "mouse mode never goes full screen at start";
    window_.callbacks.start_pick_input("touch");
    window_.callbacks.start_go();
    EXPECT_FALSE(window_.sheet_open());
    EXPECT_FALSE(window_.mouse_mode());
    ASSERT_FALSE(port_.fullscreen.empty());
    EXPECT_TRUE(port_.fullscreen.back());
}

// A pick refreshes the language screen in place: the focus stays on the
// picked row, so a second Return does not switch back to Russian; entering a
// screen still puts the focus on its first item.
TEST_F(DriverTest, LanguagePickKeepsTheFocusEnteringAScreenResetsIt) {
    options_.input_mode = GuiMode::Mouse;
    options_.page = "language";
    start();
    ASSERT_EQ(window_.screen(), "language");
    window_.set_focus_index(1);
    window_.set_lang("en");
    window_.callbacks.language_picked("en");
    EXPECT_EQ(window_.focus_index(), 1);
    EXPECT_EQ(window_.screen(), "language");
    EXPECT_EQ(window_.words().next, "Next");
    window_.callbacks.next_screen();
    EXPECT_EQ(window_.focus_index(), 0);
}

TEST_F(DriverTest, UnknownLanguageOptionLeavesRussian) {
    options_.language = "de";
    start();
    EXPECT_EQ(window_.lang(), "ru");
    EXPECT_EQ(shared_->language.get(), "ru");
}

TEST_F(DriverTest, NextAndPrevStopAtTheEnds) {
    start();
    auto& st = wizard_->state();
    const auto last = st.screens.size() - 1;
    window_.callbacks.prev_screen();
    EXPECT_EQ(st.screen_index, 0u);
    for (std::size_t i = 0; i < st.screens.size() + 2; ++i) window_.callbacks.next_screen();
    EXPECT_EQ(st.screen_index, last);
    EXPECT_EQ(window_.screen(), "finish");
    EXPECT_EQ(window_.step_index(), static_cast<int>(last));
    EXPECT_EQ(window_.step_count(), static_cast<int>(st.screens.size()));
    EXPECT_EQ(window_.rail_titles().size(), st.screens.size());
}

TEST_F(DriverTest, DemoPageFocusMapsToBlocksAndTheLogJumps) {
    options_.demo_blocks = true;
    start();
    ASSERT_EQ(window_.screen(), "blocks");
    EXPECT_EQ(window_.block_focus_count(), 4);
    const auto at = wizard_->state().screen_index;
    // focus 1 is the rich log: it jumps, the page stays
    const auto log_row = window_.page_blocks()[9];
    ASSERT_EQ(log_row.kind, "rich-log");
    window_.callbacks.activate_focused(1);
    EXPECT_EQ(window_.page_blocks()[9].jump, log_row.jump + 1);
    EXPECT_EQ(wizard_->state().screen_index, at);
    // focus 4 and beyond does nothing
    window_.callbacks.activate_focused(4);
    EXPECT_EQ(wizard_->state().screen_index, at);
    // the demonstration timer appends lines, every 7th "ok"
    auto* demo = port_.with_period(700);
    ASSERT_NE(demo, nullptr);
    const std::size_t sample = window_.page_blocks()[9].options.size();
    for (int i = 0; i < 7; ++i) demo->fire();
    const auto& lines = window_.page_blocks()[9].options;
    ASSERT_EQ(lines.size(), sample + 7);
    EXPECT_EQ(lines.back().text, "Content/Paks/pakchunk7.ucas");
    EXPECT_EQ(lines.back().tone, "ok");
    EXPECT_EQ(lines[sample].stamp, "15:03:01");
    EXPECT_EQ(lines[sample].tone, "");
    EXPECT_EQ(window_.page_blocks()[9].log_count, log_row.log_count + 7) << "every line counts";
    // a long-running page keeps the newest 4000 lines, still counting:
    // filled to one short of them, two more ticks drop the oldest line
    {
        auto full = window_.page_blocks()[9];
        full.options.insert(full.options.begin(), 3999 - full.options.size(), full.options.front());
        full.options.front().text = "oldest";
        window_.page_blocks().set(9, std::move(full));
    }
    for (int i = 0; i < 2; ++i) demo->fire();
    EXPECT_EQ(window_.page_blocks()[9].options.size(), 4000u);
    EXPECT_NE(window_.page_blocks()[9].options.front().text, "oldest");
    EXPECT_EQ(window_.page_blocks()[9].options.back().text, "Content/Paks/pakchunk9.ucas");
    EXPECT_EQ(window_.page_blocks()[9].log_count, log_row.log_count + 9);
    // focus 0 (the checkbox), 2 and 3 (the buttons) move on
    for (int f : {0, 2, 3}) {
        ASSERT_EQ(window_.screen(), "blocks") << "before focus " << f;
        window_.callbacks.activate_focused(f);
        EXPECT_EQ(wizard_->state().screen_index, at + 1) << "focus " << f;
        window_.callbacks.prev_screen();
    }
}

TEST_F(DriverTest, BlockActionThatIsNoLogMovesOn) {
    options_.demo_blocks = true;
    start();
    const auto at = wizard_->state().screen_index;
    for (const char* id : {"", "x", "+", "99"}) {
        wizard_->state().screen_index = at;
        window_.callbacks.block_action(id, 0);
        EXPECT_EQ(wizard_->state().screen_index, at + 1) << "id \"" << id << "\"";
    }
    wizard_->state().screen_index = at;
    window_.callbacks.block_action("+9", 5);
    EXPECT_EQ(wizard_->state().screen_index, at) << "a rich log block never leaves the page";
}

TEST_F(DriverTest, PageOptionOpensTheNamedScreenOrWarns) {
    options_.page = "install";
    start();
    EXPECT_EQ(window_.screen(), "install");
    options_.page = "nothing";
    start();
    EXPECT_EQ(window_.screen(), "language");
}

// --- the feed --------------------------------------------------------------------------

TEST_F(DriverTest, AThousandNotesKeepTheLastFourHundredRows) {
    start();
    to_install();
    for (int i = 0; i < 1000; ++i) send(progress::Note{"line " + std::to_string(i)});
    tick();
    EXPECT_EQ(window_.log_lines().size(), 400u);
    EXPECT_EQ(window_.log_lines()[399].text, "line 999");
    EXPECT_EQ(window_.log_count(), 1000);
    EXPECT_EQ(wizard_->log_text().size(), 1000u);
    EXPECT_EQ(wizard_->log_text().back(), "12:00:00 line 999");
    EXPECT_EQ(window_.recent_log_lines().size(), 6u);
    EXPECT_EQ(window_.install_state(), 1);
    EXPECT_TRUE(window_.install_running());
}

// The line under the bar says a note's size as the log row beside it does:
// in the window's own measure and language (a Russian screen once read the
// pipeline's "14.3 MB" there under a log that said "15 МБ"); a note that
// names no size is shown as it came.
TEST_F(DriverTest, TheLineUnderTheBarNamesTheNotesSizeAsTheLogDoes) {
    struct Case {
        const char* lang;
        const char* note;
        const char* shown;
    };
    const std::vector<Case> cases = {
        {"ru", "кусок 1a2b3c4d · 14.3 MB · пачка файлов", "кусок 1a2b3c4d · 15 МБ · пачка файлов"},
        {"en", "chunk 1a2b3c4d · 14.3 MB · a pack of files", "chunk 1a2b3c4d · 15 MB · a pack of files"},
        {"ru", "кусок 00000001 · 512 B · notes 5 MB.txt", "кусок 00000001 · 512 Б · notes 5 MB.txt"},
        {"en", "unpacked Content/chunk-0000001.pak (12 KiB)", "unpacked Content/chunk-0000001.pak (12 KiB)"},
    };
    for (const auto& c : cases) {
        options_.language = c.lang;
        start();
        to_install();
        send(progress::Note{c.note});
        tick();
        EXPECT_EQ(window_.status_text(), c.shown) << c.note;
        EXPECT_EQ(window_.detail_text(), c.shown) << c.note;
        ASSERT_FALSE(window_.log_lines().rows().empty());
        EXPECT_EQ(window_.log_lines().rows().back().text, c.shown) << c.note;
        EXPECT_EQ(wizard_->log_text().back(), std::string("12:00:00 ") + c.shown) << c.note;
    }
}

// However many lines arrive, one tick changes the live log by at most one
// insertion at the end and one removal from the front, never a reset; the
// count comes after the rows; rebuilt lists change in place.
TEST_F(DriverTest, AFloodedTickChangesTheLiveLogInTwoRanges) {
    start();
    to_install();
    for (int i = 0; i < 300; ++i) send(progress::Note{"early " + std::to_string(i)});
    tick();
    std::vector<gui::Change> seen;
    window_.set_observer([&](const gui::Change& c) { seen.push_back(c); });
    for (int i = 0; i < 2000; ++i) send(progress::Note{"line " + std::to_string(i)});
    tick();
    std::vector<gui::Change> log;
    std::size_t log_at = 0, count_at = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        if (seen[i].prop == Prop::log_lines) {
            log.push_back(seen[i]);
            log_at = i;
        }
        if (seen[i].prop == Prop::log_count) count_at = i;
        EXPECT_FALSE(seen[i].kind == gui::ChangeKind::Reset) << "prop " << static_cast<int>(seen[i].prop);
    }
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], (gui::Change{Prop::log_lines, gui::ChangeKind::Insert, 300, 400}));
    EXPECT_EQ(log[1], (gui::Change{Prop::log_lines, gui::ChangeKind::Remove, 0, 300}));
    EXPECT_GT(count_at, log_at) << "log-count is written after the rows";
    EXPECT_EQ(window_.log_count(), 2300);
    EXPECT_EQ(window_.log_lines()[0].text, "line 1600");
    EXPECT_EQ(wizard_->log_text().size(), 2300u) << "the saved log keeps every line";
    // A quiet tick with the chips unchanged rewrites nothing.
    seen.clear();
    send(progress::Note{"one more"});
    tick();
    for (const auto& c : seen) {
        EXPECT_NE(c.prop, Prop::stage_chips_first);
        EXPECT_NE(c.prop, Prop::stage_chips);
        if (c.prop == Prop::recent_log_lines) {
            EXPECT_EQ(c.kind, gui::ChangeKind::Update);
        }
    }
    window_.set_observer(nullptr);
}

// A rebuilt install screen (the input mode switched away and back) fires
// start_install again; only a new request starts another install.
TEST_F(DriverTest, ModeFlipsStartNothingAndRetryStartsAgain) {
    start();
    to_install();
    ASSERT_EQ(routine_.senders.size(), 1u);
    window_.callbacks.start_install();  // two flips while it runs
    window_.callbacks.start_install();
    send(progress::Failed{"disk full", "IO_ERROR"});
    tick();
    ASSERT_FALSE(window_.install_running());
    window_.callbacks.start_install();  // two flips after it ended
    window_.callbacks.start_install();
    EXPECT_EQ(routine_.senders.size(), 1u) << "one install in all";
    ASSERT_TRUE(window_.error_shown());
    window_.callbacks.error_retry();
    EXPECT_EQ(window_.screen(), "ready");
    window_.callbacks.start_install();  // a stale install screen starts nothing
    EXPECT_EQ(routine_.senders.size(), 1u);
    window_.callbacks.install_requested();
    ASSERT_EQ(window_.screen(), "install");
    window_.callbacks.start_install();
    EXPECT_EQ(routine_.senders.size(), 2u) << "the confirmed retry starts the second install";
    window_.callbacks.start_install();
    EXPECT_EQ(routine_.senders.size(), 2u);
}

// The window builds the install screen while the driver shows it, and the
// screen asks for the start at once: opened on the install screen, that
// first request starts the install and its feed runs.
TEST_F(DriverTest, OpenedOnTheInstallScreenTheScreensFirstRequestStarts) {
    options_.page = "install";
    window_.set_observer([this](const gui::Change& c) {
        if (c.prop == Prop::screen && window_.screen() == "install") window_.callbacks.start_install();
    });
    start();
    window_.set_observer(nullptr);
    ASSERT_EQ(window_.screen(), "install");
    ASSERT_EQ(routine_.senders.size(), 1u) << "the screen's own request started the install";
    send(progress::Note{"first line"});
    ASSERT_NE(port_.with_period(100), nullptr) << "the feed runs";
    tick();
    ASSERT_EQ(window_.log_lines().size(), 1u);
    EXPECT_EQ(window_.log_lines()[0].text, "first line");
    window_.callbacks.start_install();  // the screen rebuilt
    EXPECT_EQ(routine_.senders.size(), 1u);
}

TEST_F(DriverTest, FailureWithCancelIsAStop) {
    start();
    to_install();
    routine_.cancels.back()->store(true);
    send(progress::Failed{"cancelled", ""});
    tick();
    EXPECT_NE(window_.install_state(), 5) << "the worker has not ended yet";
    EXPECT_EQ(window_.install_error(), "");
    worker_ends();
    tick();
    EXPECT_EQ(window_.install_state(), 5);
    EXPECT_TRUE(window_.install_stopped());
    EXPECT_EQ(window_.install_error(), "");
    EXPECT_FALSE(window_.error_shown());
}

// A plugin that stops the install: its lines as the runner passes them on
// (its own first line already names it, its long reason, then the
// runner's end), then the pipeline's failure. The error screen names the
// step and its reason in the window's language, its log says each line
// once, and no line names the plugin twice.
TEST_F(DriverTest, APluginsFailureIsNamedInTheWindowsLanguage) {
    const std::string reason = std::string("не удалось записать настройки: ").append(700, 'x');
    struct Case {
        const char* lang;
        std::string headline;
    };
    for (const Case& c : {Case{"ru", std::string("Шаг «breaker» не выполнился: ").append(reason).append(" (завершился с кодом 3)")},
                          Case{"en", std::string("The step “breaker” failed: ").append(reason).append(" (ended with code 3)")}}) {
        SCOPED_TRACE(c.lang);
        options_.language = c.lang;
        wizard_.reset();
        port_.timers.clear();  // they went with the wizard that made them
        window_.set_error_shown(false);
        start();
        to_install();
        send(progress::PluginStatus{"breaker", "breaker: начинаю", "info"});
        send(progress::PluginStatus{"breaker", reason, "error"});
        send(progress::PluginStatus{"breaker", "завершился с кодом 3", "error"});
        send(progress::Failed{"plugin breaker failed: завершился с кодом 3", "PLUGIN_FAILED"});
        worker_ends();
        tick();
        ASSERT_TRUE(window_.error_shown());
        const std::string advice = window_.error_advice();
        EXPECT_TRUE(advice.ends_with(std::string("\n\n").append(c.headline))) << advice;
        EXPECT_EQ(advice.find("plugin breaker failed"), std::string::npos) << advice;
        EXPECT_EQ(window_.install_error(), c.headline);
        const auto& rows = window_.error_lines();
        ASSERT_FALSE(rows.empty());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].find("breaker: breaker:"), std::string::npos) << rows[i];
            EXPECT_EQ(rows[i].find("plugin breaker failed"), std::string::npos) << "the end said twice: " << rows[i];
            if (i > 0) {
                EXPECT_NE(rows[i], rows[i - 1]) << "a doubled row";
            }
        }
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(),
                                [](const std::string& r) { return r.ends_with("breaker: начинаю"); }));
        EXPECT_TRUE(rows.back().ends_with("breaker: завершился с кодом 3")) << rows.back();
    }
}

TEST_F(DriverTest, FailureRaisesTheErrorScreenOnce) {
    start();
    to_install();
    send(progress::PhaseStarted{InstallPhase::Unpack});
    send(progress::ByteProgress{1, 4});
    tick();
    send(progress::Failed{"Proton is missing", "PROTON_UNAVAILABLE"});
    tick();
    EXPECT_TRUE(window_.error_shown());
    EXPECT_EQ(window_.install_error(), "Proton is missing");
    EXPECT_FLOAT_EQ(static_cast<float>(window_.progress_fraction()), 0.25f);
    ASSERT_EQ(window_.error_facts().size(), 4u);
    EXPECT_EQ(window_.error_facts()[3].value, "PROTON_UNAVAILABLE");
    EXPECT_EQ(window_.error_title(), "The required Proton is missing");
    EXPECT_NE(window_.error_heading().find("2"), std::string::npos);
    EXPECT_EQ(window_.error_retry_label(), "") << "no resumable run there";
    window_.callbacks.error_close();
    EXPECT_EQ(port_.quits, 1);
    window_.set_error_shown(false);
    tick();
    EXPECT_FALSE(window_.error_shown()) << "raised once per install";
    // copy reads the screen back
    window_.set_error_shown(true);
    window_.callbacks.error_copy();
    EXPECT_EQ(window_.clipboard_text(), wizard_->error_as_text());
    EXPECT_EQ(window_.error_status(), "The error text is on the clipboard");
    port_.clipboard_ok = false;
    window_.callbacks.error_copy();
    EXPECT_EQ(window_.error_status(), "Copying failed — save the log to a file instead");
    // the log goes into the home folder (no package folder, no desktop)
    window_.callbacks.error_save();
    const auto status = window_.error_status();
    std::vector<fs::path> saved;
    for (const auto& e : fs::directory_iterator(dir_))
        if (e.path().extension() == ".log") saved.push_back(e.path());
    ASSERT_EQ(saved.size(), 1u) << status;
    EXPECT_NE(status.find(saved[0].string()), std::string::npos) << status;
    std::ifstream in(saved[0]);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto line : wizard_->log_text()) EXPECT_NE(text.find(std::string(line) + "\n"), std::string::npos) << line;
}

TEST_F(DriverTest, SpeedAndEta) {
    start();
    to_install();
    send(progress::ByteProgress{0, 10'000});
    tick();
    EXPECT_EQ(window_.eta_text(), "") << "one sample is no speed yet";
    now_ += std::chrono::seconds(1);
    // 1 byte/s leaves 3,725 bytes: 62 minutes 5 seconds
    send(progress::ByteProgress{1, 3'726});
    tick();
    EXPECT_EQ(window_.eta_text(), "62:05");
    EXPECT_EQ(window_.speed_text(), "0 MB/s");
}

TEST_F(DriverTest, ChipRowsSplitAtFive) {
    const auto four = driver::stage_chips(stages::Stage::Preparing, "en", false, false, false);
    ASSERT_EQ(four.size(), 4u);
    EXPECT_EQ(four[0].state, 1);
    EXPECT_EQ(four[0].step_text, "1 of 4");
    const auto seven = driver::stage_chips(stages::Stage::Scripts, "en", true, true, true);
    ASSERT_EQ(seven.size(), 7u);
    EXPECT_EQ(seven[5].state, 1);
    EXPECT_EQ(seven[6].state, 1) << "the Steam chip goes with the scripts chip";
    const auto done = driver::stage_chips(stages::Stage::Done, "en", true, true, true);
    for (const auto& c : done) {
        EXPECT_EQ(c.state, 2);
        EXPECT_EQ(c.step_text, "");
    }
    start();
    options_.package_known = true;
    to_install();
    window_.set_verify_install(true);
    send(progress::PhaseStarted{InstallPhase::SteamShutdown});
    tick();
    EXPECT_EQ(window_.stage_chips().size(), 6u);
    EXPECT_EQ(window_.stage_chips_first().size(), 3u);
    EXPECT_EQ(window_.stage_chips_second().size(), 3u);
}

TEST(SavedLog, KeepsEveryLineInOrderAcrossBlocks) {
    driver::SavedLog log;
    EXPECT_TRUE(log.last(8).empty());
    const std::string huge(3u << 20, 'x');  // longer than a block
    std::vector<std::string> want;
    for (int i = 0; i < 60000; ++i) {
        const std::string text = i == 30000 ? huge : "line " + std::to_string(i) + " " + std::string(static_cast<std::size_t>(i % 40), 'y');
        log.push_back("12:00:00", text);
        want.push_back("12:00:00 " + text);
    }
    log.push_back("", "");
    want.push_back(" ");
    ASSERT_EQ(log.size(), want.size());
    EXPECT_EQ(log.all(), want);
    EXPECT_EQ(log.back(), " ");
    EXPECT_EQ(log.last(2), std::vector<std::string>(want.end() - 2, want.end()));
    log.clear();
    EXPECT_TRUE(log.empty());
    log.push_back("a", "b");
    EXPECT_EQ(log.all(), std::vector<std::string>{"a b"});
}

TEST_F(DriverTest, ClockStamps) {
    EXPECT_EQ(driver::clock_stamp_at(0, std::nullopt, false), "00:00:00 UTC");
    EXPECT_EQ(driver::clock_stamp_at(86399, 3600, true), "00:59:59");
    EXPECT_EQ(driver::clock_stamp_at(3600, -7200, true), "23:00:00");
    EXPECT_EQ(driver::parse_offset("+0530"), 5 * 3600 + 30 * 60);
    EXPECT_EQ(driver::parse_offset("-0100"), -3600);
    EXPECT_EQ(driver::parse_offset("hello"), std::nullopt);
    EXPECT_EQ(driver::parse_offset("+01000"), std::nullopt);
}

TEST_F(DriverTest, NoPackageFailsOnTheFirstTick) {
    options_.package_known = false;
    start();
    to_install();
    EXPECT_TRUE(routine_.senders.empty());
    tick();
    EXPECT_EQ(window_.install_state(), 5);
    EXPECT_TRUE(window_.error_shown());
}

TEST_F(DriverTest, FinishedBuildsTheNotesAndEndsTheRun) {
    start();
    to_install();
    qf::core::install::InstallOutcome outcome;
    outcome.app_ids = {7};
    outcome.in_library = true;
    outcome.warnings = {"careful"};
    send(progress::Finished{outcome});
    tick();
    EXPECT_EQ(window_.install_state(), 5);
    EXPECT_FALSE(window_.install_running());
    ASSERT_EQ(window_.finish_notes().size(), 2u);
    EXPECT_EQ(window_.finish_notes()[0].tone, "ok");
    EXPECT_EQ(window_.finish_notes()[1].title, "careful");
    for (const auto& c : window_.stage_chips()) EXPECT_EQ(c.state, 2);
}

// --- questions ------------------------------------------------------------------------

struct AnswerCase {
    const char* kind;
    const char* id;
    const char* sent;  // the Resolution's debug form, or "" for none
    int quits;
};

class AnswerTable : public DriverTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswerTable, KindAndIdDecide) {
    const auto& c = GetParam();
    start();
    to_install();
    // an install question waits
    auto q = modal::Question::quit_wizard(i18n::Catalog::load("en"));
    wizard_->ask_for_install(q);
    window_.set_modal_kind(c.kind);
    window_.callbacks.answer(c.id);
    EXPECT_FALSE(window_.modal_open());
    EXPECT_EQ(port_.quits, c.quits);
    // what reached the asker's channel: ask it through the real asker with
    // a post that never runs, so only a queued answer can come back
    if (std::string(c.sent).empty()) return;
    port_.posted.clear();
    std::thread t([&] {
        auto r = routine_.asker->ask(ir::SteamWontClose{});
        EXPECT_EQ(ir::describe(r), c.sent);
    });
    t.join();
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerTable,
    ::testing::Values(AnswerCase{"quit", "danger", "", 1}, AnswerCase{"quit", "safe", "", 0},
                      AnswerCase{"space", "safe", "Retry", 0}, AnswerCase{"steam", "other", "Alternative", 0},
                      AnswerCase{"corrupt", "danger", "Abort", 0}, AnswerCase{"runtime", "safe", "Retry", 0},
                      AnswerCase{"runtime", "danger", "Abort", 0}, AnswerCase{"installed", "danger", "", 1},
                      AnswerCase{"nonsense", "danger", "", 0}),
    [](const auto& info) { return std::string(info.param.kind) + "_" + info.param.id; });

TEST_F(DriverTest, AskFillsTheModal) {
    start();
    wizard_->ask(modal::Question::stop_install(i18n::Catalog::load("en"), "1.2 GB", "/games/x"));
    EXPECT_TRUE(window_.modal_open());
    EXPECT_EQ(window_.modal_kind(), "stop");
    EXPECT_EQ(window_.modal_cancel(), "safe");
    ASSERT_EQ(window_.ask_actions().size(), 3u);
    EXPECT_EQ(window_.ask_actions()[0].id, "safe");
    EXPECT_EQ(window_.ask_actions()[1].tone, "neutral");
    EXPECT_EQ(window_.ask_actions()[2].id, "danger");
    EXPECT_EQ(window_.modal_detail(), "/games/x");
}

TEST_F(DriverTest, StopAnswersSetDeleteAndCancel) {
    start();
    to_install();
    window_.set_modal_kind("stop");
    window_.callbacks.answer("safe");
    EXPECT_FALSE(routine_.cancels.back()->load());
    window_.set_modal_kind("stop");
    window_.callbacks.answer("danger");
    EXPECT_TRUE(shared_->delete_on_cancel->load());
    EXPECT_TRUE(routine_.cancels.back()->load());
    EXPECT_FALSE(wizard_->view().stopped) << "stopping until the worker has ended";
    worker_ends();
    tick();
    EXPECT_TRUE(wizard_->view().stopped);
}

TEST_F(DriverTest, QuitAsksToStopWhileInstallingAndClosesOnFinish) {
    start();
    window_.callbacks.quit();
    EXPECT_EQ(window_.modal_kind(), "quit");
    to_install();
    send(progress::PhaseStarted{InstallPhase::Unpack});
    send(progress::ByteProgress{1'200'000'000, 5'000'000'000});
    tick();
    ASSERT_TRUE(window_.install_running());
    window_.callbacks.quit();
    EXPECT_EQ(window_.modal_kind(), "stop");
    EXPECT_NE(window_.modal_body().find("1.2 GB"), std::string::npos) << window_.modal_body();
    window_.set_screen("finish");
    window_.set_install_state(5);
    window_.callbacks.quit();
    EXPECT_EQ(port_.quits, 1);
}

// The stop question open while the run writes on: what it says is on disk
// and what the delete frees follow the run, the rows changed in place and
// the focus kept (it said "0 MB" to the end, and the delete freed 240 MB).
TEST_F(DriverTest, TheOpenStopQuestionFollowsWhatIsWritten) {
    start();
    to_install();
    send(progress::PhaseStarted{InstallPhase::Unpack});
    send(progress::ByteProgress{0, 5'000'000'000});
    tick();
    window_.callbacks.quit();
    ASSERT_EQ(window_.modal_kind(), "stop");
    const auto c = i18n::Catalog::load("en");
    const auto says = [&](const std::string& written) {
        const auto q = modal::Question::stop_install(c, written, window_.install_path());
        EXPECT_EQ(window_.modal_body(), q.body);
        ASSERT_EQ(window_.ask_actions().size(), q.actions.size());
        for (std::size_t i = 0; i < q.actions.size(); ++i) EXPECT_EQ(window_.ask_actions()[i].detail, q.actions[i].detail);
    };
    says("0 MB");
    window_.set_focus_index(2);
    send(progress::ByteProgress{240'000'000, 5'000'000'000});
    tick();
    says("240 MB");
    EXPECT_EQ(window_.focus_index(), 2) << "the focus stays on the answer it was on";
    EXPECT_TRUE(window_.modal_open());
    send(progress::ByteProgress{1'300'000'000, 5'000'000'000});
    tick();
    says("1.3 GB");
    // Another question open is left as it is.
    wizard_->ask(modal::Question::quit_wizard(c));
    const std::string body = window_.modal_body();
    send(progress::ByteProgress{1'400'000'000, 5'000'000'000});
    tick();
    EXPECT_EQ(window_.modal_body(), body);
}

// A double click on Next: its second press lands on what the next step has
// in the same place before that step has settled, and does nothing, by
// mouse or by keys; once settled the step takes its presses.
TEST_F(DriverTest, APressOnAStepNotYetSettledDoesNothing) {
    auto mod = base_game("night.mod");
    mod.config.module.type = qf::config::module::ModuleType::Mod;
    auto made = summary::PackageSummary::from_modules({base_game("night.base"), mod}, "");
    ASSERT_TRUE(made.has_value());
    summary::set_package(std::make_shared<const summary::PackageSummary>(*made));
    options_.settle = std::chrono::milliseconds(400);
    start();
    auto& st = wizard_->state();
    auto kind = [&] { return st.screens[st.screen_index].kind; };
    auto settle = [&] {
        FakeTimer* t = port_.with_period(400);
        ASSERT_NE(t, nullptr) << "no settle timer runs";
        t->fire();
    };
    ASSERT_NE(std::find_if(st.screens.begin(), st.screens.end(),
                           [](const pages::Screen& s) { return s.kind == pages::ScreenKind::Components; }),
              st.screens.end());
    // The first step is taken at once: nothing was shown before it.
    while (st.screens[st.screen_index + 1].kind != pages::ScreenKind::Ready) {
        const auto at = st.screen_index;
        window_.callbacks.next_screen();
        ASSERT_EQ(st.screen_index, at + 1);
        window_.callbacks.next_screen();  // the second click
        EXPECT_EQ(st.screen_index, at + 1) << "a step was skipped";
        settle();
    }
    window_.callbacks.next_screen();
    ASSERT_EQ(kind(), pages::ScreenKind::Ready);
    // the second click lands on Install, then Return on it, then Back
    window_.callbacks.install_requested();
    gui::perform(window_, gui::primary_action(window_));
    window_.callbacks.prev_screen();
    EXPECT_EQ(window_.screen(), "ready") << "the ready step is always seen";
    EXPECT_TRUE(routine_.senders.empty());
    settle();
    gui::perform(window_, gui::primary_action(window_));
    ASSERT_EQ(window_.screen(), "install");
    window_.callbacks.start_install();
    EXPECT_EQ(routine_.senders.size(), 1u);
}

// Every screen that comes in place of another settles the same way, by key
// and by click: the sheet giving way to the first step, the ready step's
// cards (toggled by the window, not by a handler), a question and the
// error screen. The second press of a double press does nothing; the
// press after the settle time does what it says.
TEST_F(DriverTest, EveryNewlyShownScreenSettlesItsPresses) {
    options_.settle = std::chrono::milliseconds(450);
    options_.error_settle = std::chrono::milliseconds(1000);
    const auto key = [this] { gui::perform(window_, gui::key(window_, gui::KeyAction::Activate)); };
    const auto settle = [this] {
        FakeTimer* t = port_.with_period(450);
        ASSERT_NE(t, nullptr) << "no settle timer runs";
        t->fire();
        EXPECT_FALSE(window_.settling());
    };
    {
        SCOPED_TRACE("the start sheet's Continue");
        options_.input_mode = GuiMode::Mouse;
        start();
        ASSERT_TRUE(window_.sheet_open());
        EXPECT_FALSE(window_.settling()) << "the first screen is taken at once";
        key();
        ASSERT_FALSE(window_.sheet_open());
        const auto first = wizard_->state().screen_index;
        EXPECT_TRUE(window_.settling());
        key();
        window_.callbacks.next_screen();
        EXPECT_EQ(wizard_->state().screen_index, first) << "the second Return skipped the first step";
        settle();
        window_.callbacks.next_screen();
        EXPECT_EQ(wizard_->state().screen_index, first + 1);
        settle();
    }
    {
        SCOPED_TRACE("the ready step's verify card");
        auto& st = wizard_->state();
        // onto the ready step anew, from the step before it
        while (st.screen_index > 0 && st.screens[st.screen_index + 1].kind != pages::ScreenKind::Ready) {
            window_.callbacks.prev_screen();
            settle();
            if (HasFatalFailure()) return;
        }
        while (st.screens[st.screen_index + 1].kind != pages::ScreenKind::Ready) {
            const auto at = st.screen_index;
            window_.callbacks.next_screen();
            ASSERT_EQ(st.screen_index, at + 1) << window_.screen() << " kept its Next";
            settle();
            if (HasFatalFailure()) return;
        }
        window_.callbacks.next_screen();
        ASSERT_EQ(window_.screen(), "ready");
        window_.set_focus_index(0);
        key();
        EXPECT_FALSE(window_.verify_install()) << "a bounce of the confirm key ticked the verify pass";
        settle();
        key();
        EXPECT_TRUE(window_.verify_install());
    }
    {
        SCOPED_TRACE("a question");
        window_.callbacks.quit();
        ASSERT_EQ(window_.modal_kind(), "quit");
        window_.callbacks.answer("danger");
        key();
        EXPECT_EQ(port_.quits, 0) << "the question was answered before it was seen";
        EXPECT_TRUE(window_.modal_open());
        settle();
        window_.callbacks.answer("safe");
        EXPECT_FALSE(window_.modal_open());
        // the screen beneath comes back in place of the question
        EXPECT_TRUE(window_.settling());
        window_.callbacks.install_requested();
        EXPECT_EQ(window_.screen(), "ready") << "the second press on the closing question started the install";
        settle();
    }
    {
        SCOPED_TRACE("the error screen");
        window_.callbacks.install_requested();
        ASSERT_EQ(window_.screen(), "install");
        settle();
        window_.callbacks.start_install();
        ASSERT_FALSE(routine_.senders.empty());
        send(progress::Failed{"boom", "PLUGIN_FAILED"});
        worker_ends();
        tick();
        ASSERT_TRUE(window_.error_shown());
        window_.callbacks.error_close();
        key();
        EXPECT_EQ(port_.quits, 0) << "the program ended before its error was seen";
        // Its presses end the program: it settles longer, for the time it
        // takes to see that it is there.
        EXPECT_EQ(port_.with_period(450), nullptr) << "the error screen settles as briefly as a step";
        FakeTimer* t = port_.with_period(1000);
        ASSERT_NE(t, nullptr) << "no settle timer runs";
        EXPECT_TRUE(window_.settling());
        t->fire();
        EXPECT_FALSE(window_.settling());
        window_.callbacks.error_close();
        EXPECT_EQ(port_.quits, 1);
    }
}

// A question closed by the confirm key or a click: the screen beneath comes
// back settling, as a newly shown screen does (the second press of a
// double press on "Stay" does nothing there), and its focus is where it
// was when the question opened (it once went to the first row, where the
// next confirm ticked another module). The runtime choice after a runtime
// question does the same.
TEST_F(DriverTest, AClosedQuestionSettlesTheScreenBeneathAndGivesItsFocusBack) {
    std::vector<qf::source::module_discovery::DiscoveredModule> modules{base_game("night.base")};
    for (const char* id : {"night.a", "night.b", "night.c"}) {
        auto mod = base_game(id);
        mod.config.module.type = qf::config::module::ModuleType::Mod;
        modules.push_back(std::move(mod));
    }
    auto made = summary::PackageSummary::from_modules(modules, "");
    ASSERT_TRUE(made.has_value());
    summary::set_package(std::make_shared<const summary::PackageSummary>(*made));
    options_.settle = std::chrono::milliseconds(400);
    start();
    auto& st = wizard_->state();
    const auto settle = [this] {
        if (FakeTimer* t = port_.with_period(400)) t->fire();
        EXPECT_FALSE(window_.settling());
    };
    const auto key = [this] { gui::perform(window_, gui::key(window_, gui::KeyAction::Activate)); };
    while (window_.screen() != "components" && st.screen_index + 1 < st.screens.size()) {
        window_.callbacks.next_screen();
        settle();
    }
    ASSERT_EQ(window_.screen(), "components");
    ASSERT_GE(window_.components_rows().size(), 3u);
    const auto ticked = [this](std::size_t i) { return window_.components_rows()[i].ticked; };
    const bool before = ticked(2);
    window_.set_focus_index(2);

    window_.callbacks.quit();
    ASSERT_TRUE(window_.modal_open());
    ASSERT_EQ(window_.modal_kind(), "quit");
    EXPECT_EQ(window_.focus_index(), 0) << "the question's first answer";
    settle();
    key();  // "Stay"
    ASSERT_FALSE(window_.modal_open());
    EXPECT_EQ(window_.focus_index(), 2) << "the focus is back on the row it was on";
    EXPECT_TRUE(window_.settling());
    key();  // the second press of the double press
    EXPECT_EQ(ticked(2), before) << "the second press ticked the row beneath";
    EXPECT_EQ(port_.quits, 0);
    settle();
    key();
    EXPECT_NE(ticked(2), before) << "the settled screen takes its press on the row it shows focused";

    SCOPED_TRACE("the runtime choice");
    window_.set_focus_index(1);
    wizard_->ask(modal::Question::runtime_missing(i18n::Catalog::load("en"), "GE-Proton11-3", {"GE-Proton9-27"},
                                                  qf::installer::interruption::WrongVersion{{"GE-Proton9-27"}}));
    settle();
    window_.set_choice_rows({"GE-Proton9-27"});
    window_.set_modal_open(false);
    window_.set_choice_open(true);
    window_.set_focus_index(0);
    window_.callbacks.chosen(0);
    EXPECT_FALSE(window_.choice_open());
    EXPECT_EQ(window_.focus_index(), 1);
    EXPECT_TRUE(window_.settling());
}

// --- the request gate -------------------------------------------------------------

TEST_F(DriverTest, GateAsksAboutAFullFolderAndAdvancesIntoAnEmptyOne) {
    start();
    auto& st = wizard_->state();
    while (st.screens[st.screen_index].kind != pages::ScreenKind::Ready) window_.callbacks.next_screen();
    const auto ready = st.screen_index;
    const fs::path target = dir_ / "target";
    fs::create_directories(target / "sub");
    window_.set_install_path(target.string());
    window_.callbacks.install_requested();
    EXPECT_EQ(window_.modal_kind(), "folder");
    EXPECT_TRUE(window_.modal_open());
    // Contents of no known game: the plain body, no count and size in the
    // place of a game's name (it read "1 — 0 MB is already here").
    EXPECT_EQ(window_.modal_body(), i18n::Catalog::load("en").get("ask.folder.body"));
    EXPECT_EQ(st.screen_index, ready);
    window_.callbacks.answer("danger");
    EXPECT_TRUE(shared_->empty_target->load());
    EXPECT_EQ(window_.screen(), "install");
    // back on ready with an empty folder: straight on, and the earlier
    // "empty the folder first" does not carry over
    st.screen_index = ready;
    fs::remove_all(target / "sub");
    window_.callbacks.install_requested();
    EXPECT_FALSE(window_.modal_open() && window_.modal_kind() == "folder" && window_.screen() == "ready");
    EXPECT_EQ(window_.screen(), "install");
    EXPECT_FALSE(shared_->empty_target->load());
}

TEST_F(DriverTest, FolderOtherGoesBackToTheDestination) {
    start();
    auto& st = wizard_->state();
    while (st.screens[st.screen_index].kind != pages::ScreenKind::Ready) window_.callbacks.next_screen();
    window_.set_modal_kind("folder");
    window_.callbacks.answer("other");
    EXPECT_EQ(window_.screen(), "destination");
}

// --- finish ---------------------------------------------------------------------------

TEST_F(DriverTest, FinishActivateWithTwoLinks) {
    start();
    window_.set_screen("finish");
    window_.set_finish_links({{{}, "a", "A", "https://a.example"}, {{}, "b", "B", "https://b.example"}});
    // Return follows the lit items: 0 primary, 1 save-log, 2-3 the tiles,
    // 4 close.
    window_.callbacks.finish_action("activate", 2);
    EXPECT_TRUE(window_.qr_open());
    EXPECT_EQ(window_.qr_index(), 0);
    window_.callbacks.finish_action("activate", 0);
    EXPECT_FALSE(window_.qr_open()) << "activate closes an open overlay";
    window_.callbacks.finish_action("activate", 3);
    EXPECT_EQ(window_.qr_index(), 1);
    window_.callbacks.finish_action("qr-next", 0);
    EXPECT_EQ(window_.qr_index(), 0);
    window_.callbacks.finish_action("qr-close", 0);
    window_.callbacks.finish_action("activate", 1);
    EXPECT_FALSE(window_.qr_open()) << "the save-log pill opens no QR code";
    window_.callbacks.finish_action("activate", 0);
    EXPECT_EQ(port_.quits, 1);
    window_.callbacks.finish_action("activate", 4);
    EXPECT_EQ(port_.quits, 2);
    window_.callbacks.finish_action("activate", 5);
    EXPECT_EQ(port_.quits, 2) << "past the close button nothing is lit";
    window_.callbacks.finish_action("more", 0);
    EXPECT_FALSE(window_.qr_open()) << "more needs three links";
}

TEST_F(DriverTest, LinkTilesOpenOnlyWebAddresses) {
    start();
    window_.set_finish_links({{{}, "a", "A", "file:///etc/passwd"}, {{}, "b", "B", "https://b.example"}});
    window_.callbacks.finish_action("open", -1);
    window_.callbacks.finish_action("open", 1);
    EXPECT_EQ(opened_, std::vector<std::string>{"https://b.example"});
}

TEST_F(DriverTest, FinishScreenTexts) {
    start();
    window_.set_install_error("boom");
    window_.set_install_stopped(true);
    auto& st = wizard_->state();
    st.screen_index = st.screens.size() - 1;
    wizard_->show_screen();
    EXPECT_EQ(window_.finish_status(), "error");
    EXPECT_EQ(window_.finish_headline(), "The install did not finish");
    EXPECT_EQ(window_.finish_in_library(), "");
    EXPECT_EQ(window_.finish_focus_count(), static_cast<int>(window_.finish_links().size()) + 3);
    window_.set_install_error("");
    wizard_->show_screen();
    EXPECT_EQ(window_.finish_headline(), "The install was stopped");
    EXPECT_EQ(window_.finish_badge(), "unfinished");
}

// What the finish screen says after each way a run ends: only a run that
// went through shows the tick, "done" and what it verified and installed,
// and only a run that reports its shortcut in the library says it is there
// (one the client writes over is no "ok" row).
constexpr const char* kBitsEn = "execute permission restored on 2 file(s): the package did not carry it";

struct EndCase {
    const char* name;
    const char* status;
    const char* badge;
    const char* primary;
    bool in_library;
    std::vector<std::string> notes;  // titles, in order
    const char* removable_note;      // the footer under the notes
};

class RunEnd : public DriverTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(RunEnd, TheFinishSaysWhatHappened) {
    const auto& c = GetParam();
    auto voice = base_game("night.voice");
    voice.config.module.type = qf::config::module::ModuleType::Voiceover;
    voice.config.module.name = "Голоса";
    voice.config.display.name_en = "Voices";  // the English page's name, here too
    voice.config.display.after_install_en = "Restart the game once";
    auto made = summary::PackageSummary::from_modules({base_game("night.base"), voice}, "");
    ASSERT_TRUE(made.has_value());
    summary::set_package(std::make_shared<const summary::PackageSummary>(*made));
    start();
    ASSERT_EQ(shared_->picked_modules.get().size(), 2u);
    window_.set_verify_install(true);
    to_install();
    const std::string name = c.name;
    if (name.starts_with("finished")) {
        qf::core::install::InstallOutcome outcome;
        // The run made a shortcut; only "finished" reports it in the library
        // (the others: no Steam, or a client that writes over it).
        if (name != "finished_without_steam") outcome.app_ids = {7};
        outcome.in_library = name == "finished";
        // the pipeline's own warning, Russian in every language
        const std::string bits = "права на исполнение восстановлены у 2 файл(ов): пакет их не нёс";
        outcome.warnings = {bits};
        send(progress::Warning{bits});
        send(progress::Finished{outcome});
    } else if (name == "failed") {
        send(progress::Failed{"boom", ""});
    } else {
        window_.set_modal_kind("stop");
        window_.callbacks.answer(name == "stopped_and_deleted" ? "danger" : "other");
        worker_ends();
    }
    tick();
    ASSERT_EQ(window_.install_state(), 5);
    if (name.starts_with("finished")) {
        std::vector<std::string> warned;
        for (const auto& l : window_.log_lines())
            if (l.tone == "warn") warned.push_back(l.text);
        EXPECT_EQ(warned, std::vector<std::string>{kBitsEn}) << "the live log speaks the window's language too";
    }
    window_.callbacks.next_screen();
    ASSERT_EQ(window_.screen(), "finish");
    EXPECT_EQ(window_.finish_status(), c.status);
    EXPECT_EQ(window_.finish_badge(), c.badge);
    EXPECT_EQ(window_.finish_primary_label(), c.primary);
    EXPECT_EQ(window_.finish_in_library().empty(), !c.in_library);
    if (!c.in_library) {
        EXPECT_EQ(window_.finish_hint(), "") << "nothing is in the library";
    }
    std::vector<std::string> titles;
    for (const auto& n : window_.finish_notes()) titles.push_back(n.title);
    EXPECT_EQ(titles, c.notes);
    EXPECT_EQ(window_.finish_removable_note(), c.removable_note);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, RunEnd,
    ::testing::Values(
        EndCase{"finished", "ok", "done", "Finish the install", true,
                {"A shortcut in the Steam library", "The files were checked before the install", "Installed: Voices",
                 "Restart the game once", kBitsEn},
                "The game can be removed through Steam, or by deleting its folder"},
        EndCase{"finished_without_steam", "ok", "done", "Finish the install", false,
                {"The files were checked before the install", "Installed: Voices", "Restart the game once", kBitsEn},
                "The game can be removed by deleting its install folder"},
        EndCase{"finished_written_over", "ok", "done", "Finish the install", false,
                {"The files were checked before the install", "Installed: Voices", "Restart the game once", kBitsEn},
                "The game can be removed by deleting its install folder"},
        EndCase{"stopped", "error", "unfinished", "Close the installer", false, {"The files are still on the disk"},
                "The game can be removed by deleting its install folder"},
        EndCase{"stopped_and_deleted", "error", "unfinished", "Close the installer", false, {}, ""},
        EndCase{"failed", "error", "unfinished", "Close the installer", false, {},
                "The game can be removed by deleting its install folder"}),
    [](const auto& info) { return std::string(info.param.name); });

// Closing asks what is true at that moment: before the run the quit
// question, during it (from its start, before any progress, and a second
// run too) the stop question with its keep and delete answers, after it
// nothing at all.
struct CloseCase {
    const char* name;
    const char* asked;  // the question's kind, "" for none
    int quits;
};

class CloseAround : public DriverTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseAround, TheRun) {
    const auto& c = GetParam();
    start();
    const std::string name = c.name;
    if (name == "before") {
        auto& st = wizard_->state();
        while (st.screens[st.screen_index].kind != pages::ScreenKind::Ready) window_.callbacks.next_screen();
    } else {
        to_install();
        if (name == "during") send(progress::PhaseStarted{InstallPhase::Unpack});
        else if (name == "after_done") send(progress::Finished{});
        else if (name == "after_stop" || name == "second_started") {
            window_.callbacks.cancel_install();
            worker_ends();
        }
        tick();
        if (name == "second_started") {
            window_.callbacks.prev_screen();
            to_install();
        }
        ASSERT_EQ(window_.screen(), "install");
    }
    window_.callbacks.quit();
    EXPECT_EQ(window_.modal_open() ? window_.modal_kind() : std::string(), c.asked);
    EXPECT_EQ(port_.quits, c.quits);
    if (std::string(c.asked) == "stop") {
        std::vector<std::string> answers;
        for (const auto& a : window_.ask_actions()) answers.push_back(a.id);
        EXPECT_EQ(answers, (std::vector<std::string>{"safe", "other", "danger"})) << "stay, keep and delete";
    }
}

INSTANTIATE_TEST_SUITE_P(Phases, CloseAround,
                         ::testing::Values(CloseCase{"before", "quit", 0}, CloseCase{"started", "stop", 0},
                                           CloseCase{"during", "stop", 0}, CloseCase{"after_done", "", 1},
                                           CloseCase{"after_stop", "", 1}, CloseCase{"second_started", "stop", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ✕ right after the start, before the run's first progress: the stop
// question, which the run's end withdraws; nothing is stopped.
TEST_F(DriverTest, AQuestionAskedBeforeTheFirstProgressGoesWithTheRun) {
    start();
    to_install();
    window_.callbacks.quit();
    ASSERT_TRUE(window_.modal_open());
    ASSERT_EQ(window_.modal_kind(), "stop");
    send(progress::PhaseStarted{InstallPhase::Unpack});
    send(progress::Finished{});
    tick();
    EXPECT_FALSE(window_.modal_open()) << "the question is withdrawn when the run ends";
    EXPECT_FALSE(routine_.cancels.back()->load());
    EXPECT_EQ(port_.quits, 0);
    window_.callbacks.answer("danger");  // a late click changes nothing
    EXPECT_FALSE(routine_.cancels.back()->load());
    EXPECT_EQ(port_.quits, 0);
    EXPECT_FALSE(window_.install_stopped());
}

// A stop under way: the stop controls and the installing hint go, and the
// screen says what is happening (the delete too); at the end the stop's
// result is the first finish note, before what the plugins said.
struct StopCase {
    const char* name;
    const char* answer;
    const char* says;
    const char* first_note;
};

class StopUnderWay : public DriverTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopUnderWay, SaysWhatHappensAndPutsTheResultFirst) {
    const auto& c = GetParam();
    start();
    to_install();
    send(progress::PhaseStarted{InstallPhase::Unpack});
    send(progress::PluginStatus{"tidy", "Settings file written", "ok"});
    tick();
    window_.callbacks.quit();
    ASSERT_EQ(window_.modal_kind(), "stop");
    window_.callbacks.answer(c.answer);
    for (const bool mouse : {false, true}) {
        window_.set_mouse_mode(mouse);
        for (int i = 0; i < 2; ++i) {
            tick();  // the worker still winds down
            EXPECT_EQ(window_.pad_secondary_label(), "") << "nothing left to stop";
            EXPECT_EQ(window_.mouse_secondary_label(), "") << "nothing left to stop";
            EXPECT_EQ(window_.pad_footer_hint(), c.says);
            EXPECT_EQ(window_.stage_title(), c.says);
            // The line under the heading does not say it again (it did).
            EXPECT_EQ(window_.status_text(), "");
            EXPECT_EQ(window_.detail_text(), "");
        }
    }
    if (std::string(c.answer) == "danger") {
        qf::core::install::CancelSweep sweep;
        sweep.entries = 4;
        sweep.bytes = 3'000'000;
        shared_->sweep_report.get()->done(sweep);
    }
    worker_ends();
    tick();
    ASSERT_EQ(window_.install_state(), 5);
    EXPECT_EQ(window_.stopping_text(), "");
    EXPECT_EQ(window_.pad_footer_hint(), window_.words().hint_focus);
    // The hint says what the arrows do (it said the focus cycles, which the
    // pages' arrows, stopping at the ends, do not).
    EXPECT_EQ(window_.pad_footer_hint(), "The arrows go from item to item in order and scroll the text");
    window_.callbacks.next_screen();
    ASSERT_EQ(window_.screen(), "finish");
    std::vector<std::string> titles;
    for (const auto& n : window_.finish_notes()) titles.push_back(n.title);
    ASSERT_EQ(titles.size(), 2u) << ::testing::PrintToString(titles);
    EXPECT_TRUE(titles[0].starts_with(c.first_note)) << titles[0];
    EXPECT_EQ(titles[1], "Settings file written");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, StopUnderWay,
    ::testing::Values(StopCase{"keep", "other", "Stopping the install…", "The files are still on the disk"},
                      StopCase{"delete", "danger", "Stopping the install and removing what it wrote…",
                               "What this install wrote is removed: 3 MB"}),
    [](const auto& info) { return std::string(info.param.name); });

// A stop taken while a plugin runs after the unpack: the plugin's end while
// the run winds down takes nothing from the screen. The chips keep the
// stage that was running, lit; the bar says what stays on disk of what the
// run wrote: all of it after a keep, nothing after a delete that told its
// files, what the sweep left after one that could not.
struct StoppedScreenCase {
    const char* name;
    const char* answer;
    bool known;  // the sweep told the run's own files
    double fraction;
    const char* size;
};

class StoppedScreen : public DriverTest, public ::testing::WithParamInterface<StoppedScreenCase> {};

TEST_P(StoppedScreen, KeepsTheStageThatRanAndTheBarSaysWhatIsOnDisk) {
    const auto& c = GetParam();
    qf::log::CaptureSink logs;
    start();
    to_install();
    send(progress::PhaseStarted{InstallPhase::Unpack});
    send(progress::ByteProgress{60'000'000, 60'000'000});
    send(progress::PhaseStarted{InstallPhase::PostUnpackPlugins});
    send(progress::PluginStarted{"tidy"});
    tick();
    auto lit = [this] {
        std::string out;
        for (const auto& chip : window_.stage_chips().rows())
            if (chip.state == 1) out += chip.title + " " + chip.step_text;
        return out;
    };
    ASSERT_EQ(lit(), "Fixes and scripts 4 of 5");
    window_.callbacks.quit();
    ASSERT_EQ(window_.modal_kind(), "stop");
    window_.callbacks.answer(c.answer);
    tick();
    EXPECT_EQ(lit(), "Fixes and scripts 4 of 5") << "while stopping";
    // The plugin ends, then the worker.
    send(progress::PluginStatus{"tidy", "tidied", "info"});
    tick();
    EXPECT_EQ(lit(), "Fixes and scripts 4 of 5") << "the plugin's end while stopping";
    if (std::string(c.answer) == "danger") {
        qf::core::install::CancelSweep sweep;
        sweep.entries = 12;
        sweep.bytes = c.known ? 60'000'000 : 20'000'000;
        sweep.known = c.known;
        shared_->sweep_report.get()->done(sweep);
    }
    worker_ends();
    tick();
    ASSERT_EQ(window_.install_state(), 5);
    ASSERT_TRUE(window_.install_stopped());
    EXPECT_EQ(window_.stage_chips().size(), 5u);
    EXPECT_EQ(lit(), "Fixes and scripts 4 of 5");
    EXPECT_DOUBLE_EQ(window_.progress_fraction(), c.fraction);
    EXPECT_EQ(window_.size_text(), c.size);
    tick();
    EXPECT_EQ(lit(), "Fixes and scripts 4 of 5") << "a later tick";
    EXPECT_EQ(window_.size_text(), c.size) << "a later tick";
    EXPECT_TRUE(logs.contains(driver::kLogTarget, qf::log::Level::Info,
                              std::string("install: stopped at \"Fixes and scripts 4 of 5\", bar ")));
}

INSTANTIATE_TEST_SUITE_P(Answers, StoppedScreen,
                         ::testing::Values(StoppedScreenCase{"keep", "other", true, 1.0, "60 / 60 MB"},
                                           StoppedScreenCase{"delete", "danger", true, 0.0, "0 / 60 MB"},
                                           StoppedScreenCase{"delete_untold", "danger", false, 40.0 / 60.0,
                                                             "40 / 60 MB"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stop that deletes, over a release the folder held when the install
// began: the question and the stopped screen say what this run wrote goes
// and that the release before stays (the screen names it); over an empty
// folder they say the next install starts over.
struct OverReleaseCase {
    const char* lang;
    bool release_there;
    const char* delete_detail;
    const char* removed_detail;
};

class DeleteStopOverARelease : public DriverTest, public ::testing::WithParamInterface<OverReleaseCase> {};

TEST_P(DeleteStopOverARelease, SaysTheReleaseBeforeStays) {
    const auto& c = GetParam();
    options_.language = c.lang;
    if (c.release_there) {
        qf::library::sidecar::SidecarManifest m;
        m.game.id = "many";
        m.game.name = "Many Game";
        m.game.version = "1.0";
        ASSERT_TRUE(m.write(dir_ / "Games" / "Game"));
    }
    start();
    to_install();
    ASSERT_EQ(window_.install_path(), (dir_ / "Games" / "Game").string());
    send(progress::PhaseStarted{InstallPhase::Unpack});
    send(progress::ByteProgress{11'000'000, 60'000'000});
    tick();
    window_.callbacks.quit();
    ASSERT_EQ(window_.modal_kind(), "stop");
    std::string detail;
    for (const auto& a : window_.ask_actions())
        if (a.id == "danger") detail = a.detail;
    EXPECT_EQ(detail, c.delete_detail);
    window_.callbacks.answer("danger");
    qf::core::install::CancelSweep sweep;
    sweep.entries = 5;
    sweep.bytes = 11'000'000;
    shared_->sweep_report.get()->done(sweep);
    worker_ends();
    tick();
    ASSERT_TRUE(window_.install_stopped());
    EXPECT_TRUE(window_.stop_note().ends_with(c.removed_detail)) << window_.stop_note();
    window_.callbacks.next_screen();
    ASSERT_EQ(window_.screen(), "finish");
    ASSERT_FALSE(window_.finish_notes().empty());
    EXPECT_EQ(window_.finish_notes()[0].detail, c.removed_detail);
}

INSTANTIATE_TEST_SUITE_P(
    Languages, DeleteStopOverARelease,
    ::testing::Values(
        OverReleaseCase{"en", true, "Removes what this run wrote (11 MB); the version before stays",
                        "Files and folders removed: 5. The version before stays: Many Game 1.0"},
        OverReleaseCase{"ru", true,
                        "Удалит записанное сейчас (11 МБ), прежняя версия останется",
                        "Удалено файлов и папок: 5. Прежняя версия осталась: Many Game 1.0"},
        OverReleaseCase{"en", false, "Frees 11 MB; starting over", "Files and folders removed: 5. The next install starts over"}),
    [](const auto& info) { return std::string(info.param.lang) + (info.param.release_there ? "_over_a_release" : "_fresh"); });

// A required setup step that fails before the unpack has unpacked nothing:
// the error screen says so; after the unpack it says the game is unpacked.
TEST_F(DriverTest, APluginsFailureBeforeTheUnpackSaysNothingIsUnpacked) {
    struct Case {
        InstallPhase phase;
        const char* lang;
        const char* advice;
    };
    for (const Case& c :
         {Case{InstallPhase::PreInstallPlugins, "en", "Nothing is unpacked yet: a setup step before the install failed."},
          Case{InstallPhase::PreInstallPlugins, "ru",
               "Игра ещё не распакована: не выполнился шаг настройки перед установкой."},
          Case{InstallPhase::PostUnpackPlugins, "en", "The game is unpacked, but one setup step failed."},
          Case{InstallPhase::PostUnpackPlugins, "ru", "Игра распакована, но один из шагов настройки завершился ошибкой."}}) {
        SCOPED_TRACE(std::string(c.lang) + " " + std::string(driver::phase_name(c.phase)));
        options_.language = c.lang;
        wizard_.reset();
        port_.timers.clear();
        window_.set_error_shown(false);
        start();
        to_install();
        send(progress::PhaseStarted{InstallPhase::Preflight});
        if (c.phase != InstallPhase::PreInstallPlugins) send(progress::PhaseStarted{InstallPhase::Unpack});
        send(progress::PhaseStarted{c.phase});
        send(progress::PluginStarted{"gate"});
        send(progress::PluginStatus{"gate", "завершился с кодом 3", "error"});
        send(progress::Failed{"plugin gate failed: завершился с кодом 3", "PLUGIN_FAILED"});
        worker_ends();
        tick();
        ASSERT_TRUE(window_.error_shown());
        EXPECT_TRUE(window_.error_advice().starts_with(c.advice)) << window_.error_advice();
    }
}

TEST_F(DriverTest, TheDemoChecklistShowsNoStatusOkWarnAndError) {
    options_.demo_blocks = true;
    start();
    const auto& rows = window_.page_blocks().rows();
    const auto list = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.kind == "checklist"; });
    ASSERT_NE(list, rows.end());
    std::vector<std::string> looks;
    for (const auto& item : list->options) looks.push_back(item.tone);
    EXPECT_EQ(looks, (std::vector<std::string>{"", "ok", "warn", "error"}));
}

// --- the mends -------------------------------------------------------------------------

TEST_F(DriverTest, EveryInstallHasItsOwnCancelFlag) {
    start();
    to_install();
    auto first = routine_.cancels.back();
    window_.callbacks.cancel_install();
    worker_ends();
    tick();  // the stop ends the install for the feed
    ASSERT_FALSE(window_.install_running());
    // back to the ready screen and a new install
    window_.callbacks.prev_screen();
    to_install();
    ASSERT_EQ(routine_.cancels.size(), 2u);
    EXPECT_TRUE(first->load()) << "the old worker stays cancelled";
    EXPECT_FALSE(routine_.cancels.back()->load());
    EXPECT_NE(first, routine_.cancels.back());
}

TEST_F(DriverTest, SpaceOtherThenFailureIsAStop) {
    start();
    to_install();
    wizard_->ask_for_install(modal::Question::out_of_space(i18n::Catalog::load("en"), "1 GB", "2 GB", "/x"));
    window_.callbacks.answer("other");
    EXPECT_EQ(window_.screen(), "destination");
    send(progress::Failed{"no room", "DISK_SPACE_INSUFFICIENT"});
    tick();
    EXPECT_FALSE(window_.error_shown());
    EXPECT_TRUE(window_.install_stopped());
    EXPECT_EQ(window_.install_error(), "");
}

TEST_F(DriverTest, AnswerWithoutAWaitingQuestionIsNotQueued) {
    options_.ask = "space";
    start();
    ASSERT_EQ(window_.modal_kind(), "space");
    window_.callbacks.answer("safe");  // nobody waits: logged, not sent
    to_install();
    wizard_->ask_for_install(modal::Question::steam_wont_close(i18n::Catalog::load("en")));
    window_.callbacks.answer("danger");
    std::thread t([&] { EXPECT_EQ(ir::describe(routine_.asker->ask(ir::SteamWontClose{})), "Abort"); });
    t.join();
}

TEST_F(DriverTest, DeleteOnCancelIsResetAtEachStart) {
    start();
    shared_->delete_on_cancel->store(true);
    to_install();
    EXPECT_FALSE(shared_->delete_on_cancel->load());
}

TEST_F(DriverTest, RebuiltInstallScreenStartsNoSecondInstall) {
    start();
    to_install();
    send(progress::Finished{});
    tick();
    ASSERT_FALSE(window_.install_running());
    window_.set_install_path("/elsewhere");
    window_.callbacks.start_install();  // the screen rebuilt after a mode switch
    EXPECT_EQ(routine_.senders.size(), 1u);
    EXPECT_EQ(shared_->install_dir.get(), "/elsewhere") << "the copies are still refreshed";
    window_.callbacks.start_install();
    EXPECT_EQ(routine_.senders.size(), 1u);
}

TEST_F(DriverTest, ThreadThatCannotStartFailsTheInstall) {
    spawn_error_ = "Resource temporarily unavailable";
    start();
    to_install();
    tick();
    EXPECT_EQ(window_.install_state(), 5);
    EXPECT_EQ(window_.install_error(), "Resource temporarily unavailable");
    EXPECT_TRUE(window_.error_shown());
}

TEST_F(DriverTest, LanguagePickKeepsTheTickedComponents) {
    auto made = summary::PackageSummary::from_modules({base_game("game.a"), base_game("game.b")}, "");
    ASSERT_TRUE(made.has_value());
    summary::set_package(std::make_shared<const summary::PackageSummary>(*made));
    start();
    const auto before = components::ticked_choice_ids(wizard_->state().components);
    ASSERT_FALSE(before.empty());
    window_.set_lang("ru");
    window_.callbacks.language_picked("ru");
    EXPECT_EQ(components::ticked_choice_ids(wizard_->state().components), before);
    EXPECT_EQ(shared_->language.get(), "ru");
    EXPECT_EQ(window_.words().next, driver::shell_words("ru").next);
}

}  // namespace

// --- folder browser ------------------------------------------------------------------

// The test folder as the one medium, the game "Demo", the wizard on the
// destination step with the folder browser open.
class FolderBrowser : public DriverTest {
protected:
    void open_browser() {
        const fs::path root = dir_;
        services_.candidates = [root](std::string_view, std::uint64_t) {
            return std::vector<qf::core::media::Candidate>{medium("System", root, root / "Games" / "Demo", 100'000'000'000ULL)};
        };
        start();
        window_.set_game_title("Demo");
        auto& st = wizard_->state();
        while (st.screens[st.screen_index].kind != pages::ScreenKind::Destination) window_.callbacks.next_screen();
        window_.callbacks.browse_for_folder();
        ASSERT_TRUE(window_.browser_open());
    }
};

// In an empty folder the gamepad focus stands on the choose button (the
// places, no folder rows, then cancel, up, choose), so the next confirm
// chooses it rather than closing the browser.
TEST_F(FolderBrowser, EmptyFolderFocusesTheChooseButton) {
    const fs::path root = dir_;
    fs::create_directories(root / "Games" / "Empty");
    ASSERT_NO_FATAL_FAILURE(open_browser());
    ASSERT_EQ(window_.browse_path(), (root / "Games").string());
    // A fresh listing of the same folder through its own crumb.
    window_.callbacks.browse_crumb(static_cast<std::int32_t>(window_.crumbs().size()) - 1);
    const auto places = static_cast<std::int32_t>(window_.places().size());
    std::optional<std::int32_t> at;
    for (std::size_t i = 0; i < window_.folders().size(); ++i)
        if (window_.folders()[i].name == "Empty") at = static_cast<std::int32_t>(i);
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(window_.focus_index(), places) << "a listing with folders starts on the first one";
    window_.callbacks.browse_enter(*at);
    ASSERT_TRUE(window_.folders().empty());
    EXPECT_EQ(window_.focus_index(), places + 2);
    gui::perform(window_, gui::key(window_, gui::KeyAction::Activate));
    EXPECT_FALSE(window_.browser_open());
    EXPECT_EQ(window_.install_path(), (root / "Games" / "Empty" / "Demo").native());
}

TEST_F(FolderBrowser, EntersAndChoosesAFolderWhoseNameIsNotUtf8) {
    const fs::path root = dir_;
    fs::create_directories(root / "Games" / "Old");
    const fs::path odd = root / std::string("caf\xE9");
    fs::create_directories(odd / "sub");
    ASSERT_NO_FATAL_FAILURE(open_browser());
    EXPECT_EQ(window_.focus_index(), 0);
    window_.callbacks.browse_up();
    // The gamepad focus goes to the first folder row, after the one place.
    EXPECT_EQ(window_.focus_index(), 1);
    const auto& rows = window_.folders();
    std::optional<std::int32_t> at;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].name == "caf\xEF\xBF\xBD") at = static_cast<std::int32_t>(i);
    ASSERT_TRUE(at.has_value());
    window_.callbacks.browse_enter(*at);
    ASSERT_EQ(window_.folders().size(), 1u);
    EXPECT_EQ(window_.folders()[0].name, "sub");
    window_.callbacks.browse_choose();
    EXPECT_FALSE(window_.browser_open());
    EXPECT_EQ(window_.focus_index(), 0);
    EXPECT_EQ(window_.install_path(), (odd / "Demo").native());
}

namespace {

// A run that cannot tell its own files from what the folder held before
// offers no delete: the question promises only what can be done.
TEST_F(DriverTest, AStopThatCannotTellItsFilesOffersNoDelete) {
    start();
    to_install();
    send(progress::PhaseStarted{InstallPhase::Unpack});
    tick();
    auto report = shared_->sweep_report.get();
    ASSERT_TRUE(report) << "each install has its report";
    for (const int start : {1, 2}) {
        report->start.store(start);
        window_.callbacks.quit();
        ASSERT_EQ(window_.modal_kind(), "stop");
        std::vector<std::string> ids;
        for (const auto& a : window_.ask_actions()) ids.push_back(a.id);
        EXPECT_EQ(ids, start == 1 ? (std::vector<std::string>{"safe", "other", "danger"})
                                  : (std::vector<std::string>{"safe", "other"}));
        window_.callbacks.answer("safe");
    }
}

// The install's disk check speaks the command line's English; the window
// says it in its own language, with its code and the figures the install
// measured (not the steps' own estimate).
TEST_F(DriverTest, ADiskRefusalIsToldInTheWindowsLanguageWithItsCode) {
    options_.language = "ru";
    // room when the steps look, gone by the time the install checks
    std::uint64_t free = 100'000'000'000ULL;
    services_.free_space = [&free](const fs::path&) { return std::optional<std::uint64_t>(free); };
    auto made = summary::PackageSummary::from_modules({base_game("disk.base")}, "");
    ASSERT_TRUE(made.has_value());
    made->sizes = {{"disk.base", 35'000'000}};
    summary::set_package(std::make_shared<const summary::PackageSummary>(*made));
    start();
    window_.set_lang("ru");
    to_install();
    free = 2'000'000;
    send(progress::Failed{"need 30.5 MB, have 2.0 MB", "DISK_SPACE_INSUFFICIENT"});
    tick();
    ASSERT_TRUE(window_.error_shown());
    EXPECT_EQ(window_.error_advice().find("need 30.5 MB"), std::string::npos) << window_.error_advice();
    EXPECT_NE(window_.error_advice().find("не хватает места: свободно 2 МБ, нужно 32 МБ"), std::string::npos)
        << window_.error_advice();
    const auto& facts = window_.error_facts();
    ASSERT_FALSE(facts.empty());
    EXPECT_EQ(facts[facts.size() - 1].value, "DISK_SPACE_INSUFFICIENT");
}

// No step gave a folder: nothing starts into a bare path.
TEST_F(DriverTest, NoInstallStartsWithoutAFolder) {
    services_.candidates = [](std::string_view, std::uint64_t) { return std::vector<qf::core::media::Candidate>{}; };
    options_.page = "install";
    start();
    window_.callbacks.start_install();
    EXPECT_TRUE(routine_.senders.empty()) << "no worker was started";
    EXPECT_EQ(window_.install_error(), i18n::Catalog::load("en").get("install.no-destination"));
    EXPECT_EQ(window_.install_state(), 5);
}

}  // namespace
