#pragma once

// The program on a real X server (Xvfb), driven as a user drives it: an X
// server of its own per test, one program run with its own HOME, data,
// cache and temporary folders, keys through XTEST (xdotool), clicks,
// screenshots into <build>/screens/e2e-<run>-<mode>-<step>.png, the close
// message a window manager sends, the clipboard read back as another
// client reads it, and walks: tables of keys and checks, one row per step.
// The program's standard error is read along (and shown): a run whose
// window printed a Qt warning fails its test.

#include <algorithm>
#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "qf/common/process.hpp"
#include "qf/testkit/xvfb.hpp"
#include "qt_messages.hpp"

// Last: Xlib defines None, Bool and Status as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef None
#undef Bool
#undef Status

namespace qf::e2e {

namespace fs = std::filesystem;
namespace proc = qf::process;
using namespace std::chrono_literals;

inline constexpr const char* kProbeTitle = "QuenFax Installer — проверка ввода";
inline constexpr const char* kWizardTitle = "QuenFax Installer";

inline bool in_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (!dir.empty() && fs::exists(fs::path(dir) / name)) return true;
    }
    return false;
}

inline std::string run(const std::string& program, std::vector<std::string> args, const std::string& display) {
    proc::Command cmd{program, std::move(args)};
    cmd.env.push_back({"DISPLAY", display});
    auto out = proc::run(cmd);
    if (!out || !out->status.success()) return {};
    return out->out;
}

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
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "missing after offset " << at << ": " << l;
        at = found + l.size();
    }
    return ::testing::AssertionSuccess();
}

// How many pixels of `image` inside `area` lie within `tolerance` of the
// colour `name` in each channel (text is drawn smoothed: few of its pixels
// have the text colour exactly).
inline int pixels_near(const QImage& image, const QRect& area, const char* name, int tolerance = 40) {
    const QColor want(QString::fromLatin1(name));
    int n = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c(image.pixel(x, y));
            n += std::abs(c.red() - want.red()) <= tolerance && std::abs(c.green() - want.green()) <= tolerance &&
                         std::abs(c.blue() - want.blue()) <= tolerance
                     ? 1
                     : 0;
        }
    return n;
}

