/*
 * Checks how registry files are brought into a Wine prefix, from the pure path functions up to the
 * whole setup phase. The string tests call the rewriting and splitting functions directly. The
 * fixture tests build a throwaway folder tree with shell scripts in place of Proton's launcher and
 * wineserver, and those scripts leave their evidence in a log folder that the tests read back. The
 * phase tests reuse that tree through a derived fixture and also look at warnings, events and
 * captured log lines. Scripts and folders must exist before an import starts, so the set-up order
 * matters.
 */
#include "qf/core/regedit.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "qf/common/log.hpp"
#include "qf/common/paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qf::core::regedit;
using qf::log::Level;

// Missing parent folders are made first and an existing file is overwritten. Binary mode keeps
// CRLF and UTF-16 bytes exactly as given. The temporary stream closes at the end of its statement,
// so the content is on disk when the function returns.
void touch(const fs::path& p, std::string_view content = "") {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// A file that can't be opened gives an empty string rather than an exception, so a missing log
// file shows up as a failed comparison in the caller.
std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(PathRewrite, Table) {
    struct Case {
        std::string in, out;
        std::uint64_t count;
    };
    // Values carry the doubled backslashes of .reg syntax, and the count is the number of paths
    // replaced. In the third row, C:/Games/FOO/bin/FOO.EXE matches bin/foo.exe despite case and
    // slashes, and the result takes the spelling of the given executable. In the sixth, the folder
    // My Game Collection is not Foo but shares the word Game with the title, so it becomes the
    // install folder and x is kept behind it. Rows with count 0 must come back byte for byte.
    const std::vector<Case> cases = {
        {R"("Path"="C:\\Program Files\\Foo")", R"("Path"="Z:\\home\\deck\\Games\\Foo")", 1},
        {R"("Ini"="D:\\Old\\Foo\\data\\x.ini")", R"("Ini"="Z:\\home\\deck\\Games\\Foo\\data\\x.ini")", 1},
        {R"("Exe"="C:/Games/FOO/bin/FOO.EXE")", R"("Exe"="Z:\\home\\deck\\Games\\Foo\\bin\\foo.exe")", 1},
        {R"("Saves"="C:\\Users\\me\\Documents\\Saves")", R"("Saves"="C:\\Users\\me\\Documents\\Saves")", 0},
        {"[HKEY_CURRENT_USER\\Software\\Foo]\r\n", "[HKEY_CURRENT_USER\\Software\\Foo]\r\n", 0},
        {R"("X"="C:\\Games\\My Game Collection\\x")", R"("X"="Z:\\home\\deck\\Games\\Foo\\x")", 1},
        {R"("Root"="C:\\")", R"("Root"="C:\\")", 0},
        {"REGEDIT4\r\n\"a\"=dword:00000001\r\n", "REGEDIT4\r\n\"a\"=dword:00000001\r\n", 0},
        {"\"A\"=\"C:\\\\Foo\"\r\n\"B\"=\"e:\\\\foo\\\\bin\\\\game.cfg\"\r\n",
         "\"A\"=\"Z:\\\\home\\\\deck\\\\Games\\\\Foo\"\r\n\"B\"=\"Z:\\\\home\\\\deck\\\\Games\\\\Foo\\\\bin\\\\game.cfg\"\r\n",
         2},
    };
    for (const auto& c : cases) {
        auto [out, n] = rewrite_paths(c.in, "/home/deck/Games/Foo", "bin/foo.exe", "Foo: The Game");
        EXPECT_EQ(out, c.out) << c.in;
        EXPECT_EQ(n, c.count) << c.in;
    }
    // The install folder "/" has no folder name: rule 2 never applies.
    auto [out, n] = rewrite_paths(R"("P"="C:\\x\\data")", "/", "bin/foo.exe", "");
    // The title is empty and the path doesn't end in the executable, so neither of those can cause
    // a match here either.
    EXPECT_EQ(out, R"("P"="C:\\x\\data")");
    EXPECT_EQ(n, 0u);
}

TEST(PathRewrite, NameWordsCountUtf8Bytes) {
    // "Ми" is two letters but four bytes: a word.
    auto [out, n] = rewrite_paths(R"("P"="C:\\Игры\\Мир\\cfg")", "/g/x", "bin/a.exe", "Ми");
    // The folder Мир contains the word, so everything up to and including it gives way to the
    // install folder and only cfg is kept.
    EXPECT_EQ(out, R"("P"="Z:\\g\\x\\cfg")");
    EXPECT_EQ(n, 1u);
}

TEST(DrivePaths, SplitJoinAndWindowsForm) {
    EXPECT_EQ(to_windows_path("/home/u/G"), "Z:\\home\\u\\G");
    // A relative path gets the drive but no backslash after the colon, so it stays relative.
    EXPECT_EQ(to_windows_path("rel/x"), "Z:rel\\x");
    EXPECT_EQ(to_windows_path(""), "Z:");
    // Mixed and repeated separators count as one, a trailing one adds no empty part, and the drive
    // keeps its letter case.
    EXPECT_EQ(split_drive("c:\\\\a//b\\"), (DriveSplit{"c:", {"a", "b"}}));
    EXPECT_EQ(split_drive("Z:"), (DriveSplit{"Z:", {}}));
    EXPECT_EQ(split_drive("\\x\\y"), (DriveSplit{"", {"x", "y"}}));
    // A drive has to start with a letter, so "1:" stays an ordinary path part.
    EXPECT_EQ(split_drive("1:\\x"), (DriveSplit{"", {"1:", "x"}}));
    EXPECT_EQ(join_drive("", {"a", "b"}), "a\\b");
    // With no parts the backslash is still written, which makes this the root of the drive; a bare
    // "Z:" would mean its current folder.
    EXPECT_EQ(join_drive("Z:", {}), "Z:\\");
    EXPECT_EQ(join_drive("Z:", {"a", "b"}), "Z:\\a\\b");
}

// A stand-in runtime: its launcher copies the file regedit would import and
// records the call; files/bin/wineserver records the wait.
class RegFileImport : public ::testing::Test {
protected:
    // Members are initialised in the order of declaration and the paths below are built from this
    // one, so it has to stay first.
    qf::TempDir tmp{"qf-regedit"};
    fs::path log = tmp.path() / "log";
    fs::path runtime = tmp.path() / "Proton";
    fs::path proton = runtime / "proton";
    fs::path cd = tmp.path() / "steam" / "steamapps" / "compatdata" / "7";
    fs::path game = tmp.path() / "Games" / "Foo";

    void SetUp() override {
        fs::create_directories(log);
        // The fourth argument is the file to import. It is copied, and its mode and name noted,
        // while the script runs, because it is gone once the import returns. A file named "exit"
        // in the log folder sets the exit code; without it the script ends with 0.
        touch(proton, "#!/bin/sh\n"
                      "log='" + log.string() + "'\n"
                      "echo \"$1 $2 $3\" >> \"$log/calls\"\n"
                      "cp \"$4\" \"$log/imported.reg\"\n"
                      "stat -c %a \"$4\" > \"$log/mode\"\n"
                      "echo \"$4\" > \"$log/tmpname\"\n"
                      "echo \"$STEAM_COMPAT_DATA_PATH\" > \"$log/compat\"\n"
                      "echo regedit-says-hello\n"
                      "if [ -e \"$log/exit\" ]; then exit $(cat \"$log/exit\"); fi\n");
        touch(runtime / "files/bin/wineserver", "#!/bin/sh\necho \"$* $WINEPREFIX\" >> '" + log.string() + "/server'\n");
        // Files written through a stream have no execute permission, so both scripts need it set
        // before they can be started.
        fs::permissions(proton, fs::perms::owner_all);
        fs::permissions(runtime / "files/bin/wineserver", fs::perms::owner_all);
        fs::create_directories(game);
    }

    qf::core::regedit::RegImport input(const fs::path& reg) {
        return {proton, cd, tmp.path() / "steam", reg, game, "bin/foo.exe", "Foo: The Game"};
    }
};

TEST_F(RegFileImport, RewritesImportsAndWaitsForTheServer) {
    // UTF-16 LE with a mark, as Windows' regedit exports.
    const std::string utf8 = "Windows Registry Editor Version 5.00\r\n\"P\"=\"C:\\\\Games\\\\Foo\\\\bin\\\\foo.exe\"\r\n";
    // The bytes FF FE mark little-endian order. Each character is then its own byte followed by a
    // zero, so P becomes 50 00; this works only because the text is pure ASCII.
    std::string utf16 = "\xFF\xFE";
    for (char ch : utf8) {
        utf16.push_back(ch);
        utf16.push_back('\0');
    }
    touch(game / "a.reg", utf16);
    auto r = import_reg_file(input(game / "a.reg"));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->paths_rewritten, 1u);
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_EQ(r->encoding, qf::core::text::Encoding::Utf16Le);

    const auto imported = qf::core::text::decode(slurp(log / "imported.reg"));
    EXPECT_EQ(imported.encoding, qf::core::text::Encoding::Utf16Le);
    // The temporary folder's name differs from run to run, so only the start and the tail of the
    // rewritten path are compared.
    EXPECT_NE(imported.text.find("\"P\"=\"Z:\\\\"), std::string::npos) << imported.text;
    EXPECT_NE(imported.text.find("\\\\Foo\\\\bin\\\\foo.exe\""), std::string::npos);
    EXPECT_EQ(slurp(log / "calls"), "run regedit /S\n");
    // The temporary copy may be read and written by its owner only.
    EXPECT_EQ(slurp(log / "mode"), "600\n");
    EXPECT_EQ(slurp(log / "compat"), cd.string() + "\n");
    const std::string tmpname = slurp(log / "tmpname");
    EXPECT_NE(tmpname.find("qf-reg-"), std::string::npos);
    // The script's echo ended the name with a newline, which has to be cut off or the check would
    // look for a file that never existed.
    EXPECT_FALSE(fs::exists(tmpname.substr(0, tmpname.size() - 1)));  // removed after the import
    // The wait has to name the same prefix that the import used, which is the pfx folder inside
    // the compatdata folder.
    EXPECT_EQ(slurp(log / "server"), "-w " + (cd / "pfx").string() + "\n");
    EXPECT_TRUE(fs::exists(game / "a.reg"));  // the caller decides about the file
}

