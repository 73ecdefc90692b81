// The whole wizard on a real X server (Xvfb), walked by keys alone from the
// first screen to the end of an install, in both input modes: the scripted
// install's failure and its error screen (copy, save, close), the real
// install of the sample package, and the folder-not-empty question on the
// way to it. Each walk is a table of steps (keys, then the log line they
// lead to, a screenshot and checks); each run has its own HOME, data, cache
// and temporary folders. Screenshots land in
// <build>/screens/e2e-<run>-<mode>-<step>.png. Skipped when Xvfb or xdotool
// is missing.

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>

#include <fmt/format.h>

#include "e2e_run.hpp"
#include "qf/testkit/file_server.hpp"
#include "qf/testkit/package_builder.hpp"

namespace {

using namespace qf::e2e;

// --- the road to the install ------------------------------------------------------
//
// Mouse mode starts on the start sheet, which QF_SHEET_GO=en passes in
// English (the sheet takes no key but Continue); gamepad mode starts on the
// language page, where Right, Return picks English and moves on. Every
// later step is left by the footer's primary button: the focus starts on
// the step's first item, Tab and Shift+Tab move it (wrapping), Return
// presses it. The footer's items follow the step's own: primary, secondary
// (Back), quit. In mouse mode all three are always drawn, so the primary is
// three Shift+Tabs away from the first item whatever the number of rows;
// in gamepad mode the quit item is drawn from the second step on. The
// ready step's primary requests the install.

const std::vector<std::pair<std::string, std::string>>& sheet_in_english(bool mouse) {
    static const std::vector<std::pair<std::string, std::string>> en{{"QF_SHEET_GO", "en"}};
    static const std::vector<std::pair<std::string, std::string>> none;
    return mouse ? en : none;
}

const std::vector<std::string> kToPrimary = {"shift+Tab", "shift+Tab", "shift+Tab", "Return"};

// The steps from the first screen to the install screen; `components`
// when the package asks for components first.
std::vector<Step> to_install(bool mouse, bool components = false) {
    std::vector<Step> steps;
    if (mouse) {
        steps.push_back({.keys = {}, .until = "start: lang=en", .shot = components ? "components" : "destination"});
    } else {
        steps.push_back({.keys = {}, .until = "gui: scale=", .shot = "language"});
        steps.push_back(
            {.keys = {"Right", "Return"}, .until = "gui: language confirmed as en", .shot = components ? "components" : "destination"});
    }
    if (components) steps.push_back({.keys = kToPrimary, .until = "media: ", .shot = "destination"});
    steps.push_back({.keys = kToPrimary, .until = "ready: ", .shot = "ready"});
    // the ready step: its primary, three items back from its first control
    // (its own controls depend on what it draws)
    steps.push_back({.keys = kToPrimary, .until = "install: destination ", .shot = "install"});
    return steps;
}

std::string mode_of(bool mouse) { return mouse ? "mouse" : "gamepad"; }

// --- the scripted install's failure -----------------------------------------------

class FailureEndToEnd : public EndToEnd, public ::testing::WithParamInterface<bool> {};

TEST_P(FailureEndToEnd, EndsOnTheErrorScreenWithCopySaveAndClose) {
    const bool mouse = GetParam();
    const std::string mode = mode_of(mouse);
    ProgramRun r(x_, "failure");
    ASSERT_TRUE(r.start({"--gui", mode, "--demo-install", "--demo-fail"}, sheet_in_english(mouse)));
    ASSERT_TRUE(r.find(kWizardTitle)) << "no window titled " << kWizardTitle;

    std::vector<Step> steps = to_install(mouse);
    // The schedule takes about 33 s before it fails; a loaded machine takes
    // longer.
    steps.push_back({.keys = {},
                     .until = "error: stage 2 (",
                     .shot = "error",
                     .check =
                         [](ProgramRun& run, const QImage& image) {
                             EXPECT_EQ(run.line_after("error: stage 2 ("),
                                       "Installing game files) code=PROTON_UNAVAILABLE — Не удалось создать префикс: Proton 11 "
                                       "не найден");
                             // no result line yet
                             EXPECT_EQ(pixels_near(image, image.rect(), "#4bde87"), 0);
                         },
                     .limit = 120s});
    walk(r, mode, steps);
    if (HasFatalFailure()) return;
    // The error screen takes presses once it can have been seen.
    std::this_thread::sleep_for(1000ms);
    steps.clear();
    steps.push_back({.keys = {"Return"},
                     .until = "error: error text copied to the clipboard",
                     .shot = "copied",
                     .check =
                         [](ProgramRun& run, const QImage& image) {
                             const std::string text = run.clipboard();
                             EXPECT_TRUE(in_order(text, {"INSTALL STOPPED · ERROR · AT STAGE 2 OF 4\n",
                                                         "The required Proton is missing\n",
                                                         "Не удалось создать префикс: Proton 11 не найден\n",
                                                         "CODE: PROTON_UNAVAILABLE\n"}))
                                 << text;
                             EXPECT_GT(pixels_near(image, image.rect(), "#4bde87"), 40) << "the result line in green";
                         }});
    steps.push_back({.keys = {"Tab", "Return"},
                     .until = "error: log saved to ",
                     .shot = "saved",
                     .check =
                         [](ProgramRun& run, const QImage& image) {
                             EXPECT_GT(pixels_near(image, image.rect(), "#4bde87"), 40) << "the result line in green";
                             const std::string path = run.line_after("error: log saved to ");
                             EXPECT_TRUE(fs::is_regular_file(path)) << path;
                             EXPECT_TRUE(read_file(path).starts_with("# QuenFax Installer — ")) << read_file(path);
                         }});
    walk(r, mode, steps);
    if (HasFatalFailure()) return;
    r.keys({"Escape"});
    EXPECT_EQ(r.wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(BothModes, FailureEndToEnd, ::testing::Values(false, true),
                         [](const auto& info) { return mode_of(info.param); });

// --- a stop question left open past the run's end ----------------------------------

// Escape during the scripted install asks whether to stop; the question is
// left open while the run ends behind it. The run's end withdraws it, no
// stop is made, and the finish follows as after any finished install.
class StopLeftOpenEndToEnd : public EndToEnd, public ::testing::WithParamInterface<bool> {};

TEST_P(StopLeftOpenEndToEnd, TheRunsEndWithdrawsTheQuestion) {
    const bool mouse = GetParam();
    const std::string mode = mode_of(mouse);
    ProgramRun r(x_, "stop-open");
    ASSERT_TRUE(r.start({"--gui", mode, "--demo-install", "--page", "install", "--lang", "en"}));
    ASSERT_TRUE(r.find(kWizardTitle)) << "no window titled " << kWizardTitle;
    walk(r, mode,
         {{.keys = {}, .until = "install: verify-all=", .limit = 15s},
          {.keys = {"Escape"}, .until = "ask: StopInstall", .shot = "stop-asked"},
          {.keys = {},
           .until = "ask: the stop question is withdrawn, the run has ended",
           .shot = "stop-withdrawn",
           .check =
               [](ProgramRun& run, const QImage&) {
                   EXPECT_EQ(run.log().find("gui: cancel requested"), std::string::npos) << run.log();
                   EXPECT_NE(run.log().find("finish: "), std::string::npos) << run.log();
               },
           .limit = 120s},
          // nothing is asked any more: the primary leads to the finish
          {.keys = kToPrimary, .shot = "stop-finish"}});
    if (HasFatalFailure()) return;
    EXPECT_EQ(r.log().find("gui: cancel requested"), std::string::npos) << r.log();
    r.close();
    EXPECT_EQ(r.wait(), 0) << r.log();
}

INSTANTIATE_TEST_SUITE_P(BothModes, StopLeftOpenEndToEnd, ::testing::Values(false, true),
                         [](const auto& info) { return mode_of(info.param); });

// --- the desktop's close during the install ------------------------------------------

// The close a window manager sends (the title bar's close, Alt+F4) while
// the scripted install runs asks the stop question as the wizard's own
// close does; the window stays and the run goes on. Asked again and
// answered "keep", the run stops and the finish is reached.
class DesktopCloseEndToEnd : public EndToEnd, public ::testing::WithParamInterface<bool> {};

TEST_P(DesktopCloseEndToEnd, AClosedWindowDuringTheInstallAsksToStop) {
    const bool mouse = GetParam();
    const std::string mode = mode_of(mouse);
    ProgramRun r(x_, "desktop-close");
    ASSERT_TRUE(r.start({"--gui", mode, "--demo-install", "--page", "install", "--lang", "en"}));
    ASSERT_TRUE(r.find(kWizardTitle)) << "no window titled " << kWizardTitle;
    walk(r, mode, {{.keys = {}, .until = "install: verify-all=", .limit = 15s}});
    if (HasFatalFailure()) return;
    r.close();
    walk(r, mode,
         {{.keys = {}, .until = "ask: StopInstall", .shot = "close-asked"},
          // the first answer goes on with the install
          {.keys = {"Return"}, .until = "answer: "}});
    if (HasFatalFailure()) return;
    EXPECT_EQ(r.log().find("gui: cancel requested"), std::string::npos) << r.log();
    ASSERT_TRUE(r.find(kWizardTitle)) << "the window is gone";
    const std::size_t asked = r.log().find("ask: StopInstall") + 1;
    r.close();
    const auto again = r.logged_at("ask: StopInstall", asked, 8000ms);
    ASSERT_TRUE(again) << "the second close asked nothing:\n" << r.log();
    ASSERT_TRUE(r.settled_at(*again)) << r.log();
    walk(r, mode,
         {{.keys = {"Tab", "Return"}, .until = "gui: cancel requested"},
          {.keys = {}, .until = "finish: ", .shot = "close-stopped", .limit = 30s}});
    if (HasFatalFailure()) return;
    // Once the run is over the desktop's close ends the program.
    r.close();
    EXPECT_EQ(r.wait(), 0) << r.log();
}

INSTANTIATE_TEST_SUITE_P(BothModes, DesktopCloseEndToEnd, ::testing::Values(false, true),
                         [](const auto& info) { return mode_of(info.param); });

// --- the stop question from the run's first moment ---------------------------------

// "Install" and Escape at once, before the run has sent any progress: the
// stop question, never the quit question; its keep answer stops the run and
// the screens go on to the finish.
class EarlyStopEndToEnd : public EndToEnd, public ::testing::WithParamInterface<bool> {};

TEST_P(EarlyStopEndToEnd, EscapeRightAfterInstallAsksToStop) {
    const bool mouse = GetParam();
    const std::string mode = mode_of(mouse);
    ProgramRun r(x_, "early-stop");
    ASSERT_TRUE(r.start({"--gui", mode, "--demo-install"}, sheet_in_english(mouse)));
    ASSERT_TRUE(r.find(kWizardTitle)) << "no window titled " << kWizardTitle;
    std::vector<Step> steps = to_install(mouse);
    steps.pop_back();  // the ready step's primary comes below, Escape right behind it
    walk(r, mode, steps);
    if (HasFatalFailure()) return;
    r.keys({"shift+Tab", "shift+Tab", "shift+Tab"}, 250ms);
    r.keys({"Return", "Escape"}, 10ms);
    walk(r, mode,
         {{.keys = {},
           .until = "ask: StopInstall",
           .shot = "asked",
           .check =
               [](ProgramRun& run, const QImage&) {
                   EXPECT_EQ(run.log().find("ask: QuitWizard"), std::string::npos) << run.log();
                   EXPECT_NE(run.log().find("install: destination "), std::string::npos) << run.log();
               }},
          // the second answer keeps what is written and stops
          {.keys = {"Tab", "Return"}, .until = "gui: cancel requested"},
          {.keys = {}, .until = "finish: ", .shot = "stopped", .limit = 30s}});
    if (HasFatalFailure()) return;
    EXPECT_EQ(r.log().find("ask: QuitWizard"), std::string::npos) << r.log();
    r.close();
    EXPECT_EQ(r.wait(), 0) << r.log();
}

INSTANTIATE_TEST_SUITE_P(BothModes, EarlyStopEndToEnd, ::testing::Values(false, true),
                         [](const auto& info) { return mode_of(info.param); });

// --- a double click on Next ------------------------------------------------------------

// The mouse frame's primary button, right-aligned at the bottom of the
// 1024x640 window: "Next" on the folder step, "Install" on the ready step
// in its place.
constexpr int kPrimaryX = 980, kPrimaryY = 610;

// A double click on the folder step's Next: the second click lands where
// "Install" comes, before the ready step has settled, and does nothing; the
// ready step stays, and a click of its own starts the install.
TEST_F(EndToEnd, ADoubleClickOnNextNeverSkipsTheReadyStep) {
    ProgramRun r(x_, "double-click");
    ASSERT_TRUE(r.start({"--gui", "mouse", "--demo-install"}, sheet_in_english(true)));
    ASSERT_TRUE(r.find(kWizardTitle)) << "no window titled " << kWizardTitle;
    walk(r, "mouse", {{.keys = {}, .until = "start: lang=en", .shot = "destination"}});
    if (HasFatalFailure()) return;
    r.double_click_in(kPrimaryX, kPrimaryY);
    walk(r, "mouse",
         {{.keys = {},
           .until = "ready: ",
           .shot = "ready",
           .check =
               [](ProgramRun& run, const QImage&) {
                   EXPECT_EQ(run.log().find("install: destination "), std::string::npos) << run.log();
                   EXPECT_NE(run.log().find("gui: install ignored, the step has only just been shown"),
                             std::string::npos)
                       << run.log();
               }}});
    if (HasFatalFailure()) return;
    r.click_in(kPrimaryX, kPrimaryY);
    ASSERT_TRUE(r.logged("install: destination ", 5000ms)) << r.log();
    r.shot("mouse", "install");
}

// --- a double press of the confirm key -------------------------------------------------

// A double Return on what gives way to the next screen: the second press
// lands on that screen before it has settled, and does nothing. In mouse
// mode on the start sheet's Continue (the licence after it stays, the
// folder step does not come); in gamepad mode on the folder step's Next
// (the ready step's verify card, focused first, stays unticked: the
// install reads it off).
class DoublePressEndToEnd : public EndToEnd, public ::testing::WithParamInterface<bool> {};

TEST_P(DoublePressEndToEnd, TheSecondPressOnANewScreenDoesNothing) {
    const bool mouse = GetParam();
    const std::string mode = mode_of(mouse);
    ProgramRun r(x_, "double-press");
    const fs::path texts = r.dir() / "licence";
    fs::create_directories(texts);
    {
        std::ofstream out(texts / "license.en.txt");
        out << "The terms every player agrees to.\n";
    }
    ASSERT_TRUE(r.start({"--gui", mode, "--demo-install", "--lang", "en"}, {{"QF_LICENSE_DIR", texts.string()}}));
    ASSERT_TRUE(r.find(kWizardTitle)) << "no window titled " << kWizardTitle;
    ASSERT_TRUE(r.logged("gui: scale=")) << r.log();
    std::this_thread::sleep_for(500ms);
    if (mouse) {
        r.keys({"Return", "Return"}, 20ms);
        ASSERT_TRUE(r.logged("start: lang=en")) << r.log();
        std::this_thread::sleep_for(1000ms);
        r.shot(mode, "sheet-double-return");
        EXPECT_EQ(r.log().find("media: "), std::string::npos) << "the licence was skipped:\n" << r.log();
        r.close();
        EXPECT_EQ(r.wait(), 0) << r.log();
        return;
    }
    walk(r, mode,
         {{.keys = {"Right", "Return"}, .until = "gui: language confirmed as en", .shot = "licence"},
          {.keys = kToPrimary, .until = "media: ", .shot = "destination"}});
    if (HasFatalFailure()) return;
    r.keys({"shift+Tab", "shift+Tab", "shift+Tab"}, 250ms);
    r.keys({"Return", "Return"}, 20ms);
    walk(r, mode,
         {{.keys = {}, .until = "ready: steam running", .shot = "ready-double-return"},
          {.keys = kToPrimary, .until = "install: verify-all="}});
    if (HasFatalFailure()) return;
    EXPECT_EQ(r.line_after("install: verify-all="), "false") << "a bounce of the confirm key ticked the verify pass";
    r.close();
}

INSTANTIATE_TEST_SUITE_P(BothModes, DoublePressEndToEnd, ::testing::Values(false, true),
                         [](const auto& info) { return mode_of(info.param); });

// --- a refused selection --------------------------------------------------------------

// A package whose two mods conflict: both ticked, the components page says
// why and Next stays; one unticked, Next goes on to the folder step.
fs::path conflicting_package(const fs::path& to) {
    using namespace qf::testkit;
    auto module = [](std::string id, std::string name, std::vector<std::string> conflicts) {
        ModuleSpec m;
        m.id = std::move(id);
        m.type = "mod";
        m.name = std::move(name);
        m.conflicts_with = std::move(conflicts);
        m.chunks.push_back(ChunkSpec{.id = m.id + "-0", .entries = {TarEntry::file(m.id + "/mods/" + m.id, "mod")}});
        return m;
    };
    ModuleSpec base;
    base.id = "clash.base";
    base.name = "Clash";
    base.chunks.push_back(ChunkSpec{.id = "base-0", .entries = {TarEntry::file("clash.base/bin/game.sh", "#!/bin/sh\n", 0755)}});
    PackageSpec spec;
    spec.game_id = "clash";
    spec.game_name = "Clash";
    spec.head_name = "clash.run";
    spec.meta_toml = "schema_version = 1\n\n[run]\ngame_id = \"clash\"\ngame_name = \"Clash\"\nversion = \"1.0\"\n\n"
                     "[modules]\nexpected = [\"clash.base\"]\n";
    spec.modules = {base, module("clash.a", "Mod A", {"clash.b"}), module("clash.b", "Mod B", {})};
    auto built = build_package(spec, to);
    EXPECT_TRUE(built) << (built ? std::string() : built.error().to_string());
    return built ? built->head : fs::path();
}

class RefusedEndToEnd : public EndToEnd, public ::testing::WithParamInterface<bool> {};

TEST_P(RefusedEndToEnd, NextStaysWhileTheSelectionIsRefused) {
    const bool mouse = GetParam();
    const std::string mode = mode_of(mouse);
    ProgramRun r(x_, "refused");
    const fs::path pack = conflicting_package(r.dir() / "pkg");
    if (HasFailure()) return;
    ASSERT_TRUE(r.start({"--gui", mode, "--pack", pack.string()}, sheet_in_english(mouse)));
    ASSERT_TRUE(r.find(kWizardTitle)) << "no window titled " << kWizardTitle;
    std::vector<Step> steps;
    if (mouse) {
        steps.push_back({.keys = {}, .until = "start: lang=en", .shot = "components"});
    } else {
        steps.push_back({.keys = {}, .until = "gui: scale=", .shot = "language"});
        steps.push_back({.keys = {"Right", "Return"}, .until = "gui: language confirmed as en", .shot = "components"});
    }
    // both mods ticked: the resolver refuses
    steps.push_back({.keys = {"Return"}, .until = "components: active [\""});
    steps.push_back({.keys = {"Tab", "Return"}, .until = "components: active []", .shot = "refused"});
    // Next is refused and the page keeps saying why
    steps.push_back({.keys = {"Tab", "Return"},
                     .until = "components: next refused — \"Mod A\" cannot be installed with \"Mod B\"",
                     .shot = "refused-next",
                     .check =
                         [](ProgramRun& run, const QImage&) {
                             EXPECT_EQ(run.log().find("media: "), std::string::npos) << "no folder step:\n" << run.log();
                         }});
    // B unticked: on to the folder step
    steps.push_back({.keys = {"shift+Tab", "Return"}, .until = "components: active [\""});
    steps.push_back({.keys = {"Tab", "Return"}, .until = "media: ", .shot = "after-refusal"});
    walk(r, mode, steps);
    if (HasFatalFailure()) return;
    r.close();
    EXPECT_EQ(r.wait(), 0) << r.log();
}

INSTANTIATE_TEST_SUITE_P(BothModes, RefusedEndToEnd, ::testing::Values(false, true),
                         [](const auto& info) { return mode_of(info.param); });

// The same package by the mouse: the click that makes the selection
// refused leaves the rows where they are, so a second click on the same
// spot unticks the same row (a banner once pushed the rows down under the
// pointer and the second click landed on the other row); the reason stands
// by Next.
TEST_F(EndToEnd, MouseRefusedPickKeepsTheRowsUnderThePointer) {
    ProgramRun r(x_, "refused-clicks");
    const fs::path pack = conflicting_package(r.dir() / "pkg");
    if (HasFailure()) return;
    ASSERT_TRUE(r.start({"--gui", "mouse", "--pack", pack.string()}, sheet_in_english(true)));
    ASSERT_TRUE(r.find(kWizardTitle)) << "no window titled " << kWizardTitle;
    ASSERT_TRUE(r.logged("start: lang=en")) << r.log();
    std::this_thread::sleep_for(600ms);
    const QImage open = r.shot("mouse", "open");
    ASSERT_FALSE(open.isNull());
    // Mod A, then Mod B (the two rows under the heading): both ticked, refused.
    const int a = 157, b = 205;
    std::size_t from = r.log().size();
    r.click_in(600, a);
    ASSERT_TRUE(r.logged_at("components: active [\"", from, 5000ms)) << r.log();
    from = r.log().size();
    r.click_in(600, b);
    ASSERT_TRUE(r.logged_at("components: active []", from, 5000ms)) << r.log();
    r.shot("mouse", "refused");
    // The same spot again (a pixel over: xdotool waits for a pointer move):
    // Mod B again, so Mod A alone stays.
    from = r.log().size();
    r.click_in(601, b);
    ASSERT_TRUE(r.logged_at("components: active [\"", from, 5000ms)) << r.log();
    const std::string log = r.log();
    const auto last = log.rfind("components: active ");
    ASSERT_NE(last, std::string::npos);
    const std::string active = log.substr(last, log.find('\n', last) - last);
    EXPECT_NE(active.find("\"clash.a\""), std::string::npos) << "the second click landed on another row: " << active;
    EXPECT_EQ(active.find("\"clash.b\""), std::string::npos) << active;
    r.shot("mouse", "after-second-click");
    r.close();
    EXPECT_EQ(r.wait(), 0) << r.log();
}

// Thirty mods: in mouse mode the down arrow brings each focused row into
// view, so Return ticks the row the user sees (it once ticked "Mod number
// 19" out of sight, with no focus mark on screen).
fs::path many_mods_package(const fs::path& to, int mods) {
    using namespace qf::testkit;
    ModuleSpec base;
    base.id = "many.base";
    base.name = "Many";
    base.chunks.push_back(ChunkSpec{.id = "base-0", .entries = {TarEntry::file("many.base/bin/game.sh", "#!/bin/sh\n", 0755)}});
    PackageSpec spec;
    spec.game_id = "many";
    spec.game_name = "Many";
    spec.head_name = "many.run";
    spec.meta_toml = "schema_version = 1\n\n[run]\ngame_id = \"many\"\ngame_name = \"Many\"\nversion = \"1.0\"\n\n"
                     "[modules]\nexpected = [\"many.base\"]\n";
    spec.modules = {base};
    for (int i = 0; i < mods; ++i) {
        ModuleSpec m;
        // Two digits, so the list's order (by name) is the number's.
        const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
        m.id = "many.m" + n;
        m.type = "mod";
        m.name = "Mod number " + n;
        m.chunks.push_back(ChunkSpec{.id = m.id + "-0", .entries = {TarEntry::file(m.id + "/mods/" + m.id, "mod")}});
        spec.modules.push_back(std::move(m));
    }
    auto built = build_package(spec, to);
    EXPECT_TRUE(built) << (built ? std::string() : built.error().to_string());
    return built ? built->head : fs::path();
}

TEST_F(EndToEnd, MouseKeysKeepTheFocusedRowInView) {
    ProgramRun r(x_, "many-rows");
    const fs::path pack = many_mods_package(r.dir() / "pkg", 30);
    if (HasFailure()) return;
    ASSERT_TRUE(r.start({"--gui", "mouse", "--pack", pack.string()}, sheet_in_english(true)));
    ASSERT_TRUE(r.find(kWizardTitle)) << "no window titled " << kWizardTitle;
    ASSERT_TRUE(r.logged("start: lang=en")) << r.log();
    std::this_thread::sleep_for(600ms);
    // The focus ring of a row: its 2 px border in the light accent.
    const QRect content(196, 40, 1024 - 196 - 14, 640 - 100);
    const auto ring = [&](const QImage& shot) { return pixels_near(shot, content, "#f2b457", 6); };
    for (int i = 0; i < 19; ++i) r.keys({"Down"}, 80ms);
    const QImage at19 = r.shot("mouse", "row-19");
    EXPECT_GT(ring(at19), 300) << "no focus mark in view after 19 presses";
    const std::size_t from = r.log().size();
    r.keys({"Return"}, 300ms);
    ASSERT_TRUE(r.logged_at("components: active [\"", from, 5000ms)) << r.log();
    const std::string log = r.log();
    const auto last = log.rfind("components: active ");
    const std::string active = log.substr(last, log.find('\n', last) - last);
    EXPECT_NE(active.find("\"many.m19\""), std::string::npos) << active;
    const QImage ticked = r.shot("mouse", "row-19-ticked");
    EXPECT_GT(ring(ticked), 300) << "the ticked row is out of view";
    r.close();
    EXPECT_EQ(r.wait(), 0) << r.log();
}

// --- the real install of the sample package ---------------------------------------

// The wizard installs onto the roomiest writable medium: the home folder,
// unless a medium is mounted below /media, /run/media or /mnt. Such a
// machine is no place to let a test install.
std::optional<std::string> other_medium() {
    std::ifstream mounts("/proc/mounts");
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string device, point, type, options;
        fields >> device >> point >> type >> options;
        const bool below = point.starts_with("/media/") || point.starts_with("/run/media/") || point.starts_with("/mnt/");
        const bool writable = options == "rw" || options.starts_with("rw,");
        if (below && writable) return point;
    }
    return std::nullopt;
}

// The sample package, copied with its module folders into the run's own
// folder; the path of its head file.
fs::path copy_package(const ProgramRun& r) {
    const fs::path to = r.dir() / "pkg";
    fs::copy(QF_DEMO_DIR, to, fs::copy_options::recursive);
    return to / "demo.run";
}

// Where the wizard puts the sample game in the run's home folder.
fs::path game_folder(const ProgramRun& r) { return r.dir() / "home" / "Games" / "QuenFax Demo"; }

// The walk's end on the real road: the install finishes, its files are in
// the folder it was given, and the finish notes are written.
Step install_finished() {
    return {.keys = {},
            .until = "finish: ",
            .shot = "finished",
            .check =
                [](ProgramRun& run, const QImage&) {
                    const fs::path folder = run.line_after("install: destination ");
                    EXPECT_EQ(folder, game_folder(run));
                    EXPECT_TRUE(fs::is_regular_file(folder / "bin" / "game.sh")) << folder;
                    EXPECT_TRUE(fs::is_regular_file(folder / ".quenfax" / "install.toml")) << folder;
                    EXPECT_NE(run.line_after("finish: ").find("row(s)"), std::string::npos) << run.log();
                },
            .limit = 90s};
}

class RealRoadEndToEnd : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (auto point = other_medium()) GTEST_SKIP() << "a writable medium is mounted at " << *point;
    }
};

