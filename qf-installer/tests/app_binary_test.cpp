// The installer program run as a child process, with its own HOME, XDG
// folders and temporary folder, against real packages on disk.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "qf/common/paths.hpp"
#include "qf/common/process.hpp"
#include "qf/installer/lock.hpp"
#include "qf/source/fetched.hpp"
#include "qf/testkit/file_server.hpp"
#include "qf/testkit/package_builder.hpp"

namespace qf::installer {
namespace {

namespace fs = std::filesystem;
using qf::testkit::ChunkSpec;
using qf::testkit::ModuleSpec;
using qf::testkit::PackageSpec;
using qf::testkit::TarEntry;

fs::path installer_binary() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return self.parent_path().parent_path() / "bin" / "qf-installer";
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

constexpr std::string_view kRecipe =
    "schema_version = 1\n[game]\nid = \"tg\"\nname = \"Test Game\"\nversion = \"1.0\"\nexe = \"bin/game.sh\"\n"
    "runtime = \"native\"\n[shortcuts.main]\nname = \"Test Game\"\nexe = \"bin/game.sh\"\n";

class Binary : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(installer_binary())) << installer_binary();
        for (auto d : {"home", "data", "cache", "tmp"}) fs::create_directories(dir_.path() / d);
    }

    qf::process::Output run(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> extra = {}) {
        qf::process::Command cmd;
        cmd.program = installer_binary().string();
        cmd.args = std::move(args);
        cmd.env = {{"HOME", (dir_.path() / "home").string()},
                   {"XDG_DATA_HOME", (dir_.path() / "data").string()},
                   {"XDG_CACHE_HOME", (dir_.path() / "cache").string()},
                   {"TMPDIR", (dir_.path() / "tmp").string()},
                   {"QF_SKIP_STEAM_CHECK", "1"},
                   {"DISPLAY", std::nullopt},
                   {"WAYLAND_DISPLAY", std::nullopt},
                   {"QF_LOG", std::nullopt}};
        for (auto& [k, v] : extra) cmd.env.emplace_back(k, v);
        cmd.cwd = dir_.path();
        auto out = qf::process::run(cmd);
        EXPECT_TRUE(out.has_value());
        return out ? *out : qf::process::Output{};
    }

    fs::path package() {
        if (!head_.empty()) return head_;
        PackageSpec spec;
        spec.game_id = "tg";
        spec.game_name = "Test Game";
        spec.head_name = "tg.run";
        spec.expected = {"tg.base"};
        ModuleSpec base;
        base.id = "tg.base";
        base.chunks.push_back(ChunkSpec{
            .id = "base-0",
            .entries = {TarEntry::file("tg.base/bin/game.sh", "#!/bin/sh\necho hi\n", 0755),
                        TarEntry::file("tg.base/.meta/game.toml", std::string(kRecipe)),
                        TarEntry::file("tg.base/data/a.txt", std::string(3000, 'a'))}});
        ModuleSpec extra;
        extra.id = "tg.extra";
        extra.type = "mod";
        extra.chunks.push_back(ChunkSpec{.id = "extra-0", .entries = {TarEntry::file("tg.extra/music/t.txt", "la")}});
        spec.modules = {base, extra};
        auto built = qf::testkit::build_package(spec, dir_.path() / "pkg");
        EXPECT_TRUE(built.has_value());
        head_ = built->head;
        return head_;
    }

    fs::path game() const { return dir_.path() / "game"; }

    qf::TempDir dir_{"qfbin"};
    fs::path head_;
};

struct ArgvCase {
    std::vector<std::string> args;
    int status;
    std::string in_stdout;
    std::string in_stderr;
};