TEST_F(RegFileImport, Failures) {
    touch(game / "a.reg", "REGEDIT4\r\n");
    touch(log / "exit", "1");
    auto r = import_reg_file(input(game / "a.reg"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "regedit exited with code 1 for " + (game / "a.reg").string());
    EXPECT_TRUE(fs::exists(log / "server"));  // the wait happens whatever the exit

    auto missing = import_reg_file(input(game / "none.reg"));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is<qf::core::CoreError::Io>());

    auto in = input(game / "a.reg");
    // A launcher that can't be started gives a different message from one that ran and returned a
    // nonzero code.
    in.proton = tmp.path() / "nope" / "proton";
    auto nostart = import_reg_file(in);
    ASSERT_FALSE(nostart);
    EXPECT_TRUE(nostart.error().to_string().starts_with("regedit failed to start: "));
}

// ---- the post_prefix_setup phase --------------------------------------------

class RegImportPhase : public RegFileImport {
protected:
    std::vector<std::string> warnings, events;
    // The report keeps a pointer to the warnings and a callback that appends to the events, so
    // both vectors must outlive it; declaring them first ensures that.
    qf::core::PhaseReport report{&warnings, [this](const std::string& t) { events.push_back(t); }, {}};
    qf::core::install::PreparedProton prepared;

