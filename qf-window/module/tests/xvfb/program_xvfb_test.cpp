// The installer program's window on a real X server (Xvfb), driven as a
// user would with keys: the window found by its title with its size floor,
// the platform line in the log, the desktop entry written, and in gamepad
// mode Escape, Right, Return (the quit question, leave) ending the program
// with status 0. Skipped when Xvfb, xdotool or xprop is missing. Without a
// display the program says why and ends with status 1. A run whose window
// printed a Qt warning on its standard error fails.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>

#include "qf/common/process.hpp"
#include "qf/testkit/xvfb.hpp"
#include "qt_messages.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string tool(const std::string& display, const std::string& program, std::vector<std::string> args) {
    qf::process::Command cmd{program, std::move(args)};
    cmd.env = {{"DISPLAY", display}};
    auto out = qf::process::run(cmd);
    if (!out || !out->status.success()) return {};
    return out->out;
}

std::string read(const fs::path& file) {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ProgramOnXvfb : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qf-program-xvfb-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "home");
        fs::create_directories(dir_ / "tmp");
    }
    void TearDown() override {
        std::string all;
        for (const auto& l : qf::installer::qt_messages::warning_lines(read(dir_ / "err.txt"))) all += "  " + l + "\n";
        EXPECT_EQ(all, "") << "the program's window printed Qt warnings";
        fs::remove_all(dir_);
    }

    bool start_server() {
        for (const char* t : {"Xvfb", "xdotool", "xprop"})
            if (!qf::testkit::in_path(t)) {
                missing_ = t;
                return false;
            }
        return server_.start("1600x1000x24");
    }

    // The program with a fresh home and data folder; its output into files.
    qf::IoResult<qf::process::Child> program(const std::vector<std::string>& args,
                                                      std::optional<std::string> display) {
        qf::process::Command cmd{"/bin/sh", {"-c", "exec \"$0\" \"$@\" >\"$QF_TEST_OUT\" 2>\"$QF_TEST_ERR\"",
                                             QF_INSTALLER_BIN}};
        for (const auto& a : args) cmd.args.push_back(a);
        cmd.env = {{"HOME", (dir_ / "home").string()},
                   {"XDG_DATA_HOME", (dir_ / "data").string()},
                   {"XDG_CACHE_HOME", (dir_ / "cache").string()},
                   {"XDG_CONFIG_HOME", (dir_ / "config").string()},
                   {"TMPDIR", (dir_ / "tmp").string()},
                   {"XDG_CURRENT_DESKTOP", std::nullopt},
                   {"WAYLAND_DISPLAY", std::nullopt},
                   {"QT_QPA_PLATFORM", std::nullopt},
                   {"QF_SHEET_GO", std::nullopt},
                   {"DISPLAY", std::move(display)},
                   {"QF_TEST_OUT", (dir_ / "out.txt").string()},
                   {"QF_TEST_ERR", (dir_ / "err.txt").string()},
                   {"QT_MESSAGE_PATTERN", std::string(qf::installer::qt_messages::kPattern)}};
        return qf::process::Child::spawn(cmd, false, false);
    }

    std::string window_of_title() {
        std::string id;
        for (int i = 0; i < 200 && id.empty(); ++i) {
            std::this_thread::sleep_for(50ms);
            const auto found = tool(server_.name(), "xdotool", {"search", "--name", "QuenFax Installer"});
            id = found.substr(0, found.find('\n'));
        }
        return id;
    }

    // Waits (at most a minute) for `text` in what the program printed at
    // or after byte `from`; the offset just past it.
    std::optional<std::size_t> logged(const std::string& text, std::size_t from) {
        for (int i = 0; i < 1200; ++i) {
            const std::string err = read(dir_ / "err.txt");
            if (from <= err.size())
                if (const auto at = err.find(text, from); at != std::string::npos) return at + text.size();
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }

    std::string minimum_size(const std::string& id) {
        const auto hints = tool(server_.name(), "xprop", {"-id", id, "WM_NORMAL_HINTS"});
        std::smatch m;
        static const std::regex re("minimum size: (\\d+) by (\\d+)");
        if (!std::regex_search(hints, m, re)) return "none in: " + hints;
        return m[1].str() + " x " + m[2].str();
    }

    fs::path dir_;
    std::string missing_;
    qf::testkit::Xvfb server_;
};