class RealInstallEndToEnd : public RealRoadEndToEnd, public ::testing::WithParamInterface<bool> {};

TEST_P(RealInstallEndToEnd, InstallsThePackageWalkedByKeys) {
    const bool mouse = GetParam();
    const std::string mode = mode_of(mouse);
    ProgramRun r(x_, "install");
    const fs::path pack = copy_package(r);
    ASSERT_TRUE(r.start({"--gui", mode, "--pack", pack.string()}, sheet_in_english(mouse)));
    ASSERT_TRUE(r.find(kWizardTitle)) << "no window titled " << kWizardTitle;
    std::vector<Step> steps = to_install(mouse, true);
    steps.push_back(install_finished());
    // The install screen's primary leads to the finish screen, whose
    // primary (focus 0) ends the program.
    steps.push_back({.keys = kToPrimary, .shot = "finish"});
    walk(r, mode, steps);
    if (HasFatalFailure()) return;
    r.keys({"Return"});
    EXPECT_EQ(r.wait(), 0) << r.log();
}

INSTANTIATE_TEST_SUITE_P(BothModes, RealInstallEndToEnd, ::testing::Values(false, true),
                         [](const auto& info) { return mode_of(info.param); });

// --- the folder-not-empty question on the real road --------------------------------

class QuestionEndToEnd : public RealInstallEndToEnd {};

