// The steam_integration phase against a fake Steam root on disk: execute
// bits, the shortcuts.vdf road, collections, the config.vdf mapping and the
// phase's outputs, with the client reported as not running.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "qf/common/log.hpp"
#include "qf/common/paths.hpp"
#include "qf/core/install_steam.hpp"
#include "qf/core/steam/appid.hpp"
#include "qf/core/steam/cef_testing.hpp"
#include "qf/core/steam/vdf_binary.hpp"
#include "qf/testkit/steam_root.hpp"

namespace fs = std::filesystem;
namespace vdf = qf::core::steam::vdf_binary;
using namespace qf::core::install;
using namespace std::chrono_literals;
using qf::config::game::ShortcutConfig;
using qf::log::Level;

namespace {

using Clock = std::chrono::system_clock;

// Runs the Steam phase on temporary folders and checks what it leaves on disk. The first tests
// call restore_exec_bits directly on files with a set mode and time. The SteamPhase tests start
// from one game, one profile and a client reported as closed, change what the case needs, call
// run() and read back shortcuts.vdf, config.vdf, the collections and the warnings. The closing
// table runs the phase down several roads and asks whether the shortcut counts as being in the
// library.
void make_file(const fs::path& p, std::string_view bytes, mode_t mode, Clock::time_point mtime) {
    qf::testkit::write_text(p, bytes);
    ASSERT_EQ(::chmod(p.c_str(), mode), 0);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(mtime.time_since_epoch()).count();
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = ns / 1000000000;
    times[0].tv_nsec = times[1].tv_nsec = ns % 1000000000;
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// stat follows links, so a link reports its target's mode. The mask keeps the set-id and sticky
// bits beside the permissions, which is how a lost set-user-id bit shows.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(RestoreExecBits, ScriptsAndProgramsWrittenDuringTheRun) {
    qf::TempDir dir("qf-exec");
    // A whole second, so that the file times below are exact.
    const auto start = Clock::time_point(std::chrono::duration_cast<std::chrono::seconds>(
        (Clock::now() - 10s).time_since_epoch()));
    const fs::path d = dir.path();
    // Mode 0644 becomes 0755: the execute bit is added for owner, group and others.
    make_file(d / "run.sh", "#!/bin/sh\n", 0644, start);
    // The literal is split because a hex escape takes every hex digit after it: "\x7fELF" would
    // read the E as part of the number.
    make_file(d / "deep/a/b/tool", "\x7f" "ELF\x02\x01", 04644, start + 1s);
    // One byte short of "#!", so the file is no script although it begins like one.
    make_file(d / "hash", "#", 0644, start);
    // One execute bit is enough to be passed over: 0744 is not widened to 0755.
    make_file(d / "exec.sh", "#!/bin/sh", 0744, start);
    // Three seconds before the start is too old, while one second before, as in recent.sh, still
    // counts; the limit lies somewhere between the two.
    make_file(d / "old.sh", "#!/bin/sh", 0644, start - 3s);
    make_file(d / "recent.sh", "#!/bin/sh", 0644, start - 1s);
    // Three of the four bytes of the ELF mark: a file too short to hold it is not taken for a
    // program.
    make_file(d / "data.bin", "\x7f" "EL", 0644, start);
    fs::create_symlink(d / "run.sh", d / "link.sh");

    // run.sh, tool and recent.sh. The link to run.sh adds nothing to the count.
    EXPECT_EQ(restore_exec_bits(d, start), 3u);
    EXPECT_EQ(mode_of(d / "run.sh"), 0755u);
    EXPECT_EQ(mode_of(d / "deep/a/b/tool"), 0755u);  // the set-user-id bit is gone
    EXPECT_EQ(mode_of(d / "recent.sh"), 0755u);
    EXPECT_EQ(mode_of(d / "hash"), 0644u);
    EXPECT_EQ(mode_of(d / "exec.sh"), 0744u);
    EXPECT_EQ(mode_of(d / "old.sh"), 0644u);
    EXPECT_EQ(mode_of(d / "data.bin"), 0644u);
    // The files are still recent enough, as chmod leaves the modification time alone; they are
    // passed over because they are executable now.
    EXPECT_EQ(restore_exec_bits(d, start), 0u);  // nothing left to do
}

// Everything outside the game folder must stay as it is, even when a link inside leads to it.
TEST(RestoreExecBits, LinksAndSpecialFilesAreLeftAlone) {
    qf::TempDir dir("qf-exec");
    const auto start = Clock::now() - 10s;
    const fs::path game = dir.path() / "game", outside = dir.path() / "outside";
    make_file(outside / "run.sh", "#!/bin/sh\n", 0644, start);
    make_file(game / "bin/tool", "\x7f" "ELF", 0600, start);
    // Both kinds of link lead to the same outside script, which would qualify by content and time:
    // one through a linked folder, one directly.
    fs::create_directory_symlink(outside, game / "linked");
    fs::create_symlink(outside / "run.sh", game / "bin/run.sh");
    ASSERT_EQ(::mkfifo((game / "bin/pipe").c_str(), 0644), 0);  // opening it would wait for a writer

    EXPECT_EQ(restore_exec_bits(game, start), 1u);
    // 0600 becomes 0711, not 0700: the execute bits are added for all three classes whether or not
    // they may read.
    EXPECT_EQ(mode_of(game / "bin/tool"), 0711u);
    EXPECT_EQ(mode_of(outside / "run.sh"), 0644u);
    struct stat st {};
    // lstat looks at the pipe itself without opening it.
    ASSERT_EQ(::lstat((game / "bin/pipe").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // A folder that does not exist counts as zero files and is no error.
    EXPECT_EQ(restore_exec_bits(dir.path() / "missing", start), 0u);
}

// Prefix and runtime stay unset, so all shortcuts built here land in one group and the first of
// them owns it.
ShortcutConfig sc(std::string name, std::string exe, std::optional<std::string> launch = std::nullopt) {
    ShortcutConfig c;
    c.name = std::move(name);
    c.exe = std::move(exe);
    c.launch_options = std::move(launch);
    return c;
}

// The test framework builds this fixture anew for each test, so a test may change any field
// without a trace in the next one. Environment variables are the exception, hence the unsetenv
// before and after.
class SteamPhase : public ::testing::Test {
protected:
    qf::testkit::FakeSteamRoot steam;
    qf::TempDir games{"qf-games"};
    GameInfo game;
    InstallTarget target;
    RunState state;
    SteamSide side;
    qf::log::CaptureSink log;
    ProgressSender tx;
    // Receives what run() sends through tx. The same warning texts also end up in state.warnings,
    // and some tests compare the two.
    qf::Receiver<InstallProgress> rx;
    fs::path profile;

    void SetUp() override {
        ::unsetenv("QF_SKIP_CEF");
        auto [s, r] = qf::make_channel<InstallProgress>();
        tx = std::move(s);
        rx = std::move(r);
        profile = steam.add_profile(1001);
        // The mapping for id 10 belongs to no shortcut of the game; it is there to show that
        // foreign mappings survive.
        steam.write_config_vdf(qf::testkit::FakeSteamRoot::sample_config_vdf(true, {{10, "proton_8"}}));
        game.id = "game";
        game.name = "Game";
        // Used when shortcut_configs is empty: the run then makes a single shortcut with the key
        // "main" from the game's own name and exe.
        game.exe = "game.exe";
        // Exe paths in the configs are relative to this sub-folder, so appid_of puts "bin" into
        // the path as well.
        game.subpath = "bin";
        game.runtime = "proton_9";
        game.collection = "QuenFax";
        target.install_dir = games.path() / "Game";
        target.steam_root = steam.root();
        target.lang = "en";
        fs::create_directories(target.install_dir / "bin");
        // Taken after the folders are made, so files a test writes later count as written during
        // the run.
        state.started = Clock::now();
        state.ru_flag = false;
        // Fixed answers keep a Steam client that happens to run on the test machine out of the
        // result.
        side.client_running = [] { return false; };
        side.debugger_answers = [] { return false; };
    }
    void TearDown() override { ::unsetenv("QF_SKIP_CEF"); }

    SteamIntegrationResult run() { return run_steam_integration(game, target, state, side, &tx); }
    // Returns a copy, because the parsed root lives only until the end of this call.
    vdf::Dict entries() {
        auto root = vdf::read_file(steam.shortcuts_vdf(1001));
        EXPECT_TRUE(root) << root.error().to_string();
        return *(*root)["shortcuts"].dict();
    }
    // Empties the channel and drops events of other kinds. A second call returns only what was
    // sent since the first, so a test that needs the texts twice keeps the vector.
    std::vector<std::string> warning_events() {
        std::vector<std::string> out;
        while (auto e = rx.try_recv())
            if (const auto* w = std::get_if<progress::Warning>(&*e)) out.push_back(w->text);
        return out;
    }
    std::uint32_t appid_of(std::string_view exe, std::string_view name) {
        return qf::core::steam::appid::calculate_appid((target.install_dir / "bin" / exe).native(), name);
    }
};

TEST_F(SteamPhase, FileRoadWritesEntriesCollectionsAndOneMappingPerAppId) {
    // The same exe and name twice: the same app id, mapped once, kept twice.
    game.shortcut_configs = {{"main", sc("Game", "game.exe", "-x")},
                             {"again", sc("Game", "game.exe")},
                             {"editor", sc("Editor", "edit.exe")}};
    qf::testkit::write_text(target.install_dir / ".media" / "capsule.png", "png");
    // A folder named after a shortcut's key holds pictures for that shortcut alone; those directly
    // in .media serve all of them.
    qf::testkit::write_text(target.install_dir / ".media" / "editor" / "icon.jpg", "jpg");
    const auto out = run();
    const std::uint32_t g = appid_of("game.exe", "Game"), e = appid_of("edit.exe", "Editor");
    // One id per config, in config order, with the repeated one kept: callers can match ids and
    // shortcuts by position.
    EXPECT_EQ(out.app_ids, (std::vector<std::uint32_t>{g, g, e}));

    // shortcuts.vdf: "Game" replaced by the second one, then the editor.
    auto ent = entries();
    ASSERT_EQ(ent.size(), 2u);
    const auto& first = *ent["0"].dict();
    EXPECT_EQ(*first.at("AppName").string(), "Game");
    // Exe is stored inside quotes, while StartDir is stored bare and ends in a slash.
    EXPECT_EQ(*first.at("Exe").string(), "\"" + (target.install_dir / "bin/game.exe").native() + "\"");
    EXPECT_EQ(*first.at("StartDir").string(), (target.install_dir / "bin").native() + "/");
    EXPECT_EQ(*first.at("appid").int32(), static_cast<std::int32_t>(g));
    // The file holds a signed 32-bit number and computed ids have the top bit set, so they read as
    // negative. An id of 4000000001, for example, is stored as -294967295.
    EXPECT_LT(*first.at("appid").int32(), 0);
    // "Game" has only the base capsule, and that is not used as an icon.
    EXPECT_EQ(*first.at("icon").string(), "");
    EXPECT_EQ(*first.at("tags").dict()->at("0").string(), "QuenFax");
    const auto& second = *ent["1"].dict();
    EXPECT_EQ(*second.at("AppName").string(), "Editor");
    EXPECT_EQ(*second.at("icon").string(), (steam.grid_dir(1001) / (std::to_string(e) + "_icon.jpg")).native());
    // The editor is a member of main's group, so its line points at main's prefix.
    EXPECT_NE(second.at("LaunchOptions").string()->find("STEAM_COMPAT_DATA_PATH="), std::string::npos);
    EXPECT_TRUE(fs::exists(steam.grid_dir(1001) / (std::to_string(e) + ".png")));  // base art under its own

    // The collection file lists both ids.
    const std::string coll = qf::testkit::read_text(steam.collections_file(1001));
    EXPECT_NE(coll.find(std::to_string(g)), std::string::npos);
    EXPECT_NE(coll.find(std::to_string(e)), std::string::npos);

    // config.vdf: one entry per app id, priority 250.
    const std::string cfg = qf::testkit::read_text(steam.config_vdf());
    // Counts hits in the text of config.vdf. The quotes in the needle keep an id from matching
    // inside a longer number.
    auto count = [&](const std::string& needle) {
        std::size_t n = 0;
        for (auto p = cfg.find(needle); p != std::string::npos; p = cfg.find(needle, p + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("\"" + std::to_string(g) + "\""), 1u);
    EXPECT_EQ(count("\"" + std::to_string(e) + "\""), 1u);
    // The file on disk has been changed by now, so the starting text is built again with the
    // arguments SetUp used.
    const std::string sample = qf::testkit::FakeSteamRoot::sample_config_vdf(true, {{10, "proton_8"}});
    std::size_t before = 0;
    for (auto p = sample.find("\"250\""); p != std::string::npos; p = sample.find("\"250\"", p + 1)) ++before;
    // Two more than before, not three: the id shared by "main" and "again" is mapped once.
    EXPECT_EQ(count("\"priority\"\t\t\"250\""), before + 2);

    // The list of the installer's pictures names each one it wrote, the
    // shortcut met twice included.
    auto pictures = PictureRecord::read(target.install_dir);
    ASSERT_TRUE(pictures.has_value()) << pictures.error().to_string();
    // Three files for three shortcuts: g has the base art only, e has the base art and its own
    // icon, and the repeated shortcut writes the same name again.
    std::vector<std::string> listed, wrote = {std::to_string(g) + ".png", std::to_string(e) + ".png",
                                              std::to_string(e) + "_icon.jpg"};
    for (const auto& [name, digest] : pictures->profiles["1001"]) listed.push_back(name);
    // The record lists its names in sorted order, so the expected ones are sorted before
    // comparing.
    std::sort(wrote.begin(), wrote.end());
    EXPECT_EQ(listed, wrote);

    // The record's shortcuts carry the sub-path.
    ASSERT_EQ(out.shortcuts.size(), 3u);
    EXPECT_EQ(out.shortcuts[0].exe, "bin/game.exe");
    // The start folder in the record is relative to the install folder and has no slash at the
    // end, unlike StartDir in shortcuts.vdf.
    EXPECT_EQ(out.shortcuts[0].start_dir, std::optional<std::string>("bin"));
    EXPECT_EQ(out.shortcuts[0].launch_options, "-x");
    EXPECT_TRUE(out.shortcuts[0].is_owner);
    EXPECT_FALSE(out.shortcuts[2].is_owner);
    EXPECT_TRUE(log.contains(kLogTarget, Level::Info, "steam_integration — 3 shortcuts × 1 profiles"));
    EXPECT_TRUE(log.contains(kLogTarget, Level::Info, "  group 'default' owner=main members=[main, again, editor]"));
    EXPECT_TRUE(warning_events().empty());
}

// Only the game's own entries are replaced: another game's of the same name
// stays; the game's own keeps the keys the installer does not write.
TEST_F(SteamPhase, ReplacesOnlyItsOwnEntriesAndPutsNewOnesUnderAFreeKey) {
    const std::string exe = "\"" + (target.install_dir / "bin/game.exe").native() + "\"";
    // Same name but another exe: the name alone must not be enough to claim an entry.
    vdf::Dict others_game{{"AppName", "Game"}, {"Exe", "\"/elsewhere/game.exe\""}, {"appid", std::int32_t{5}}};
    // The old app id 6 must give way to the computed one, while the play time and the launch
    // options must come through.
    vdf::Dict own{{"AppName", "Game"},
                  {"Exe", exe},
                  {"LastPlayTime", std::int32_t{77}},
                  {"LaunchOptions", "MYOPT=1 %command%"},
                  {"appid", std::int32_t{6}}};
    // Two entries under "0" and "2" leave a gap. A new key taken from the number of entries would
    // be "2" and overwrite the game's own.
    vdf::Root root{{"shortcuts", vdf::Dict{{"0", others_game}, {"2", own}}}};
    ASSERT_TRUE(vdf::write_file(steam.shortcuts_vdf(1001), root));
    game.shortcut_configs = {{"main", sc("Game", "game.exe")}, {"editor", sc("Editor", "edit.exe")}};
    run();
    auto ent = entries();
    ASSERT_EQ(ent.size(), 3u);
    // The whole dictionary is compared, so not a single key of the other game's entry may change.
    EXPECT_EQ(*ent["0"].dict(), others_game);
    const auto& mine = *ent["2"].dict();
    EXPECT_EQ(*mine.at("AppName").string(), "Game");
    EXPECT_EQ(*mine.at("appid").int32(), static_cast<std::int32_t>(appid_of("game.exe", "Game")));
    EXPECT_EQ(*mine.at("LastPlayTime").int32(), 77);
    // The config has no launch options for the owner, so the line already in the entry is kept.
    EXPECT_EQ(*mine.at("LaunchOptions").string(), "MYOPT=1 %command%");
    EXPECT_EQ(*ent["1"].dict()->at("AppName").string(), "Editor");  // "2" was taken
}

TEST_F(SteamPhase, ShortcutsThatAreNotADictionaryAreLeftAloneAndReported) {
    // The file parses, but "shortcuts" holds a string. This is a different failure from the next
    // test, where the file cannot be parsed at all.
    vdf::Root root{{"shortcuts", "not a dictionary"}};
    ASSERT_TRUE(vdf::write_file(steam.shortcuts_vdf(1001), root));
    const std::string before = qf::testkit::read_text(steam.shortcuts_vdf(1001));
    const auto out = run();
    // Compared as bytes: even rewriting the same content in another form would fail here.
    EXPECT_EQ(qf::testkit::read_text(steam.shortcuts_vdf(1001)), before);
    EXPECT_FALSE(fs::exists(steam.collections_file(1001)));  // no collection for a shortcut not written
    auto w = warning_events();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_TRUE(w[0].starts_with("shortcut \"Game\" was not written to shortcuts.vdf of Steam profile 1001: I/O error: "))
        << w[0];
    // The event and the run state carry the same text, so both readers of warnings see one
    // message.
    EXPECT_EQ(state.warnings, w);
    EXPECT_EQ(out.app_ids.size(), 1u);  // the legacy shortcut still counts for the mapping and the record
}

TEST_F(SteamPhase, UnreadableShortcutFileKeepsItsContentAndWarnsPerShortcut) {
    qf::testkit::write_text(steam.shortcuts_vdf(1001), "\x05garbage");
    game.shortcut_configs = {{"main", sc("Game", "game.exe")}, {"editor", sc("Editor", "edit.exe")}};
    run();
    EXPECT_EQ(qf::testkit::read_text(steam.shortcuts_vdf(1001)), "\x05garbage");
    // Each shortcut is written on its own, so two shortcuts give two warnings for the one broken
    // file.
    EXPECT_EQ(warning_events().size(), 2u);
}

TEST_F(SteamPhase, SkipCefWritesNoProfileButMapsAndRecords) {
    ::setenv("QF_SKIP_CEF", "", 1);
    // The client is reported as running, which without the variable would lead to the question
    // about the debugger; the hook below turns that question into a failure.
    side.client_running = [] { return true; };
    side.debugger_answers = [] {
        ADD_FAILURE() << "the debugger is not asked";
        return true;
    };
    const auto out = run();
    EXPECT_FALSE(fs::exists(steam.shortcuts_vdf(1001)));
    // Profile 1001 exists, yet none is counted: the run does not go through the profiles at all
    // here.
    EXPECT_TRUE(log.contains(kLogTarget, Level::Info, "steam_integration — 1 shortcuts × 0 profiles"));
    EXPECT_TRUE(log.contains(kLogTarget, Level::Info, "QF_SKIP_CEF: the panel adds the shortcuts, the prefix stays put"));
    const std::uint32_t g = appid_of("game.exe", "Game");
    EXPECT_EQ(out.app_ids, std::vector<std::uint32_t>{g});
    ASSERT_EQ(out.shortcuts.size(), 1u);
    EXPECT_EQ(out.shortcuts[0].key, "main");
    // The mapping goes into config.vdf and not into a profile, so it is written even though the
    // shortcut itself is not.
    EXPECT_NE(qf::testkit::read_text(steam.config_vdf()).find("\"" + std::to_string(g) + "\""), std::string::npos);
}

TEST_F(SteamPhase, NativeGamesAndMissingConfigGetNoMapping) {
    // A native game needs no compatibility tool, so config.vdf stays byte for byte the same while
    // the shortcut is still entered.
    game.runtime = "native";
    const std::string before = qf::testkit::read_text(steam.config_vdf());
    run();
    EXPECT_EQ(qf::testkit::read_text(steam.config_vdf()), before);
    EXPECT_EQ(entries().size(), 1u);

    // The second half runs on the same root: a config.vdf that does not exist is neither created
    // nor reported.
    fs::remove(steam.config_vdf());
    game.runtime = "proton_9";
    run();
    EXPECT_FALSE(fs::exists(steam.config_vdf()));
    // The channel was not read in between, so this covers both runs.
    EXPECT_TRUE(warning_events().empty());
}

TEST_F(SteamPhase, WithoutSteamRootOnlyExecBits) {
    // With no Steam root there is nothing to register with, and the result stays empty; the
    // execute bits concern only the install folder and are restored all the same.
    target.steam_root.reset();
    qf::testkit::write_text(target.install_dir / "bin" / "start.sh", "#!/bin/sh\n");
    ::chmod((target.install_dir / "bin" / "start.sh").c_str(), 0644);
    const auto out = run();
    EXPECT_TRUE(out.app_ids.empty());
    EXPECT_TRUE(out.shortcuts.empty());
    // The whole list is compared: the note that one file got its execute bit back is the only one.
    EXPECT_EQ(state.warnings,
              std::vector<std::string>{"права на исполнение восстановлены у 1 файл(ов): пакет их не нёс"});
    EXPECT_FALSE(fs::exists(steam.shortcuts_vdf(1001)));
}

TEST_F(SteamPhase, DebuggerMarkerAndTheRunningClientWarning) {
    // The client runs and its debugger is silent, so the run leaves the marker file in the Steam
    // folder and says so.
    target.steam_must_close = true;
    side.client_running = [] { return true; };
    run();
    EXPECT_TRUE(fs::exists(steam.root() / ".cef-enable-remote-debugging"));
    // The order matters: the note about the marker comes first, then the one about the open
    // client.
    ASSERT_GE(state.warnings.size(), 2u);
    EXPECT_TRUE(state.warnings[0].starts_with("Положили в папку Steam файл "));
    EXPECT_TRUE(state.warnings[1].starts_with("Steam открыт, а его отладчик не отвечает"));
    // A second run: the marker is there, no note.
    state.warnings.clear();
    target.close_steam = true;
    run();
    // Only the note about the marker must be missing; other warnings may appear.
    for (const auto& w : state.warnings) EXPECT_FALSE(w.starts_with("Положили")) << w;
}

TEST_F(SteamPhase, UnreadableProfilesAreAWarningEventAndNoShortcut) {
    // A plain file in place of the folder makes the listing fail, which is not the same as a Steam
    // root with no profiles.
    fs::remove_all(steam.root() / "userdata");
    qf::testkit::write_text(steam.root() / "userdata", "not a folder");
    const auto out = run();
    auto w = warning_events();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_TRUE(w[0].starts_with("Steam profiles in " + (steam.root() / "userdata").native() + " could not be read ("));
    // The shortcut reached no profile but keeps its id in the result.
    EXPECT_EQ(out.app_ids.size(), 1u);
}

TEST_F(SteamPhase, ListingCutsAtACharacterAndEmptyCollectionWritesNoTags) {
    // With no collection name, neither the collections file nor a "tags" key in the entries may be
    // written.
    game.collection.clear();
    // The member's options put a two-byte letter across byte 60.
    target.shortcuts = {ShortcutInfo{"main", "Game", "game.exe", "", "default", "", 1, true},
                        ShortcutInfo{"m", "M", "m.exe", std::string(59, 'a') + "ж tail", "default", "", 2, false}};
    const auto out = run();
    // The options begin with 59 one-byte letters, and the next letter takes bytes 60 and 61. A cut
    // at 60 would split it, so the text ends after 59.
    EXPECT_TRUE(log.contains(kLogTarget, Level::Info, "    m  appid=2 (member) launch=" + std::string(59, 'a')));
    // 0xD0 is the first byte of that letter; alone it would be broken UTF-8 in the log.
    EXPECT_FALSE(log.contains(kLogTarget, Level::Info, std::string(59, 'a') + "\xD0"));
    EXPECT_FALSE(fs::exists(steam.collections_file(1001)));
    auto ent = entries();
    ASSERT_EQ(ent.size(), 2u);
    EXPECT_FALSE(ent["0"].dict()->contains("tags"));
    // 1 and 2 cannot come from the path and name computation here: a list in the target is used as
    // it stands, ids included.
    EXPECT_EQ(out.app_ids, (std::vector<std::uint32_t>{1, 2}));  // the target's own list, as given
}

}  // namespace

// A shortcut the record lists and the run no longer has leaves shortcuts.vdf,
// and its compatibility-tool mapping leaves config.vdf; the other mappings
// stay.
TEST_F(SteamPhase, ADroppedShortcutTakesItsMappingAlong) {
    // Above the signed 32-bit range, like the computed ids, so it also goes through the conversion
    // that from_u32 does.
    constexpr std::uint32_t kTool = 4000000001U;
    qf::library::sidecar::SidecarManifest old;
    old.schema_version = 1;
    old.game = {"game", "Game", "1.0", "game.exe", "proton_9"};
    qf::library::sidecar::SidecarShortcut tool;
    tool.key = "tool";
    tool.name = "Tool";
    tool.exe = "bin/tool.exe";
    tool.appid = kTool;
    old.shortcuts = {tool};
    // The record goes into the install folder, where the run finds what the previous install had
    // registered.
    ASSERT_TRUE(old.write(target.install_dir));
    // Two mappings from the start: the dropped shortcut's, which must go, and that of id 10, which
    // no record names and which must stay.
    steam.write_config_vdf(qf::testkit::FakeSteamRoot::sample_config_vdf(true, {{10, "proton_8"}, {kTool, "proton_9"}}));
    // The entry has no Exe, so it is recognised as the game's without one, by what it shares with
    // the record: its name and app id.
    vdf::Root root{{"shortcuts", vdf::Dict{{"0", vdf::Dict{{"AppName", "Tool"}, {"appid", vdf::VdfValue::from_u32(kTool)}}}}}};
    ASSERT_TRUE(vdf::write_file(steam.shortcuts_vdf(1001), root));
    game.shortcut_configs = {{"main", sc("Game", "game.exe")}};
    run();
    auto ent = entries();
    ASSERT_EQ(ent.size(), 1u);
    // Looks at the only entry without asking for its key, as the key is not what this test is
    // about.
    EXPECT_EQ(*ent.begin()->second.dict()->at("AppName").string(), "Game");
    const std::string cfg = qf::testkit::read_text(steam.config_vdf());
    EXPECT_EQ(cfg.find("\"" + std::to_string(kTool) + "\""), std::string::npos) << cfg;
    EXPECT_NE(cfg.find("\"10\""), std::string::npos) << cfg;
    EXPECT_NE(cfg.find("\"" + std::to_string(appid_of("game.exe", "Game")) + "\""), std::string::npos) << cfg;
    EXPECT_TRUE(warning_events().empty());
}

// The run says whether its shortcut is in the library, as it happened: a
// shortcut entered into a profile is, one that no profile took is not, and
// neither is one written into the files of a client left running with a
// silent debugger, which writes its own copy over them when it exits.
namespace {

// Each value is one way a run can end; the switch in the test sets up the conditions for it.
enum class Road { FileWritten, NotADictionary, UnreadableProfiles, SkipCef, LeftRunning, ClosedForIt, LiveRefused, NoSteam };
struct LibraryCase {
    const char* name;
    Road road;
    bool in_library;
};
// Takes over the whole SteamPhase fixture, so each row of the table starts from the same game and
// profile and from a closed client.
class SteamPhaseLibrary : public SteamPhase, public ::testing::WithParamInterface<LibraryCase> {};

TEST_P(SteamPhaseLibrary, TheRunSaysWhetherItsShortcutIsInTheLibrary) {
    const auto& c = GetParam();
    switch (c.road) {
    case Road::FileWritten: break;
    case Road::NotADictionary:
        ASSERT_TRUE(vdf::write_file(steam.shortcuts_vdf(1001), vdf::Root{{"shortcuts", "not a dictionary"}}));
        break;
    case Road::UnreadableProfiles:
        fs::remove_all(steam.root() / "userdata");
        qf::testkit::write_text(steam.root() / "userdata", "not a folder");
        break;
    // TearDown unsets the variable, so the rows after this one do not see it.
    case Road::SkipCef: ::setenv("QF_SKIP_CEF", "", 1); break;
    // Two rows share one setup and differ in close_steam alone: the entry counts as being in the
    // library only if the client is to be closed for the write.
    case Road::LeftRunning:
    case Road::ClosedForIt:
        side.client_running = [] { return true; };
        target.close_steam = c.road == Road::ClosedForIt;
        break;
    case Road::LiveRefused:
        // The debugger looks answering, but nothing takes the shortcut
        // there: it goes into the file of the running client.
        side.client_running = [] { return true; };
        side.debugger_answers = [] { return true; };
        // Nothing listens at this endpoint, so the hook promises a debugger but each call to it
        // fails, and the run falls back to the file.
        qf::core::steam::cef::testing::set_endpoint("127.0.0.1:1");
        break;
    case Road::NoSteam: target.steam_root.reset(); break;
    }
    const auto out = run();
    // The endpoint is shared by the whole process. It is cleared before the checks, so a failing
    // one cannot leave it set for the next row.
    qf::core::steam::cef::testing::set_endpoint(std::nullopt);
    EXPECT_EQ(out.in_library, c.in_library);
    // In these two rows the file alone would suggest success. The entry and the id are there, and
    // in_library is still false because the open client will write its own copy.
    if (c.road == Road::LeftRunning || c.road == Road::LiveRefused) {
        // The entry is in the file, yet the client writes over it.
        EXPECT_EQ(entries().size(), 1u);
        EXPECT_EQ(out.app_ids.size(), 1u);
    }
}

// Only a write with the client closed, or closed for it, gives true. The name in each row becomes
// part of the test's name, so it must be unique and consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Roads, SteamPhaseLibrary,
    ::testing::Values(LibraryCase{"file_written", Road::FileWritten, true},
                      LibraryCase{"shortcuts_not_a_dictionary", Road::NotADictionary, false},
                      LibraryCase{"profiles_unreadable", Road::UnreadableProfiles, false},
                      LibraryCase{"skip_cef", Road::SkipCef, false},
                      LibraryCase{"client_left_running", Road::LeftRunning, false},
                      LibraryCase{"client_closed_for_it", Road::ClosedForIt, true},
                      LibraryCase{"refused_by_the_running_client", Road::LiveRefused, false},
                      LibraryCase{"no_steam", Road::NoSteam, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