    void SetUp() override {
        // The base set-up writes the launcher scripts that the prepared paths point to. The list
        // of registry files starts empty and each test fills in its own.
        RegFileImport::SetUp();
        prepared = {"Foo: The Game", "bin/foo.exe", cd, proton, tmp.path() / "steam", {}};
    }
};

TEST_F(RegImportPhase, ImportsChosenFilesAndDeletesThem) {
    touch(game / "base.reg", "REGEDIT4\r\n");
    touch(game / "ru" / "lang.reg", "REGEDIT4\r\n");
    touch(game / "other.reg", "REGEDIT4\r\n");
    // The file base.reg is listed twice on purpose: the first import deletes it, so the second
    // entry finds nothing and is skipped. That gives 2 imported (lang.reg and base.reg) and 1
    // skipped. The chosen component "absent" has no entry here and causes no warning.
    prepared.reg_files = {{"base", {"base.reg", "base.reg"}}, {"empty", {}}, {"ru", {"ru/lang.reg"}},
                          {"notchosen", {"other.reg"}}};
    qf::log::CaptureSink sink;
    qf::core::install::run_reg_import({game, {"ru", "empty", "base", "absent"}}, prepared, report);

    EXPECT_FALSE(fs::exists(game / "base.reg"));
    EXPECT_FALSE(fs::exists(game / "ru" / "lang.reg"));
    EXPECT_TRUE(fs::exists(game / "other.reg"));
    const std::vector<std::string> expected{
        "post_prefix_setup: reg file 'base.reg' not present in installdir — skipping (component 'base' may not "
        "have been installed)"};
    EXPECT_EQ(warnings, expected);
    EXPECT_EQ(events, expected);
    EXPECT_TRUE(sink.contains("qf_core::install", Level::Info, "[phase] post_prefix_setup                    starting"));
    EXPECT_TRUE(sink.contains("qf_core::install", Level::Info, "  component 'ru' has 1 reg file(s)"));
    EXPECT_TRUE(sink.contains("qf_core::install", Level::Info, "  component 'base' has 2 reg file(s)"));
    EXPECT_TRUE(sink.contains("qf_core::install", Level::Info,
                              "      encoding: UTF-8\n      paths rewritten: 0\n      regedit exit: 0\n"
                              "      imported successfully, deleted from installdir"));
    EXPECT_TRUE(sink.contains("qf_core::install", Level::Info, "[phase] post_prefix_setup — 2 imported, 1 skipped, 0 failed"));
    // A chosen component with an empty file list is passed over without a log line of its own.
    EXPECT_FALSE(sink.contains("qf_core::install", Level::Info, "component 'empty'"));
}