TEST_P(QuestionEndToEnd, AFilledFolderIsAskedAboutAndTheAnswerGoesOn) {
    const bool mouse = GetParam();
    const std::string mode = mode_of(mouse);
    for (const std::string& answer : std::vector<std::string>{"Return", "Escape"}) {
        SCOPED_TRACE(answer);
        const std::string tag = answer == "Return" ? "return" : "escape";
        ProgramRun r(x_, "question-" + tag);
        const fs::path pack = copy_package(r);
        fs::create_directories(game_folder(r));
        std::ofstream(game_folder(r) / "notes.txt") << "left here before\n";
        ASSERT_TRUE(r.start({"--gui", mode, "--pack", pack.string()}, sheet_in_english(mouse)));
        ASSERT_TRUE(r.find(kWizardTitle)) << "no window titled " << kWizardTitle;
        std::vector<Step> steps = to_install(mouse, true);
        // the install request asks first
        steps.back() = {.keys = kToPrimary, .until = "ask: FolderNotEmpty", .shot = "asked"};
        // the focused answer (the first, the safe one) and Escape (the safe
        // one) both install over what is there
        steps.push_back({.keys = {answer},
                         .until = "answer: safe to \"folder\"",
                         .shot = "answered"});
        steps.push_back({.keys = {}, .until = "install: destination ", .limit = 10s});
        steps.push_back(install_finished());
        walk(r, mode, steps);
        if (HasFatalFailure()) return;
        EXPECT_TRUE(fs::is_regular_file(game_folder(r) / "notes.txt")) << "installing over keeps what was there";
        r.close();
        EXPECT_EQ(r.wait(), 0) << r.log();
    }
}

INSTANTIATE_TEST_SUITE_P(BothModes, QuestionEndToEnd, ::testing::Values(false, true),
                         [](const auto& info) { return mode_of(info.param); });

// --- a package head alone -----------------------------------------------------------

// The sample's head as scripts/demo makes it (the program stripped, with the
// window module it carries, and the sample's metadata block), copied with
// its module folder into `to`, a folder that holds nothing else.
fs::path lone_head(const fs::path& to) {
    fs::create_directories(to);
    proc::Command make{"bash", {QF_MAKE_HEAD, QF_INSTALLER_BIN, std::string(QF_DEMO_DIR) + "/demo.run",
                                (to / "demo.run").string()}};
    const auto made = proc::run(make);
    EXPECT_TRUE(made && made->status.success()) << (made ? made->err : made.error().to_string());
    fs::copy(fs::path(QF_DEMO_DIR) / "demo", to / "demo", fs::copy_options::recursive);
    return to / "demo.run";
}

// Run as a person double-clicks it, with no --pack: the head takes itself as
// the package and opens its own wizard; walked in both modes and both
// languages, by keys and (mouse, Russian) by clicks alone, the start sheet's
// included, to the finish screen's end of the program. A Qt or QML message
// printed on the way fails the run.
struct LoneWalk {
    bool mouse;
    std::string lang;
    bool clicks;
};

class LoneHeadEndToEnd : public RealRoadEndToEnd, public ::testing::WithParamInterface<LoneWalk> {};

// The sheet's Russian card and its Continue, and the finish screen's primary
// (the big button under the headline), in the 1024x640 mouse window.
constexpr int kSheetRussianX = 510, kSheetRussianY = 303, kSheetGoX = 510, kSheetGoY = 423;
constexpr int kFinishPrimaryX = 610, kFinishPrimaryY = 154;

