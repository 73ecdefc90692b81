#pragma once

// The installer program run as a child process in a sandbox of its own: a
// temporary HOME (or a fake Steam root's), XDG data and cache folders and a
// temporary folder, and on PATH a scripted `pgrep` and `flatpak`, so the
// child sees a Steam client running or not exactly as the test says.

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "qf/common/paths.hpp"
#include "qf/common/process.hpp"
#include "qf/core/steam/vdf_binary.hpp"
#include "qf/testkit/package_builder.hpp"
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
        auto out = qf::process::run(command(std::move(args), extra));
        EXPECT_TRUE(out.has_value());
        return out ? *out : qf::process::Output{};
    }

    // The command `run` runs, for a child started on its own.
    qf::process::Command command(std::vector<std::string> args, const EnvList& extra = {}) const {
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
                   {"QF_OPS_WRITE_LIMIT", std::nullopt},
                   {"XDG_CURRENT_DESKTOP", std::nullopt},
                   {"XDG_SESSION_DESKTOP", std::nullopt},
                   {"DESKTOP_SESSION", std::nullopt},
                   {"DISPLAY", std::nullopt},
                   {"WAYLAND_DISPLAY", std::nullopt},
                   {"QF_LOG", std::nullopt}};
        for (const auto& e : extra) cmd.env.push_back(e);
        cmd.cwd = cwd_ ? *cwd_ : dir_.path();
        return cmd;
    }

private:
    qf::TempDir dir_{"qfchild"};
    std::optional<fs::path> home_;
    std::optional<fs::path> cwd_;
};

// The app ids and programs of a shortcuts.vdf, in file order.
inline std::vector<std::pair<std::uint32_t, std::string>> vdf_entries(const fs::path& file) {
    namespace vdf = qf::core::steam::vdf_binary;
    std::vector<std::pair<std::uint32_t, std::string>> out;
    auto root = vdf::read_file(file);
    EXPECT_TRUE(root.has_value()) << file;
    if (!root) return out;
    const auto list = root->find("shortcuts");
    if (list == root->end() || !list->second.dict()) return out;
    std::vector<std::pair<int, const vdf::Dict*>> entries;
    for (const auto& [index, entry] : *list->second.dict()) entries.emplace_back(std::stoi(index), entry.dict());
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [index, d] : entries)
        out.emplace_back(static_cast<std::uint32_t>(*d->at("appid").int32()), *d->at("Exe").string());
    return out;
}

inline bool has(const std::string& text, std::string_view piece) { return text.find(piece) != std::string::npos; }

// A finished run of the program with a result document: its exit status,
// the document (empty when none was written) and what it printed.
struct Outcome {
    int status = -1;
    std::string doc;  // the result document
    std::string err;
};

inline void expect_success(const Outcome& r) {
    EXPECT_EQ(r.status, 0) << r.doc << r.err;
    EXPECT_TRUE(has(r.doc, "status = \"success\"")) << r.doc;
}

inline void expect_failure(const Outcome& r, std::string_view code) {
    EXPECT_EQ(r.status, 1) << r.doc << r.err;
    EXPECT_FALSE(has(r.doc, "status = \"success\"")) << r.doc;
    EXPECT_TRUE(has(r.doc, fmt::format("code = \"{}\"", code))) << r.doc;
}

// The child told that no Steam client runs.
inline const EnvList kSkipSteam = {{"QF_SKIP_STEAM_CHECK", "1"}};

// What a tree holds, entry by entry, links not followed: mode, link count,
// and the bytes' digest or the link's target. A missing tree holds nothing.
inline std::map<std::string, std::string> listing(const fs::path& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        std::string what = fmt::format("mode {:o} links {}", st.st_mode & 07777, S_ISDIR(st.st_mode) ? 0 : st.st_nlink);
        if (S_ISLNK(st.st_mode)) what = "link -> " + fs::read_symlink(it->path(), ec).string();
        else if (S_ISREG(st.st_mode)) what += " sha256 " + qf::testkit::sha256_hex(qf::testkit::read_text(it->path()));
        else if (S_ISDIR(st.st_mode)) what += " folder";
        out[fs::relative(it->path(), root).string()] = what;
    }
    return out;
}

// A tmpfs mounted at `where` (made when missing) for the object's life, with
// mount(2)'s `flags` and `options`; mounting needs root, so `mounted()` may
// be false.
class TmpfsMount {
public:
    TmpfsMount(fs::path where, const std::string& options, unsigned long flags = 0) : where_(std::move(where)) {
        fs::create_directories(where_);
        mounted_ = ::mount("qf-tmpfs", where_.c_str(), "tmpfs", flags | MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    ~TmpfsMount() {
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    bool mounted() const { return mounted_; }

private:
    fs::path where_;
    bool mounted_ = false;
};

// tg.run of the game "tg" expecting tg.base, with `modules`, written into
// `where`; a failed build is a test failure and an empty package.
// An --update of the package at `head` over the game in `dir`: its plan
// (a dry run) names that folder and says `said` on its standard error; the
// update says it too and installs there. What the update printed.
inline qf::process::Output expect_update_in_place(const Sandbox& box, const fs::path& head, const fs::path& dir,
                                                  const std::string& said) {
    const auto plan = box.run({"--pack", head.string(), "--update", "--dry-run", "--output-toml=-"}, kSkipSteam);
    EXPECT_EQ(plan.status.code, 0) << plan.out << plan.err;
    EXPECT_TRUE(has(plan.out, "installdir = \"" + dir.string() + "\"\n")) << plan.out;
    EXPECT_TRUE(has(plan.err, said)) << plan.err;
    auto r = box.run({"--pack", head.string(), "--update"}, kSkipSteam);
    EXPECT_EQ(r.status.code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, said)) << r.out;
    EXPECT_TRUE(has(r.out, "Install to: " + dir.string() + "\n")) << r.out;
    return r;
}

// The test game's description: a native game whose program is bin/game.sh.
inline constexpr std::string_view kRecipe =
    "schema_version = 1\n[game]\nid = \"tg\"\nname = \"Test Game\"\nversion = \"1.0\"\nexe = \"bin/game.sh\"\n"
    "runtime = \"native\"\n";

inline qf::testkit::BuiltPackage build_tg(const fs::path& where, std::vector<qf::testkit::ModuleSpec> modules) {
    qf::testkit::PackageSpec spec;
    spec.game_id = "tg";
    spec.head_name = "tg.run";
    spec.expected = {"tg.base"};
    spec.modules = std::move(modules);
    auto built = qf::testkit::build_package(spec, where);
    EXPECT_TRUE(built.has_value()) << (built ? "" : built.error().to_string());
    return built ? *built : qf::testkit::BuiltPackage{};
}

// <game>-fix.run with <game>.fix, a fix of the game chosen by default whose
// one chunk ("fix-0") holds `entries`.
inline qf::testkit::PackageSpec fix_spec(const std::string& game, std::vector<qf::testkit::TarEntry> entries) {
    qf::testkit::PackageSpec spec;
    spec.game_id = game;
    spec.head_name = game + "-fix.run";
    spec.expected = {game + ".fix"};
    qf::testkit::ModuleSpec fix;
    fix.id = game + ".fix";
    fix.type = "fix";
    fix.target_game = game;
    fix.selected_by_default = true;
    fix.chunks.push_back(qf::testkit::ChunkSpec{.id = "fix-0", .entries = std::move(entries)});
    spec.modules = {fix};
    return spec;
}

}  // namespace qf::installer::child
