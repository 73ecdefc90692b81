// The wizard's install and location screens in the program itself on a
// real X server (Xvfb): the scripted install of --demo-install run to its
// end on the install screen in both input modes, with screenshots at about
// 5 s, 25 s and the end; in gamepad mode the destination's change button,
// the folder browser entered and a folder chosen by keys alone; in mouse
// mode clicks on the browser's backdrop margins that change nothing.
// Screenshots land in <build>/screens/e2e-<run>-<mode>-<step>.png. Skipped
// when Xvfb or xdotool is missing.

#include "e2e_run.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace qf::e2e;
using Clock = std::chrono::steady_clock;

namespace {

using WizardEndToEnd = EndToEnd;

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

class InstallRun : public WizardEndToEnd, public ::testing::WithParamInterface<std::string> {};

// The scripted install takes about 37 s; each run waits on the log for its
// start and its end, never on a fixed length.
TEST_P(InstallRun, TheScriptedInstallRunsToItsEnd) {
    const std::string mode = GetParam();
    ProgramRun r(x_, "scripted-install");
    ASSERT_TRUE(r.start({"--gui", mode, "--demo-install", "--page", "install", "--lang", "en"}));
    ASSERT_TRUE(r.find(kWizardTitle));
    ASSERT_TRUE(r.logged("install: verify-all=", 15000ms)) << r.log();
    const auto began = Clock::now();
    std::this_thread::sleep_until(began + 5s);
    const QImage early = r.shot(mode, "5s");
    std::this_thread::sleep_until(began + 25s);
    const QImage middle = r.shot(mode, "25s");
    ASSERT_TRUE(r.logged("finish: ", 90000ms)) << "the scripted install did not end:\n" << r.log();
    const QImage end = r.shot(mode, "end");
    ASSERT_FALSE(early.isNull());
    EXPECT_NE(early, middle) << "nothing moved between 5 s and 25 s";
    EXPECT_NE(middle, end);
    const std::string log = r.log();
    EXPECT_EQ(count_of(log, "install: destination "), 1u) << "one start on the install screen:\n" << log;
    EXPECT_EQ(log.find("install: no new install requested"), std::string::npos) << log;
    EXPECT_EQ(log.find("error: stage"), std::string::npos) << log;
    r.close();
    EXPECT_EQ(r.wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(BothModes, InstallRun, ::testing::Values("mouse", "gamepad"),
                         [](const auto& info) { return info.param; });

// The home holds Games with one folder; the browser opens on Games (the
// internal medium's games folder) with its focus on the first place chip.
TEST_F(WizardEndToEnd, GamepadChangeOpensTheBrowserAndKeysEnterAndChooseAFolder) {
    ProgramRun r(x_, "browse");
    fs::create_directories(r.home() / "Games" / "Library");
    ASSERT_TRUE(r.start({"--gui", "gamepad", "--demo-install"}));
    ASSERT_TRUE(r.find(kWizardTitle));
    ASSERT_TRUE(r.logged("gui: scale="));
    std::this_thread::sleep_for(500ms);
    // English (the second card), and on to the destination
    r.keys({"Right", "Return"}, 300ms);
    ASSERT_TRUE(r.logged("media: ")) << r.log();
    std::this_thread::sleep_for(400ms);
    const QImage before = r.shot("gamepad", "destination");
    // the change button, pressed
    r.keys({"Tab"}, 300ms);
    const QImage change = r.shot("gamepad", "change-focused");
    EXPECT_NE(before, change) << "Tab did not light the change button";
    r.keys({"Return"}, 500ms);
    const QImage open = r.shot("gamepad", "browser-open");
    EXPECT_NE(change, open) << "the browser did not open";
    // back from the first chip: Choose, Up, Cancel, then the last (only)
    // folder row; Return enters it
    r.keys({"shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab"}, 200ms);
    r.shot("gamepad", "browser-row");
    r.keys({"Return"}, 500ms);
    r.shot("gamepad", "browser-entered");
    // the entered folder has no folders: the focus is on Choose, so Return
    // chooses it
    r.keys({"Return"}, 300ms);
    const std::string chosen = (r.home() / "Games" / "Library").string() + "/";
    ASSERT_TRUE(r.logged("destination: " + chosen)) << r.log();
    std::this_thread::sleep_for(400ms);
    const QImage shown = r.shot("gamepad", "destination-chosen");
    EXPECT_NE(shown, before) << "the destination does not show the chosen folder";
    r.close();
    EXPECT_EQ(r.wait(), 0);
}

TEST_F(WizardEndToEnd, MouseBackdropMarginClicksChangeNothing) {
    ProgramRun r(x_, "backdrop");
    ASSERT_TRUE(r.start({"--gui", "mouse", "--demo-install", "--page", "browse", "--lang", "en"}));
    ASSERT_TRUE(r.find(kWizardTitle));
    ASSERT_TRUE(r.logged("media: ")) << r.log();
    std::this_thread::sleep_for(800ms);
    const QImage open = r.shot("mouse", "browser-open");
    ASSERT_FALSE(open.isNull());
    const int w = open.width(), h = open.height();
    const std::string log_before = r.log();
    // the margins around the panel: left, top, right, and the bottom corner
    // over the hidden Next
    for (const auto& [x, y] : {std::pair{8, h / 2}, std::pair{w / 2, 8}, std::pair{w - 8, h / 2},
                               std::pair{w - 10, h - 10}, std::pair{10, h - 10}})
        r.click_in(x, y);
    std::this_thread::sleep_for(300ms);
    const QImage after = r.shot("mouse", "browser-clicked");
    EXPECT_EQ(open, after) << "a margin click changed the window";
    EXPECT_EQ(r.log(), log_before) << "a margin click reached the screen below";
    r.keys({"Escape"}, 400ms);
    const QImage closed = r.shot("mouse", "browser-closed");
    EXPECT_NE(closed, after) << "Escape did not close the browser";
    r.close();
    EXPECT_EQ(r.wait(), 0);
}

}  // namespace
