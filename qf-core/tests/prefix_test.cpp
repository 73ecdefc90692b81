/*
 * Checks how a Wine prefix is judged ready, created by a launcher, copied, or unpacked from an
 * archive, and how the set-up phase chooses between these. A shell script plays the launcher and
 * records its calls, while small archives are written on the spot, hostile ones included. The
 * first fixture tests the single functions; the second builds on it and runs the whole phase,
 * collecting its warnings and notes. Two marker files run through it all: one says that set-up has
 * not finished, the other names the archive a prefix came from.
 */
#include "qf/core/prefix.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qf/common/log.hpp"
#include "qf/common/paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qf::core::prefix;
using qf::log::Level;

// Creates the parent folders as needed and replaces earlier contents, so it also serves to
// recreate a path after remove_all.
void touch(const fs::path& p, std::string_view content = "") {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A stand-in runtime launcher: records its calls and environment in `log`;
// "wineboot" makes pfx/drive_c; the exit code comes from log/exit, and
// log/signal makes it kill itself.
fs::path fake_launcher(const fs::path& dir, const fs::path& log) {
    // Both folders must exist before the script runs, since its redirections do not create them.
    // Calls are appended, while the environment file holds only the latest call. The prefix folder
    // is made before the signal and exit checks, so a failed run leaves a pfx behind, as an
    // interrupted one would.
    fs::create_directories(dir);
    fs::create_directories(log);
    const fs::path p = dir / "proton";
    std::ofstream(p) << "#!/bin/sh\n"
                     << "log='" << log.string() << "'\n"
                     << "echo \"$*\" >> \"$log/calls\"\n"
                     << "env > \"$log/env\"\n"
                     << "echo launcher-says-hello\n"
                     << "if [ \"$2\" = wineboot ]; then mkdir -p \"$STEAM_COMPAT_DATA_PATH/pfx/drive_c\"; fi\n"
                     << "if [ -e \"$log/signal\" ]; then kill -9 $$; fi\n"
                     << "if [ -e \"$log/exit\" ]; then exit $(cat \"$log/exit\"); fi\n"
                     << "exit 0\n";
    fs::permissions(p, fs::perms::owner_all);
    return p;
}

// The data field holds the contents of a file or the target of a link; the other kinds ignore it.
struct Entry {
    std::string path;
    enum Kind { File, Dir, Link, Fifo, Device } kind = File;
    std::string data;
};

// Entries are written in the order given, which matters to the tests that unpack a link first and
// then a path through it.
void write_tgz(const fs::path& out, const std::vector<Entry>& entries) {
    fs::create_directories(out.parent_path());
    archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
    ASSERT_EQ(archive_write_open_filename(a, out.c_str()), ARCHIVE_OK);
    for (const auto& e : entries) {
        archive_entry* en = archive_entry_new();
        archive_entry_set_pathname(en, e.path.c_str());
        if (e.kind == Entry::Dir) {
            archive_entry_set_filetype(en, AE_IFDIR);
            archive_entry_set_perm(en, 0755);
        } else if (e.kind == Entry::Link) {
            archive_entry_set_filetype(en, AE_IFLNK);
            archive_entry_set_symlink(en, e.data.c_str());
        } else if (e.kind == Entry::Fifo || e.kind == Entry::Device) {
            archive_entry_set_filetype(en, e.kind == Entry::Fifo ? AE_IFIFO : AE_IFBLK);
            archive_entry_set_rdevmajor(en, 7);
            archive_entry_set_perm(en, 0666);
        } else {
            archive_entry_set_filetype(en, AE_IFREG);
            archive_entry_set_perm(en, 0644);
            // The size is stored in the header, so it must be set before the header is written and
            // match the data that follows.
            archive_entry_set_size(en, static_cast<la_int64_t>(e.data.size()));
        }
        archive_write_header(a, en);
        if (e.kind == Entry::File) archive_write_data(a, e.data.data(), e.data.size());
        archive_entry_free(en);
    }
    // Closing writes the end of the archive and of the gzip stream; before that the file is not
    // complete.
    archive_write_close(a);
    archive_write_free(a);
}

// Holds only paths: apart from the temporary folder nothing exists yet, so tests start without a
// prefix.
class WinePrefix : public ::testing::Test {
protected:
    qf::TempDir tmp{"qf-prefix"};
    fs::path cd = tmp.path() / "compatdata" / "123";
    fs::path log = tmp.path() / "log";
};

// A prefix is ready when pfx is a folder and the incomplete marker is absent; the steps below
// break one condition at a time.
TEST_F(WinePrefix, Readiness) {
    EXPECT_FALSE(prefix_ready(cd));
    fs::create_directories(cd / "pfx");
    EXPECT_TRUE(prefix_ready(cd));
    touch(cd / "quenfax-prefix-incomplete");
    EXPECT_FALSE(prefix_ready(cd));
    fs::remove(cd / "quenfax-prefix-incomplete");
    fs::create_directories(cd / "quenfax-prefix-incomplete");  // a folder counts as present
    EXPECT_FALSE(prefix_ready(cd));
    fs::remove_all(cd);
    touch(cd / "pfx");  // a file, not a folder
    EXPECT_FALSE(prefix_ready(cd));
}

TEST_F(WinePrefix, CompleteDrives) {
    const fs::path pfx = cd / "pfx";
    {
        qf::log::CaptureSink sink;
        fs::create_directories(pfx);
        // Without drive_c there is nothing a drive could point to, so neither links nor log
        // records may appear.
        complete_drives(pfx);  // no drive_c: nothing
        EXPECT_FALSE(fs::exists(pfx / "dosdevices"));
        EXPECT_TRUE(sink.records().empty());
    }
    fs::create_directories(pfx / "drive_c");
    complete_drives(pfx);
    // The link for c: is relative, so it stays right when the prefix folder is moved.
    EXPECT_EQ(fs::read_symlink(pfx / "dosdevices" / "c:"), "../drive_c");
    EXPECT_EQ(fs::read_symlink(pfx / "dosdevices" / "z:"), "/");

    // A dangling link counts as missing; making the folder then fails.
    fs::remove_all(pfx / "dosdevices");
    fs::create_symlink("nowhere", pfx / "dosdevices");
    qf::log::CaptureSink sink;
    complete_drives(pfx);
    EXPECT_TRUE(sink.contains("qf_core::prefix", Level::Warn, "prefix: could not create dosdevices: "));

    // A regular file stands for dosdevices: left alone.
    fs::remove(pfx / "dosdevices");
    touch(pfx / "dosdevices");
    qf::log::CaptureSink quiet;
    complete_drives(pfx);
    EXPECT_TRUE(quiet.records().empty());
}

TEST_F(WinePrefix, WinebootInit) {
    const fs::path proton = fake_launcher(tmp.path() / "Proton", log);
    // Set in our own environment to check that the launcher does not inherit it.
    setenv("QF_FETCH_PASS", "hunter2", 1);
    qf::log::CaptureSink sink;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto r = wineboot_init(proton, cd, tmp.path() / "steam");
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Cleared before the first assertion, so a failing check cannot leave the variable behind for
    // later tests.
    unsetenv("QF_FETCH_PASS");
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(slurp(log / "calls"), "run wineboot --init\n");
    const std::string env = slurp(log / "env");
    // The launcher is given the folder above pfx and not pfx itself; the newline in the search
    // text makes the match cover the whole value.
    EXPECT_NE(env.find("STEAM_COMPAT_DATA_PATH=" + cd.string() + "\n"), std::string::npos);
    EXPECT_NE(env.find("STEAM_COMPAT_CLIENT_INSTALL_PATH=" + (tmp.path() / "steam").string()), std::string::npos);
    EXPECT_EQ(env.find("QF_FETCH_PASS"), std::string::npos);
    // The tool's output goes to our stderr, never onto our stdout.
    EXPECT_EQ(out.find("launcher-says-hello"), std::string::npos);
    EXPECT_NE(err.find("launcher-says-hello"), std::string::npos);
    // The script creates only drive_c, so the drive link was added after it had finished.
    EXPECT_TRUE(fs::is_symlink(cd / "pfx" / "dosdevices" / "c:"));
    EXPECT_TRUE(sink.contains("qf_core::prefix", Level::Info, "prefix: wineboot --init completed at " + cd.string()));
}

TEST_F(WinePrefix, WinebootFailures) {
    const fs::path proton = fake_launcher(tmp.path() / "Proton", log);
    touch(log / "exit", "3");
    EXPECT_EQ(wineboot_init(proton, cd, tmp.path()).error().to_string(), "wineboot --init exited with code 3");
    // Removed so that only the signal remains as a cause. Death by signal has no exit code and is
    // reported as -1.
    fs::remove(log / "exit");
    touch(log / "signal");
    EXPECT_EQ(wineboot_init(proton, cd, tmp.path()).error().to_string(), "wineboot --init exited with code -1");
    // A launcher that cannot be started gets a message of its own, apart from one that ran and
    // failed.
    auto missing = wineboot_init(tmp.path() / "nope" / "proton", cd, tmp.path());
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().to_string().starts_with("wineboot --init failed to start: "));
}

