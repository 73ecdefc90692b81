/*
 * Starts a private X server and runs the installer against it, sending input through the xdotool
 * program while reading pixels and closing the window through a direct Xlib connection. The server
 * object comes first: a run borrows it for its display name and connection. Within a run the order
 * is start, find, then input, screenshots and close, and finally wait for the exit code. The calls
 * that aim at the window use the id that find stores. Progress is observed from outside, by
 * polling the log file the program writes into its temporary folder.
 */
#pragma once

// The program itself on a real X server: an Xvfb that picks its own display,
// and one run of the program with its own HOME, data, cache and temporary
// folders, found by its window title and driven with xdotool keys and
// clicks; screenshots into <build>/screens/e2e-<run>-<mode>-<step>.png.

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

namespace qf_e2e {

namespace fs = std::filesystem;
namespace proc = qf::process;
using namespace std::chrono_literals;

constexpr const char* kProbeTitle = "QuenFax Installer — проверка ввода";
constexpr const char* kWizardTitle = "QuenFax Installer";

// Tests existence only, not the execute bit. An unset PATH counts as empty, and empty entries,
// which a shell would take as the current folder, are skipped.
inline bool in_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (!dir.empty() && fs::exists(fs::path(dir) / name)) return true;
    }
    return false;
}

// A failed spawn, a non-zero exit and a silent success all give an empty string, so callers can't
// tell them apart; find() just polls again on it.
inline std::string run(const std::string& program, std::vector<std::string> args, const std::string& display) {
    proc::Command cmd{program, std::move(args)};
    cmd.env.push_back({"DISPLAY", display});
    auto out = proc::run(cmd);
    if (!out || !out->status.success()) return {};
    return out->out;
}

// A file that can't be opened reads as empty, which lets logged() poll before the log exists.
inline std::string read_file(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The lines appear in this order in `text`, others may lie between.
inline ::testing::AssertionResult in_order(const std::string& text, const std::vector<std::string>& lines) {
    std::size_t at = 0;
    for (const auto& l : lines) {
        const auto found = text.find(l, at);
        if (found == std::string::npos) return ::testing::AssertionFailure() << "missing after offset " << at << ": " << l;
        // Searching resumes behind the match, so a line listed twice must occur twice: for "a b a"
        // and {a, a} the matches are at 0 and 4.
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
        // Stored before the pipe is read, so the destructor also stops the server when a later
        // step fails.
        server_.emplace(std::move(*server));
        // The read blocks until the server reports its number; "7\n" becomes ":7". If the server
        // exits first, the pipe ends and the number stays empty.
        std::string number;
        char c = 0;
        while (::read(server_->stdout_fd(), &c, 1) == 1 && c != '\n') number += c;
        if (number.empty()) return false;
        name_ = ":" + number;
        display_ = XOpenDisplay(name_.c_str());
        return display_ != nullptr;
    }
    // The connection closes before the server is stopped, because Xlib by default ends the whole
    // process when it finds its connection broken.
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
        // The process id keeps parallel test processes apart. Within one process the tag alone
        // distinguishes runs, so two live runs must not share one: the second would wipe the
        // first's folders.
        dir_ = fs::temp_directory_path() / ("qf-e2e-" + tag_ + "-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        for (const char* sub : {"home", "data", "cache", "tmp"}) fs::create_directories(dir_ / sub);
    }
    ~ProgramRun() {
        // Killed first, so that the program isn't still writing into the folders being removed.
        // After wait() there is no child left to signal.
        if (child_) child_->kill(9);
        fs::remove_all(dir_);
    }

    bool start(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> extra = {}) {
        proc::Command cmd{QF_INSTALLER_BIN, std::move(args)};
        // TMPDIR has to match the folder log() reads from.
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
        // Gives up after 200 rounds of 50 ms, about 10 seconds plus the time xdotool takes. Once a
        // window is known the search is skipped and it is only focused again.
        for (int i = 0; i < 200 && window_.empty(); ++i) {
            std::this_thread::sleep_for(50ms);
            // The anchors matter: the wizard's title is also the beginning of the probe's, so an
            // open pattern would match both. The title is used as a regular expression.
            const auto found = run("xdotool", {"search", "--name", "^" + title + "$"}, x_.name());
            // Keeps the first of several ids; an empty result stays empty and the loop goes on.
            window_ = found.substr(0, found.find('\n'));
        }
        if (window_.empty()) return false;
        std::this_thread::sleep_for(300ms);
        run("xdotool", {"windowfocus", "--sync", window_}, x_.name());
        return true;
    }

    // Keys go to whichever window has the focus, so find() must have succeeded before.
    void keys(const std::vector<std::string>& names, std::chrono::milliseconds pause = 120ms) {
        for (const auto& k : names) {
            run("xdotool", {"key", k}, x_.name());
            std::this_thread::sleep_for(pause);
        }
    }
    // Takes screen coordinates, unlike click_in().
    void click(int x, int y) {
        run("xdotool", {"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"}, x_.name());
        std::this_thread::sleep_for(200ms);
    }

    // A click at a point of the window, in its own coordinates.
    void click_in(int x, int y) {
        run("xdotool", {"mousemove", "--window", window_, "--sync", std::to_string(x), std::to_string(y), "click", "1"},
            x_.name());
        std::this_thread::sleep_for(200ms);
    }

    // Needs a found window, since std::stoul throws on an empty id. A failing X call gives a null
    // image and writes no file.
    QImage shot(const std::string& mode, const std::string& step) {
        std::this_thread::sleep_for(250ms);
        Display* d = x_.display();
        const Window w = static_cast<Window>(std::stoul(window_));
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d, w, &a)) return {};
        XImage* img = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
        if (!img) return {};
        // On the 24-bit screen a pixel arrives without alpha; setting the top byte turns 0x12301f
        // into the opaque 0xff12301f.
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
        // With an empty event mask the message goes to the client that created the window, which
        // then shuts down by itself and yields a real exit code.
        XSendEvent(d, w, False, NoEventMask, &e);
        // Xlib buffers requests, and wait() never touches the connection: without the flush the
        // message could stay here while wait() blocks.
        XFlush(d);
    }

    // Blocks without a time limit. The child is dropped either way, so a second call gives
    // nullopt.
    std::optional<int> wait() {
        if (!child_) return std::nullopt;
        auto st = child_->wait();
        child_.reset();
        if (!st) return std::nullopt;
        return st->code;
    }

    const fs::path& dir() const { return dir_; }
    fs::path home() const { return dir_ / "home"; }

    std::string log() const { return read_file(dir_ / "tmp" / "qf-installer.log"); }

    // Waits up to `limit` for `text` in the log.
    bool logged(const std::string& text, std::chrono::milliseconds limit = 8000ms) const {
        // Each round searches the whole log, so text written before the call counts as well.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (log().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

private:
    // Held by reference: the server must outlive the run.
    const Xvfb& x_;
    std::string tag_;
    fs::path dir_;
    std::optional<proc::Child> child_;
    // Decimal window id as xdotool prints it, empty until find() succeeds.
    std::string window_;
};

}  // namespace qf_e2e
