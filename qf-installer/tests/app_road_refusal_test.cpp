// The install road's checks before anything is unpacked, through the real
// program: the refusal of a running Steam client whose debugger is silent,
// the free-space preflight, and the update decision over an install record
// that lists no chunks.

#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "child_installer.hpp"
#include "qf/common/log.hpp"
#include "qf/core/steam/cef.hpp"
#include "qf/core/steam/cef_testing.hpp"
#include "qf/installer/road.hpp"
#include "qf/installer/worker.hpp"
#include "qf/testkit/env_guard.hpp"
#include "qf/core/preflight.hpp"
#include "qf/library/sidecar.hpp"
#include "qf/testkit/package_builder.hpp"
#include "qf/testkit/steam_root.hpp"

namespace qf::installer {
namespace {

namespace fs = std::filesystem;
using child::EnvList;
using child::has;
using child::Sandbox;
using child::Steam;
using qf::testkit::ChunkSpec;
using qf::testkit::ModuleSpec;
using qf::testkit::PackageSpec;
using qf::testkit::TarEntry;
using qf::testkit::read_text;
using qf::testkit::write_text;

using child::kRecipe;

// tg.base (a recipe, a script, a data file), tg.hd (installed under "hd",
// with artwork beside its files) and tg.empty (nothing but its own .meta).
qf::testkit::BuiltPackage build(const fs::path& where) {
    PackageSpec spec;
    spec.game_id = "tg";
    spec.head_name = "tg.run";
    spec.expected = {"tg.base"};
    ModuleSpec base;
    base.id = "tg.base";
    // The script's text is compared byte for byte by the disk-space test, and data/a.txt is the
    // file the update test deletes, so a change to either entry has to be followed there. The
    // "tg.base/" prefix names the module and is dropped on install: "tg.base/bin/game.sh" lands at
    // "bin/game.sh" in the game folder.
    base.chunks.push_back(ChunkSpec{.id = "base-0",
                                    .entries = {TarEntry::file("tg.base/bin/game.sh", "#!/bin/sh\necho hi\n", 0755),
                                                TarEntry::file("tg.base/.meta/game.toml", std::string(kRecipe)),
                                                TarEntry::file("tg.base/data/a.txt", std::string(3000, 'a'))}});
    ModuleSpec hd;
    hd.id = "tg.hd";
    hd.type = "mod";
    hd.extra_toml = "[shortcut]\nname = \"HD\"\nexe = \"hd.sh\"\n";
    // One file of each kind the update decision treats differently: losing tex/t.dds makes the
    // module unpack again, losing the artwork under .media does not.
    hd.chunks.push_back(ChunkSpec{.id = "hd-0",
                                  .entries = {TarEntry::file("tg.hd/tex/t.dds", std::string(500, 't')),
                                              TarEntry::file("tg.hd/.media/cover.png", "png")}});
    ModuleSpec empty;
    empty.id = "tg.empty";
    empty.type = "mod";
    empty.chunks.push_back(ChunkSpec{.id = "empty-0", .entries = {TarEntry::file("tg.empty/.meta/about.txt", "x")}});
    spec.modules = {base, hd, empty};
    auto built = qf::testkit::build_package(spec, where);
    EXPECT_TRUE(built.has_value());
    return *built;
}

// ---- Steam check ----------------------------------------------------------

struct SteamCase {
    std::string name;
    std::vector<Steam> looks;
    std::vector<std::string> flags;
    // Extra environment for the child. A variable set to the empty string counts as set, which the
    // QF_SKIP_STEAM_CHECK case with "" relies on.
    EnvList env;
    bool refused;
};

TEST(RoadChecks, SteamRunningWithASilentDebuggerIsRefused) {
    Sandbox box;
    const auto pkg = build(box.root() / "pkg");
    // The refused case has to stay first. Accepted runs write library.db into the shared sandbox
    // and nothing here removes it between cases, while a refused run is expected to find no
    // library at all. A new refused case placed after an accepted one would need that file deleted
    // first.
    const std::vector<SteamCase> cases = {
        {"running, no --close-steam", {Steam::Running}, {}, {}, true},
        {"running, QF_SKIP_STEAM_CHECK set empty", {Steam::Running}, {}, {{"QF_SKIP_STEAM_CHECK", ""}}, false},
        {"running, --close-steam", {Steam::Running}, {"--close-steam"}, {}, false},
        {"not running", {Steam::Absent}, {}, {}, false},
        {"not running, --close-steam", {Steam::Absent}, {"--close-steam"}, {}, false},
        {"gone by the second look", {Steam::Running, Steam::Absent}, {}, {}, false},
    };
    // Russian, because these runs pass no --lang.
    const std::string refusal =
        "Steam запущен, а его отладчик не отвечает. Передайте --close-steam, чтобы установщик закрыл и снова "
        "открыл клиент, либо закройте Steam сами. Установка заодно включит отладчик, и в следующий раз "
        "закрывать клиент не понадобится.";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared once per case and not per output form, so the second run of an accepted case
        // installs over the first one's folder.
        fs::remove_all(box.game());
        for (bool toml : {false, true}) {
            // Set again before each run, since a run uses up the sequence and the count of looks:
            // the refused case expects exactly two looks in the plain pass and again in the TOML
            // pass.
            box.steam_looks(c.looks);
            std::vector<std::string> args{"--pack", pkg.head.string(), "--installdir", box.game().string()};
            args.insert(args.end(), c.flags.begin(), c.flags.end());
            if (toml) args.push_back("--output-toml");
            const auto r = box.run(args, c.env);
            if (!c.refused) {
                EXPECT_EQ(r.status.code, 0) << r.out << r.err;
                EXPECT_TRUE(fs::is_regular_file(box.game() / ".quenfax/install.toml"));
                continue;
            }
            EXPECT_EQ(r.status.code, 1) << r.out << r.err;
            // A running client is looked at twice before the refusal. That second look is what
            // lets the Running-then-Absent case through without any flag.
            EXPECT_EQ(box.steam_asked(), 2) << "asked at both looks";
            if (toml) {
                // With --output-toml the error goes to standard output as a document, so it must
                // open with the schema line, with no banner before it. Without the flag the
                // message is on standard error.
                EXPECT_TRUE(r.out.starts_with("schema_version = 1")) << r.out;
                EXPECT_TRUE(has(r.out, "code = \"STEAM_RUNNING\"")) << r.out;
                EXPECT_FALSE(has(r.out, "success")) << r.out;
            } else {
                EXPECT_TRUE(has(r.err, "Error: " + refusal)) << r.err;
                EXPECT_FALSE(has(r.out, "=== QuenFax Installer ===")) << r.out;
            }
            // Refused before the description: nothing reached the game folder.
            EXPECT_FALSE(fs::exists(box.game())) << r.out;
            EXPECT_FALSE(fs::exists(box.data() / "quenfax/library.db"));
            // The lock was taken and let go: the next run gets it.
            EXPECT_TRUE(has(read_text(box.data() / "quenfax/install.who"), "tg\n"));
        }
    }
}

// The debugger's answer is a loopback endpoint only this process can be
// pointed at, so this case runs the road in-process.
TEST(RoadChecks, SteamWithAnAnsweringDebuggerStaysOpenAndTheInstallGoesOn) {
    Sandbox box;
    const auto pkg = build(box.root() / "pkg");
    httplib::Server debugger;
    debugger.Get("/json", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"([{"title": "SharedJSContext", "id": "ctx"}])", "application/json");
    });
    // The port is bound before the thread starts, so its number is known when the endpoint is set
    // below, and a failed bind returns from the test while there is no thread to join.
    const int port = debugger.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { debugger.listen_after_bind(); });
    namespace cef = qf::core::steam::cef;
    // The endpoint is state of the whole process, as is the answer kept from it. Each change of
    // endpoint in these tests is followed by forget_answer, so that a reply from the earlier
    // endpoint does not decide this run.
    cef::testing::set_endpoint("127.0.0.1:" + std::to_string(port));
    cef::forget_answer();

    const char* path = std::getenv("PATH");
    qf::testkit::EnvGuard env_path("PATH", box.fake_bin().string() + ":" + (path ? path : "/usr/bin:/bin"));
    qf::testkit::EnvGuard home("HOME", (box.root() / "home").string());
    qf::testkit::EnvGuard data("XDG_DATA_HOME", box.data().string());
    qf::testkit::EnvGuard tmp("TMPDIR", (box.root() / "tmp").string());
    qf::testkit::EnvGuard no_skip("QF_SKIP_STEAM_CHECK", std::nullopt);
    qf::testkit::EnvGuard no_session("XDG_CURRENT_DESKTOP", std::nullopt);
    box.steam_looks({Steam::Running});

    Cli cli;
    cli.pack = pkg.head;
    cli.installdir = box.game();
    qf::log::CaptureSink logs;
    auto r = run(cli, cli.pack, OutputMode::none(), {});
    // All of this comes before the first assertion on the result. A failed ASSERT returns from the
    // test, and destroying a std::thread that is still joinable ends the whole process; the
    // endpoint would also stay set for the tests that follow.
    cef::testing::set_endpoint(std::nullopt);
    cef::forget_answer();
    debugger.stop();
    serving.join();

    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_TRUE(logs.contains("qf_installer", qf::log::Level::Info,
                              "Steam is running, debugger answers — adding shortcut, client stays open"));
    EXPECT_GE(box.steam_asked(), 1);
    EXPECT_TRUE(fs::is_regular_file(box.game() / ".quenfax/install.toml"));
}