std::vector<Step> lone_walk(const LoneWalk& w) {
    if (w.clicks) {
        const std::vector<std::pair<int, int>> primary = {{kPrimaryX, kPrimaryY}};
        std::vector<Step> steps;
        steps.push_back({.until = "start: lang=" + w.lang,
                         .clicks = {{w.lang == "ru" ? kSheetRussianX : kSheetGoX,
                                     w.lang == "ru" ? kSheetRussianY : kSheetGoY + 58},
                                    {kSheetGoX, kSheetGoY}},
                         .shot = "components"});
        steps.push_back({.until = "media: ", .clicks = primary, .shot = "destination"});
        steps.push_back({.until = "ready: ", .clicks = primary, .shot = "ready"});
        steps.push_back({.until = "install: destination ", .clicks = primary, .shot = "install"});
        steps.push_back(install_finished());
        steps.push_back({.clicks = primary, .shot = "finish"});
        return steps;
    }
    std::vector<Step> steps;
    if (w.mouse) {
        steps.push_back({.keys = {}, .until = "start: lang=" + w.lang, .shot = "components"});
    } else {
        steps.push_back({.keys = {}, .until = "gui: scale=", .shot = "language"});
        steps.push_back({.keys = w.lang == "en" ? std::vector<std::string>{"Right", "Return"}
                                                : std::vector<std::string>{"Return"},
                         .until = "gui: language confirmed as " + w.lang,
                         .shot = "components"});
    }
    steps.push_back({.keys = kToPrimary, .until = "media: ", .shot = "destination"});
    steps.push_back({.keys = kToPrimary, .until = "ready: ", .shot = "ready"});
    steps.push_back({.keys = kToPrimary, .until = "install: destination ", .shot = "install"});
    steps.push_back(install_finished());
    steps.push_back({.keys = kToPrimary, .shot = "finish"});
    return steps;
}

TEST_P(LoneHeadEndToEnd, AHeadAloneOpensItsWizardAndInstallsThroughIt) {
    const LoneWalk& w = GetParam();
    const std::string mode = mode_of(w.mouse);
    ProgramRun r(x_, "lone-head-" + w.lang + (w.clicks ? "-clicks" : ""));
    const fs::path head = lone_head(r.dir() / "lone");
    if (HasFailure()) return;
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(head.parent_path())) beside.push_back(e.path().filename().string());
    std::sort(beside.begin(), beside.end());
    ASSERT_EQ(beside, (std::vector<std::string>{"demo", "demo.run"}));
    r.use_program(head);
    std::vector<std::pair<std::string, std::string>> env;
    if (w.mouse && !w.clicks) env.push_back({"QF_SHEET_GO", w.lang});
    ASSERT_TRUE(r.start({"--gui", mode}, env));
    ASSERT_TRUE(r.find(kWizardTitle)) << "no window titled " << kWizardTitle << "\n" << r.log();
    walk(r, mode, lone_walk(w));
    if (HasFatalFailure()) return;
    if (w.clicks)
        r.click_in(kFinishPrimaryX, kFinishPrimaryY);
    else
        r.keys({"Return"});
    EXPECT_EQ(r.wait(), 0) << r.log();
}

INSTANTIATE_TEST_SUITE_P(Walks, LoneHeadEndToEnd,
                         ::testing::Values(LoneWalk{true, "en", false}, LoneWalk{true, "ru", true},
                                           LoneWalk{false, "en", false}, LoneWalk{false, "ru", false}),
                         [](const auto& info) {
                             return mode_of(info.param.mouse) + "_" + info.param.lang +
                                    (info.param.clicks ? "_by_clicks" : "_by_keys");
                         });

TEST(LoneHead, InstallsFromTheCommandLineWithoutADisplay) {
    const fs::path dir = fs::temp_directory_path() / ("qf-e2e-lone-cli-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    for (const char* sub : {"home", "data", "cache", "tmp"}) fs::create_directories(dir / sub);
    const fs::path head = lone_head(dir / "lone");
    proc::Command cmd{head.string(), {"--installdir", (dir / "game").string(), "--lang", "en"}};
    cmd.env = {{"DISPLAY", std::nullopt},
               {"WAYLAND_DISPLAY", std::nullopt},
               {"HOME", (dir / "home").string()},
               {"XDG_DATA_HOME", (dir / "data").string()},
               {"XDG_CACHE_HOME", (dir / "cache").string()},
               {"TMPDIR", (dir / "tmp").string()},
               {"QF_SKIP_STEAM_CHECK", std::string("1")}};
    const auto out = proc::run(cmd);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->status.code, 0) << out->out << out->err;
    EXPECT_NE(out->out.find("=== Installation complete ==="), std::string::npos) << out->out;
    EXPECT_TRUE(fs::is_regular_file(dir / "game" / "bin" / "game.sh"));
    EXPECT_TRUE(fs::is_regular_file(dir / "game" / ".quenfax" / "install.toml"));
    fs::remove_all(dir);
}

}  // namespace

// --- a plugin's flood in the live log ------------------------------------------------

// A package whose one plugin waits for a gate file, then prints 3,000 lines
// at once and ends a moment later; the head file's path.
fs::path flooding_package(const fs::path& to, const fs::path& gate) {
    using namespace qf::testkit;
    const std::string run = "#!/bin/sh\ni=0\nwhile [ ! -e '" + gate.string() +
                            "' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n"
                            "i=1\nwhile [ $i -le 3000 ]; do echo \"chatty line $i\"; i=$((i+1)); done\nsleep 2\n";
    ModuleSpec base;
    base.id = "flood.base";
    base.name = "Flood";
    base.chunks.push_back(ChunkSpec{
        .id = "flood-0",
        .entries = {TarEntry::file("flood.base/bin/game.sh", "#!/bin/sh\n", 0755),
                    TarEntry::file("flood.base/.meta/game.toml",
                                   "schema_version = 1\n[game]\nid = \"flood\"\nname = \"Flood\"\nversion = \"1\"\n"
                                   "exe = \"bin/game.sh\"\nruntime = \"native\"\n[[plugins]]\nid = \"chatty\"\n"),
                    TarEntry::file("flood.base/.plugins/chatty/plugin.toml",
                                   "[plugin]\nid = \"chatty\"\nname = [\"c\", \"c\"]\ndescription = [\"d\", \"d\"]\n"
                                   "version = \"1\"\nphase = \"post_unpack\"\nentrypoint = \"run.sh\"\n"),
                    TarEntry::file("flood.base/.plugins/chatty/run.sh", run, 0755)}});
    PackageSpec spec;
    spec.game_id = "flood";
    spec.game_name = "Flood";
    spec.head_name = "flood.run";
    spec.meta_toml = "schema_version = 1\n\n[run]\ngame_id = \"flood\"\ngame_name = \"Flood\"\nversion = \"1.0\"\n\n"
                     "[modules]\nexpected = [\"flood.base\"]\n";
    spec.modules = {base};
    auto built = build_package(spec, to);
    EXPECT_TRUE(built) << (built ? std::string() : built.error().to_string());
    return built ? built->head : fs::path();
}

// Pixels of the log's "ok" tone (the run's last line) in the window's lower
// part, below the stage chips (whose ticks share the tone).
int ok_tone_pixels_below_the_stages(const QImage& image) {
    int n = 0;
    for (int y = image.height() * 55 / 100; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - 0x4b) < 30 && std::abs(c.green() - 0xde) < 30 && std::abs(c.blue() - 0x87) < 30) ++n;
        }
    return n;
}

class FloodEndToEnd : public RealRoadEndToEnd, public ::testing::WithParamInterface<bool> {};

// The log is opened and following (five lines, shorter than its box) when
// the plugin's 3,000 lines arrive with the run's last stages in one feed
// step: the log stays at its newest line, the final "done".
TEST_P(FloodEndToEnd, AFollowingLogStaysAtItsNewestLine) {
    const bool mouse = GetParam();
    const std::string mode = mode_of(mouse);
    ProgramRun r(x_, "flood");
    const fs::path gate = r.dir() / "gate";
    const fs::path pack = flooding_package(r.dir() / "pkg", gate);
    if (HasFailure()) return;
    ASSERT_TRUE(r.start({"--gui", mode, "--pack", pack.string(), "--installdir", (r.dir() / "game").string(), "--page",
                         "install", "--lang", "en"},
                        sheet_in_english(mouse)));
    ASSERT_TRUE(r.find(kWizardTitle)) << "no window titled " << kWizardTitle;
    ASSERT_TRUE(r.logged("[plugins] running chatty", 30000ms)) << r.log();
    r.keys({"Return"});
    std::this_thread::sleep_for(1500ms);
    r.shot(mode, "log-open");
    std::ofstream(gate) << "go";
    ASSERT_TRUE(r.logged("finish: ", 60000ms)) << r.log();
    // The view follows to the run's final line, which comes last of all. A
    // busy window can hold a frame from before the last step for a while
    // (a still frame is not yet the newest one), so it is looked at until
    // the line shows or the time is up; a log that left its newest line
    // never shows it.
    const auto until = std::chrono::steady_clock::now() + 10s;
    int tone = ok_tone_pixels_below_the_stages(r.shot(mode, "end"));
    while (tone <= 20 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(200ms);
        tone = ok_tone_pixels_below_the_stages(r.shot(mode, "end"));
    }
    EXPECT_GT(tone, 20) << "the final line is out of view: the log left its newest line";
    r.close();
    EXPECT_EQ(r.wait(), 0) << r.log();
}

INSTANTIATE_TEST_SUITE_P(BothModes, FloodEndToEnd, ::testing::Values(false, true),
                         [](const auto& info) { return mode_of(info.param); });

// --- a stop that deletes, while a plugin holds the run --------------------------------

class DeleteStopEndToEnd : public RealRoadEndToEnd, public ::testing::WithParamInterface<bool> {};

