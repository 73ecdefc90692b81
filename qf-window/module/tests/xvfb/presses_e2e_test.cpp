// Presses in the program itself on a real X server (Xvfb) that must land
// where the user aimed them: the screen a question closes back onto, the
// gamepad language and ready pages of a game installed before, the gamepad
// footer after the install and the finish notes, and the error screen of an
// install that fails at once. Each run has its own HOME, data, cache and
// temporary folders; screenshots land in
// <build>/screens/e2e-<run>-<mode>-<step>.png.
// Skipped when Xvfb or xdotool is missing.

#include <fstream>

#include "e2e_run.hpp"
#include "qf/testkit/package_builder.hpp"

namespace {

using namespace qf::e2e;

std::string mode_of(bool mouse) { return mouse ? "mouse" : "gamepad"; }

// The last "components: active [...]" line of the log, from its list on.
std::string last_active(const ProgramRun& r) {
    const std::string log = r.log();
    const auto at = log.rfind("components: active ");
    if (at == std::string::npos) return {};
    return log.substr(at, log.find('\n', at) - at);
}

// A base game and `mods` mods (at most 100), "Mod number 00" on (the
// list's order).
fs::path mods_package(const fs::path& to, int mods = 5) {
    using namespace qf::testkit;
    ModuleSpec base;
    base.id = "five.base";
    base.name = "Five";
    base.chunks.push_back(ChunkSpec{.id = "base-0", .entries = {TarEntry::file("five.base/bin/game.sh", "#!/bin/sh\n", 0755)}});
    PackageSpec spec;
    spec.game_id = "five";
    spec.game_name = "Five";
    spec.head_name = "five.run";
    spec.meta_toml = "schema_version = 1\n\n[run]\ngame_id = \"five\"\ngame_name = \"Five\"\nversion = \"1.0\"\n\n"
                     "[modules]\nexpected = [\"five.base\"]\n";
    spec.modules = {base};
    for (int i = 0; i < mods; ++i) {
        const std::string number = (i < 10 ? "0" : "") + std::to_string(i);
        ModuleSpec m;
        m.id = "five.m" + number;
        m.type = "mod";
        m.name = "Mod number " + number;
        m.chunks.push_back(ChunkSpec{.id = m.id + "-0", .entries = {TarEntry::file(m.id + "/mods/" + m.id, "mod")}});
        spec.modules.push_back(std::move(m));
    }
    auto built = build_package(spec, to);
    EXPECT_TRUE(built) << (built ? std::string() : built.error().to_string());
    return built ? built->head : fs::path();
}

// --- a question closed back onto the screen beneath -----------------------------------

// The quit question's "Stay" in the 1024x640 mouse window, over the fifth
// row of the components step beneath.
constexpr int kStayX = 512, kStayY = 345;

// The quit question over the components step: a double Return on "Stay"
// closes it, and the second press lands on the step before it has settled
// and does nothing (it once ticked the first row at once). The focus comes
// back where it was when the question opened: in mouse mode on the fourth
// row, where the back key asked (the next Return ticks that row); on the
// gamepad on the footer's Exit that asked (the next Return asks again).
class QuestionCloseEndToEnd : public EndToEnd, public ::testing::WithParamInterface<bool> {};

TEST_P(QuestionCloseEndToEnd, TheScreenBeneathSettlesWithItsFocusBack) {
    const bool mouse = GetParam();
    const std::string mode = mode_of(mouse);
    ProgramRun r(x_, "question-close");
    const fs::path pack = mods_package(r.dir() / "pkg");
    if (HasFailure()) return;
    std::vector<std::pair<std::string, std::string>> env;
    if (mouse) env.push_back({"QF_SHEET_GO", "en"});
    ASSERT_TRUE(r.start({"--gui", mode, "--pack", pack.string()}, env));
    ASSERT_TRUE(r.find(kWizardTitle)) << "no window titled " << kWizardTitle;
    std::vector<Step> steps;
    if (mouse) {
        steps.push_back({.keys = {}, .until = "start: lang=en"});
    } else {
        steps.push_back({.keys = {}, .until = "gui: scale="});
        steps.push_back({.keys = {"Right", "Return"}, .until = "gui: language confirmed as en"});
    }
    walk(r, mode, steps);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(r.settled_after(mouse ? "start: lang=en" : "gui: language confirmed as en")) << r.log();
    // mouse: the fourth row; gamepad: Exit, the last position
    r.keys(mouse ? std::vector<std::string>{"Down", "Down", "Down"} : std::vector<std::string>{"shift+Tab"}, 200ms);
    const QImage focused = r.shot(mode, "focused");
    const std::size_t asking = r.log().size();
    r.keys({mouse ? "Escape" : "Return"}, 200ms);
    ASSERT_TRUE(r.settled_after("ask: QuitWizard", asking)) << r.log();
    r.shot(mode, "quit-asked");
    const std::size_t asked = r.log().size();
    r.keys({"Return", "Return"}, 30ms);
    // The step beneath settles after both presses have come.
    ASSERT_TRUE(r.settled_after("answer: safe to \"quit\"", asked)) << r.log();
    EXPECT_EQ(r.log().find("components: active", asked), std::string::npos)
        << "the second Return ticked a row of the step beneath:\n" << r.log().substr(asked);
    EXPECT_EQ(r.log().find("ask: QuitWizard", asked), std::string::npos) << r.log().substr(asked);
    const QImage back = r.shot(mode, "question-closed");
    EXPECT_EQ(back, focused) << "the step came back with its focus elsewhere";
    const std::size_t from = r.log().size();
    r.keys({"Return"}, 300ms);
    if (mouse) {
        ASSERT_TRUE(r.logged_at("components: active [", from, 5000ms)) << r.log();
        const std::string active = last_active(r);
        EXPECT_NE(active.find("\"five.m03\""), std::string::npos) << active;
        EXPECT_EQ(active.find("\"five.m00\""), std::string::npos) << active;
        r.shot(mode, "fourth-ticked");
        r.keys({"Escape"}, 200ms);
    }
    const auto again = r.logged_at("ask: QuitWizard", from, 5000ms);
    ASSERT_TRUE(again) << "Return on Exit did not ask again:\n" << r.log();
    if (!mouse) {
        EXPECT_EQ(r.log().find("components: active", from), std::string::npos) << "Return on Exit ticked a row";
    }
    ASSERT_TRUE(r.settled_at(*again)) << r.log();
    r.keys({"Tab", "Return"}, 300ms);
    EXPECT_EQ(r.wait(), 0) << r.log();
}

INSTANTIATE_TEST_SUITE_P(BothModes, QuestionCloseEndToEnd, ::testing::Values(false, true),
                         [](const auto& info) { return mode_of(info.param); });

// The same question by the mouse: a double click on "Stay" closes it, and
// the second click lands on the step beneath before it has settled.
TEST_F(EndToEnd, MouseDoubleClickOnStayLeavesTheStepAsItWas) {
    ProgramRun r(x_, "question-double-click");
    const fs::path pack = mods_package(r.dir() / "pkg");
    if (HasFailure()) return;
    ASSERT_TRUE(r.start({"--gui", "mouse", "--pack", pack.string()}, {{"QF_SHEET_GO", "en"}}));
    ASSERT_TRUE(r.find(kWizardTitle)) << "no window titled " << kWizardTitle;
    ASSERT_TRUE(r.settled_after("start: lang=en")) << r.log();
    const std::size_t asking = r.log().size();
    r.keys({"Escape"}, 200ms);
    ASSERT_TRUE(r.settled_after("ask: QuitWizard", asking)) << r.log();
    r.shot("mouse", "quit-asked");
    const std::size_t asked = r.log().size();
    r.double_click_in(kStayX, kStayY, 150ms);
    ASSERT_TRUE(r.settled_after("answer: safe to \"quit\"", asked)) << r.log();
    EXPECT_EQ(r.log().find("components: active", asked), std::string::npos)
        << "the second click ticked a row of the step beneath:\n" << r.log().substr(asked);
    EXPECT_NE(r.log().find("gui: component pick ignored, the step has only just been shown", asked),
              std::string::npos)
        << r.log().substr(asked);
    r.shot("mouse", "double-clicked-stay");
    const std::size_t closed = r.log().size();
    r.keys({"Escape"}, 200ms);
    ASSERT_TRUE(r.settled_after("ask: QuitWizard", closed)) << r.log();
    r.keys({"Tab", "Return"}, 300ms);
    EXPECT_EQ(r.wait(), 0) << r.log();
}

// The gamepad components list of twelve mods scrolled to its end, the
// focus on the footer's Exit: the quit question it opens, answered "Stay",
// gives the step back as it was, the same rows shown and Exit lit (the
// list once went back to its first rows: the question's first item lit
// the first row beneath it, and the list brought that row into view).
TEST_F(EndToEnd, GamepadListKeepsItsPlaceUnderAQuestion) {
    ProgramRun r(x_, "list-under-question");
    const fs::path pack = mods_package(r.dir() / "pkg", 12);
    if (HasFailure()) return;
    ASSERT_TRUE(r.start({"--gui", "gamepad", "--pack", pack.string()}));
    ASSERT_TRUE(r.find(kWizardTitle)) << "no window titled " << kWizardTitle;
    walk(r, "gamepad",
         {{.keys = {}, .until = "gui: scale="},
          {.keys = {"Right", "Return"}, .until = "gui: language confirmed as en"}});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(r.settled_after("components: [")) << r.log();
    // down past the last row onto the footer's Next, left to Back and Exit
    r.keys(std::vector<std::string>(12, "Down"), 150ms);
    r.keys({"Left", "Left"}, 200ms);
    const QImage before = r.shot("gamepad", "exit-focused");
    const std::size_t asking = r.log().size();
    r.keys({"Return"}, 200ms);
    ASSERT_TRUE(r.settled_after("ask: QuitWizard", asking)) << r.log();
    r.shot("gamepad", "quit-asked");
    const std::size_t asked = r.log().size();
    r.keys({"Return"}, 200ms);
    ASSERT_TRUE(r.settled_after("answer: safe to \"quit\"", asked)) << r.log();
    const QImage after = r.shot("gamepad", "stayed");
    EXPECT_EQ(after, before) << "the list came back elsewhere or with another item lit";
    EXPECT_EQ(r.log().find("components: active", asking), std::string::npos) << r.log().substr(asking);
    const std::size_t leaving = r.log().size();
    r.keys({"Return"}, 200ms);
    ASSERT_TRUE(r.settled_after("ask: QuitWizard", leaving)) << "Exit lost its focus:\n" << r.log();
    r.keys({"Tab", "Return"}, 300ms);
    EXPECT_EQ(r.wait(), 0) << r.log();
}

// --- the gamepad ready page of a game installed before --------------------------------

// A copy of the sample package in the run's folder, its base game installed
// from the command line with the run's own folders: the wizard run on it
// next finds the game on disk and asks about it. The package head.
fs::path sample_with_its_base_installed(const ProgramRun& r) {
    const fs::path pack = r.dir() / "pkg";
    fs::copy(QF_DEMO_DIR, pack, fs::copy_options::recursive);
    proc::Command cmd{QF_INSTALLER_BIN, {"--pack", (pack / "demo.run").string(), "--modules", "demo.base", "--lang", "en"}};
    cmd.env = {{"DISPLAY", std::nullopt},
               {"WAYLAND_DISPLAY", std::nullopt},
               {"HOME", r.home().string()},
               {"XDG_DATA_HOME", (r.dir() / "data").string()},
               {"XDG_CACHE_HOME", (r.dir() / "cache").string()},
               {"TMPDIR", (r.dir() / "tmp").string()},
               {"QF_SKIP_STEAM_CHECK", std::string("1")}};
    const auto out = proc::run(cmd);
    EXPECT_TRUE(out.has_value());
    if (!out) return {};
    EXPECT_EQ(out->status.code, 0) << out->out << out->err;
    return pack / "demo.run";
}

// The wizard in gamepad mode on the sample package whose base game is
// installed: English picked on the language page, the question about the
// game on disk shown (grabbed as `shot`) and settled.
void ask_about_the_installed_game(ProgramRun& r, const std::string& shot) {
    const fs::path head = sample_with_its_base_installed(r);
    if (::testing::Test::HasFailure()) GTEST_FAIL() << "the base game did not install";
    ASSERT_TRUE(r.start({"--gui", "gamepad", "--pack", head.string()}));
    ASSERT_TRUE(r.find(kWizardTitle)) << "no window titled " << kWizardTitle;
    walk(r, "gamepad",
         {{.keys = {}, .until = "gui: scale="},
          {.keys = {"Right", "Return"}, .until = "ask: AlreadyInstalled", .shot = shot}});
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(r.settled_after("ask: AlreadyInstalled")) << r.log();
}

// On the gamepad language page the pick of English opens the question
// about the game on disk (the pick's move on waits for it). A double
// confirm answers it, and the wizard goes on in English to the next step,
// as the pick does when nothing is on disk (the answer once left the user
// on the language page, one more confirm needed): the second press lands
// on that step before it has settled and does nothing there. Each answer
// that stays in the wizard: add components (the first), and reinstall (the
// second).
class InstalledQuestionEndToEnd : public EndToEnd, public ::testing::WithParamInterface<std::string> {};

TEST_P(InstalledQuestionEndToEnd, TheAnswerGoesOnInThePickedLanguage) {
    const std::string answer = GetParam();
    ProgramRun r(x_, "installed-language-" + answer);
    ask_about_the_installed_game(r, "asked");
    if (HasFatalFailure()) return;
    if (answer == "other") r.keys({"Down"}, 300ms);
    const std::size_t asked = r.log().size();
    r.keys({"Return", "Return"}, 30ms);
    ASSERT_TRUE(r.settled_after("answer: " + answer + " to \"installed\"", asked)) << r.log();
    const std::string after = r.log().substr(asked);
    EXPECT_EQ(after.find("gui: language picked"), std::string::npos) << "the second press picked a language:\n" << after;
    EXPECT_NE(after.find("components: ["), std::string::npos) << "the answer did not go on:\n" << after;
    EXPECT_EQ(after.find("components: active"), std::string::npos) << "the second press ticked a row:\n" << after;
    EXPECT_EQ(after.find("ask: AlreadyInstalled"), std::string::npos) << "asked twice:\n" << after;
    r.shot("gamepad", "answered");
    r.close();
    EXPECT_EQ(r.wait(), 0) << r.log();
}

INSTANTIATE_TEST_SUITE_P(BothAnswers, InstalledQuestionEndToEnd, ::testing::Values("safe", "other"),
                         [](const auto& info) { return info.param; });

// The base game row's "Reinstall" button on the 1280x800 gamepad page.
constexpr int kReinstallX = 1123, kReinstallY = 391;

// The sample package with its base game installed before (from the command
// line, with the run's own folders), walked again in gamepad mode to add a
// module: the question about the install on disk is answered "add
// components", then the ready page says the base game stays. Its
// "Reinstall" button answers a touch (a tap flips the choice, a second tap
// flips it back); down from the verify card goes past it (no close-Steam
// card: Steam is not running) to the install, and the confirm there starts
// the install with the base game kept (down once lit the button, and the
// confirm switched on a full unpack).
TEST_F(EndToEnd, GamepadReadyOnTheInstalledRoadTakesNoFocusOnReinstall) {
    ProgramRun r(x_, "installed-ready");
    ask_about_the_installed_game(r, "installed-asked");
    if (HasFatalFailure()) return;
    // The question came over the language page (the pick's move on waited
    // for it): the answer goes on to the components.
    std::size_t from = r.log().size();
    walk(r, "gamepad", {{.keys = {"Return"}, .until = "answer: safe to \"installed\"", .shot = "answered"}});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(r.settled_after("components: [", from)) << r.log();
    from = r.log().size();
    walk(r, "gamepad", {{.keys = {"shift+Tab", "shift+Tab", "shift+Tab", "Return"}, .until = "ready: ", .shot = "ready"}});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(r.settled_after("ready: ", from)) << r.log();
    const std::size_t shown = r.log().size();
    r.click_in(kReinstallX, kReinstallY);
    ASSERT_TRUE(r.logged_at("ready: base game will be unpacked", shown, 5000ms)) << "a tap did nothing:\n" << r.log();
    r.shot("gamepad", "ready-reinstall-tapped");
    std::this_thread::sleep_for(700ms);
    const std::size_t tapped = r.log().size();
    r.click_in(kReinstallX, kReinstallY);
    ASSERT_TRUE(r.logged_at("ready: base game kept", tapped, 5000ms)) << r.log();
    std::this_thread::sleep_for(700ms);
    const std::size_t kept = r.log().size();
    r.keys({"Down"}, 300ms);
    r.shot("gamepad", "ready-down");
    r.keys({"Return"}, 300ms);
    ASSERT_TRUE(r.logged_at("install: destination ", kept, 8000ms)) << "down and confirm did not install:\n" << r.log();
    EXPECT_EQ(r.log().find("ready: base game will be unpacked", kept), std::string::npos) << r.log().substr(kept);
    ASSERT_TRUE(r.logged_at("finish: ", kept, 90000ms)) << r.log();
    r.close();
    EXPECT_EQ(r.wait(), 0) << r.log();
}

// --- the gamepad install page after the install, and the finish notes -------------

// The scripted install to its end on the gamepad, with forty notes for the
// finish. The footer then reads "Exit ... Details Continue": left from
// Continue is Details (it once went round to Exit, whose confirm ended the
// program with no finish screen), whose confirm opens the log and keeps
// the focus; left again is Exit, right goes back. On the finish, down from
// the primary card scrolls into the notes and up reads them back to their
// top with the card still lit (up once left the list where it was and lit
// the close pill); page down and page up page them.
TEST_F(EndToEnd, GamepadFooterArrowsAndFinishNotesAfterTheInstall) {
    ProgramRun r(x_, "after-install");
    const fs::path texts = r.dir() / "texts";
    fs::create_directories(texts);
    {
        std::ofstream notes(texts / "notes.en.txt");
        for (int i = 1; i <= 40; ++i) notes << "warn|Warning number " << i << " from the package|what it says\n";
    }
    ASSERT_TRUE(r.start({"--gui", "gamepad", "--demo-install", "--page", "install", "--lang", "en"},
                        {{"QF_NOTES_DIR", texts.string()}}));
    ASSERT_TRUE(r.find(kWizardTitle)) << "no window titled " << kWizardTitle;
    ASSERT_TRUE(r.logged("finish: ", 90000ms)) << "the scripted install did not end:\n" << r.log();
    std::this_thread::sleep_for(700ms);
    const QImage ended = r.shot("gamepad", "install-ended");
    const QRect footer(0, 800 - 76, 1280, 76);
    r.keys({"Left"}, 300ms);
    const QImage details = r.shot("gamepad", "footer-details");
    EXPECT_NE(ended.copy(footer), details.copy(footer)) << "left moved no focus";
    r.keys({"Return"}, 600ms);
    ASSERT_TRUE(r.window_shown()) << "the confirm after left ended the program";
    const QImage opened = r.shot("gamepad", "footer-details-opened");
    EXPECT_NE(details, opened) << "the confirm on Details opened no log";
    r.keys({"Left"}, 300ms);
    const QImage exit = r.shot("gamepad", "footer-exit");
    EXPECT_NE(opened.copy(footer), exit.copy(footer)) << "left from Details moved no focus";
    r.keys({"Left"}, 300ms);
    EXPECT_EQ(r.shot("gamepad", "footer-exit-left").copy(footer), exit.copy(footer)) << "nothing lies left of Exit";
    r.keys({"Right"}, 300ms);
    EXPECT_EQ(r.shot("gamepad", "footer-back-on-details").copy(footer), opened.copy(footer));
    // Details again closes the log; right is Continue, to the finish.
    r.keys({"Return"}, 600ms);
    r.keys({"Right", "Return"}, 600ms);
    ASSERT_TRUE(r.window_shown());
    std::this_thread::sleep_for(600ms);
    const QImage top = r.shot("gamepad", "finish-notes-top");
    const QRect notes(40, 56 + 20, 1280 - 40 - 24 - 392 - 40, 800 - 56 - 76 - 20);
    r.keys({"Down", "Down", "Down"}, 250ms);
    const QImage down = r.shot("gamepad", "finish-notes-down");
    EXPECT_NE(top.copy(notes), down.copy(notes)) << "down did not scroll the notes";
    r.keys({"Up", "Up", "Up"}, 250ms);
    const QImage back = r.shot("gamepad", "finish-notes-back");
    EXPECT_EQ(top, back) << "up did not read the notes back to their top with the card lit";
    r.keys({"Next"}, 300ms);
    EXPECT_NE(r.shot("gamepad", "finish-notes-paged").copy(notes), top.copy(notes)) << "page down paged nothing";
    r.keys({"Prior"}, 300ms);
    EXPECT_EQ(r.shot("gamepad", "finish-notes-paged-back"), top);
    r.keys({"Up"}, 300ms);
    EXPECT_NE(r.shot("gamepad", "finish-up-at-top"), top) << "up at the top stays in the list";
    r.close();
    EXPECT_EQ(r.wait(), 0) << r.log();
}

// --- the error screen of an install that fails at once ----------------------------

// A package whose required plugin fails before anything is unpacked: the
// error screen comes a moment after the install starts.
fs::path failing_package(const fs::path& to) {
    using namespace qf::testkit;
    ModuleSpec base;
    base.id = "fails.base";
    base.name = "Fails";
    base.chunks.push_back(ChunkSpec{
        .id = "fails-0",
        .entries = {TarEntry::file("fails.base/bin/game.sh", "#!/bin/sh\n", 0755),
                    TarEntry::file("fails.base/.meta/game.toml",
                                   "schema_version = 1\n[game]\nid = \"fails\"\nname = \"Fails\"\nversion = \"1\"\n"
                                   "exe = \"bin/game.sh\"\nruntime = \"native\"\n[[plugins]]\nid = \"stop\"\n"),
                    TarEntry::file("fails.base/.plugins/stop/plugin.toml",
                                   "[plugin]\nid = \"stop\"\nname = [\"s\", \"s\"]\ndescription = [\"d\", \"d\"]\n"
                                   "version = \"1\"\nphase = \"post_unpack\"\nentrypoint = \"run.sh\"\nrequired = true\n"),
                    TarEntry::file("fails.base/.plugins/stop/run.sh", "#!/bin/sh\necho no way >&2\nexit 3\n", 0755)}});
    PackageSpec spec;
    spec.game_id = "fails";
    spec.game_name = "Fails";
    spec.head_name = "fails.run";
    spec.meta_toml = "schema_version = 1\n\n[run]\ngame_id = \"fails\"\ngame_name = \"Fails\"\nversion = \"1.0\"\n\n"
                     "[modules]\nexpected = [\"fails.base\"]\n";
    spec.modules = {base};
    auto built = build_package(spec, to);
    EXPECT_TRUE(built) << (built ? std::string() : built.error().to_string());
    return built ? built->head : fs::path();
}

// The error screen's close in the 1024x640 mouse window.
constexpr int kErrorCloseX = 900, kErrorCloseY = 600;

// Half a second after the error screen came, the press that ends the
// program (a click on its close in mouse mode, the back key on the
// gamepad) does nothing: the user has not yet seen that the screen is
// there (a second click 0.47 s after once ended the program with the error
// unseen). A second later the same press ends it.
class FailAtOnceEndToEnd : public EndToEnd, public ::testing::WithParamInterface<bool> {};

TEST_P(FailAtOnceEndToEnd, TheErrorScreenTakesNoPressUntilItCanHaveBeenSeen) {
    const bool mouse = GetParam();
    const std::string mode = mode_of(mouse);
    ProgramRun r(x_, "fail-at-once");
    const fs::path pack = failing_package(r.dir() / "pkg");
    if (HasFailure()) return;
    std::vector<std::pair<std::string, std::string>> env;
    if (mouse) env.push_back({"QF_SHEET_GO", "en"});
    ASSERT_TRUE(r.start({"--gui", mode, "--pack", pack.string(), "--installdir", (r.dir() / "game").string(), "--page",
                         "install", "--lang", "en"},
                        env));
    ASSERT_TRUE(r.find(kWizardTitle)) << "no window titled " << kWizardTitle;
    ASSERT_TRUE(r.logged("error: stage ", 60000ms)) << r.log();
    const std::size_t shown = r.log().size();
    std::this_thread::sleep_for(450ms);
    if (mouse)
        r.click_in(kErrorCloseX, kErrorCloseY);
    else
        r.keys({"Escape"}, 50ms);
    ASSERT_TRUE(r.logged_at("gui: error close ignored, the step has only just been shown", shown, 3000ms))
        << r.log().substr(shown);
    ASSERT_TRUE(r.window_shown()) << "the program ended with its error unseen";
    r.shot(mode, "error-seen");
    std::this_thread::sleep_for(1000ms);
    if (mouse)
        r.click_in(kErrorCloseX + 1, kErrorCloseY);
    else
        r.keys({"Escape"}, 50ms);
    EXPECT_EQ(r.wait(), 0) << r.log();
}

INSTANTIATE_TEST_SUITE_P(BothModes, FailAtOnceEndToEnd, ::testing::Values(false, true),
                         [](const auto& info) { return mode_of(info.param); });

}  // namespace