TEST_F(Binary, ArgvTable) {
    const std::vector<ArgvCase> cases = {
        {{}, 0, "No --pack specified. Pass --pack=<file.run> to install a package.", ""},
        {{"--instaldir", "/x"}, 2, "", "tip: a similar argument exists: '--installdir'"},
        {{"--help"}, 0, "qf-installer CLI surface.", ""},
        {{"-h"}, 0, "QuenFax game installer", ""},
        {{"-V"}, 0, "qf-installer 0.1.0-alpha.15", ""},
        {{"--version", "--output-toml"}, 1, "code = \"INVALID_FLAGS\"", "0.1.0-alpha.15"},
        {{"--help", "--output-toml"}, 1, "code = \"INVALID_FLAGS\"", "qf-installer CLI surface."},
        {{"--output-toml", "--bogus"}, 1, "schema_version = 1", "unexpected argument '--bogus'"},
        {{"--dry-run", "--dry-run"}, 2, "", "cannot be used multiple times"},
        {{"--fetch-streams=0"}, 0, "No --pack specified", ""},
        {{"--fetch-streams", "+5"}, 0, "No --pack specified", ""},
        {{"--fetch-streams=-1"}, 2, "", "invalid digit"},
        {{"--fetch-streams=0x10"}, 2, "", "invalid digit"},
        {{"--output-toml", "--dry-run"}, 1, "--pack is required", ""},
        {{"--fetch-head", "g.run", "--output-toml", "--events"}, 1, "",
         "Error: --fetch-head нужен вместе с --fetch-url и --fetch-path"},
        {{"--gui=mouse"}, 1, "", "Error: cannot open the installer window"},
    };
    for (const auto& c : cases) {
        const auto out = run(c.args);
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        EXPECT_EQ(out.status.code, c.status) << shown << "\n" << out.out << out.err;
        EXPECT_NE(out.out.find(c.in_stdout), std::string::npos) << shown << "\nstdout: " << out.out;
        EXPECT_NE(out.err.find(c.in_stderr), std::string::npos) << shown << "\nstderr: " << out.err;
    }
    // A failed head download never becomes a document, whatever the sink;
    // its machine line does not land in a document on stdout either.
    const auto head = run({"--fetch-head", "g.run", "--output-toml", "--events"});
    EXPECT_EQ(head.out, "");
    const auto head_events = run({"--fetch-head", "g.run", "--events"});
    EXPECT_NE(head_events.out.find("@qf stage=fail level=error :: INVALID_FLAGS: --fetch-head"), std::string::npos);
}