// Escape, then "Stop and delete" while the plugin waits: until the worker
// ends the screen says it is stopping and deleting, with nothing left to
// stop; the finish then puts what was removed first.
TEST_P(DeleteStopEndToEnd, TheScreenSaysWhatHappensUntilTheRunHasEnded) {
    const bool mouse = GetParam();
    const std::string mode = mode_of(mouse);
    ProgramRun r(x_, "delete-stop");
    const fs::path gate = r.dir() / "gate";
    const fs::path pack = flooding_package(r.dir() / "pkg", gate);
    if (HasFailure()) return;
    ASSERT_TRUE(r.start({"--gui", mode, "--pack", pack.string(), "--installdir", (r.dir() / "game").string(), "--page",
                         "install", "--lang", "en"},
                        sheet_in_english(mouse)));
    ASSERT_TRUE(r.find(kWizardTitle)) << "no window titled " << kWizardTitle;
    ASSERT_TRUE(r.logged("[plugins] running chatty", 30000ms)) << r.log();
    walk(r, mode,
         {{.keys = {"Escape"}, .until = "ask: StopInstall"},
          {.keys = {"Tab", "Tab", "Return"}, .until = "gui: cancel requested", .shot = "stopping"},
          // nothing is left to stop: Escape asks nothing
          {.keys = {"Escape"}, .until = "gui: the install is already stopping"}});
    if (HasFatalFailure()) return;
    std::ofstream(gate) << "go";
    ASSERT_TRUE(r.logged("finish: ", 60000ms)) << r.log();
    const std::string rows = r.line_after("finish: ");
    EXPECT_NE(rows.find("row(s): [ok] What this install wrote is removed: "), std::string::npos) << rows;
    // The stopped screen keeps the plugin's stage lit, and its bar says
    // nothing of what the run wrote is left.
    ASSERT_TRUE(r.logged("install: stopped at ", 10000ms)) << r.log();
    const std::string stopped = r.line_after("install: stopped at ");
    EXPECT_TRUE(stopped.starts_with("\"Fixes and scripts 4 of 5\", bar 0% 0 / ")) << stopped;
    EXPECT_NE(stopped.find("The next install starts over"), std::string::npos) << stopped;
    EXPECT_EQ(r.log().find("ask: StopInstall", r.log().find("gui: cancel requested")), std::string::npos)
        << "asked again while stopping:\n"
        << r.log();
    r.shot(mode, "stopped");
    r.close();
    EXPECT_EQ(r.wait(), 0) << r.log();
}

INSTANTIATE_TEST_SUITE_P(BothModes, DeleteStopEndToEnd, ::testing::Values(false, true),
                         [](const auto& info) { return mode_of(info.param); });

// --- a folder of the user's own files on a small disk ------------------------------

namespace {

class RoomEndToEnd : public RealRoadEndToEnd, public ::testing::WithParamInterface<bool> {};

// The game's folder holds files of the user's own (no install record) on a
// disk too small for the install. The step's header, the folder's row and
// the question on Next name the one figure the install's own check asks of
// that folder: what the package writes, with the margin (the user's files
// are at none of the package's places, so they free nothing). The small
// disk is a tmpfs mount, which needs root.
TEST_P(RoomEndToEnd, AFolderOfTheUsersFilesIsNamedOneFigure) {
    if (::geteuid() != 0) GTEST_SKIP() << "the small disk is a tmpfs mount, which needs root";
    using namespace qf::testkit;
    const bool mouse = GetParam();
    const std::string mode = mode_of(mouse);
    ProgramRun r(x_, "room");
    constexpr std::uint64_t kWritten = 6'000'000, kOwn = 2'000'000;
    ModuleSpec base;
    base.id = "room.base";
    base.name = "Room";
    base.chunks.push_back(ChunkSpec{
        .id = "room-0",
        .entries = {TarEntry::file("room.base/bin/game.sh", "#!/bin/sh\n", 0755),
                    TarEntry::file("room.base/.meta/game.toml",
                                   "schema_version = 1\n[game]\nid = \"room\"\nname = \"Room\"\nversion = \"1\"\n"
                                   "exe = \"bin/game.sh\"\nruntime = \"native\"\n")}});
    ChunkSpec big;
    big.id = "room-big";
    big.container = Container::Raw;
    big.raw = std::string(kWritten, 'g');
    base.chunks.push_back(std::move(big));
    base.files.push_back({"room.base/data/big.bin", {"room-big"}});
    PackageSpec spec;
    spec.game_id = "room";
    spec.game_name = "Room";
    spec.head_name = "room.run";
    spec.expected = {"room.base"};
    spec.modules = {base};
    auto built = build_package(spec, r.dir() / "pkg");
    ASSERT_TRUE(built) << built.error().to_string();
    std::uint64_t needed = 0;
    for (const auto& [id, chunk] : built->modules.at("room.base").chunks) needed += chunk.size_decompressed;

    // The games' folder is a 4 MiB disk of its own; the game's folder on it
    // holds 2 MB of the user's.
    const fs::path games = r.home() / "Games";
    fs::create_directories(games);
    ASSERT_EQ(::mount("tmpfs", games.c_str(), "tmpfs", 0, "size=4m"), 0) << std::strerror(errno);
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{games};
    const fs::path folder = games / "Room";
    fs::create_directories(folder / "notes");
    std::ofstream(folder / "notes" / "mine.bin") << std::string(kOwn, 'n');
    // The install's own figure, as the step writes sizes of a few MB.
    const auto asked = static_cast<double>(needed) * 1.1;
    const std::string figure = std::to_string(std::llround(asked / 1e6)) + " MB";

    ASSERT_TRUE(r.start({"--gui", mode, "--pack", built->head.string()}, sheet_in_english(mouse)));
    ASSERT_TRUE(r.find(kWizardTitle)) << "no window titled " << kWizardTitle;
    // The package's one module needs no choosing: the folder step comes
    // first, measured in the language picked (in mouse mode before the
    // start is logged).
    const std::string measured = " free at " + folder.string() + ", needs ";
    const auto check = [&](ProgramRun& run, const QImage&) {
        const std::string all = run.log();
        const auto from = all.rfind(measured);
        ASSERT_NE(from, std::string::npos) << all;
        EXPECT_EQ(all.substr(from + measured.size(), all.find('\n', from) - from - measured.size()),
                  figure + " — not enough room: 2 MB free, " + figure + " needed")
            << all;
    };
    std::vector<Step> steps;
    if (mouse) {
        steps.push_back({.keys = {}, .until = "start: lang=en", .shot = "destination", .check = check});
    } else {
        steps.push_back({.keys = {}, .until = "gui: scale="});
        steps.push_back({.keys = {"Right", "Return"}, .until = "gui: language confirmed as en"});
        steps.push_back({.keys = {}, .until = measured, .shot = "destination", .check = check});
    }
    steps.push_back({.keys = kToPrimary, .until = "ask: ", .shot = "no-room"});
    walk(r, mode, steps);
    if (HasFatalFailure()) return;
    EXPECT_EQ(r.line_after("ask: "), "OutOfSpace") << r.log();
    EXPECT_FALSE(fs::exists(folder / "data")) << "nothing is written";
}

INSTANTIATE_TEST_SUITE_P(BothModes, RoomEndToEnd, ::testing::Values(false, true),
                         [](const auto& info) { return mode_of(info.param); });

}  // namespace

// --- the ready page of a fix without its game, a setup step failing first, --------
// --- a delete-stop over an installed release --------------------------------------