struct ModeCase {
    const char* mode;
    const char* floor;
};

class ProgramMode : public ProgramOnXvfb, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ProgramMode, OpensLogsRegistersAndInGamepadModeLeavesByKeys) {
    const auto& c = GetParam();
    if (!start_server()) {
        if (!missing_.empty()) GTEST_SKIP() << missing_ << " is not installed (Debian packages xvfb, xdotool, x11-utils)";
        FAIL() << "Xvfb did not start:\n" << server_.failure();
    }
    auto child = program({"--gui", c.mode}, server_.name());
    ASSERT_TRUE(child) << child.error().to_string();
    const std::string id = window_of_title();
    ASSERT_FALSE(id.empty()) << "no window named \"QuenFax Installer\"; stderr:\n"
                              << read(dir_ / "err.txt") << "the X server's standard error:\n"
                              << server_.log();
    EXPECT_EQ(minimum_size(id), c.floor);

    const fs::path entry = dir_ / "data/applications/io.quenfax.installer.desktop";
    ASSERT_TRUE(fs::is_regular_file(entry));
    EXPECT_NE(read(entry).find("Name=QuenFax Installer\n"), std::string::npos) << read(entry);
    for (int i = 0; i < 100 && read(dir_ / "err.txt").find("gui: deck=") == std::string::npos; ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_NE(read(dir_ / "err.txt").find("gui: deck=false game_mode=false gamepad=false"), std::string::npos)
        << read(dir_ / "err.txt");

    if (std::string(c.mode) != "gamepad") {
        child->kill(SIGTERM);
        (void)child->wait();
        return;
    }
    // The quit question, the focus onto "leave", leave: each key once the
    // screen it lands on is shown, as the program's log tells (a question
    // takes its answer once it has settled), however busy the machine.
    tool(server_.name(), "xdotool", {"windowfocus", "--sync", id});
    const auto shown = logged("gui: scale=", 0);
    ASSERT_TRUE(shown) << read(dir_ / "err.txt");
    tool(server_.name(), "xdotool", {"key", "Escape"});
    const auto asked = logged("ask: QuitWizard", *shown);
    ASSERT_TRUE(asked) << read(dir_ / "err.txt");
    tool(server_.name(), "xdotool", {"key", "Right"});
    ASSERT_TRUE(logged("gui: settled, presses are taken", *asked)) << read(dir_ / "err.txt");
    tool(server_.name(), "xdotool", {"key", "Return"});
    std::optional<qf::process::ExitStatus> status;
    std::thread waiter([&] {
        if (auto s = child->wait()) status = *s;
    });
    for (int i = 0; i < 400 && !status; ++i) std::this_thread::sleep_for(50ms);
    if (!status) child->kill(SIGKILL);
    waiter.join();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 0) << read(dir_ / "err.txt");
}

INSTANTIATE_TEST_SUITE_P(Modes, ProgramMode,
                         ::testing::Values(ModeCase{"mouse", "1024 x 640"}, ModeCase{"gamepad", "1280 x 800"}),
                         [](const auto& info) { return std::string(info.param.mode); });

TEST_F(ProgramOnXvfb, WithoutADisplayTheProgramSaysWhyAndEndsWithOne) {
    auto child = program({"--gui", "mouse"}, std::nullopt);
    ASSERT_TRUE(child) << child.error().to_string();
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 1);
    EXPECT_NE(read(dir_ / "err.txt").find("Error: failed to create the wizard window: "), std::string::npos)
        << read(dir_ / "err.txt");
}

}  // namespace