// A bare --output-toml before a short option: the pre-scan and the parser
// agree that the option is the next argument, so the sink is standard
// output and no file named after the option appears.
TEST_F(Binary, BareSinkBeforeAShortOption) {
    struct Case {
        std::vector<std::string> args;
        std::string in_stdout;
        std::string in_stderr;
        std::string file;  // the sink file, "" for standard output
    };
    const std::vector<Case> cases = {
        {{"--output-toml", "-V"}, "code = \"INVALID_FLAGS\"", "qf-installer 0.1.0-alpha.15", ""},
        {{"--output-toml", "-h"}, "code = \"INVALID_FLAGS\"", "QuenFax game installer", ""},
        {{"--output-toml", "-x"}, "code = \"INVALID_FLAGS\"", "unexpected argument '-x'", ""},
        {{"--output-toml", "-", "-V"}, "code = \"INVALID_FLAGS\"", "qf-installer 0.1.0-alpha.15", ""},
        {{"--output-toml", "out.toml", "-V"}, "", "qf-installer 0.1.0-alpha.15", "out.toml"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        const auto out = run(c.args);
        EXPECT_EQ(out.status.code, 1) << shown << "\n" << out.out << out.err;
        EXPECT_NE(out.out.find(c.in_stdout), std::string::npos) << shown << "\nstdout: " << out.out;
        EXPECT_NE(out.err.find(c.in_stderr), std::string::npos) << shown << "\nstderr: " << out.err;
        for (const char* stray : {"-V", "-h", "-x"})
            EXPECT_FALSE(fs::exists(fs::symlink_status(dir_.path() / stray))) << shown << ": " << stray;
        if (!c.file.empty()) {
            EXPECT_EQ(out.out, "") << shown;
            EXPECT_NE(slurp(dir_.path() / c.file).find("code = \"INVALID_FLAGS\""), std::string::npos) << shown;
            fs::remove(dir_.path() / c.file);
        }
    }
}

TEST_F(Binary, DryRunInBothForms) {
    const auto h = run({"--pack", package().string(), "--installdir", game().string(), "--dry-run"});
    ASSERT_EQ(h.status.code, 0) << h.err;
    for (std::string_view s : {"[discover] 1 modules expected, 2 discovered, 1 active after resolve",
                               "[discover] active module: tg.base (basegame)", "=== QuenFax Installer (dry run) ===",
                               "Game:       tg\n", "Chunks:     2\n", "Status:     would install 1 module(s)"})
        EXPECT_NE(h.out.find(s), std::string::npos) << s << "\n" << h.out;

    const auto t = run({"--pack", package().string(), "--installdir", game().string(), "--dry-run",
                        "--output-toml", "--modules=tg.base,tg.extra"});
    ASSERT_EQ(t.status.code, 0) << t.err;
    EXPECT_TRUE(t.out.starts_with("schema_version = 1\n\n[plan]\n")) << t.out;
    EXPECT_NE(t.out.find("id = \"tg.extra\"\ntype = \"mod\"\nselected = true\nrequired = false"), std::string::npos)
        << t.out;
    EXPECT_NE(t.out.find("[[plan.shortcuts]]\nname = \"Test Game\"\nexe = \"bin/game.sh\""), std::string::npos);
    EXPECT_EQ(t.out.find("[discover]"), std::string::npos);
    EXPECT_FALSE(fs::exists(game())) << "a dry run writes nothing into the game folder";
    for (const auto& e : fs::directory_iterator(dir_.path() / "tmp"))
        EXPECT_FALSE(e.path().filename().string().starts_with("qf-meta-")) << e.path();

    const auto bad = run({"--pack", package().string(), "--dry-run", "--output-toml", "--modules=tg.nothing"});
    EXPECT_EQ(bad.status.code, 1);
    EXPECT_NE(bad.out.find("code = \"MODULE_NOT_FOUND\""), std::string::npos) << bad.out;
}

TEST_F(Binary, FullInstallWithSummaryAndEvents) {
    const auto r = run({"--pack", package().string(), "--installdir", game().string(), "--events", "--lang", "en"});
    ASSERT_EQ(r.status.code, 0) << r.out << r.err;
    for (std::string_view s : {"[meta]   game.name = Test Game, game.id = tg", "=== QuenFax Installer ===",
                               "@qf stage=preflight level=step done=1 total=4 :: ", "@qf stage=unpack level=step",
                               "@qf stage=unpack level=info bytes=", "=== Installation complete ===\nGame:    tg\n"})
        EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
    EXPECT_EQ(slurp(game() / "bin/game.sh"), "#!/bin/sh\necho hi\n");
    EXPECT_TRUE(fs::exists(game() / ".meta/game.toml"));
    EXPECT_FALSE(fs::exists(game() / "music/t.txt")) << "the mod was not selected";
    EXPECT_TRUE(slurp(dir_.path() / "data/quenfax/install.who").starts_with("tg\n"));

    EXPECT_TRUE(fs::is_regular_file(game() / ".quenfax/install.toml"));
    EXPECT_NE(r.out.find("@qf stage=done level=step :: "), std::string::npos);
    // The ledger the recipe step started is this install's own: a fresh
    // install names no other package.
    const std::string log = slurp(dir_.path() / "tmp/qf-installer.log");
    EXPECT_NE(log.find("[resume] ledger cleared"), std::string::npos) << log;
    EXPECT_EQ(log.find("describes another package"), std::string::npos) << log;

    // The same package again with --update: the recorded module is not unpacked again.
    const auto u = run({"--pack", package().string(), "--installdir", game().string(), "--update"});
    ASSERT_EQ(u.status.code, 0) << u.out << u.err;
    EXPECT_NE(u.out.find("[update] не менялись — не качаю: tg.base\n"), std::string::npos) << u.out;

    // A second install writes its result document to a file.
    const auto doc = dir_.path() / "out/result.toml";
    const auto t = run({"--pack", package().string(), "--installdir", game().string(), "--output-toml=" + doc.string()});
    ASSERT_EQ(t.status.code, 0) << t.err;
    EXPECT_EQ(t.out, "");
    const std::string text = slurp(doc);
    EXPECT_NE(text.find("[install]\nstatus = \"success\"\nduration_seconds = "), std::string::npos) << text;
    EXPECT_NE(text.find("id = \"tg.base\"\nstatus = \"installed\""), std::string::npos) << text;
}

TEST_F(Binary, SecondInstallerIsBusyAtOnce) {
    auto held = lock::InstallLock::take(dir_.path() / "data/quenfax", "other.game", false);
    ASSERT_TRUE(held.has_value());
    const auto r = run({"--pack", package().string(), "--installdir", game().string(), "--events"});
    EXPECT_EQ(r.status.code, 1);
    EXPECT_NE(r.out.find("@qf stage=fail level=error :: INSTALLER_BUSY: other.game"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Error: Установщик уже занят: ставится «other.game» (процесс " + std::to_string(::getpid()) +
                         "). Повторите, когда закончит."),
              std::string::npos)
        << r.err;
    const auto t = run({"--pack", package().string(), "--installdir", game().string(), "--output-toml"});
    EXPECT_EQ(t.status.code, 1);
    EXPECT_TRUE(t.out.starts_with("schema_version = 1")) << t.out;
    EXPECT_NE(t.out.find("code = \"INSTALLER_BUSY\""), std::string::npos) << t.out;
    EXPECT_FALSE(fs::exists(game() / "bin/game.sh"));
}

TEST_F(Binary, SinkThatIsAFolder) {
    fs::create_directories(dir_.path() / "sinkdir");
    const auto r = run({"--pack", package().string(), "--dry-run", "--output-toml", (dir_.path() / "sinkdir").string()});
    EXPECT_EQ(r.status.code, 1);
    EXPECT_NE(r.err.find("warning: failed to emit error TOML: rename "), std::string::npos) << r.err;
    for (const auto& e : fs::directory_iterator(dir_.path()))
        EXPECT_FALSE(e.path().filename().string().starts_with(".sinkdir.tmp.")) << e.path();
}

TEST_F(Binary, LogFileIsNeverFollowedThroughALink) {
    const fs::path elsewhere = dir_.path() / "elsewhere.log";
    fs::create_symlink(elsewhere, dir_.path() / "tmp/qf-installer.log");
    const auto r = run({"--pack", package().string(), "--dry-run", "--output-toml"});
    EXPECT_EQ(r.status.code, 0) << r.err;
    EXPECT_FALSE(fs::exists(elsewhere));
    EXPECT_TRUE(r.out.starts_with("schema_version = 1")) << "the document on stdout stays whole:\n" << r.out;

    fs::remove(dir_.path() / "tmp/qf-installer.log");
    run({"-V"});
    EXPECT_EQ(fs::status(dir_.path() / "tmp/qf-installer.log").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Binary, FetchHeadThenChunksOnDemandFromTheFileServer) {
    const fs::path head = package();
    qf::testkit::FileServer server;
    server.add_user("player", "secret");
    server.queue_tokens({"tok-1"});
    const fs::path root = head.parent_path();
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        // On the server the module folders sit beside the head, named by module id.
        std::string rel = fs::relative(e.path(), root).generic_string();
        if (rel.starts_with("tg/")) rel = "tg." + rel.substr(3);
        server.put_file("/public/TG/" + rel, slurp(e.path()));
    }
    // Children never see QF_FETCH_PASS, so the test logs in itself and hands the token over.
    auto token = qf::source::fetched::take_token(server.base_url(), "player", "secret");
    ASSERT_TRUE(token.has_value()) << token.error().to_string();
    const auto r = run({"--fetch-url", server.base_url(), "--fetch-path", "/public/TG/", "--fetch-head", "tg.run",
                        "--fetch-token", *token, "--installdir", game().string(), "--events"});
    ASSERT_EQ(r.status.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("@qf stage=head level=step :: Качаю установщик"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(dir_.path() / "data/quenfax/cache/TG/tg.run"));
    EXPECT_EQ(slurp(game() / "bin/game.sh"), "#!/bin/sh\necho hi\n");
    EXPECT_EQ(r.err.find("tok-1"), std::string::npos) << "the token is never logged";

    const auto bad = run({"--fetch-url", server.base_url(), "--fetch-path", "/public/TG", "--fetch-head", "tg.run",
                          "--fetch-style", "catalog", "--fetch-user", "player"});
    EXPECT_EQ(bad.status.code, 1);
    EXPECT_NE(bad.err.find("Error: --fetch-head: нужен --fetch-token или --fetch-user с паролем в QF_FETCH_PASS"),
              std::string::npos)
        << bad.err;
}

TEST_F(Binary, HeartbeatWhileAPluginSleeps) {
    PackageSpec spec;
    spec.game_id = "hb";
    spec.head_name = "hb.run";
    spec.expected = {"hb.base"};
    ModuleSpec base;
    base.id = "hb.base";
    base.chunks.push_back(ChunkSpec{
        .id = "hb-0",
        .entries = {TarEntry::file("hb.base/bin/game.sh", "#!/bin/sh\n", 0755),
                    TarEntry::file("hb.base/.meta/game.toml",
                                   "schema_version = 1\n[game]\nid = \"hb\"\nname = \"Beat\"\nversion = \"1\"\n"
                                   "exe = \"bin/game.sh\"\nruntime = \"native\"\n[[plugins]]\nid = \"sleeper\"\n"),
                    TarEntry::file("hb.base/.plugins/sleeper/plugin.toml",
                                   "[plugin]\nid = \"sleeper\"\nname = [\"s\", \"s\"]\ndescription = [\"d\", \"d\"]\n"
                                   "version = \"1\"\nphase = \"pre_install\"\nentrypoint = \"run.sh\"\n"),
                    TarEntry::file("hb.base/.plugins/sleeper/run.sh", "#!/bin/sh\nsleep 4\n", 0755)}});
    spec.modules = {base};
    auto built = qf::testkit::build_package(spec, dir_.path() / "hbpkg");
    ASSERT_TRUE(built.has_value());
    const auto r = run({"--pack", built->head.string(), "--installdir", game().string(), "--events"});
    ASSERT_EQ(r.status.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[1/4] "), std::string::npos);
    // About three seconds into the plugin phase, counted from its start.
    const auto beat = r.out.find(" · 3 с\n");
    ASSERT_NE(beat, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("@qf stage=note level=info :: "), std::string::npos);
    EXPECT_EQ(r.out.find(" · 6 с"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace qf::installer