TEST_F(WinePrefix, CopyKeepsExistingWithoutOverwriteAndLinksAsLinks) {
    const fs::path src = tmp.path() / "src";
    const fs::path dst = tmp.path() / "dst";
    touch(src / "a", "new a");
    touch(src / "sub" / "b", "new b");
    // Without write permission, so the later copy with overwrite has to replace a file that an
    // ordinary user could not open for writing.
    fs::permissions(src / "sub" / "b", fs::perms::owner_read | fs::perms::owner_exec);
    // Points back to src. Following it would descend into sub again and again, so it has to be
    // copied as a link.
    fs::create_symlink("..", src / "sub" / "up");
    touch(dst / "a", "old a");
    // Without overwrite the existing file stays, yet the missing ones around it are still added.
    ASSERT_TRUE(copy_dir_recursive(src, dst, false));
    EXPECT_EQ(slurp(dst / "a"), "old a");
    EXPECT_EQ(slurp(dst / "sub" / "b"), "new b");
    EXPECT_EQ(fs::status(dst / "sub" / "b").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(fs::read_symlink(dst / "sub" / "up"), "..");
    // Now the link exists at the target as well, and the second pass must cope with that too.
    ASSERT_TRUE(copy_dir_recursive(src, dst, true));
    EXPECT_EQ(slurp(dst / "a"), "new a");
    EXPECT_FALSE(copy_dir_recursive(tmp.path() / "missing", dst, true));
}

TEST_F(WinePrefix, DetectSource) {
    const fs::path root = tmp.path() / "game";
    fs::create_directories(root);
    EXPECT_TRUE(std::holds_alternative<Nothing>(detect_prefix_source(root, {}, {})));
    // Registry files need a prefix to go into, so they alone are enough to ask for wineboot.
    auto wb = detect_prefix_source(root, {}, {"a.reg"});
    ASSERT_TRUE(std::holds_alternative<Wineboot>(wb));
    EXPECT_EQ(std::get<Wineboot>(wb).reg_files, std::vector<std::string>{"a.reg"});

    fs::create_directories(root / "mod" / "prefix.tar.gz");  // a folder: not taken
    EXPECT_TRUE(std::holds_alternative<Nothing>(detect_prefix_source(root, {"mod"}, {})));
    // From here each added archive takes precedence over the one before: first the sub-folder's
    // .prefix, then the root itself, then the root's .prefix.
    touch(root / "mod" / ".prefix" / "prefix.tar.gz");
    EXPECT_EQ(std::get<Packaged>(detect_prefix_source(root, {"mod"}, {})).archive,
              root / "mod" / ".prefix" / "prefix.tar.gz");
    touch(root / "prefix.tar.gz");
    EXPECT_EQ(std::get<Packaged>(detect_prefix_source(root, {"mod"}, {})).archive, root / "prefix.tar.gz");
    touch(root / ".prefix" / "prefix.tar.gz");
    EXPECT_EQ(std::get<Packaged>(detect_prefix_source(root, {"mod"}, {})).archive, root / ".prefix" / "prefix.tar.gz");
    // A sub-folder name leading out of the root is not searched.
    touch(tmp.path() / "outside" / "prefix.tar.gz");
    EXPECT_FALSE(std::holds_alternative<Packaged>(
        detect_prefix_source(tmp.path() / "empty", {"../outside"}, {})));
}

TEST_F(WinePrefix, ExtractBundled) {
    const fs::path a = tmp.path() / "pkg" / "prefix.tar.gz";
    // The archive carries no dosdevices folder, so the z: link checked below must have been added
    // after unpacking.
    write_tgz(a, {{"pfx/drive_c/x", Entry::File, "x"}, {"pfx/user.reg", Entry::File, "WINE REGISTRY"}});
    qf::log::CaptureSink sink;
    ASSERT_TRUE(extract_bundled_prefix(a, cd));
    EXPECT_EQ(slurp(cd / "pfx/drive_c/x"), "x");
    EXPECT_EQ(slurp(cd / "pfx/user.reg"), "WINE REGISTRY");
    EXPECT_EQ(fs::read_symlink(cd / "pfx/dosdevices/z:"), "/");
    // The marker's contents are the path of the archive, which tells later where the prefix came
    // from.
    EXPECT_EQ(slurp(cd / "quenfax-prefix-from-package"), a.string());
    EXPECT_TRUE(sink.contains("qf_core::prefix", Level::Info, "prefix: extracted " + a.string() + " -> " + cd.string()));
}

TEST_F(WinePrefix, ExtractSkipsDevicesAndPipesWithAWarning) {
    const fs::path a = tmp.path() / "pkg" / "prefix.tar.gz";
    write_tgz(a, {{"pfx/pipe", Entry::Fifo, ""}, {"pfx/loop0", Entry::Device, ""}, {"pfx/user.reg", Entry::File, "R"}});
    qf::log::CaptureSink sink;
    ASSERT_TRUE(extract_bundled_prefix(a, cd));
    EXPECT_EQ(slurp(cd / "pfx/user.reg"), "R");
    for (const char* name : {"pipe", "loop0"}) {
        std::error_code ec;
        // Looks at the entry itself without following links, so even a dangling one would be
        // noticed.
        EXPECT_FALSE(fs::exists(fs::symlink_status(cd / "pfx" / name, ec))) << name;
        EXPECT_TRUE(sink.contains("qf_core::prefix", Level::Warn,
                                  std::string("prefix: archive entry \"pfx/") + name + "\" is a device, pipe or socket"))
            << name;
    }
}

TEST_F(WinePrefix, ExtractRefusesEntriesLeadingOut) {
    struct Case {
        std::vector<Entry> entries;
        std::string refused;
    };
    const std::string outside = (tmp.path() / "outside-file").string();
    // The first two names lead out by themselves, through a parent step and an absolute path. The
    // other two look harmless and leave only through a link unpacked just before: with pfx/link
    // pointing to the root, the rest of the name spells out the temporary folder. The error names
    // the entry as it stands in the archive.
    const std::vector<Case> cases = {
        {{{"pfx/ok", Entry::File, "1"}, {"../x", Entry::File, "2"}}, "../x"},
        {{{"pfx/ok", Entry::File, "1"}, {outside, Entry::File, "2"}}, outside},
        {{{"pfx/link", Entry::Link, "/"}, {"pfx/link" + tmp.path().string() + "/planted", Entry::File, "2"}},
         "pfx/link" + tmp.path().string() + "/planted"},
        {{{"pfx/link", Entry::Link, tmp.path().string()}, {"pfx/link/new/planted", Entry::File, "2"}},
         "pfx/link/new/planted"},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty target, so a link from the previous one cannot influence
        // it.
        fs::remove_all(cd);
        const fs::path a = tmp.path() / "bad.tar.gz";
        write_tgz(a, c.entries);
        auto r = extract_bundled_prefix(a, cd);
        ASSERT_FALSE(r) << c.refused;
        EXPECT_EQ(r.error().to_string(), "path traversal detected in prefix archive: " + c.refused);
        // The origin marker stands for a complete unpack and must not appear after a refusal.
        EXPECT_FALSE(fs::exists(cd / "quenfax-prefix-from-package"));
        EXPECT_FALSE(fs::exists(tmp.path() / "planted"));
        EXPECT_FALSE(fs::exists(tmp.path() / "new"));
        EXPECT_FALSE(fs::exists(outside));
    }
    EXPECT_TRUE(fs::exists(cd / "pfx" / "link"));  // entries before the refused one stay
}

TEST_F(WinePrefix, ExtractAgainReplacesDriveLinks) {
    const fs::path a = tmp.path() / "prefix.tar.gz";
    write_tgz(a, {{"pfx/drive_c/", Entry::Dir, ""},
                  {"pfx/dosdevices/c:", Entry::Link, "../drive_c"},
                  {"pfx/dosdevices/z:", Entry::Link, "/"},
                  {"pfx/drive_c/f", Entry::File, "f"}});
    ASSERT_TRUE(extract_bundled_prefix(a, cd));
    // The drive links now exist from the first pass. They have to be replaced, not followed and
    // not taken for a way out, or a second install would fail.
    auto again = extract_bundled_prefix(a, cd);
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(fs::read_symlink(cd / "pfx/dosdevices/z:"), "/");
    EXPECT_EQ(slurp(cd / "pfx/drive_c/f"), "f");
}

TEST_F(WinePrefix, PlantedMarkerLinkIsNotWrittenThrough) {
    const fs::path victim = tmp.path() / "victim";
    touch(victim, "precious");
    const fs::path a = tmp.path() / "prefix.tar.gz";
    // The links carry the names of the marker files, so a plain write to a marker would follow
    // them and destroy the victim's contents.
    write_tgz(a, {{"quenfax-prefix-from-package", Entry::Link, victim.string()},
                  {"quenfax-prefix-incomplete", Entry::Link, victim.string()},
                  {"pfx/x", Entry::File, "x"}});
    ASSERT_TRUE(extract_bundled_prefix(a, cd));
    EXPECT_EQ(slurp(victim), "precious");
    // The marker is now a file of its own with the archive path in it, so the link was replaced.
    EXPECT_EQ(slurp(cd / "quenfax-prefix-from-package"), a.string());

    // The set-up phase's marker is not written through a planted link either.
    qf::core::install::PreparedProton prepared{"Game", "game.exe", cd, tmp.path() / "none" / "proton", tmp.path(), {}};
    // The launcher path does not exist, so no prefix can be made here; what counts is that writing
    // the marker spares the victim. The empty report gives the phase no list and no callbacks.
    qf::core::install::run_prefix_setup(1, {tmp.path() / "game", "ru", {}}, prepared, {});
    EXPECT_EQ(slurp(victim), "precious");
}

// ---- the prefix_setup phase -------------------------------------------------

class PrefixSetupPhase : public WinePrefix {
protected:
    fs::path game = tmp.path() / "game";
    fs::path proton = fake_launcher(tmp.path() / "Proton", log);
    std::vector<std::string> warnings, events, notes;
    // Keeps a pointer to the warnings and callbacks that fill the other two lists, so those must
    // be declared before it and the fixture must not be copied.
    qf::core::PhaseReport report{&warnings, [this](const std::string& t) { events.push_back(t); },
                                 [this](const std::string& t) { notes.push_back(t); }};
    qf::core::install::PreparedProton prepared{"Game", "bin/game.exe", cd, proton, tmp.path() / "steam", {}};

    // Reads prepared and report at the moment of the call, so a test changes them first and then
    // runs the phase.
    void run(std::size_t shortcuts, std::string lang = "ru", std::vector<std::string> subpaths = {}) {
        qf::core::install::run_prefix_setup(shortcuts, {game, std::move(lang), std::move(subpaths)}, prepared, report);
    }
    bool marker() const { return fs::exists(cd / "quenfax-prefix-incomplete"); }
};

TEST_F(PrefixSetupPhase, ReadyPrefixIsLeftAlone) {
    fs::create_directories(cd / "pfx");
    qf::log::CaptureSink sink;
    run(1);
    EXPECT_TRUE(sink.contains("qf_core::install", Level::Info,
                              "[phase] prefix_setup — pfx/ already exists, skipping wineboot"));
    // The script writes this file on each call, so its absence proves that the launcher was not
    // started.
    EXPECT_FALSE(fs::exists(log / "calls"));
    EXPECT_TRUE(notes.empty() && events.empty() && !marker());
}

// The ready prefix of the game's entry under an earlier app id gets the
// package's prefix laid over it, its own files kept; another ready prefix
// stays as it is, package or not.
TEST_F(PrefixSetupPhase, PackagedPrefixIsLaidOverACarriedOne) {
    touch(cd / "pfx/drive_c/save", "save");
    touch(cd / "pfx/drive_c/x", "old");
    const fs::path a = game / ".prefix" / "prefix.tar.gz";
    write_tgz(a, {{"pfx/drive_c/x", Entry::File, "package"}});
    // The prefix is ready and not marked as carried over, so the package is ignored and its
    // archive stays where it is.
    run(1);
    EXPECT_EQ(slurp(cd / "pfx/drive_c/x"), "old");
    ASSERT_TRUE(fs::exists(a));

    prepared.carried = true;
    qf::log::CaptureSink sink;
    run(1);
    EXPECT_TRUE(sink.contains(
        "qf_core::install", Level::Info,
        "[phase] prefix_setup — the prefix of the game's earlier entry: the package's is laid over it"));
    // Files found in both come from the package, those found only in the prefix survive, and the
    // archive is removed once it has been laid over.
    EXPECT_EQ(slurp(cd / "pfx/drive_c/x"), "package");
    EXPECT_EQ(slurp(cd / "pfx/drive_c/save"), "save");
    EXPECT_FALSE(fs::exists(a));
    EXPECT_TRUE(prefix_ready(cd));
    EXPECT_FALSE(fs::exists(log / "calls"));
    EXPECT_TRUE(warnings.empty());
}

TEST_F(PrefixSetupPhase, NothingToDo) {
    qf::log::CaptureSink sink;
    // No shortcuts, no registry files and no archive: the prefix folder is not even created.
    run(0);
    EXPECT_TRUE(sink.contains("qf_core::install", Level::Info, "[phase] prefix_setup — nothing to do"));
    EXPECT_FALSE(fs::exists(cd));
}

TEST_F(PrefixSetupPhase, EmptyOwnerPrefixAndEarlierFailureRedone) {
    fs::create_directories(cd / "pfx");
    // The marker outweighs the existing pfx folder, so the phase starts over instead of taking the
    // prefix as ready.
    touch(cd / "quenfax-prefix-incomplete");
    qf::log::CaptureSink sink;
    run(2, "EN");
    EXPECT_TRUE(sink.contains("qf_core::install", Level::Info,
                              "[phase] prefix_setup — materialising empty owner prefix via wineboot --init in " +
                                  cd.string()));
    EXPECT_EQ(slurp(log / "calls"), "run wineboot --init\n");
    // The upper-case "EN" is not taken for English and gets the Russian note; the next test passes
    // "en" and gets the English one.
    EXPECT_EQ(notes, std::vector<std::string>{"Создаю префикс Wine (wineboot)"});
    EXPECT_FALSE(marker());
    EXPECT_TRUE(prefix_ready(cd));
}

TEST_F(PrefixSetupPhase, WinebootFailureIsAWarning) {
    // There are no shortcuts in this test, so it is the registry files alone that call for a
    // prefix.
    prepared.reg_files = {{"base", {"a.reg"}}};
    touch(log / "exit", "5");
    run(0, "en");
    EXPECT_EQ(notes, std::vector<std::string>{"Creating the Wine prefix (wineboot)"});
    const std::vector<std::string> expected{"prefix_setup: wineboot --init failed: wineboot --init exited with code 5"};
    EXPECT_EQ(warnings, expected);
    // The same text goes into the list and over the channel, and the phase itself does not fail.
    EXPECT_EQ(events, expected);
    // The failed launcher has already left a pfx folder, so only this marker makes the next run
    // try again.
    EXPECT_TRUE(marker());
}

TEST_F(PrefixSetupPhase, PackagedPrefixWinsOverWineboot) {
    // Registry files would lead to wineboot by themselves, but an archive is preferred when there
    // is one.
    prepared.reg_files = {{"base", {"a.reg"}}};
    const fs::path a = game / "mod" / ".prefix" / "prefix.tar.gz";
    write_tgz(a, {{"pfx/drive_c/x", Entry::File, "x"}});
    run(1, "en", {"mod"});
    EXPECT_FALSE(fs::exists(log / "calls"));
    EXPECT_EQ(notes, std::vector<std::string>{"Unpacking the packaged prefix"});
    EXPECT_TRUE(prefix_ready(cd));
    EXPECT_FALSE(fs::exists(a));  // cleaned up after a good unpack
    EXPECT_TRUE(warnings.empty());
}

TEST_F(PrefixSetupPhase, BadPackagedPrefixKeepsArchiveAndMarker) {
    const fs::path a = game / ".prefix" / "prefix.tar.gz";
    write_tgz(a, {{"pfx/ok", Entry::File, "1"}, {"../x", Entry::File, "2"}});
    run(1);
    const std::vector<std::string> expected{
        "prefix_setup: bundled prefix extraction failed: path traversal detected in prefix archive: ../x"};
    EXPECT_EQ(warnings, expected);
    EXPECT_EQ(events, expected);
    // The first entry was unpacked before the refusal, so a pfx folder exists; the marker keeps it
    // from passing as ready, and the archive is kept for another attempt.
    EXPECT_TRUE(marker());
    EXPECT_TRUE(fs::exists(a));
    EXPECT_FALSE(fs::exists(log / "calls"));  // no fall-back to wineboot
}

TEST_F(PrefixSetupPhase, NoChannelStillListsWarnings) {
    touch(log / "exit", "1");
    // Both callbacks are empty here; calling an empty std::function would throw, so the phase has
    // to check before it sends. The warning must still reach the list.
    report.send_warning = nullptr;
    report.send_note = nullptr;
    run(1);
    EXPECT_EQ(warnings.size(), 1u);
}

}  // namespace
