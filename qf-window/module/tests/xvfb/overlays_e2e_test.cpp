// The program itself on a real X server (Xvfb), driven by keys and clicks
// only: the input probe of --gui keys, and the question dialogs and the
// choice list of --ask in both input modes. Each run has its own HOME, data,
// cache and temporary folders; screenshots land in
// <build>/screens/e2e-<run>-<mode>-<step>.png. Skipped when Xvfb or xdotool
// is missing.

#include <fstream>

#include "e2e_run.hpp"

namespace {

using namespace qf::e2e;

TEST_F(EndToEnd, ProbeTicksNamesAndListsEveryInput) {
    ProgramRun r(x_, "probe");
    ASSERT_TRUE(r.start({"--gui", "keys"}));
    ASSERT_TRUE(r.find(kProbeTitle)) << "no window titled " << kProbeTitle;
    const QImage before = r.shot("keys", "start");
    r.keys({"Return", "Escape", "Up", "Down", "Left", "Right", "Tab", "shift+Tab", "space", "BackSpace", "Delete",
            "Home", "End", "Prior", "Next", "a"});
    r.click(640, 720);
    ASSERT_TRUE(r.logged("probe: клик мыши"));
    const QImage after = r.shot("keys", "all");
    ASSERT_FALSE(after.isNull());
    // The click target turned green.
    EXPECT_EQ(QColor(after.pixel(640, 760)).name().toStdString(), "#12301f");
    EXPECT_EQ(QColor(before.pixel(640, 760)).name().toStdString(), "#13161b");
    r.close();
    EXPECT_EQ(r.wait(), 0);
    EXPECT_TRUE(in_order(r.log(), {"probe: Enter", "probe: Escape", "probe: ↑ Up", "probe: ↓ Down", "probe: ← Left",
                                   "probe: → Right", "probe: Tab", "probe: Shift+Tab", "probe: Space",
                                   "probe: Backspace", "probe: Delete", "probe: Home", "probe: End", "probe: PageUp",
                                   "probe: PageDown", "probe: a", "probe: клик мыши"}));
}

TEST_F(EndToEnd, ProbeWithoutAReachableDisplayIsAnError) {
    proc::Command cmd{QF_INSTALLER_BIN, {"--gui", "keys"}};
    cmd.env = {{"DISPLAY", std::string(":159")}, {"QT_QPA_PLATFORM", std::nullopt},
               {"TMPDIR", fs::temp_directory_path().string()}};
    std::string err;
    auto out = proc::run_lines(cmd, [&](proc::Stream s, std::string_view line) {
        if (s == proc::Stream::Stderr) err += std::string(line) + "\n";
    });
    ASSERT_TRUE(out);
    EXPECT_EQ(out->code, 1);
    EXPECT_NE(err.find("Error: failed to create the probe window: "), std::string::npos) << err;
}

struct AskCase {
    std::string ask;
    bool mouse;
    std::vector<std::string> keys;
    std::string logged;
};

class AskEndToEnd : public EndToEnd, public ::testing::WithParamInterface<AskCase> {};

TEST_P(AskEndToEnd, KeysAnswerTheQuestion) {
    const auto& c = GetParam();
    const std::string mode = c.mouse ? "mouse" : "gamepad";
    ProgramRun r(x_, "ask-" + c.ask);
    ASSERT_TRUE(r.start({"--gui", mode, "--ask", c.ask, "--lang", "en"}, {{"QF_SHEET_GO", "en"}}));
    ASSERT_TRUE(r.find(kWizardTitle));
    ASSERT_TRUE(r.logged("gui: scale="));
    // In mouse mode the start sheet passes by itself.
    if (c.mouse) {
        ASSERT_TRUE(r.logged("start: lang=en"));
    }
    std::this_thread::sleep_for(500ms);
    const QImage first = r.shot(mode, c.ask + "-open");
    // Tab moves the focus to the second row (the choice list's second
    // runtime); the case's keys go on from there.
    r.keys({"Tab"});
    const QImage moved = r.shot(mode, c.ask + "-tab");
    EXPECT_NE(first, moved) << "Tab did not move the focus look";
    r.keys(c.keys, 300ms);
    EXPECT_TRUE(r.logged(c.logged)) << r.log();
    r.shot(mode, c.ask + "-answered");
    r.close();
    EXPECT_EQ(r.wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    BothModes, AskEndToEnd,
    ::testing::Values(AskCase{"quit", false, {"Escape"}, "answer: safe to \"quit\""},
                      AskCase{"quit", true, {"Escape"}, "answer: safe to \"quit\""},
                      AskCase{"space", false, {"Tab", "Tab", "Return"}, "answer: "},
                      AskCase{"space", true, {"Escape"}, "answer: safe to \"space\""},
                      AskCase{"choose", false, {"Return"}, "runtime: GE-Proton10-32 chosen instead"},
                      AskCase{"choose", true, {"Return"}, "runtime: GE-Proton10-32 chosen instead"}),
    [](const auto& info) { return info.param.ask + (info.param.mouse ? "_mouse" : "_gamepad"); });

// An 80-line licence on the gamepad, by keys: the page opens at its top;
// the down arrow moves the text (not the footer focus) until its end, the
// page keys page it, and up brings its start back.
TEST_F(EndToEnd, GamepadLicenceIsReadByKeys) {
    ProgramRun r(x_, "licence");
    const fs::path texts = r.dir() / "licence";
    fs::create_directories(texts);
    {
        std::ofstream out(texts / "license.en.txt");
        for (int i = 1; i <= 80; ++i) out << "Line " << i << " of the licence: the terms every player agrees to.\n";
    }
    ASSERT_TRUE(r.start({"--gui", "gamepad", "--demo-install", "--page", "license", "--lang", "en"},
                        {{"QF_LICENSE_DIR", texts.string()}}));
    ASSERT_TRUE(r.find(kWizardTitle));
    ASSERT_TRUE(r.logged("license: loaded")) << r.log();
    std::this_thread::sleep_for(800ms);
    const QRect page(0, 56, 1280, 800 - 56 - 76), footer(0, 800 - 76, 1280, 76);
    const QImage top = r.shot("gamepad", "licence-top");
    ASSERT_FALSE(top.isNull());
    r.keys({"Down"}, 300ms);
    const QImage down = r.shot("gamepad", "licence-down");
    EXPECT_NE(top.copy(page), down.copy(page)) << "the down arrow did not move the text";
    EXPECT_EQ(top.copy(footer), down.copy(footer)) << "the down arrow moved the footer focus";
    for (int i = 0; i < 40; ++i) r.keys({"Down"}, 60ms);
    const QImage end = r.shot("gamepad", "licence-end");
    r.keys({"Down"}, 300ms);
    const QImage past = r.shot("gamepad", "licence-past-end");
    EXPECT_EQ(end.copy(page), past.copy(page)) << "the text moved past its end";
    r.keys({"Prior"}, 300ms);
    const QImage paged = r.shot("gamepad", "licence-page-up");
    EXPECT_NE(past.copy(page), paged.copy(page)) << "Page Up did not page the text";
    for (int i = 0; i < 40; ++i) r.keys({"Up"}, 60ms);
    const QImage back = r.shot("gamepad", "licence-back-at-top");
    EXPECT_EQ(top.copy(page), back.copy(page)) << "up did not bring the start back";
    r.close();
    EXPECT_EQ(r.wait(), 0);
}

// A licence of 30,000 characters (longer than the text item's own limit
// for drawing lines outside its view) read by Page Down to its end in both
// modes: every page of it shows text, and its last page is reached.
class LongLicenceEndToEnd : public EndToEnd, public ::testing::WithParamInterface<bool> {};

TEST_P(LongLicenceEndToEnd, EveryPageOfALongLicenceShowsItsText) {
    const bool mouse = GetParam();
    const std::string mode = mouse ? "mouse" : "gamepad";
    ProgramRun r(x_, "long-licence");
    const fs::path texts = r.dir() / "licence";
    fs::create_directories(texts);
    std::string licence;
    for (int i = 1; licence.size() < 30000; ++i) {
        licence.append("Line ").append(std::to_string(i)).append(" of the licence: the terms every player agrees to.\n");
        if (i % 12 == 0) licence += "\n";
    }
    licence += "The last line of the licence.\n";
    {
        std::ofstream out(texts / "license.en.txt");
        out << licence;
    }
    ASSERT_TRUE(r.start({"--gui", mode, "--demo-install", "--page", "license", "--lang", "en"},
                        {{"QF_LICENSE_DIR", texts.string()}}));
    ASSERT_TRUE(r.find(kWizardTitle));
    ASSERT_TRUE(r.logged("license: loaded")) << r.log();
    std::this_thread::sleep_for(800ms);
    QImage shown = r.shot(mode, "licence-top");
    ASSERT_FALSE(shown.isNull());
    // The middle of the page, clear of the rail, the header and the footer.
    const QRect text(shown.width() * 3 / 10, shown.height() / 4, shown.width() / 2, shown.height() / 2);
    const int top_ink = pixels_near(shown, text, "#a2a8b2");
    ASSERT_GT(top_ink, 200) << "no licence text at the top";
    int pages = 0;
    bool end = false;
    while (pages < 120 && !end) {
        r.keys({"Next"}, 80ms);
        const QImage now = r.settled();
        end = now == shown;
        shown = now;
        ++pages;
        EXPECT_GT(pixels_near(now, text, "#a2a8b2"), top_ink / 4) << "page " << pages << " is blank";
        if (HasFailure()) {
            r.shot(mode, "licence-blank");
            break;
        }
    }
    EXPECT_TRUE(end) << "the licence's end was not reached by " << pages << " pages";
    EXPECT_GT(pages, 10) << "the licence is not the whole text";
    r.shot(mode, "licence-end");
    // Its last line stands at the page's bottom, not above an empty band.
    const QRect below(text.x(), text.bottom(), text.width(), shown.height() / 8);
    EXPECT_GT(pixels_near(shown, below, "#a2a8b2"), 0) << "the text ends above the page's bottom";
    r.close();
    EXPECT_EQ(r.wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(BothModes, LongLicenceEndToEnd, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("mouse") : std::string("gamepad"); });

// From the components page through the ready page to the install with the
// sample package, by keys alone, in both input modes. The down arrow
// follows the drawn order and stops at the footer's first item, the
// primary; up from the first card stays on it (it once went round to the
// window's close control, where Return asked to quit).
class StepsEndToEnd : public EndToEnd, public ::testing::WithParamInterface<bool> {};

TEST_P(StepsEndToEnd, ComponentsReadyInstallByKeys) {
    const bool mouse = GetParam();
    const std::string mode = mouse ? "mouse" : "gamepad";
    ProgramRun r(x_, "steps-" + mode);
    ASSERT_TRUE(r.start({"--gui", mode, "--demo-install", "--lang", "en", "--pack", QF_DEMO_PACKAGE},
                        {{"QF_SHEET_GO", "en"}}));
    ASSERT_TRUE(r.find(kWizardTitle));
    ASSERT_TRUE(r.logged("gui: scale="));
    std::this_thread::sleep_for(500ms);
    // The mouse wizard's start sheet has chosen the language and the steps
    // start at the components; the gamepad page goes on from the picked
    // language.
    if (mouse) {
        ASSERT_TRUE(r.logged("start: lang=en"));
        std::this_thread::sleep_for(300ms);
    } else {
        r.keys({"Return"}, 300ms);
    }
    ASSERT_TRUE(r.logged("components: [")) << r.log();
    r.shot(mode, "components");
    // A pick by keys (a locked row answers nothing: the next one down),
    // then on through the footer's primary.
    int at = 0;
    while (at < 3) {
        r.keys({"Down", "Return"}, 300ms);
        ++at;
        if (r.logged("components: active", 1500ms)) break;
    }
    ASSERT_TRUE(r.logged("components: active")) << r.log();
    r.shot(mode, "components-picked");
    for (int i = 0; i < 12; ++i) r.keys({"Down"});
    r.keys({"Return"}, 300ms);
    // The screens between (the destination) go on by the primary too.
    for (int i = 0; i < 4 && !r.logged("ready: steam running", 1500ms); ++i) {
        r.keys({"Down", "Down", "Down", "Down", "Down", "Down", "Return"}, 300ms);
    }
    ASSERT_TRUE(r.logged("ready: steam running")) << r.log();
    r.shot(mode, "ready");
    // Confirm on the verify card ticks it and again unticks it; up from the
    // card stays there, so the next confirm ticks it once more; down past
    // the cards is the install.
    r.keys({"Return", "Return", "Up", "Return"}, 300ms);
    EXPECT_EQ(r.log().find("ask: "), std::string::npos) << "up from the card reached the close control:\n" << r.log();
    for (int i = 0; i < 6; ++i) r.keys({"Down"});
    r.shot(mode, "ready-install-focused");
    r.keys({"Return"}, 300ms);
    ASSERT_TRUE(r.logged("install: verify-all=true")) << r.log();
    r.shot(mode, "install");
    // The desktop's close during the install asks whether to stop; the
    // stop that keeps the files ends the run, and then the close ends the
    // program.
    r.close();
    ASSERT_TRUE(r.settled_after("ask: StopInstall")) << r.log();
    r.keys({"Tab", "Return"}, 300ms);
    ASSERT_TRUE(r.logged("gui: cancel requested")) << r.log();
    ASSERT_TRUE(r.logged("finish: ", 30000ms)) << r.log();
    r.close();
    EXPECT_EQ(r.wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(BothModes, StepsEndToEnd, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("mouse") : std::string("gamepad"); });

}  // namespace
