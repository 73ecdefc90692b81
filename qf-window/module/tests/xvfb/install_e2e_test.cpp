// The wizard's install and location screens in the program itself on a
// real X server (Xvfb): the scripted install of --demo-install run to its
// end on the install screen in both input modes, with screenshots at about
// 5 s, 25 s and the end; in gamepad mode the destination's change button,
// the folder browser entered and a folder chosen by keys alone; in mouse
// mode clicks on the browser's backdrop margins that change nothing.
// Screenshots land in <build>/screens/e2e-<run>-<mode>-<step>.png. Skipped
// when Xvfb or xdotool is missing.

#include <fstream>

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

// Six links on the gamepad finish, by keys: the more pill (before the close
// pill, which is last) opens the code of the fifth link; Return on the
// overlay's next button goes round every link back to the fifth, and the
// close button, a step away, closes it (Return once closed the overlay
// and the keys never reached a link past the fifth).
TEST_F(WizardEndToEnd, GamepadSixLinksGoRoundByTheOverlaysNextButton) {
    ProgramRun r(x_, "six-links");
    const fs::path texts = r.dir() / "texts";
    fs::create_directories(texts);
    {
        std::ofstream links(texts / "links.en.txt");
        for (int i = 0; i < 6; ++i)
            links << "Link " << i << " | Channel number " << i << " | https://links.example/" << i << "\n";
        std::ofstream notes(texts / "notes.en.txt");
        notes << "ok|Plain note\n";
        std::ofstream wallet(texts / "wallet.en.txt");
    }
    ASSERT_TRUE(r.start({"--gui", "gamepad", "--demo-install", "--page", "install", "--lang", "en"},
                        {{"QF_LINKS_DIR", texts.string()}, {"QF_NOTES_DIR", texts.string()}}));
    ASSERT_TRUE(r.find(kWizardTitle));
    ASSERT_TRUE(r.logged("finish: ", 90000ms)) << "the scripted install did not end:\n" << r.log();
    std::this_thread::sleep_for(600ms);
    // Continue to the finish screen; its positions: the primary card, the
    // save-log pill, four tiles, the more pill, the close pill.
    r.keys({"Return"}, 400ms);
    const QImage finish = r.shot("gamepad", "finish");
    ASSERT_FALSE(finish.isNull());
    r.keys({"shift+Tab", "shift+Tab", "Return"}, 300ms);
    const QImage fifth = r.shot("gamepad", "qr-fifth");
    EXPECT_NE(finish, fifth) << "the more pill opened nothing";
    // The overlay's next button holds the focus: round all six links.
    QImage before = fifth;
    for (int i = 1; i <= 6; ++i) {
        r.keys({"Return"}, 300ms);
        const QImage now = r.shot("gamepad", "qr-next-" + std::to_string(i));
        if (i < 6) {
            EXPECT_NE(before, now) << "next press " << i << " showed the same code";
        }
        before = now;
    }
    EXPECT_EQ(before, fifth) << "six presses did not come round to the fifth link";
    // Right reaches the close button; Return closes the overlay.
    r.keys({"Right"}, 300ms);
    const QImage close_lit = r.shot("gamepad", "qr-close-focused");
    EXPECT_NE(close_lit, fifth) << "the close button shows no focus";
    r.keys({"Return"}, 300ms);
    const QImage closed = r.shot("gamepad", "qr-closed");
    EXPECT_NE(closed, close_lit);
    // Closed, the focus is back on the more pill that opened it: Return
    // opens the fifth link's code again (the focus once went to the
    // primary card, and this Return ended the program). Escape closes it
    // the same way.
    r.keys({"Return"}, 300ms);
    EXPECT_EQ(r.shot("gamepad", "qr-reopened"), fifth) << "Return did not reopen the fifth link's code";
    r.keys({"Escape"}, 300ms);
    EXPECT_EQ(r.shot("gamepad", "qr-escaped"), closed) << "Escape left the focus elsewhere";
    EXPECT_EQ(r.log().find("quit"), std::string::npos) << r.log();
    r.close();
    EXPECT_EQ(r.wait(), 0);
}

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
    // B closes it with the focus back on the change button (it once went
    // to the medium card), whose confirm opens it again. The parts looked
    // at hold no free-space figure (the disk is shared and its figures
    // move): the change button, and the browser's heading.
    const QRect button(1060, 310, 124, 70), heading(0, 30, 1280, 80);
    r.keys({"Escape"}, 500ms);
    EXPECT_EQ(r.shot("gamepad", "browser-closed").copy(button), change.copy(button))
        << "the focus did not come back to the change button";
    r.keys({"Return"}, 500ms);
    EXPECT_EQ(r.shot("gamepad", "browser-again").copy(heading), open.copy(heading))
        << "the confirm did not open the browser again";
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
    // the focus is back on the change button: its confirm opens it again
    r.keys({"Return"}, 400ms);
    const QRect heading(0, 0, 1024, 100);  // no free-space figure there
    EXPECT_EQ(r.shot("mouse", "browser-again").copy(heading), open.copy(heading))
        << "the focus did not come back to the change button";
    r.keys({"Escape"}, 400ms);
    r.close();
    EXPECT_EQ(r.wait(), 0);
}

}  // namespace
