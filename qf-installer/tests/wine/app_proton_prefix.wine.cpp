// A Proton game's prefix through its releases, through the real program with
// a temporary Steam root (Steam closed) and a stand-in Proton build whose
// launcher runs Debian's wine: the player's save stays in the prefix of the
// game's only entry when a release renames the game or moves its program,
// and config.vdf maps that entry's app id alone.

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "child_installer.hpp"
#include "qf/common/process.hpp"
#include "qf/core/steam/appid.hpp"
#include "qf/core/steam/vdf_binary.hpp"
#include "qf/testkit/package_builder.hpp"
#include "qf/testkit/steam_root.hpp"

namespace qf::installer {
namespace {

namespace fs = std::filesystem;
namespace vdf = qf::core::steam::vdf_binary;
using child::has;
using child::kSkipSteam;
using child::Sandbox;
using qf::testkit::ChunkSpec;
using qf::testkit::ModuleSpec;
using qf::testkit::PackageSpec;
using qf::testkit::read_text;
using qf::testkit::TarEntry;

constexpr std::uint32_t kAccount = 77;
constexpr std::uint32_t kOtherApp = 4242;  // another game's tool mapping, the user's

std::optional<fs::path> on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::stringstream dirs(path);
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const fs::path p = fs::path(dir) / program;
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return std::nullopt;
}

// A gzip tar of regular files, as a package carries its prefix.
std::string prefix_archive(const std::vector<std::pair<std::string, std::string>>& files) {
    std::string out;
    archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
    archive_write_open(
        a, &out, nullptr,
        [](archive*, void* data, const void* buf, size_t n) -> la_ssize_t {
            static_cast<std::string*>(data)->append(static_cast<const char*>(buf), n);
            return static_cast<la_ssize_t>(n);
        },
        nullptr);
    for (const auto& [name, data] : files) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
        archive_write_header(a, e);
        archive_write_data(a, data.data(), data.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

struct Release {
    std::string name;
    std::string exe;
    std::string version;
    bool packaged_prefix = false;  // the base module carries .prefix/prefix.tar.gz
};

// wg.run with wg.base: the recipe (one shortcut, the stand-in runtime) and
// the program, and the packaged prefix when the release has one.
fs::path build_release(const fs::path& where, const Release& r) {
    PackageSpec spec;
    spec.game_id = "wg";
    spec.game_name = r.name;
    spec.head_name = "wg.run";
    spec.expected = {"wg.base"};
    ModuleSpec base;
    base.id = "wg.base";
    const std::string recipe = "schema_version = 1\n[game]\nid = \"wg\"\nname = \"" + r.name +
                               "\"\nversion = \"" + r.version + "\"\nexe = \"" + r.exe +
                               "\"\nruntime = \"StandIn\"\n[shortcuts.main]\nname = \"" + r.name + "\"\nexe = \"" +
                               r.exe + "\"\n";
    std::vector<TarEntry> entries = {TarEntry::file("wg.base/" + r.exe, "MZ"),
                                     TarEntry::file("wg.base/.meta/game.toml", recipe)};
    if (r.packaged_prefix)
        entries.push_back(TarEntry::file("wg.base/.prefix/prefix.tar.gz",
                                         prefix_archive({{"pfx/drive_c/from-package.txt", r.version}})));
    base.chunks.push_back(ChunkSpec{.id = "wg-base-" + r.version, .entries = std::move(entries)});
    spec.modules = {base};
    auto built = qf::testkit::build_package(spec, where);
    EXPECT_TRUE(built.has_value());
    return built ? built->head : fs::path();
}

// The file's bytes, or nothing when it is not there.
std::optional<std::string> text_of(const fs::path& p) {
    if (!fs::exists(p)) return std::nullopt;
    return read_text(p);
}

// The (name, app id) of every entry in the profile's shortcuts.vdf.
std::vector<std::pair<std::string, std::uint32_t>> entries(const qf::testkit::FakeSteamRoot& steam) {
    std::vector<std::pair<std::string, std::uint32_t>> out;
    auto root = vdf::read_file(steam.shortcuts_vdf(kAccount));
    EXPECT_TRUE(root.has_value());
    if (!root) return out;
    for (const auto& [key, value] : *root->at("shortcuts").dict())
        out.emplace_back(*value.dict()->at("AppName").string(), *vdf::entry_appid(*value.dict()));
    return out;
}

class ProtonPrefix : public ::testing::Test {
protected:
    qf::testkit::FakeSteamRoot steam;
    fs::path runtime = steam.root() / "compatibilitytools.d" / "StandIn";
    std::optional<fs::path> server = on_path("wineserver");

    void SetUp() override {
        if (!on_path("wine") || !server) GTEST_SKIP() << "wine is not installed (scripts/install-deps installs it)";
        steam.add_profile(kAccount);
        steam.write_config_vdf(qf::testkit::FakeSteamRoot::sample_config_vdf(true, {{kOtherApp, "proton_9"}}));
        const fs::path proton = runtime / "proton";
        qf::testkit::write_text(proton,
                                "#!/bin/sh\n"
                                "# A stand-in for a Proton build's launcher.\n"
                                "[ \"$1\" = run ] || exit 2\n"
                                "shift\n"
                                "export WINEPREFIX=\"$STEAM_COMPAT_DATA_PATH/pfx\"\n"
                                "export WINEDEBUG=-all\n"
                                "export WINEDLLOVERRIDES=\"mscoree=;mshtml=;winemenubuilder.exe=\"\n"
                                "exec wine \"$@\"\n");
        fs::permissions(proton, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
        fs::create_directories(runtime / "files" / "bin");
        fs::create_symlink(*server, runtime / "files" / "bin" / "wineserver");
    }

    // Ends the Wine server of the prefix before its folder goes.
    void stop_wine(const fs::path& compatdata) {
        qf::process::Command kill{server->native(), {"-k"}, {{"WINEPREFIX", (compatdata / "pfx").native()}}, {}, false};
        (void)qf::process::run(kill);
    }
};

// Install (wineboot makes the prefix), the player saves, then a release that
// renames the game and carries a prefix of its own, then one that moves the
// program to bin/x64 while a prefix already stands under its new app id
// (put aside beside it): after each, Steam has the game's one entry under its
// new id, its prefix holds the save (and the package's prefix files laid
// over it), the old id has no folder left, and config.vdf maps the new id
// and not the old one.
TEST_F(ProtonPrefix, TheSaveFollowsTheGamesEntryWhenAReleaseRenamesItOrMovesItsProgram) {
    Sandbox box;
    box.use_home(steam.home());
    const fs::path dir = box.root() / "games/wg";
    auto id_of = [&](const Release& r) {
        return qf::core::steam::appid::calculate_appid((dir / r.exe).string(), r.name);
    };
    const std::string save = "pfx/drive_c/users/Public/Documents/Wine Game/slot1.sav";

    struct Step {
        std::string what;
        Release release;
        bool update;
        bool prefix_at_new_id;  // a prefix already stands under the new id
    };
    const std::vector<Step> steps = {
        {"install", {"Wine Game", "bin/game.exe", "1.0"}, false, false},
        {"a renamed release with a prefix of its own", {"Wine Game Remastered", "bin/game.exe", "2.0", true}, true,
         false},
        {"the program moved", {"Wine Game Remastered", "bin/x64/game.exe", "3.0"}, true, true},
    };
    std::optional<std::uint32_t> before;
    std::string saved;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        const std::uint32_t id = id_of(s.release);
        ASSERT_NE(std::optional<std::uint32_t>(id), before);
        if (s.prefix_at_new_id) qf::testkit::write_text(steam.compatdata(id) / "pfx/drive_c/left.txt", "left");
        const fs::path head = build_release(box.root() / ("dl/" + s.release.version), s.release);
        std::vector<std::string> args{"--pack", head.string(), "--installdir", dir.string()};
        if (s.update) args.push_back("--update");
        const auto r = box.run(args, kSkipSteam);
        ASSERT_EQ(r.status.code, 0) << r.out << r.err;

        EXPECT_EQ(entries(steam), (std::vector<std::pair<std::string, std::uint32_t>>{{s.release.name, id}}));
        const fs::path prefix = steam.compatdata(id);
        EXPECT_TRUE(fs::is_directory(prefix / "pfx/drive_c/windows")) << "the prefix wineboot made";
        const std::string config = read_text(steam.config_vdf());
        EXPECT_TRUE(has(config, "\"" + std::to_string(id) + "\"\n")) << config;
        EXPECT_TRUE(has(config, "\"" + std::to_string(kOtherApp) + "\"\n")) << config;
        if (before) {
            EXPECT_EQ(text_of(prefix / save), saved);
            EXPECT_FALSE(fs::exists(steam.compatdata(*before))) << *before;
            EXPECT_FALSE(has(config, "\"" + std::to_string(*before) + "\"")) << config;
        }
        if (s.release.packaged_prefix) {
            EXPECT_EQ(text_of(prefix / "pfx/drive_c/from-package.txt"), s.release.version);
            EXPECT_FALSE(fs::exists(dir / ".prefix/prefix.tar.gz"));
        }
        if (s.prefix_at_new_id) {
            EXPECT_FALSE(fs::exists(prefix / "pfx/drive_c/left.txt"));
            // The prefix that stood there is put aside, not deleted.
            EXPECT_EQ(text_of(prefix.parent_path() / (std::to_string(id) + ".kept") / "pfx/drive_c/left.txt"),
                      std::optional<std::string>("left"));
            EXPECT_TRUE(has(read_text(box.log_file()), "у " + std::to_string(id) + " уже был префикс: оставлен " +
                                                            std::to_string(*before) + " с данными игрока"))
                << read_text(box.log_file());
        }
        if (HasFailure()) {
            stop_wine(prefix);
            return;
        }
        // The player plays and saves.
        saved = "saved after " + s.what;
        qf::testkit::write_text(prefix / save, saved);
        before = id;
    }
    stop_wine(steam.compatdata(*before));
}

}  // namespace
}  // namespace qf::installer
