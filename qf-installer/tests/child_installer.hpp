#pragma once

// The installer program run as a child process in a sandbox of its own: a
// temporary HOME (or a fake Steam root's), XDG data and cache folders and a
// temporary folder, and on PATH a scripted `pgrep` and `flatpak`, so the
// child sees a Steam client running or not exactly as the test says.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qf/common/paths.hpp"
#include "qf/common/process.hpp"
#include "qf/testkit/steam_root.hpp"

namespace qf::installer::child {

namespace fs = std::filesystem;

inline fs::path installer_binary() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return self.parent_path().parent_path() / "bin" / "qf-installer";
}

// What the scripted `pgrep -a -x steam` answers, look by look; the last
// answer repeats.
enum class Steam { Running, Absent };

using EnvList = std::vector<std::pair<std::string, std::optional<std::string>>>;

class Sandbox {
public:
    Sandbox() {
        for (auto d : {"home", "data", "cache", "tmp", "fakebin"}) fs::create_directories(dir_.path() / d);
        const fs::path bin = dir_.path() / "fakebin";
        qf::testkit::write_text(
            bin / "pgrep",
            "#!/bin/sh\n"
            "looks='" + (bin / "looks").string() + "'\n"
            "count='" + (bin / "count").string() + "'\n"
            "n=$(cat \"$count\" 2>/dev/null || echo 0)\n"
            "n=$((n + 1))\n"
            "echo \"$n\" > \"$count\"\n"
            "answer=$(sed -n \"${n}p\" \"$looks\" 2>/dev/null)\n"
            "[ -n \"$answer\" ] || answer=$(tail -n 1 \"$looks\" 2>/dev/null)\n"
            "if [ \"$answer\" = running ]; then\n"
            "  echo '4242 /home/player/.local/share/Steam/ubuntu12_32/steam -silent'\n"
            "  exit 0\n"
            "fi\n"
            "exit 1\n");
        qf::testkit::write_text(bin / "flatpak", "#!/bin/sh\nexit 1\n");
        for (auto f : {"pgrep", "flatpak"})
            fs::permissions(bin / f, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
        steam_looks({Steam::Absent});
    }

    const fs::path& root() const { return dir_.path(); }
    fs::path game() const { return dir_.path() / "game"; }
    fs::path data() const { return dir_.path() / "data"; }
    fs::path log_file() const { return dir_.path() / "tmp/qf-installer.log"; }
    // The folder of the scripted `pgrep` and `flatpak`.
    fs::path fake_bin() const { return dir_.path() / "fakebin"; }

    // The child's HOME: the sandbox's own unless a Steam root's is given.
    void use_home(const fs::path& home) { home_ = home; }
    // The child's working folder: the sandbox's root unless given.
    void use_cwd(const fs::path& cwd) { cwd_ = cwd; }

    void steam_looks(const std::vector<Steam>& looks) {
        std::string text;
        for (auto l : looks) text += l == Steam::Running ? "running\n" : "absent\n";
        qf::testkit::write_text(dir_.path() / "fakebin/looks", text);
        std::error_code ec;
        fs::remove(dir_.path() / "fakebin/count", ec);
    }

    // How often the child asked whether Steam runs since the last steam_looks.
    int steam_asked() const {
        std::error_code ec;
        if (!fs::exists(dir_.path() / "fakebin/count", ec)) return 0;
        return std::stoi(qf::testkit::read_text(dir_.path() / "fakebin/count"));
    }

    // Runs the installer; QF_SKIP_STEAM_CHECK is not set unless `extra` sets it.
    qf::process::Output run(std::vector<std::string> args, const EnvList& extra = {}) const {
        qf::process::Command cmd;
        cmd.program = installer_binary().string();
        cmd.args = std::move(args);
        const char* path = std::getenv("PATH");
        cmd.env = {{"HOME", (home_ ? *home_ : dir_.path() / "home").string()},
                   {"XDG_DATA_HOME", data().string()},
                   {"XDG_CACHE_HOME", (dir_.path() / "cache").string()},
                   {"TMPDIR", (dir_.path() / "tmp").string()},
                   {"PATH", (dir_.path() / "fakebin").string() + ":" + (path ? path : "/usr/bin:/bin")},
                   {"QF_SKIP_STEAM_CHECK", std::nullopt},
                   {"QF_SKIP_DISK_PREFLIGHT", std::nullopt},
                   {"QF_SKIP_CEF", std::nullopt},
                   {"XDG_CURRENT_DESKTOP", std::nullopt},
                   {"XDG_SESSION_DESKTOP", std::nullopt},
                   {"DESKTOP_SESSION", std::nullopt},
                   {"DISPLAY", std::nullopt},
                   {"WAYLAND_DISPLAY", std::nullopt},
                   {"QF_LOG", std::nullopt}};
        for (const auto& e : extra) cmd.env.push_back(e);
        cmd.cwd = cwd_ ? *cwd_ : dir_.path();
        auto out = qf::process::run(cmd);
        EXPECT_TRUE(out.has_value());
        return out ? *out : qf::process::Output{};
    }

private:
    qf::TempDir dir_{"qfchild"};
    std::optional<fs::path> home_;
    std::optional<fs::path> cwd_;
};

inline bool has(const std::string& text, std::string_view piece) { return text.find(piece) != std::string::npos; }

}  // namespace qf::installer::child