namespace {

using namespace qf::testkit;

PackageSpec one_module_package(const std::string& id, ModuleSpec module, const std::string& version = "1.0") {
    PackageSpec spec;
    spec.game_id = id;
    spec.game_name = module.name;
    spec.head_name = id + ".run";
    spec.meta_toml = "schema_version = 1\n\n[run]\ngame_id = \"" + id + "\"\ngame_name = \"" + module.name +
                     "\"\nversion = \"" + version + "\"\n\n[modules]\nexpected = [\"" + module.id + "\"]\n";
    spec.modules = {std::move(module)};
    return spec;
}

fs::path built_head(const PackageSpec& spec, const fs::path& to) {
    auto built = build_package(spec, to);
    EXPECT_TRUE(built) << (built ? std::string() : built.error().to_string());
    return built ? built->head : fs::path();
}

// The game "held" at `version`, its chunk's id carrying the version as a
// release's new chunks do: 2.0 adds a file its start script needs, and
// with a gate, a post_unpack plugin that waits for it.
fs::path update_game(const fs::path& to, const std::string& version, const std::optional<fs::path>& gate) {
    ModuleSpec base;
    base.id = "held.base";
    base.name = "Held";
    std::string game_toml = "schema_version = 1\n[game]\nid = \"held\"\nname = \"Held\"\nversion = \"" + version +
                            "\"\nexe = \"bin/game.sh\"\nruntime = \"native\"\n";
    const bool second = version != "1.0";
    std::vector<TarEntry> entries = {
        TarEntry::file("held.base/bin/game.sh",
                       second ? "#!/bin/sh\nexec cat \"$(dirname \"$0\")/../data/added.txt\"\n" : "#!/bin/sh\necho 1.0\n",
                       0755),
        TarEntry::file("held.base/data/release.txt", version + "\n"),
        TarEntry::file("held.base/data/same.txt", "in every release\n")};
    if (second) entries.push_back(TarEntry::file("held.base/data/added.txt", "added in " + version + "\n"));
    if (gate) {
        game_toml += "[[plugins]]\nid = \"hold\"\n";
        entries.push_back(TarEntry::file("held.base/.plugins/hold/plugin.toml",
                                         "[plugin]\nid = \"hold\"\nname = [\"h\", \"h\"]\ndescription = [\"d\", \"d\"]\n"
                                         "version = \"1\"\nphase = \"post_unpack\"\nentrypoint = \"run.sh\"\n"));
        entries.push_back(TarEntry::file("held.base/.plugins/hold/run.sh",
                                         "#!/bin/sh\ni=0\nwhile [ ! -e '" + gate->string() +
                                             "' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n",
                                         0755));
    }
    entries.push_back(TarEntry::file("held.base/.meta/game.toml", game_toml));
    base.chunks.push_back(ChunkSpec{.id = "held-" + version + "-0", .entries = std::move(entries)});
    return built_head(one_module_package("held", std::move(base), version), to);
}

// A fix of the game "richgame" ("Rich Game"), which is not installed here.
fs::path fix_without_its_game(const fs::path& to) {
    ModuleSpec fix;
    fix.id = "richgame.fix";
    fix.name = "Rich fix";
    fix.type = "fix";
    fix.target_game = "richgame";
    fix.selected_by_default = true;
    fix.chunks.push_back(
        ChunkSpec{.id = "fix-0", .entries = {TarEntry::file("richgame.fix/data/fix.txt", "mended\n")}});
    // Its head names the game it mends.
    auto spec = one_module_package("richgame", std::move(fix));
    spec.game_name = "Rich Game";
    const std::string named = "game_name = \"Rich fix\"";
    spec.meta_toml->replace(spec.meta_toml->find(named), named.size(), "game_name = \"Rich Game\"");
    return built_head(spec, to);
}

// A game whose required setup step, run before the install, fails.
fs::path fails_before_the_unpack(const fs::path& to) {
    ModuleSpec base;
    base.id = "early.base";
    base.name = "Early";
    base.chunks.push_back(ChunkSpec{
        .id = "early-0",
        .entries = {TarEntry::file("early.base/bin/game.sh", "#!/bin/sh\n", 0755),
                    TarEntry::file("early.base/.meta/game.toml",
                                   "schema_version = 1\n[game]\nid = \"early\"\nname = \"Early\"\nversion = \"1\"\n"
                                   "exe = \"bin/game.sh\"\nruntime = \"native\"\n[[plugins]]\nid = \"check\"\n"),
                    TarEntry::file("early.base/.plugins/check/plugin.toml",
                                   "[plugin]\nid = \"check\"\nname = [\"c\", \"c\"]\ndescription = [\"d\", \"d\"]\n"
                                   "version = \"1\"\nphase = \"pre_install\"\nentrypoint = \"run.sh\"\nrequired = true\n"),
                    TarEntry::file("early.base/.plugins/check/run.sh", "#!/bin/sh\necho no way >&2\nexit 3\n", 0755)}});
    return built_head(one_module_package("early", std::move(base)), to);
}

// The pixels of `name` in the window's lowest `band` rows (the footer).
int footer_pixels(const QImage& image, int band, const char* name) {
    return pixels_near(image, QRect(0, image.height() - band, image.width(), band), name, 24);
}

class FixWithoutItsGameEndToEnd : public RealRoadEndToEnd, public ::testing::WithParamInterface<bool> {};

// The ready page says which game the fix is for (by its name, not its id) and
// what to do, in an amber panel, and its footer holds no Install (it was lit
// and did nothing).
TEST_P(FixWithoutItsGameEndToEnd, TheReadyPageSaysWhyAndOffersNoInstall) {
    const bool mouse = GetParam();
    const std::string mode = mode_of(mouse);
    ProgramRun r(x_, "fix-alone");
    const fs::path pack = fix_without_its_game(r.dir() / "pkg");
    if (HasFailure()) return;
    ASSERT_TRUE(r.start({"--gui", mode, "--pack", pack.string()}, sheet_in_english(mouse)));
    ASSERT_TRUE(r.find(kWizardTitle)) << "no window titled " << kWizardTitle;
    const std::string says = "ready: nothing to install, the page says: ";
    const auto check = [&](ProgramRun& run, const QImage& image) {
        EXPECT_EQ(run.line_after(says),
                  "This fix is for “Rich Game”, and that game is not installed here. Install the game with this "
                  "installer first, then run the fix.");
        // the panel's amber fill
        EXPECT_GT(pixels_near(image, image.rect(), "#332b12", 6), 2000) << "no amber panel";
        // no Install: the filled accent button is gone from the footer
        EXPECT_LT(footer_pixels(image, mouse ? 80 : 110, "#e8a33d"), 30) << "an Install is still lit";
    };
    std::vector<Step> steps;
    if (mouse) {
        steps.push_back({.keys = {}, .until = "start: lang=en", .shot = "components"});
    } else {
        steps.push_back({.keys = {}, .until = "gui: scale=", .shot = "language"});
        steps.push_back({.keys = {"Right", "Return"}, .until = "gui: language confirmed as en", .shot = "components"});
    }
    steps.push_back({.keys = kToPrimary, .until = says, .shot = "ready", .check = check});
    walk(r, mode, steps);
    if (HasFatalFailure()) return;
    EXPECT_EQ(r.log().find("install: refused"), std::string::npos) << r.log();
    r.close();
    EXPECT_EQ(r.wait(), 0) << r.log();
}

INSTANTIATE_TEST_SUITE_P(BothModes, FixWithoutItsGameEndToEnd, ::testing::Values(false, true),
                         [](const auto& info) { return mode_of(info.param); });

struct AloneCase {
    bool mouse;
    const char* lang;
    friend void PrintTo(const AloneCase& c, std::ostream* os) { *os << mode_of(c.mouse) << " " << c.lang; }
};

class HeadAloneEndToEnd : public RealRoadEndToEnd, public ::testing::WithParamInterface<AloneCase> {};

// A package head copied without its module folder: the first page after
// the language names the missing module and both folders it was looked
// for in, in an amber panel, in the window's language; nothing of a game
// is measured or shown and no Install is lit (the window once walked a
// made-up 7.4 GB game whose Install ended on a disk-write error).
TEST_P(HeadAloneEndToEnd, TheWindowNamesTheMissingModuleAndOffersNoInstall) {
    const bool mouse = GetParam().mouse;
    const std::string lang = GetParam().lang;
    const bool ru = lang == "ru";
    const std::string mode = mode_of(mouse);
    ProgramRun r(x_, "head-alone-" + lang);
    ModuleSpec base;
    base.id = "lone.base";
    base.name = "Lone";
    base.chunks.push_back(
        ChunkSpec{.id = "lone-0", .entries = {TarEntry::file("lone.base/bin/game.sh", "#!/bin/sh\n", 0755)}});
    const fs::path built = built_head(one_module_package("lone", std::move(base)), r.dir() / "pkg");
    if (HasFailure()) return;
    const fs::path alone = r.dir() / "alone";
    fs::create_directories(alone);
    fs::copy_file(built, alone / "lone.run");
    std::vector<std::pair<std::string, std::string>> env;
    if (mouse) env.push_back({"QF_SHEET_GO", lang});
    ASSERT_TRUE(r.start({"--gui", mode, "--pack", (alone / "lone.run").string()}, env));
    ASSERT_TRUE(r.find(kWizardTitle)) << "no window titled " << kWizardTitle;
    const std::string says =
        "ready: nothing to install, the page says: " +
        (ru ? "Не хватает папки модуля «lone.base». Установщик искал её рядом с файлом пакета — в папке " +
                  alone.string() + " — и в папке " + (alone / "lone").string() +
                  ". Положите папки модулей рядом с lone.run, как они лежали в скачанной сборке, и запустите "
                  "установщик снова."
            : "The module folder “lone.base” is missing. The installer looked for it beside the package file, in " +
                  alone.string() + ", and in " + (alone / "lone").string() +
                  ". Put the module folders beside lone.run, as they came in the download, and start the installer "
                  "again.");
    const auto check = [&](ProgramRun& run, const QImage& image) {
        EXPECT_NE(run.log().find(says), std::string::npos) << run.log();
        EXPECT_GT(pixels_near(image, image.rect(), "#332b12", 6), 2000) << "no amber panel";
        EXPECT_LT(footer_pixels(image, mouse ? 80 : 110, "#e8a33d"), 30) << "an Install is lit";
    };
    std::vector<Step> steps;
    if (mouse) {
        steps.push_back({.keys = {}, .until = "start: lang=" + lang, .shot = "ready", .check = check});
    } else {
        steps.push_back({.keys = {}, .until = "gui: scale=", .shot = "language"});
        std::vector<std::string> keys = {"Return"};
        if (!ru) keys.insert(keys.begin(), "Right");
        steps.push_back({.keys = keys, .until = "gui: language confirmed as " + lang, .shot = "ready", .check = check});
    }
    walk(r, mode, steps);
    if (HasFatalFailure()) return;
    const std::string log = r.log();
    // No folder was measured for it, and nothing was started.
    for (const char* never : {"destination: ", "install: destination", "IO_ERROR", "Base game files", "Базовые файлы"})
        EXPECT_EQ(log.find(never), std::string::npos) << never << " in:\n" << log;
    r.close();
    EXPECT_EQ(r.wait(), 0) << r.log();
}

INSTANTIATE_TEST_SUITE_P(ModesAndLanguages, HeadAloneEndToEnd,
                         ::testing::Values(AloneCase{false, "en"}, AloneCase{true, "en"}, AloneCase{false, "ru"},
                                           AloneCase{true, "ru"}),
                         [](const auto& info) { return mode_of(info.param.mouse) + "_" + info.param.lang; });

class EarlyFailureEndToEnd : public RealRoadEndToEnd, public ::testing::WithParamInterface<bool> {};

// The error screen of a setup step that failed before the unpack says
// nothing is unpacked yet (it said the game was unpacked); its text is read
// back from the clipboard, as the user would paste it.
TEST_P(EarlyFailureEndToEnd, TheErrorScreenSaysNothingIsUnpacked) {
    const bool mouse = GetParam();
    const std::string mode = mode_of(mouse);
    ProgramRun r(x_, "early-failure");
    const fs::path pack = fails_before_the_unpack(r.dir() / "pkg");
    if (HasFailure()) return;
    const fs::path game = r.dir() / "game";
    ASSERT_TRUE(r.start({"--gui", mode, "--pack", pack.string(), "--installdir", game.string(), "--page", "install",
                         "--lang", "en"},
                        sheet_in_english(mouse)));
    ASSERT_TRUE(r.find(kWizardTitle)) << "no window titled " << kWizardTitle;
    ASSERT_TRUE(r.logged("error: stage 1 (Preparing) code=PLUGIN_FAILED", 60000ms)) << r.log();
    EXPECT_FALSE(fs::exists(game / "bin" / "game.sh")) << "nothing was unpacked";
    // The error screen takes presses once it can have been seen.
    std::this_thread::sleep_for(1000ms);
    walk(r, mode,
         {{.keys = {"Return"},
           .until = "error: error text copied to the clipboard",
           .shot = "error",
           .check = [](ProgramRun& run, const QImage&) {
               const std::string text = run.clipboard();
               EXPECT_TRUE(in_order(text, {"A setup step did not complete\n",
                                           "Nothing is unpacked yet: a setup step before the install failed. The line "
                                           "below names it.\n"}))
                   << text;
               EXPECT_EQ(text.find("The game is unpacked"), std::string::npos) << text;
           }}});
    if (HasFatalFailure()) return;
    r.keys({"Escape"});
    EXPECT_EQ(r.wait(), 0) << r.log();
}

INSTANTIATE_TEST_SUITE_P(BothModes, EarlyFailureEndToEnd, ::testing::Values(false, true),
                         [](const auto& info) { return mode_of(info.param); });

class UpdateDeleteStopEndToEnd : public RealRoadEndToEnd, public ::testing::WithParamInterface<bool> {};

// "Held" 1.0 installed from the command line, one of its modes the user's
// own, then 2.0 over it in the wizard, a file 2.0 adds needed by its start
// script, stopped while its plugin holds the run: by then every file stands
// as 2.0's and 1.0 is no more. The question offers no delete and no return
// to 1.0 (it promised "the version before stays", and its delete left 2.0
// without the files it added); the kept stop says the update is unfinished
// and that a run into the folder finishes it. On disk: exactly what a fresh
// install of 2.0 leaves; the same update from the command line then carries
// on from the ledger and ends as 2.0, its start script running.
std::map<std::string, std::string> release_files(const fs::path& game);

TEST_P(UpdateDeleteStopEndToEnd, PastItsPlacingTheStopOffersNoDeleteAndSaysTheUpdateIsUnfinished) {
    const bool mouse = GetParam();
    const std::string mode = mode_of(mouse);
    ProgramRun r(x_, "update-placed-stop");
    const fs::path gate = r.dir() / "gate";
    const fs::path v1 = update_game(r.dir() / "v1", "1.0", std::nullopt);
    const fs::path v2 = update_game(r.dir() / "v2", "2.0", gate);
    if (HasFailure()) return;
    const auto command_line = [&](const fs::path& pack, const fs::path& into, bool update) {
        proc::Command c{QF_INSTALLER_BIN, {"--pack", pack.string(), "--installdir", into.string(), "--lang", "en"}};
        if (update) c.args.push_back("--update");
        c.env = {{"DISPLAY", std::nullopt},
                 {"WAYLAND_DISPLAY", std::nullopt},
                 {"HOME", (r.dir() / "home").string()},
                 {"XDG_DATA_HOME", (r.dir() / "data").string()},
                 {"XDG_CACHE_HOME", (r.dir() / "cache").string()},
                 {"TMPDIR", (r.dir() / "tmp").string()},
                 {"QF_SKIP_STEAM_CHECK", std::string("1")}};
        return proc::run(c);
    };
    // What a fresh install of 2.0 leaves (its plugin let through at once).
    std::ofstream(gate) << "go";
    const fs::path fresh = r.dir() / "fresh";
    auto out = command_line(v2, fresh, false);
    ASSERT_TRUE(out && out->status.success()) << (out ? out->out + out->err : out.error().to_string());
    const auto fresh_files = release_files(fresh);
    fs::remove(gate);
    // Where the wizard puts the game: 1.0 goes there first.
    const fs::path game = r.home() / "Games" / "Held";
    out = command_line(v1, game, false);
    ASSERT_TRUE(out && out->status.success()) << (out ? out->out + out->err : out.error().to_string());
    fs::permissions(game / "data" / "release.txt", fs::perms(0600));
    const std::string record = qf::e2e::read_file(game / ".quenfax" / "install.toml");
    ASSERT_NE(record.find("\"1.0\""), std::string::npos) << record;

    ASSERT_TRUE(r.start({"--gui", mode, "--pack", v2.string(), "--installdir", game.string(), "--page", "install",
                         "--lang", "en"},
                        sheet_in_english(mouse)));
    ASSERT_TRUE(r.find(kWizardTitle)) << "no window titled " << kWizardTitle;
    ASSERT_TRUE(r.logged("install: the files are in place, over what the folder held", 30000ms)) << r.log();
    ASSERT_TRUE(r.logged("[plugins] running hold", 30000ms)) << r.log();
    walk(r, mode,
         {{.keys = {"Escape"},
           .until = "ask: StopInstall",
           .shot = "update-placed-stop-asked",
           .check =
               [](ProgramRun& run, const QImage&) {
                   ASSERT_TRUE(run.logged("ask: the answers offered — "));
                   const std::string offered = run.line_after("ask: the answers offered — ");
                   EXPECT_EQ(offered.find("Stop and delete"), std::string::npos) << offered;
                   EXPECT_EQ(offered.find("the version before stays"), std::string::npos) << offered;
                   EXPECT_NE(offered.find("Stop and keep the files: Everything written stays; the next run finishes "
                                          "the install"),
                             std::string::npos)
                       << offered;
               }},
          {.keys = {"Tab", "Return"}, .until = "gui: cancel requested"}});
    if (HasFatalFailure()) return;
    std::ofstream(gate) << "go";
    ASSERT_TRUE(r.logged("install: stopped at ", 60000ms)) << r.log();
    const std::string stopped = r.line_after("install: stopped at ");
    EXPECT_TRUE(stopped.starts_with("\"Fixes and scripts 4 of 5\", bar 100% ")) << stopped;
    EXPECT_NE(stopped.find("The update is not finished and Held 1.0 is no more — run the installer into the same "
                           "folder again to finish it"),
              std::string::npos)
        << stopped;
    EXPECT_EQ(stopped.find("carries on from here"), std::string::npos) << stopped;
    ASSERT_TRUE(r.logged("finish: ")) << r.log();
    EXPECT_NE(r.line_after("finish: ").find("[warn] The update is not finished"), std::string::npos)
        << r.line_after("finish: ");
    r.shot(mode, "update-placed-stopped");
    r.close();
    EXPECT_EQ(r.wait(), 0) << r.log();
    // What the screens said: every file is 2.0's, 1.0 is gone.
    EXPECT_EQ(release_files(game), fresh_files) << "the files are not those of 2.0";
    EXPECT_EQ(qf::e2e::read_file(game / ".quenfax" / "install.toml"), record);
    EXPECT_TRUE(fs::exists(game / ".quenfax" / "partial.toml"))
        << "nothing tells the next run the update is unfinished";

    fs::remove(gate);
    std::ofstream(gate) << "go";
    out = command_line(v2, game, true);
    ASSERT_TRUE(out && out->status.success()) << (out ? out->out + out->err : out.error().to_string());
    EXPECT_EQ(release_files(game), fresh_files) << "the update did not end as 2.0";
    EXPECT_NE(qf::e2e::read_file(game / ".quenfax" / "install.toml").find("\"2.0\""), std::string::npos);
    proc::Command play{(game / "bin" / "game.sh").string(), {}};
    const auto played = proc::run(play);
    ASSERT_TRUE(played);
    EXPECT_TRUE(played->status.success()) << played->out << played->err;
    EXPECT_EQ(played->out, "added in 2.0\n");
}

// The game "held" at `version` in two chunks, the second a data file of its
// own: a chunk of it can be checked and written while the other is held.
// The ids carry the version, as a release's new chunks do.
BuiltPackage two_chunk_game(const fs::path& to, const std::string& version) {
    ModuleSpec base;
    base.id = "held.base";
    base.name = "Held";
    const std::string game_toml = "schema_version = 1\n[game]\nid = \"held\"\nname = \"Held\"\nversion = \"" +
                                  version + "\"\nexe = \"bin/game.sh\"\nruntime = \"native\"\n";
    base.chunks.push_back(ChunkSpec{.id = "held-" + version + "-0",
                                    .entries = {TarEntry::file("held.base/bin/game.sh", "#!/bin/sh\necho " + version + "\n", 0755),
                                                TarEntry::file("held.base/data/release.txt", version + "\n"),
                                                TarEntry::file("held.base/.meta/game.toml", game_toml)}});
    base.chunks.push_back(ChunkSpec{
        .id = "held-" + version + "-1",
        .entries = {TarEntry::file("held.base/data/levels.dat", std::string(64 << 10, version.front()))}});
    auto built = build_package(one_module_package("held", std::move(base), version), to);
    EXPECT_TRUE(built) << (built ? std::string() : built.error().to_string());
    return built ? *built : BuiltPackage{};
}

// Every file, link and folder below `game` but the installer's own folder:
// a file's size and digest (a link's target) and its mode, in one line.
std::map<std::string, std::string> release_files(const fs::path& game) {
    std::map<std::string, std::string> all;
    for (auto it = fs::recursive_directory_iterator(game); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), game).generic_string();
        if (rel == ".quenfax") {
            it.disable_recursion_pending();
            continue;
        }
        const auto status = it->symlink_status();
        const std::string mode = fmt::format(" {:o}", static_cast<unsigned>(status.permissions()));
        if (fs::is_symlink(status)) {
            all[rel] = "-> " + fs::read_symlink(it->path()).string();
        } else if (fs::is_regular_file(status)) {
            const std::string bytes = qf::e2e::read_file(it->path());
            all[rel] = fmt::format("{} B {}{}", bytes.size(), sha256_hex(bytes).substr(0, 16), mode);
        } else {
            all[rel] = "folder" + mode;
        }
    }
    return all;
}