TEST_F(RegImportPhase, FailedImportKeepsTheFile) {
    touch(game / "a.reg", "REGEDIT4\r\n");
    touch(game / "b.reg", "REGEDIT4\r\n");
    touch(log / "exit", "1");
    prepared.reg_files = {{"base", {"a.reg", "b.reg"}}};
    qf::log::CaptureSink sink;
    qf::core::install::run_reg_import({game, {"base"}}, prepared, report);
    // Two warnings for two files show that the first failure doesn't stop the second import.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "post_prefix_setup: reg import failed for 'a.reg' (component 'base'): regedit exited with "
                           "code 1 for " + (game / "a.reg").string());
    EXPECT_TRUE(fs::exists(game / "a.reg"));
    EXPECT_TRUE(sink.contains("qf_core::install", Level::Info, "— 0 imported, 0 skipped, 2 failed"));
}

TEST_F(RegImportPhase, NothingChosen) {
    qf::log::CaptureSink sink;
    // No component has registry files here, yet the phase still logs its closing summary with
    // zeros.
    qf::core::install::run_reg_import({game, {"base"}}, prepared, report);
    EXPECT_TRUE(sink.contains("qf_core::install", Level::Info, "[phase] post_prefix_setup — 0 imported, 0 skipped, 0 failed"));
    EXPECT_TRUE(warnings.empty());
}

TEST_F(RegImportPhase, FileBehindAPlantedFolderLinkIsNeitherImportedNorDeleted) {
    const fs::path elsewhere = tmp.path() / "elsewhere";
    touch(elsewhere / "victim.reg", "REGEDIT4\r\n");
    // Plain path lookup would find victim.reg through this link, so the file counts as not present
    // only because the phase doesn't follow the link.
    fs::create_symlink(elsewhere, game / "linked");
    prepared.reg_files = {{"base", {"linked/victim.reg"}}};
    qf::core::install::run_reg_import({game, {"base"}}, prepared, report);
    EXPECT_TRUE(fs::exists(elsewhere / "victim.reg"));
    EXPECT_FALSE(fs::exists(log / "calls"));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("post_prefix_setup: reg file 'linked/victim.reg' not present in installdir"));
}

// A registry file of the package that is a link (to a device, or to a file
// outside the game folder), a FIFO or larger than the limit is refused at
// once with a warning naming it: regedit never sees other bytes than the
// package's own, and the read ends whatever stands there.
TEST_F(RegImportPhase, FilesThatAreNotThePackagesOwnBytesAreRefusedWithAWarning) {
    // Each case puts something unsuitable at the given path and names the text its warning must
    // contain.
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        std::string named;
    };
    const fs::path outside = tmp.path() / "outside.reg";
    touch(outside, "REGEDIT4\r\n\"Secret\"=\"outside bytes\"\r\n");
    const std::vector<Case> cases = {
        {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         "refusing to go through symbolic link"},
        {"a link to a file outside", [&](const fs::path& p) { fs::create_symlink(outside, p); },
         "refusing to go through symbolic link"},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, "is not a regular file"},
        {"a file over the limit",
         [](const fs::path& p) {
             // The file is created empty and then stretched to one byte past the limit, so no
             // large content has to be written.
             touch(p);
             fs::resize_file(p, qf::core::regedit::kMaxRegFileSize + 1);
         },
         "exceeds limit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        warnings.clear();
        // A fresh log folder keeps a call recorded in one case from being counted in the next.
        fs::remove_all(log);
        fs::create_directories(log);
        // This removes a link itself and not its target, so the outside file survives for the
        // final check.
        fs::remove(game / "a.reg");
        c.make(game / "a.reg");
        prepared.reg_files = {{"base", {"a.reg"}}};
        const auto started = std::chrono::steady_clock::now();
        qf::core::install::run_reg_import({game, {"base"}}, prepared, report);
        // Reading /dev/zero never reaches an end, and opening a FIFO for reading normally blocks
        // until a writer appears, so a quick return shows that neither was attempted.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        EXPECT_FALSE(fs::exists(log / "calls")) << "regedit is not run";
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_TRUE(warnings[0].starts_with("post_prefix_setup: reg import failed for 'a.reg' (component 'base'): "))
            << warnings[0];
        EXPECT_NE(warnings[0].find((game / "a.reg").string()), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find(c.named), std::string::npos) << warnings[0];
    }
    EXPECT_EQ(slurp(outside), "REGEDIT4\r\n\"Secret\"=\"outside bytes\"\r\n");
}

}  // namespace