// The client runs, its debugger is silent, and the run writes Steam's files
// (a profile in a Steam root): with --close-steam the client is stood down
// and started again and the debugger marker is left behind whatever the
// modules declare; without it (the check skipped) the client is left alone
// and the run says the shortcut could not be written while it runs.
TEST(RoadChecks, ASilentClientIsStoodDownForSteamsFilesWhateverTheModulesDeclare) {
    struct Case {
        std::string name;
        // Goes into the module's needs_steam_closed. The two --close-steam cases differ in nothing
        // else and expect the same result, which shows that the flag alone decides.
        bool module_needs_closed;
        bool close_steam;
    };
    const std::vector<Case> cases = {
        {"the modules need Steam closed, --close-steam", true, true},
        {"the modules do not, --close-steam", false, true},
        {"the modules do not, no --close-steam", false, false},
    };
    const std::string not_written = "Steam открыт, а его отладчик не отвечает: ярлык в библиотеку сейчас не записать";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qf::testkit::FakeSteamRoot steam;
        steam.add_profile(77);
        Sandbox box;
        box.use_home(steam.home());
        // The client stand-in: `steam -shutdown` makes it go, as the client does.
        const fs::path calls = box.root() / "steam-calls";
        // Each call is appended to the calls file with its arguments. On -shutdown the script also
        // rewrites "looks" to absent and deletes "count", so the next look starts the new sequence
        // and finds no client. A call without -shutdown is logged and changes nothing else.
        write_text(box.fake_bin() / "steam", "#!/bin/sh\n"
                                              "echo \"steam $*\" >> '" + calls.string() + "'\n"
                                              "if [ \"$1\" = -shutdown ]; then\n"
                                              "  echo absent > '" + (box.fake_bin() / "looks").string() + "'\n"
                                              "  rm -f '" + (box.fake_bin() / "count").string() + "'\n"
                                              "fi\n"
                                              "exit 0\n");
        // The script was written as a plain text file; owner_all adds the execute bit, without
        // which a PATH search would pass it over.
        fs::permissions(box.fake_bin() / "steam", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
        ModuleSpec base;
        base.id = "tg.base";
        base.needs_steam_closed = c.module_needs_closed;
        base.chunks.push_back(ChunkSpec{.id = "base-0",
                                        .entries = {TarEntry::file("tg.base/bin/game.sh", "#!/bin/sh\n", 0755),
                                                    TarEntry::file("tg.base/.meta/game.toml", std::string(kRecipe))}});
        const auto pkg = child::build_tg(box.root() / "pkg", {base});
        box.steam_looks({Steam::Running});
        std::vector<std::string> args{"--pack", pkg.head.string(), "--installdir", box.game().string()};
        if (c.close_steam) args.push_back("--close-steam");
        // A silent client without --close-steam would be refused before the install, as the first
        // test shows. Skipping the check is what lets that case reach the writing of Steam's
        // files.
        const auto r = box.run(args, c.close_steam ? EnvList{} : EnvList{{"QF_SKIP_STEAM_CHECK", "1"}});
        ASSERT_EQ(r.status.code, 0) << r.out << r.err;
        const std::string log = read_text(box.log_file());
        const std::string asked = fs::exists(calls) ? read_text(calls) : std::string();
        // The marker and the single shortcut entry are expected in all three cases. What differs
        // is whether the client was closed for them and whether the run warns.
        EXPECT_TRUE(fs::is_regular_file(steam.root() / ".cef-enable-remote-debugging"));
        EXPECT_EQ(child::vdf_entries(steam.shortcuts_vdf(77)).size(), 1u);
        if (c.close_steam) {
            // A prefix check, because the restart that follows may add its own call to the same
            // file.
            EXPECT_TRUE(asked.starts_with("steam -shutdown\n")) << asked;
            EXPECT_TRUE(has(log, "[steam] exited after ")) << log;
            EXPECT_TRUE(has(log, "[steam] restarted")) << log;
            EXPECT_FALSE(has(r.out, not_written)) << r.out;
        } else {
            EXPECT_EQ(asked, "");
            EXPECT_FALSE(has(log, "[steam] exited after ")) << log;
            EXPECT_TRUE(has(r.out, not_written)) << r.out;
        }
    }
}