// The same, for the update stopped during its unpack: 2.0 streamed from a
// loopback server whose answer for its second chunk is held back, so the
// unpack cannot end; "Stop and delete" is given once the log says a checked
// chunk of 2.0 is on the disk. Every file of 1.0 keeps its bytes and mode
// (a mode of the user's own choosing too), the record still names 1.0, the
// stopped screen says so; the same update from the command line then ends
// with the files of a fresh install of 2.0.
TEST_P(UpdateDeleteStopEndToEnd, StoppedDuringItsUnpackTheReleaseBeforeStaysWholeAndARunAgainFinishes) {
    const bool mouse = GetParam();
    const std::string mode = mode_of(mouse);
    ProgramRun r(x_, "update-unpack-stop");
    const BuiltPackage v1 = two_chunk_game(r.dir() / "v1", "1.0");
    const BuiltPackage v2 = two_chunk_game(r.dir() / "v2", "2.0");
    if (HasFailure()) return;
    const auto command_line = [&](std::vector<std::string> args) {
        proc::Command c{QF_INSTALLER_BIN, std::move(args)};
        c.env = {{"DISPLAY", std::nullopt},
                 {"WAYLAND_DISPLAY", std::nullopt},
                 {"HOME", (r.dir() / "home").string()},
                 {"XDG_DATA_HOME", (r.dir() / "data").string()},
                 {"XDG_CACHE_HOME", (r.dir() / "cache").string()},
                 {"TMPDIR", (r.dir() / "tmp").string()},
                 {"QF_SKIP_STEAM_CHECK", std::string("1")}};
        return proc::run(c);
    };
    // What a fresh install of 2.0 leaves, for the end.
    const fs::path fresh = r.dir() / "fresh";
    auto out = command_line({"--pack", v2.head.string(), "--installdir", fresh.string(), "--lang", "en"});
    ASSERT_TRUE(out && out->status.success()) << (out ? out->out + out->err : out.error().to_string());
    const auto fresh_files = release_files(fresh);
    // 1.0 where the wizard puts the game, one of its modes changed by the user.
    const fs::path game = r.home() / "Games" / "Held";
    out = command_line({"--pack", v1.head.string(), "--installdir", game.string(), "--lang", "en"});
    ASSERT_TRUE(out && out->status.success()) << (out ? out->out + out->err : out.error().to_string());
    ASSERT_EQ(qf::e2e::read_file(game / "data" / "release.txt"), "1.0\n");
    fs::permissions(game / "data" / "release.txt", fs::perms(0600));
    const auto before = release_files(game);
    const std::string record = qf::e2e::read_file(game / ".quenfax" / "install.toml");
    ASSERT_NE(record.find("\"1.0\""), std::string::npos) << record;

    // 2.0 on the server, its chunk files gone from the disk; the second
    // chunk's answer held back.
    FileServer server;
    server.accept_token("tok-e2e");
    std::map<std::string, std::string> served;
    for (const auto& e : fs::recursive_directory_iterator(v2.root))
        if (e.is_regular_file() && e.path().extension() == ".zst") {
            const std::string rel = fs::relative(e.path(), v2.root).generic_string();
            served[rel] = qf::e2e::read_file(e.path());
            server.put_file("/public/Held/" + rel, served[rel]);
        }
    ASSERT_FALSE(served.empty());
    for (const auto& [rel, bytes] : served) fs::remove(v2.root / rel);
    const std::string held = "/public/Held/" + fs::relative(v2.chunk("held.base", "held-2.0-1").file, v2.root).generic_string();
    server.push_fault(Fault::pass().for_path(held).held_for(60000));
    const std::vector<std::string> fetch = {"--fetch-url", server.base_url(), "--fetch-path", "/public/Held/",
                                            "--fetch-token", "tok-e2e"};

    std::vector<std::string> args{"--gui", mode, "--pack", v2.head.string(), "--installdir", game.string(),
                                  "--page", "install", "--lang", "en"};
    args.insert(args.end(), fetch.begin(), fetch.end());
    ASSERT_TRUE(r.start(args, sheet_in_english(mouse)));
    ASSERT_TRUE(r.find(kWizardTitle)) << "no window titled " << kWizardTitle;
    ASSERT_TRUE(r.logged("[resume] synced", 60000ms)) << r.log();
    // The held chunk is not answered yet: the unpack cannot have ended.
    const auto answered = [&] {
        const auto seen = server.requests();
        return std::count_if(seen.begin(), seen.end(), [&](const SeenRequest& q) { return q.path == held; });
    };
    ASSERT_EQ(answered(), 0) << "the held chunk was answered before the stop";
    walk(r, mode,
         {{.keys = {"Escape"}, .until = "ask: StopInstall", .shot = "update-unpack-stop-asked"},
          {.keys = {"Tab", "Tab", "Return"}, .until = "gui: cancel requested"}});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(r.logged("install: stopped at ", 90000ms)) << r.log();
    const std::string stopped = r.line_after("install: stopped at ");
    // Stopped in the unpack's stage, nothing of 2.0 counted as standing.
    EXPECT_TRUE(stopped.starts_with("\"Installing game files 2 of 4\", bar 0% 0 / ")) << stopped;
    EXPECT_NE(stopped.find("What this install wrote is removed: "), std::string::npos) << stopped;
    EXPECT_NE(stopped.find("The version before stays: Held 1.0"), std::string::npos) << stopped;
    r.shot(mode, "update-unpack-stopped");
    r.close();
    EXPECT_EQ(r.wait(), 0) << r.log();
    // Every file of 1.0 stands, its description too.
    EXPECT_EQ(release_files(game), before) << "the release before changed";
    EXPECT_EQ(qf::e2e::read_file(game / "data" / "release.txt"), "1.0\n");
    EXPECT_EQ(qf::e2e::read_file(game / ".quenfax" / "install.toml"), record) << "the record no longer names 1.0";

    std::vector<std::string> again{"--pack", v2.head.string(), "--installdir", game.string(), "--lang", "en", "--update"};
    again.insert(again.end(), fetch.begin(), fetch.end());
    out = command_line(again);
    ASSERT_TRUE(out && out->status.success()) << (out ? out->out + out->err : out.error().to_string());
    EXPECT_EQ(release_files(game), fresh_files) << "the update did not end as 2.0";
}