class Xvfb {
public:
    // The connection held here for the whole run also keeps the server from
    // ever being left without clients.
    bool start() {
        if (!server_.start("1280x800x24")) return false;
        display_ = XOpenDisplay(server_.name().c_str());
        return display_ != nullptr;
    }
    // Why start() failed: the server's tries, or the failed connection.
    std::string failure() const {
        if (server_.name().empty()) return server_.failure();
        return "XOpenDisplay(" + server_.name() + ") failed; the server's standard error:\n" + server_.log();
    }
    ~Xvfb() {
        if (display_) XCloseDisplay(display_);
    }
    const std::string& name() const { return server_.name(); }
    Display* display() const { return display_; }

private:
    qf::testkit::Xvfb server_;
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
        child_.reset();
        stop_reading();
        const auto faults = qf::installer::qt_messages::warning_lines(errors());
        if (!faults.empty()) {
            std::string all;
            for (const auto& l : faults) all += "  " + l + "\n";
            ADD_FAILURE() << "the program's window printed " << faults.size() << " Qt warning(s):\n" << all;
        }
        fs::remove_all(dir_);
    }
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    // The run's own folder (home/, data/, cache/, tmp/ inside); gone with
    // the run.
    const fs::path& dir() const { return dir_; }
    fs::path home() const { return dir_ / "home"; }

    // The program file run by start(): the build's program unless set (a
    // package head, say).
    void use_program(fs::path program) { program_ = std::move(program); }

    bool start(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> extra = {}) {
        proc::Command cmd{program_.string(), std::move(args)};
        cmd.env = {{"DISPLAY", x_.name()},
                   {"QT_QPA_PLATFORM", std::string("xcb")},
                   {"QT_QUICK_BACKEND", std::string("software")},
                   {"HOME", (dir_ / "home").string()},
                   {"XDG_DATA_HOME", (dir_ / "data").string()},
                   {"XDG_CACHE_HOME", (dir_ / "cache").string()},
                   {"TMPDIR", (dir_ / "tmp").string()},
                   {"QF_SKIP_STEAM_CHECK", std::string("1")},
                   {"QF_SHEET_GO", std::nullopt},
                   {"XDG_CURRENT_DESKTOP", std::nullopt},
                   {"WAYLAND_DISPLAY", std::nullopt},
                   {"QT_MESSAGE_PATTERN", std::string(qf::installer::qt_messages::kPattern)}};
        // The scripted install writes nothing: the folder it shows is not
        // refused for the room of the game it pretends, whatever this
        // machine's disk has left.
        if (std::find(cmd.args.begin(), cmd.args.end(), "--demo-install") != cmd.args.end())
            cmd.env.push_back({"QF_SKIP_DISK_PREFLIGHT", std::string("1")});
        for (auto& [k, v] : extra) cmd.env.push_back({k, v});
        auto child = proc::Child::spawn(cmd, false, false, true);
        if (!child) return false;
        child_.emplace(std::move(*child));
        start_reading(::fcntl(child_->stderr_fd(), F_DUPFD_CLOEXEC, 0));
        return true;
    }

    // What the program printed on its standard error so far.
    std::string errors() const {
        std::lock_guard lock(err_mutex_);
        return err_;
    }

    // The window with exactly this title, focused.
    bool find(const std::string& title) {
        for (int i = 0; i < 400 && window_.empty(); ++i) {
            std::this_thread::sleep_for(50ms);
            const auto found = run("xdotool", {"search", "--name", "^" + title + "$"}, x_.name());
            window_ = found.substr(0, found.find('\n'));
        }
        if (window_.empty()) return false;
        std::this_thread::sleep_for(300ms);
        run("xdotool", {"windowfocus", "--sync", window_}, x_.name());
        return true;
    }

    // Whether the window find() found is still there (the program has not
    // closed it), asked as another client asks.
    bool window_shown() const {
        return !window_.empty() && !run("xdotool", {"getwindowname", window_}, x_.name()).empty();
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

    // The window as it is on screen now.
    // A click at a point of the window, in its own coordinates.
    // The pointer is first put a pixel off: a synced move onto the point
    // the pointer already stands on waits for a motion that never comes.
    void click_in(int x, int y) {
        run("xdotool",
            {"mousemove", "--window", window_, std::to_string(x + 1), std::to_string(y + 1), "mousemove", "--window",
             window_, "--sync", std::to_string(x), std::to_string(y), "click", "1"},
            x_.name());
        std::this_thread::sleep_for(200ms);
    }

    // A double click there, its two clicks `gap` apart.
    void double_click_in(int x, int y, std::chrono::milliseconds gap = 120ms) {
        run("xdotool",
            {"mousemove", "--window", window_, "--sync", std::to_string(x), std::to_string(y), "click", "--repeat", "2",
             "--delay", std::to_string(gap.count()), "1"},
            x_.name());
        std::this_thread::sleep_for(200ms);
    }

    QImage grab() const {
        Display* d = x_.display();
        const Window w = static_cast<Window>(std::stoul(window_));
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d, w, &a)) return {};
        XImage* img =
            XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
        if (!img) return {};
        QImage out(a.width, a.height, QImage::Format_RGB32);
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x)
                out.setPixel(x, y, static_cast<QRgb>(XGetPixel(img, x, y)) | 0xff000000u);
        XDestroyImage(img);
        return out;
    }

    // Waits until the window holds still (two grabs alike), at most
    // `limit`; a screen that keeps moving (a running install) is taken as it
    // is then.
    QImage settled(std::chrono::milliseconds limit = 3000ms) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        QImage last = grab();
        while (std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(150ms);
            QImage now = grab();
            if (now == last) return now;
            last = std::move(now);
        }
        return last;
    }

    QImage shot(const std::string& mode, const std::string& step) {
        std::this_thread::sleep_for(250ms);
        QImage out = settled();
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

    // The CLIPBOARD as UTF-8 text, asked of its owner the way a paste in
    // another program asks; empty when nobody answers within `limit`.
    std::string clipboard(std::chrono::milliseconds limit = 3000ms) const {
        Display* d = XOpenDisplay(x_.name().c_str());
        if (!d) return {};
        const Window me = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        const Atom clip = XInternAtom(d, "CLIPBOARD", False);
        const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
        const Atom into = XInternAtom(d, "QF_E2E_PASTE", False);
        XConvertSelection(d, clip, utf8, into, me, CurrentTime);
        XFlush(d);
        std::string text;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            XEvent e{};
            if (!XCheckTypedWindowEvent(d, me, SelectionNotify, &e)) {
                std::this_thread::sleep_for(20ms);
                continue;
            }
            if (e.xselection.property == 0L) break;  // refused
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(d, me, into, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &after,
                                   &data) == Success &&
                data != nullptr) {
                if (format == 8) text.assign(reinterpret_cast<const char*>(data), count);
                XFree(data);
            }
            break;
        }
        XDestroyWindow(d, me);
        XCloseDisplay(d);
        return text;
    }

    // The exit status, waiting at most `limit`; the program is killed
    // (and nullopt returned) when it is still running then.
    std::optional<int> wait(std::chrono::milliseconds limit = 20000ms) {
        if (!child_) return std::nullopt;
        std::optional<int> code;
        std::atomic<bool> done = false;
        std::thread waiter([&] {
            if (auto st = child_->wait()) code = st->code;
            done = true;
        });
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
        const bool hung = !done;
        if (hung) child_->kill(9);
        waiter.join();
        child_.reset();
        if (hung) return std::nullopt;
        if (code == 1) stop_reading();  // all it printed, to its end
        if (code == 1 && leak_checker_crashed()) {
            // The sanitizer build's leak check at exit stops every thread
            // with a tracer of its own; now and then that tracer dies of a
            // fault of its own before it has looked at anything. No finding
            // was made, and main had already returned: the run is taken as
            // ended, and the crash is said so that it is seen.
            std::cerr << "note: the leak checker's tracer crashed at the program's exit; no finding was made\n";
            return 0;
        }
        return code;
    }

    // Whether the leak checker failed in itself at exit, with no finding of
    // any sanitizer printed.
    bool leak_checker_crashed() const {
        const std::string err = errors();
        const auto has = [&](std::string_view t) { return err.find(t) != std::string::npos; };
        return has("Tracer caught signal") && has("LeakSanitizer has encountered a fatal error") &&
               !has("ERROR: LeakSanitizer: detected memory leaks") && !has("ERROR: AddressSanitizer") &&
               !has("runtime error:");
    }

    std::string log() const { return read_file(dir_ / "tmp" / "qf-installer.log"); }

    // Waits up to `limit` for `text` in the log at or after byte `from`;
    // the offset just past it, or nullopt.
    std::optional<std::size_t> logged_at(const std::string& text, std::size_t from,
                                         std::chrono::milliseconds limit) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        do {
            const std::string now = log();
            if (from <= now.size()) {
                if (const auto at = now.find(text, from); at != std::string::npos) return at + text.size();
            }
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < end);
        return std::nullopt;
    }
    bool logged(const std::string& text, std::chrono::milliseconds limit = 8000ms) const {
        return logged_at(text, 0, limit).has_value();
    }

    // Waits until what was shown at or after byte `from` of the log (a step,
    // a question, the screen beneath a closed one) has settled and takes
    // presses; the offset just past the line that says so, or nullopt.
    std::optional<std::size_t> settled_at(std::size_t from, std::chrono::milliseconds limit = 8000ms) const {
        return logged_at("gui: settled, presses are taken", from, limit);
    }
    // The same from the end of the log line holding `text` (at or after
    // `from`): the screen it tells of has settled.
    std::optional<std::size_t> settled_after(const std::string& text, std::size_t from = 0,
                                             std::chrono::milliseconds limit = 8000ms) const {
        const auto at = logged_at(text, from, limit);
        if (!at) return std::nullopt;
        return settled_at(*at, limit);
    }

    // The rest of the log line that holds `text`, from just past it.
    std::string line_after(const std::string& text) const {
        const std::string all = log();
        const auto at = all.find(text);
        if (at == std::string::npos) return {};
        const auto from = at + text.size();
        return all.substr(from, all.find('\n', from) - from);
    }