// The wizard's worker, whose window did not say that Steam will be closed
// (no close-Steam card was shown), with the client running and its debugger
// silent: the run is not refused, nothing asks the client to exit, and the
// run says that the shortcut could not be written while it runs. Told that
// the card was shown, the same run closes the client and starts it again.
// In this process, so that the debugger is a port where nothing answers.
TEST(RoadChecks, TheWizardClosesASilentClientOnlyWhereItsWindowSaidSo) {
    const std::string not_written = "Steam открыт, а его отладчик не отвечает: ярлык в библиотеку сейчас не записать";
    for (const bool said : {false, true}) {
        SCOPED_TRACE(said ? "the card was shown" : "no card was shown");
        qf::testkit::FakeSteamRoot steam;
        steam.add_profile(77);
        Sandbox box;
        const fs::path calls = box.root() / "steam-calls";
        write_text(box.fake_bin() / "steam", "#!/bin/sh\n"
                                              "echo \"steam $*\" >> '" + calls.string() + "'\n"
                                              "if [ \"$1\" = -shutdown ]; then\n"
                                              "  echo absent > '" + (box.fake_bin() / "looks").string() + "'\n"
                                              "  rm -f '" + (box.fake_bin() / "count").string() + "'\n"
                                              "fi\n"
                                              "exit 0\n");
        fs::permissions(box.fake_bin() / "steam", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
        ModuleSpec base;
        base.id = "tg.base";
        base.needs_steam_closed = false;
        base.chunks.push_back(ChunkSpec{.id = "base-0",
                                        .entries = {TarEntry::file("tg.base/bin/game.sh", "#!/bin/sh\n", 0755),
                                                    TarEntry::file("tg.base/.meta/game.toml", std::string(kRecipe))}});
        const auto pkg = child::build_tg(box.root() / "pkg", {base});
        box.steam_looks({Steam::Running});

        namespace cef = qf::core::steam::cef;
        // Set and forgotten before the worker starts, as the worker asks the debugger from this
        // same process.
        cef::testing::set_endpoint("127.0.0.1:1");
        cef::forget_answer();
        const char* path = std::getenv("PATH");
        qf::testkit::EnvGuard env_path("PATH", box.fake_bin().string() + ":" + (path ? path : "/usr/bin:/bin"));
        qf::testkit::EnvGuard data("XDG_DATA_HOME", box.data().string());
        qf::testkit::EnvGuard tmp("TMPDIR", (box.root() / "tmp").string());
        qf::testkit::EnvGuard no_skip("QF_SKIP_STEAM_CHECK", std::nullopt);
        // Free space is not what this test is about, so the preflight is switched off and a nearly
        // full disk cannot fail it.
        qf::testkit::EnvGuard no_skip_disk("QF_SKIP_DISK_PREFLIGHT", "1");
        qf::testkit::EnvGuard no_session("XDG_CURRENT_DESKTOP", std::nullopt);

        auto settings = std::make_shared<worker::InstallSettings>();
        settings->package_path = pkg.head.string();
        settings->install_dir.set(box.game().string());
        settings->language.set("ru");
        // Stands for what the window told the user: true when the close-Steam card was shown. It
        // is the one input that differs between the two passes, and it has to be stored before the
        // worker is called.
        settings->close_steam->store(said);
        auto [tx, rx] = qf::make_channel<qf::core::install::InstallProgress>();
        qf::log::CaptureSink logs;
        // Called directly and not on a thread, so the run is over when it returns and its progress
        // messages are waiting in the channel.
        worker::install_worker(tx, settings, std::make_shared<std::atomic<bool>>(false), nullptr);
        { auto drop = std::move(tx); }
        // Put back before the first ASSERT below, which could otherwise leave the test with the
        // dead endpoint still set for later ones.
        cef::testing::set_endpoint(std::nullopt);
        cef::forget_answer();

        std::optional<qf::core::install::InstallOutcome> done;
        std::string failed;
        // try_recv does not wait: the loop takes what the finished run left and stops at the first
        // empty result. The Failed text is kept so that a missing outcome can be reported with its
        // cause.
        while (auto e = rx.try_recv()) {
            if (const auto* f = std::get_if<qf::core::install::progress::Finished>(&*e)) done = f->outcome;
            if (const auto* f = std::get_if<qf::core::install::progress::Failed>(&*e)) failed = f->message;
        }
        ASSERT_TRUE(done.has_value()) << "the run failed: " << failed;
        const std::string asked = fs::exists(calls) ? read_text(calls) : std::string();
        EXPECT_EQ(child::vdf_entries(steam.shortcuts_vdf(77)).size(), 1u);
        const bool warned = std::any_of(done->warnings.begin(), done->warnings.end(),
                                        [&](const std::string& w) { return has(w, not_written); });
        // The entry is in the file either way; in the library only where the
        // client was closed for it (a running one writes its copy over it).
        EXPECT_EQ(done->in_library, said);
        EXPECT_EQ(done->app_ids.size(), 1u);
        if (said) {
            EXPECT_TRUE(asked.starts_with("steam -shutdown\n")) << asked;
            EXPECT_TRUE(logs.contains("qf_core::install", qf::log::Level::Info, "[steam] restarted"));
            EXPECT_FALSE(warned);
        } else {
            EXPECT_FALSE(has(asked, "-shutdown")) << "the client was asked to exit unannounced: " << asked;
            EXPECT_TRUE(logs.contains("qf_installer", qf::log::Level::Info,
                                      "Steam is running, its debugger silent — the client is left running"));
            EXPECT_TRUE(warned) << "the run did not say that the shortcut could not be written";
        }
    }
}

// ---- disk-space preflight --------------------------------------------------

// Makes the package claim `bytes` unpacked for tg.base's only chunk.
void claim_unpacked_size(const qf::testkit::BuiltPackage& pkg, std::uint64_t bytes) {
    // Edits the manifest of a package already built and leaves the chunk itself alone, so the
    // claim costs no disk space. It changes the first size_decompressed value it finds, which is
    // enough for a module with one chunk.
    const fs::path manifest = pkg.modules.at("tg.base").dir / "manifest.toml";
    std::string text = read_text(manifest);
    const std::string key = "size_decompressed = ";
    const auto at = text.find(key);
    ASSERT_NE(at, std::string::npos);
    const auto end = text.find('\n', at);
    // Replaces just the digits between the key and the end of its line. The key is 20 characters
    // long, so for "size_decompressed = 3600" the line end is 24 past the start, and 24 - 20 = 4
    // characters are replaced.
    text.replace(at + key.size(), end - at - key.size(), std::to_string(bytes));
    write_text(manifest, text);
}

// Bytes open to an ordinary user: f_bavail leaves out the blocks reserved for root, and it counts
// in units of f_frsize, so 1000 blocks of 4096 give 4096000. The cast comes first so that the
// product is computed in 64 bits. The struct starts zeroed, so a failed call yields 0 besides the
// recorded failure.
std::uint64_t free_bytes(const fs::path& p) {
    struct statvfs s {};
    EXPECT_EQ(::statvfs(p.c_str(), &s), 0);
    return static_cast<std::uint64_t>(s.f_bavail) * s.f_frsize;
}

TEST(RoadChecks, DiskPreflightRefusesAFolderWithoutRoomAndCountsWhatIsThere) {
    namespace pf = qf::core::preflight;
    Sandbox box;
    const auto small = build(box.root() / "small");
    const auto huge = build(box.root() / "huge");
    constexpr std::uint64_t kHuge = std::uint64_t{1} << 60;  // more than any disk here
    claim_unpacked_size(huge, kHuge);
    // The expected shortfall is worked out from kHuge alone, so the other two modules, with sizes
    // of their own, are left out of these runs.
    const std::string only_base = "--modules=tg.base";

    struct Case {
        std::string name;
        const qf::testkit::BuiltPackage* pkg;
        // Zero means that no file is put there and the game folder does not exist when the run
        // starts.
        std::uint64_t already_there;  // bytes of a file put in the game folder first
        std::string there;            // its path: one of the package's places, or the user's own
        EnvList env;
        bool toml;
        int status;
        std::vector<std::string> out_has;
        std::vector<std::string> out_lacks;
    };
    // Built with the preflight's own margin and formatting, so the test follows a change in
    // either. It stops after "have " because the free space differs from machine to machine.
    const std::string shortfall = "need " + pf::format_bytes(pf::with_margin(kHuge, pf::kDefaultMargin)) + ", have ";
    // The 19.5 KB in the expected lines is the file put there first: 20000 / 1024 = 19.53. It is
    // counted at bin/game.sh, a path the package installs to, since the release will replace it.
    // The same 20000 bytes at old/save.dat will stay on the disk, so they give no room and no such
    // line is expected.
    const std::vector<Case> cases = {
        {"room enough", &small, 0, "", {}, false, 0, {"[preflight] disk space OK ("}, {"[preflight] в папке игры уже"}},
        {"skipped by the environment", &small, 0, "", {{"QF_SKIP_DISK_PREFLIGHT", ""}}, false, 0, {}, {"[preflight]"}},
        {"the release's file already at its place", &small, 20000, "bin/game.sh", {}, false, 0,
         {"[preflight] в папке игры уже 19.5 KB — их место не считаю\n"}, {}},
        {"the user's own file frees nothing", &small, 20000, "old/save.dat", {}, false, 0,
         {"[preflight] disk space OK ("}, {"[preflight] в папке игры уже"}},
        {"no room", &huge, 0, "", {}, false, 1, {}, {"=== QuenFax Installer ==="}},
        {"no room, a document", &huge, 0, "", {}, true, 1, {"code = \"DISK_SPACE_INSUFFICIENT\"", shortfall},
         {"[preflight]", "success"}},
        {"no room beside what is there", &huge, 20000, "bin/game.sh", {}, false, 1,
         {"[preflight] в папке игры уже 19.5 KB"}, {}},
        {"no room beside the user's own file", &huge, 20000, "old/save.dat", {}, true, 1, {shortfall}, {"success"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(box.game());
        // Accepted cases leave a library behind, and the refused ones after them check that none
        // was written.
        fs::remove(box.data() / "quenfax/library.db");
        if (c.already_there) write_text(box.game() / c.there, std::string(c.already_there, 's'));
        std::vector<std::string> args{"--pack", c.pkg->head.string(), "--installdir", box.game().string(), only_base};
        if (c.toml) args.push_back("--output-toml");
        const auto r = box.run(args, c.env);
        EXPECT_EQ(r.status.code, c.status) << r.out << r.err;
        for (const auto& s : c.out_has) EXPECT_TRUE(has(r.out, s)) << s << "\n" << r.out;
        for (const auto& s : c.out_lacks) EXPECT_FALSE(has(r.out, s)) << s << "\n" << r.out;
        if (c.status == 0) {
            // Also shows, for the case with 20000 bytes already at this path, that the release's
            // script took the place of the old file.
            EXPECT_EQ(read_text(box.game() / "bin/game.sh"), "#!/bin/sh\necho hi\n");
            if (c.name == "room enough") {
                // The game folder does not exist yet in this case, so the line is expected to end
                // with its parent's path.
                const std::string at = box.game().parent_path().string() + ")\n";
                EXPECT_TRUE(has(r.out, at)) << "measured at the closest existing folder\n" << r.out;
            }
            continue;
        }
        if (!c.toml) {
            EXPECT_TRUE(has(r.err, "Error: " + shortfall)) << r.err;
            const auto have = r.err.substr(r.err.find(shortfall) + shortfall.size());
            EXPECT_FALSE(have.empty());
        }
        // Nothing unpacked, no record, no library row; what was there stays.
        if (c.there != "bin/game.sh") {
            // Left out when the case itself put a file at this path; the comparison of contents
            // below then shows that it was not overwritten.
            EXPECT_FALSE(fs::exists(box.game() / "bin/game.sh"));
        }
        EXPECT_FALSE(fs::exists(box.game() / ".quenfax/install.toml"));
        EXPECT_FALSE(fs::exists(box.data() / "quenfax/library.db"));
        if (c.already_there) {
            EXPECT_EQ(read_text(box.game() / c.there), std::string(c.already_there, 's'));
        }
    }
    // Checks the assumption under the "no room" cases: with 2^60 bytes really free, a refusal
    // could not be expected.
    EXPECT_LT(free_bytes(box.root()), kHuge);
}

// ---- update over a record without chunk lists ------------------------------

TEST(RoadChecks, UpdateOverARecordWithoutChunkListsLooksAtTheFiles) {
    Sandbox box;
    const auto pkg = build(box.root() / "pkg");
    const std::string all = "--modules=tg.base,tg.hd,tg.empty";
    const EnvList skip_steam = {{"QF_SKIP_STEAM_CHECK", "1"}};

    struct Case {
        std::string name;
        std::function<void()> change;  // done to the installed folder before the update
        std::vector<std::string> extra_flags;
        std::string line;  // the [update] line's list
        // Read from the mark in bin/game.sh: true where the update is expected to have replaced
        // "mine" with the release's text.
        bool base_again;   // tg.base was unpacked again
        bool hd_again;     // tg.hd was unpacked again
    };
    namespace sc = qf::library::sidecar;
    // Reads the record, applies the change and writes it back. An ASSERT inside the lambda returns
    // from the lambda and not from the test, so a failed edit is recorded while the case runs on.
    auto edit_record = [&](const std::function<void(sc::SidecarManifest&)>& f) {
        auto rec = sc::SidecarManifest::read(box.game());
        ASSERT_TRUE(rec.has_value());
        f(*rec);
        ASSERT_TRUE(rec->write(box.game()).has_value());
    };
    // In the expected lists, modules named by --skip-installed come first, then those found
    // unchanged. tg.empty installs nothing but its .meta, so there are no files to judge it by,
    // and it is listed just where the flag names it. An unreadable record vouches for no module,
    // so the list says "ничего" (nothing) unless the flag names one.
    const std::vector<Case> cases = {
        {"every file there, artwork gone", [&] { fs::remove_all(box.game() / ".media"); }, {}, "tg.base, tg.hd",
         false, false},
        {"a base file missing", [&] { fs::remove(box.game() / "data/a.txt"); }, {}, "tg.hd", true, false},
        {"a file missing under the sub-folder", [&] { fs::remove(box.game() / "hd/tex/t.dds"); }, {}, "tg.base",
         false, true},
        {"the record lacks a module",
         [&] {
             // The files of tg.hd stay in place and only its entry goes. The module is still
             // unpacked again, so files on disk without a record of them are not enough.
             edit_record([](sc::SidecarManifest& m) {
                 std::erase_if(m.components, [](const sc::SidecarComponent& c) { return c.id == "tg.hd"; });
             });
         },
         {}, "tg.base", false, true},
        {"--skip-installed first", [] {}, {"--skip-installed=tg.empty"}, "tg.empty, tg.base, tg.hd", false, false},
        {"an unreadable record", [&] { write_text(box.game() / ".quenfax/install.toml", "not a record ["); }, {},
         "ничего", true, true},
        {"an unreadable record, --skip-installed",
         [&] { write_text(box.game() / ".quenfax/install.toml", "not a record ["); }, {"--skip-installed=tg.hd"},
         "tg.hd", true, false},
    };
    // One real install, kept aside and copied back for every case.
    const auto first = box.run({"--pack", pkg.head.string(), "--installdir", box.game().string(), all}, skip_steam);
    ASSERT_EQ(first.status.code, 0) << first.out << first.err;
    ASSERT_TRUE(fs::is_regular_file(box.game() / "hd/tex/t.dds")) << "tg.hd lives under its local id";
    // A record as older installers wrote it: no chunk lists.
    edit_record([](sc::SidecarManifest& m) {
        for (auto& comp : m.components) comp.chunks.clear();
    });
    // Confirms that the lists are gone from the written file as well; otherwise the cases below
    // would compare chunks and not look at the files.
    ASSERT_FALSE(has(read_text(box.game() / ".quenfax/install.toml"), "chunks"));
    const fs::path pristine = box.root() / "pristine";
    // Taken after the record was edited, so each case starts from a record without chunk lists.
    // Symbolic links are copied as links and not as the files they point to.
    fs::copy(box.game(), pristine, fs::copy_options::recursive | fs::copy_options::copy_symlinks);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(box.game());
        fs::copy(pristine, box.game(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        // Marks that survive only when their module is not unpacked again.
        write_text(box.game() / "bin/game.sh", "mine");
        // The mark is 4 bytes where the release's file has 500, yet cases that leave it in place
        // expect the module to count as unchanged. The update looks at whether the files are
        // there, not at their size or contents.
        write_text(box.game() / "hd/tex/t.dds", "mine");
        // Has to come after the marks: written later, the mark in hd/tex/t.dds would bring back
        // the very file that one case deletes.
        c.change();

        std::vector<std::string> args{"--pack", pkg.head.string(), "--installdir", box.game().string(), all,
                                      "--update"};
        args.insert(args.end(), c.extra_flags.begin(), c.extra_flags.end());
        const auto r = box.run(args, skip_steam);
        ASSERT_EQ(r.status.code, 0) << r.out << r.err;
        // The text before the list and the line break after it pin both ends, so a module too many
        // or a different order fails.
        EXPECT_TRUE(has(r.out, "[update] не менялись — не качаю: " + c.line + "\n")) << r.out;
        EXPECT_EQ(read_text(box.game() / "bin/game.sh") == "mine", !c.base_again);
        EXPECT_EQ(read_text(box.game() / "hd/tex/t.dds") == "mine", !c.hd_again);
        // For the case that deleted this file, proof that unpacking tg.base again brought it back;
        // for the others, that the update did not lose it.
        EXPECT_TRUE(fs::is_regular_file(box.game() / "data/a.txt"));
    }
}

}  // namespace
}  // namespace qf::installer