INSTANTIATE_TEST_SUITE_P(BothModes, UpdateDeleteStopEndToEnd, ::testing::Values(false, true),
                         [](const auto& info) { return mode_of(info.param); });

// --- a running Steam client whose debugger is silent -------------------------------

// The run's home holds a Steam root with one profile, and the program finds
// on its PATH a `pgrep` that sees the client running until `steam -shutdown`
// makes it go, a `steam` that writes down each call, and a `flatpak` that
// knows no Steam. Nothing answers at the client's debugger.
struct SilentClient {
    fs::path bin;
    fs::path calls;  // one line per call of `steam`
    fs::path profile;
};

SilentClient silent_client(const ProgramRun& r) {
    SilentClient c{r.dir() / "fakebin", r.dir() / "steam-calls",
                   r.home() / ".local/share/Steam/userdata/77"};
    fs::create_directories(c.bin);
    fs::create_directories(c.profile / "config");
    const fs::path looks = c.bin / "looks";
    std::ofstream(looks) << "running\n";
    std::ofstream(c.bin / "pgrep") << "#!/bin/sh\n"
                                      "if [ \"$(cat '" + looks.string() + "')\" = running ]; then\n"
                                      "  echo '4242 /home/player/.local/share/Steam/ubuntu12_32/steam -silent'\n"
                                      "  exit 0\n"
                                      "fi\n"
                                      "exit 1\n";
    std::ofstream(c.bin / "steam") << "#!/bin/sh\n"
                                      "echo \"steam $*\" >> '" + c.calls.string() + "'\n"
                                      "[ \"$1\" = -shutdown ] && echo absent > '" + looks.string() + "'\n"
                                      "exit 0\n";
    std::ofstream(c.bin / "flatpak") << "#!/bin/sh\nexit 1\n";
    for (const char* f : {"pgrep", "steam", "flatpak"})
        fs::permissions(c.bin / f, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    return c;
}

// A native game whose only module says it does not need Steam closed; its
// install still writes the game's shortcut into Steam's files.
fs::path undeclared_game(const fs::path& to) {
    ModuleSpec base;
    base.id = "calm.base";
    base.name = "Calm";
    base.needs_steam_closed = false;
    base.chunks.push_back(ChunkSpec{
        .id = "calm-0",
        .entries = {TarEntry::file("calm.base/bin/game.sh", "#!/bin/sh\n", 0755),
                    TarEntry::file("calm.base/.meta/game.toml",
                                   "schema_version = 1\n[game]\nid = \"calm\"\nname = \"Calm\"\nversion = \"1.0\"\n"
                                   "exe = \"bin/game.sh\"\nruntime = \"native\"\n")}});
    return built_head(one_module_package("calm", std::move(base)), to);
}

class SilentClientEndToEnd : public RealRoadEndToEnd, public ::testing::WithParamInterface<bool> {};

// The client runs with a silent debugger and no module declares that Steam
// must close, yet writing the shortcut stands the client down: the ready
// page says so before Install, with the close-Steam card one key away from
// the verify option (its confirm clears the tick, and Install is then not
// offered; a second confirm sets it again); the install then closes Steam,
// writes the shortcut and starts Steam again.
TEST_P(SilentClientEndToEnd, TheReadyPageAsksBeforeTheInstallClosesSteam) {
    const bool mouse = GetParam();
    const std::string mode = mode_of(mouse);
    ProgramRun r(x_, "silent-client");
    const SilentClient client = silent_client(r);
    const fs::path pack = undeclared_game(r.dir() / "pkg");
    if (HasFailure()) return;
    auto env = sheet_in_english(mouse);
    const char* path = std::getenv("PATH");
    env.push_back({"PATH", client.bin.string() + ":" + (path ? path : "/usr/bin:/bin")});
    ASSERT_TRUE(r.start({"--gui", mode, "--pack", pack.string()}, env));
    ASSERT_TRUE(r.find(kWizardTitle)) << "no window titled " << kWizardTitle;
    std::vector<Step> steps = to_install(mouse);
    steps.pop_back();  // the ready step's primary comes after the card
    walk(r, mode, steps);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(r.settled_after("ready: steam running = true")) << r.log();
    const std::size_t ready = r.log().size();
    // One key from the verify option: the card, lit and in view.
    walk(r, mode, {{.keys = {"Tab"}, .shot = "ready-card"}, {.keys = {"Return"}, .shot = "ready-card-cleared"}});
    if (HasFatalFailure()) return;
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(r.log().find("install: destination ", ready), std::string::npos)
        << "the confirm one key from the verify option started the install: no close-Steam card\n"
        << r.log().substr(ready);
    if (HasFailure()) return;
    walk(r, mode,
         {{.keys = {"Return"}, .shot = "ready-card-set"},
          {.keys = {"Tab", "Return"}, .until = "install: destination ", .shot = "install"},
          {.until = "finish: ", .limit = 90s}});
    if (HasFatalFailure()) return;
    const std::string calls = qf::e2e::read_file(client.calls);
    EXPECT_TRUE(calls.starts_with("steam -shutdown\n")) << calls;
    const std::string log = r.log();
    EXPECT_NE(log.find("[steam] exited after "), std::string::npos) << log;
    EXPECT_NE(log.find("[steam] restarted"), std::string::npos) << log;
    EXPECT_TRUE(fs::is_regular_file(client.profile / "config" / "shortcuts.vdf"));
    // Written with Steam closed, the shortcut is in the library: its row says so.
    EXPECT_NE(r.line_after("finish: ").find("[ok] A shortcut in the Steam library"), std::string::npos) << log;
    r.close();
    EXPECT_EQ(r.wait(), 0) << r.log();
}


// Opened straight on the install screen, no ready page has said that Steam
// will be closed: the install leaves the client running (nothing asks it to
// exit) and ends saying that the shortcut could not be written, with no row
// that says the shortcut is in the library.
TEST_P(SilentClientEndToEnd, WithoutTheReadyPageSteamIsLeftRunning) {
    const bool mouse = GetParam();
    const std::string mode = mode_of(mouse);
    ProgramRun r(x_, "silent-client-install");
    const SilentClient client = silent_client(r);
    const fs::path pack = undeclared_game(r.dir() / "pkg");
    if (HasFailure()) return;
    auto env = sheet_in_english(mouse);
    const char* path = std::getenv("PATH");
    env.push_back({"PATH", client.bin.string() + ":" + (path ? path : "/usr/bin:/bin")});
    ASSERT_TRUE(r.start({"--gui", mode, "--pack", pack.string(), "--installdir", (r.dir() / "game").string(), "--page",
                         "install", "--lang", "en"},
                        env));
    ASSERT_TRUE(r.find(kWizardTitle)) << "no window titled " << kWizardTitle;
    ASSERT_TRUE(r.logged("finish: ", 90000ms)) << r.log();
    r.shot(mode, "finished");
    // The finish rows say what the run did: the shortcut the client writes
    // over is not "ok" beside the warning that it could not be written.
    const std::string rows = r.line_after("finish: ");
    EXPECT_EQ(rows.find("A shortcut in the Steam library"), std::string::npos) << rows;
    walk(r, mode, {{.keys = kToPrimary, .shot = "finish"}});
    if (HasFatalFailure()) return;
    const std::string calls = fs::exists(client.calls) ? qf::e2e::read_file(client.calls) : std::string();
    EXPECT_EQ(calls.find("-shutdown"), std::string::npos) << "Steam was closed unannounced: " << calls;
    const std::string log = r.log();
    EXPECT_EQ(log.find("[steam] exited after "), std::string::npos) << log;
    EXPECT_NE(r.line_after("finish: ").find("Steam is open and its debugger does not answer, so no library shortcut can be "
                                          "written now"),
              std::string::npos)
        << log;
    r.close();
    EXPECT_EQ(r.wait(), 0) << r.log();
}

INSTANTIATE_TEST_SUITE_P(BothModes, SilentClientEndToEnd, ::testing::Values(false, true),
                         [](const auto& info) { return mode_of(info.param); });

}  // namespace