private:
    // Reads the program's standard error on its own copy of the pipe (the
    // program's children may hold it open past the program's end) until
    // the end, or until told to stop and nothing more comes.
    void start_reading(int fd) {
        if (fd < 0) return;
        reader_ = std::thread([this, fd] {
            std::array<char, 4096> buf{};
            for (;;) {
                pollfd p{fd, POLLIN, 0};
                const int ready = ::poll(&p, 1, 100);
                if (ready < 0 && errno == EINTR) continue;
                if (ready == 0) {
                    if (stop_) break;
                    continue;
                }
                const ssize_t n = ::read(fd, buf.data(), buf.size());
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                (void)!::write(STDERR_FILENO, buf.data(), static_cast<std::size_t>(n));
                std::lock_guard lock(err_mutex_);
                err_.append(buf.data(), static_cast<std::size_t>(n));
            }
            ::close(fd);
        });
    }
    void stop_reading() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
    }

    const Xvfb& x_;
    std::string tag_;
    fs::path dir_;
    std::optional<proc::Child> child_;
    std::string window_;
    std::thread reader_;
    std::atomic<bool> stop_ = false;
    mutable std::mutex err_mutex_;
    std::string err_;
    fs::path program_ = QF_INSTALLER_BIN;
};

// One step of a walk: keys sent in order, then (when set) a log text
// awaited, then (when named) the screenshot e2e-<run>-<mode>-<shot>.png,
// then (when set) a check on it. The text counts when it comes after the
// keys were sent; a step without keys waits for what follows the previous
// step's text (it may have come while that step took its screenshot).
struct Step {
    std::vector<std::string> keys;
    std::string until = {};
    // Clicks in the window's own coordinates, after the keys.
    std::vector<std::pair<int, int>> clicks = {};
    std::string shot = {};
    std::function<void(ProgramRun&, const QImage&)> check = {};
    std::chrono::milliseconds limit = 10000ms;
};

