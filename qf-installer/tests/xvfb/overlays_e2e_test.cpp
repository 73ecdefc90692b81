// The program itself on a real X server (Xvfb), driven by keys and clicks
// only: the input probe of --gui keys, and the question dialogs and the
// choice list of --ask in both input modes. Each run has its own HOME, data,
// cache and temporary folders; screenshots land in
// <build>/screens/e2e-<run>-<mode>-<step>.png. Skipped when Xvfb or xdotool
// is missing.

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "qf/common/process.hpp"

// Last: Xlib defines None, Bool and Status as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef None
#undef Bool
#undef Status

namespace fs = std::filesystem;
namespace proc = qf::process;
using namespace std::chrono_literals;

namespace {

constexpr const char* kProbeTitle = "QuenFax Installer — проверка ввода";
constexpr const char* kWizardTitle = "QuenFax Installer";

bool in_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (!dir.empty() && fs::exists(fs::path(dir) / name)) return true;
    }
    return false;
}

std::string run(const std::string& program, std::vector<std::string> args, const std::string& display) {
    proc::Command cmd{program, std::move(args)};
    cmd.env.push_back({"DISPLAY", display});
    auto out = proc::run(cmd);
    if (!out || !out->status.success()) return {};
    return out->out;
}

std::string read_file(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The lines appear in this order in `text`, others may lie between.
::testing::AssertionResult in_order(const std::string& text, const std::vector<std::string>& lines) {
    std::size_t at = 0;
    for (const auto& l : lines) {
        const auto found = text.find(l, at);
        if (found == std::string::npos) return ::testing::AssertionFailure() << "missing after offset " << at << ": " << l;
        at = found + l.size();
    }
    return ::testing::AssertionSuccess();
}

class Xvfb {
public:
    // Xvfb picks a free display itself and names it on the pipe.
    bool start() {
        auto server = proc::Child::spawn(
            proc::Command{"Xvfb", {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}}, true, false);
        if (!server) return false;
        server_.emplace(std::move(*server));
        std::string number;
        char c = 0;
        while (::read(server_->stdout_fd(), &c, 1) == 1 && c != '\n') number += c;
        if (number.empty()) return false;
        name_ = ":" + number;
        display_ = XOpenDisplay(name_.c_str());
        return display_ != nullptr;
    }
    ~Xvfb() {
        if (display_) XCloseDisplay(display_);
        if (server_) server_->kill(15);
    }
    const std::string& name() const { return name_; }
    Display* display() const { return display_; }

private:
    std::string name_;
    std::optional<proc::Child> server_;
    Display* display_ = nullptr;
};

// One run of the program with its own folders.
class ProgramRun {
public:
    ProgramRun(const Xvfb& x, std::string tag) : x_(x), tag_(std::move(tag)) {
        dir_ = fs::temp_directory_path() / ("qf-e2e-" + tag_ + "-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        for (const char* sub : {"home", "data", "cache", "tmp"}) fs::create_directories(dir_ / sub);
    }
    ~ProgramRun() {
        if (child_) child_->kill(9);
        fs::remove_all(dir_);
    }

    bool start(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> extra = {}) {
        proc::Command cmd{QF_INSTALLER_BIN, std::move(args)};
        cmd.env = {{"DISPLAY", x_.name()},
                   {"QT_QPA_PLATFORM", std::string("xcb")},
                   {"QT_QUICK_BACKEND", std::string("software")},
                   {"HOME", (dir_ / "home").string()},
                   {"XDG_DATA_HOME", (dir_ / "data").string()},
                   {"XDG_CACHE_HOME", (dir_ / "cache").string()},
                   {"TMPDIR", (dir_ / "tmp").string()},
                   {"QF_SKIP_STEAM_CHECK", std::string("1")},
                   {"WAYLAND_DISPLAY", std::nullopt}};
        for (auto& [k, v] : extra) cmd.env.push_back({k, v});
        auto child = proc::Child::spawn(cmd, false, false);
        if (!child) return false;
        child_.emplace(std::move(*child));
        return true;
    }

    // The window with exactly this title, focused.
    bool find(const std::string& title) {
        for (int i = 0; i < 200 && window_.empty(); ++i) {
            std::this_thread::sleep_for(50ms);
            const auto found = run("xdotool", {"search", "--name", "^" + title + "$"}, x_.name());
            window_ = found.substr(0, found.find('\n'));
        }
        if (window_.empty()) return false;
        std::this_thread::sleep_for(300ms);
        run("xdotool", {"windowfocus", "--sync", window_}, x_.name());
        return true;
    }

    void keys(const std::vector<std::string>& names, std::chrono::milliseconds pause = 120ms) {
        for (const auto& k : names) {
            run("xdotool", {"key", k}, x_.name());
            std::this_thread::sleep_for(pause);
        }
    }
    void click(int x, int y) {
        run("xdotool", {"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"}, x_.name());
        std::this_thread::sleep_for(200ms);
    }

    QImage shot(const std::string& mode, const std::string& step) {
        std::this_thread::sleep_for(250ms);
        Display* d = x_.display();
        const Window w = static_cast<Window>(std::stoul(window_));
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d, w, &a)) return {};
        XImage* img = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
        if (!img) return {};
        QImage out(a.width, a.height, QImage::Format_RGB32);
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) out.setPixel(x, y, static_cast<QRgb>(XGetPixel(img, x, y)) | 0xff000000u);
        XDestroyImage(img);
        const fs::path screens = fs::path(QF_SCREENS_DIR);
        fs::create_directories(screens);
        out.save(QString::fromStdString((screens / ("e2e-" + tag_ + "-" + mode + "-" + step + ".png")).string()));
        return out;
    }

    // Closes the window as a window manager would.
    void close() {
        Display* d = x_.display();
        const Window w = static_cast<Window>(std::stoul(window_));
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, w, False, NoEventMask, &e);
        XFlush(d);
    }

    std::optional<int> wait() {
        if (!child_) return std::nullopt;
        auto st = child_->wait();
        child_.reset();
        if (!st) return std::nullopt;
        return st->code;
    }

    std::string log() const { return read_file(dir_ / "tmp" / "qf-installer.log"); }

    // Waits up to `limit` for `text` in the log.
    bool logged(const std::string& text, std::chrono::milliseconds limit = 8000ms) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (log().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

private:
    const Xvfb& x_;
    std::string tag_;
    fs::path dir_;
    std::optional<proc::Child> child_;
    std::string window_;
};

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool"}) {
            if (!in_path(tool)) GTEST_SKIP() << tool << " is not installed (Debian packages xvfb, xdotool)";
        }
        ASSERT_TRUE(x_.start()) << "Xvfb did not start";
    }
    Xvfb x_;
};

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
    auto out = proc::run_lines(cmd, [](proc::Stream, std::string_view) {});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->code, 1);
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

// From the components page through the ready page to the install with the
// sample package, by keys alone, in both input modes. Up from the first
// position wraps to the footer's last item; three steps up is the primary.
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
    for (int i = 0; i < at + 3; ++i) r.keys({"Up"});
    r.keys({"Return"}, 300ms);
    // The screens between (the destination) go on by the primary too.
    for (int i = 0; i < 4 && !r.logged("ready: steam running", 1500ms); ++i) {
        r.keys({"Up", "Up", "Up", "Return"}, 300ms);
    }
    ASSERT_TRUE(r.logged("ready: steam running")) << r.log();
    r.shot(mode, "ready");
    // Confirm on the two cards changes nothing; Tab, Tab is the install.
    r.keys({"Return", "Tab", "Return", "Tab"}, 300ms);
    r.shot(mode, "ready-install-focused");
    r.keys({"Return"}, 300ms);
    ASSERT_TRUE(r.logged("install: verify-all=false")) << r.log();
    r.shot(mode, "install");
    r.close();
    EXPECT_EQ(r.wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(BothModes, StepsEndToEnd, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("mouse") : std::string("gamepad"); });

}  // namespace
