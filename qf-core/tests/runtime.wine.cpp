// The prefix set-up and the registry import against Debian's real wine,
// behind a small stand-in for a Proton build's launcher.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "qf/common/paths.hpp"
#include "qf/core/prefix.hpp"
#include "qf/core/regedit.hpp"

namespace {

namespace fs = std::filesystem;

// Tries the PATH entries in order and gives the first match this process may execute, as a shell
// would. An unset PATH and a program found nowhere both give nullopt, which SetUpTestSuite turns
// into a skip.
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

// A file that cannot be opened gives an empty string, not an error, so a missing registry file
// shows up as failed searches in the test.
std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The parent folders come first because ofstream creates a file but not its folder. The
// string_view carries its length, so the NUL bytes of UTF-16 text are written too.
void write(const fs::path& p, std::string_view content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// One Wine prefix for the whole run: it is large and slow to make.
class WineRuntime : public ::testing::Test {
protected:
    // Each path is built from members above it, so the declaration order matters. With tmp first,
    // the temporary folder is also the last member to be destroyed.
    struct World {
        qf::TempDir tmp{"qf-wine"};
        fs::path steam = tmp.path() / "steam";
        fs::path runtime = steam / "compatibilitytools.d" / "StandIn";
        fs::path proton = runtime / "proton";
        fs::path compatdata = steam / "steamapps" / "compatdata" / "4000000001";
        fs::path game = tmp.path() / "Games" / "Foo";
        // Filled through the report in SetUpTestSuite and kept here because only the test body,
        // which runs later, can check it.
        std::vector<std::string> setup_warnings;
    };
    // Stays null when Wine is missing; the skip in SetUp keeps test bodies from dereferencing it.
    static inline std::unique_ptr<World> world;
    static inline std::string skip_reason;

    static void SetUpTestSuite() {
        const auto wine = on_path("wine");
        const auto server = on_path("wineserver");
        if (!wine || !server) {
            skip_reason = "wine is not installed (scripts/install-deps installs it)";
            return;
        }
        world = std::make_unique<World>();
        // write() below creates only the folder of the launcher itself, and the wineserver link
        // needs this one to exist.
        fs::create_directories(world->runtime / "files" / "bin");
        // The script accepts only the verb `run` and places the prefix in `pfx` below the compat
        // data folder, which is where the test looks for drive_c and user.reg. The empty overrides
        // disable mscoree and mshtml, so Wine does not stop to offer Mono or Gecko.
        write(world->proton,
              "#!/bin/sh\n"
              "# A stand-in for a Proton build's launcher.\n"
              "[ \"$1\" = run ] || exit 2\n"
              "shift\n"
              "export WINEPREFIX=\"$STEAM_COMPAT_DATA_PATH/pfx\"\n"
              "export WINEDEBUG=-all\n"
              "export WINEDLLOVERRIDES=\"mscoree=;mshtml=;winemenubuilder.exe=\"\n"
              "exec wine \"$@\"\n");
        // ofstream creates files without the execute bit, and the launcher could not be started
        // without it.
        fs::permissions(world->proton, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
        fs::create_symlink(*server, world->runtime / "files" / "bin" / "wineserver");
        fs::create_directories(world->game);

        // The prefix_setup phase boots the prefix with wineboot --init.
        const qf::core::install::PreparedProton prepared = prepared_proton();
        qf::core::PhaseReport report{&world->setup_warnings, {}, {}};
        qf::core::install::run_prefix_setup(1, {world->game, "en", {}}, prepared, report);
    }

    static void TearDownTestSuite() {
        // Also runs after a skipped set-up, when there is no world and no server to end.
        if (world) {
            // Let the prefix's server end before its folder goes.
            qf::process::Command wait{(world->runtime / "files/bin/wineserver").native(), {"-k"},
                                      {{"WINEPREFIX", (world->compatdata / "pfx").native()}}, {}, false};
            (void)qf::core::prefix::run_wine_tool(wait);
        }
        world.reset();
    }

    // Builds a new value on each call, so the test can add registry files to its own copy. The
    // world must exist by then.
    static qf::core::install::PreparedProton prepared_proton() {
        return {"Foo: The Game", "bin/foo.exe", world->compatdata, world->proton, world->steam, {}};
    }

    void SetUp() override {
        // GTEST_SKIP in SetUp also keeps the test body from running.
        if (!skip_reason.empty()) GTEST_SKIP() << skip_reason;
    }
};

// One test, so that a run of the suite makes a single prefix.
TEST_F(WineRuntime, PrefixIsBootedAndRegistryFilesAreImported) {
    // The prefix_setup phase has booted it.
    EXPECT_TRUE(world->setup_warnings.empty()) << world->setup_warnings.front();
    EXPECT_TRUE(qf::core::prefix::prefix_ready(world->compatdata));
    EXPECT_TRUE(fs::is_directory(world->compatdata / "pfx" / "drive_c"));
    EXPECT_TRUE(fs::exists(world->compatdata / "pfx" / "dosdevices" / "c:"));
    EXPECT_FALSE(fs::exists(world->compatdata / "quenfax-prefix-incomplete"));

    // post_prefix_setup imports the chosen files, paths moved to the install folder.
    const std::string utf8_reg =
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\QfWineTest]\r\n"
        "\"InstallPath\"=\"C:\\\\Program Files\\\\Foo\"\r\n"
        "\"Exe\"=\"D:\\\\Old\\\\Foo\\\\bin\\\\FOO.EXE\"\r\n";
    write(world->game / "base.reg", utf8_reg);
    // The same kind of file as Windows' regedit exports it: UTF-16 LE with a mark.
    const std::string ascii =
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\QfWineTest16]\r\n"
        "\"Saves\"=\"C:\\\\Games\\\\Foo\\\\saves\"\r\n";
    // Two bytes with no NUL among them, so building the string from a literal loses nothing.
    std::string utf16 = "\xFF\xFE";
    // The text is pure ASCII, so each UTF-16 LE unit is the byte followed by zero: `[` becomes 5B
    // 00.
    for (char c : ascii) {
        utf16.push_back(c);
        utf16.push_back('\0');
    }
    write(world->game / "lang" / "ru.reg", utf16);

    auto prepared = prepared_proton();
    // Each id is paired with paths relative to the game folder; the call below selects both ids.
    prepared.reg_files = {{"base", {"base.reg"}}, {"ru", {"lang/ru.reg"}}};
    std::vector<std::string> warnings;
    qf::core::PhaseReport report{&warnings, {}, {}};
    qf::core::install::run_reg_import({world->game, {"base", "ru"}}, prepared, report);
    // The streamed part is evaluated only when the check fails, so front() is never called on an
    // empty vector.
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    EXPECT_FALSE(fs::exists(world->game / "base.reg"));
    EXPECT_FALSE(fs::exists(world->game / "lang" / "ru.reg"));

    // wineserver -w has run: the keys are in the prefix's registry file.
    std::string win_game = qf::core::regedit::to_windows_path(world->game);
    std::string escaped;
    // user.reg stores each backslash doubled, so `Z:\a` has to be searched for as `Z:\\a`.
    for (char c : win_game) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    const std::string user = slurp(world->compatdata / "pfx" / "user.reg");
    // user.reg holds only the current user's keys, so the section name starts below
    // HKEY_CURRENT_USER.
    EXPECT_NE(user.find("[Software\\\\QfWineTest]"), std::string::npos);
    EXPECT_NE(user.find("\"InstallPath\"=\"" + escaped + "\""), std::string::npos) << escaped;
    // The file said FOO.EXE under D:\Old\Foo; the value now has the install folder and the
    // spelling bin/foo.exe from prepared_proton.
    EXPECT_NE(user.find("\"Exe\"=\"" + escaped + "\\\\bin\\\\foo.exe\""), std::string::npos);
    EXPECT_NE(user.find("[Software\\\\QfWineTest16]"), std::string::npos);
    EXPECT_NE(user.find("\"Saves\"=\"" + escaped + "\\\\saves\""), std::string::npos);
}

}  // namespace