// Walks the steps; stops at the first step whose awaited log text did not
// come (a failed assertion names it and the log).
inline void walk(ProgramRun& r, const std::string& mode, const std::vector<Step>& steps) {
    std::size_t cursor = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE("step " + std::to_string(i) + (s.shot.empty() ? std::string() : " (" + s.shot + ")"));
        const std::size_t from = s.keys.empty() && s.clicks.empty() ? cursor : r.log().size();
        r.keys(s.keys, 250ms);
        for (const auto& [x, y] : s.clicks) {
            r.click_in(x, y);
            std::this_thread::sleep_for(50ms);
        }
        if (!s.until.empty()) {
            const auto at = r.logged_at(s.until, from, s.limit);
            ASSERT_TRUE(at) << "no \"" << s.until << "\" in the log:\n" << r.log();
            cursor = *at;
        }
        if (s.shot.empty() && !s.check) continue;
        const QImage image = s.shot.empty() ? r.settled() : r.shot(mode, s.shot);
        ASSERT_FALSE(image.isNull());
        if (s.check) s.check(r, image);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool"}) {
            if (!in_path(tool)) GTEST_SKIP() << tool << " is not installed (Debian packages xvfb, xdotool)";
        }
        ASSERT_TRUE(x_.start()) << "Xvfb did not start:\n" << x_.failure();
    }
    Xvfb x_;
};

}  // namespace qf::e2e
