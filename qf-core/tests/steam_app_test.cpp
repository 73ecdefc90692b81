/*
 * Checks how Steam's text files become a list of library folders and the state of one app. The
 * first test feeds raw text to the quoted-value readers; the others build a fake Steam root, put a
 * library list or app manifests in it and query it by path. Folders and files have to be written
 * before the query, because the expected answers depend on what is on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "qf/core/steam/app.hpp"
#include "qf/testkit/steam_root.hpp"

namespace fs = std::filesystem;
using namespace qf::core::steam;
using qf::testkit::FakeSteamRoot;

TEST(SteamAppText, ValueOfAndFirstQuoted) {
    const std::string text = "\"AppState\"\n{\n\t\"name\"\n\t\"name\"\t\"late\"\n\t\"installdir\"\t\t\"Game \\\\ X\"\n\t\"empty\" \"\"\n}\n";
    EXPECT_EQ(app::value_of(text, "name"), std::nullopt);  // first key line decides
    EXPECT_EQ(app::value_of(text, "installdir"), "Game \\\\ X");  // escapes not undone
    EXPECT_EQ(app::value_of(text, "empty"), "");
    EXPECT_EQ(app::value_of(text, "InstallDir"), std::nullopt);
    EXPECT_EQ(app::first_quoted("a\"b\"c"), "b");
    EXPECT_EQ(app::first_quoted("a\"b"), std::nullopt);
    EXPECT_EQ(app::first_quoted("none"), std::nullopt);
}

TEST(SteamLibraries, NoListFileGivesTheRootAlone) {
    FakeSteamRoot fake;
    EXPECT_EQ(app::libraries(fake.root()), std::vector<fs::path>{fake.root()});
}

TEST(SteamLibraries, DuplicatesMissingSteamappsAndBackslashes) {
    FakeSteamRoot fake;
    const fs::path lib = fake.home() / "games";
    const fs::path bare = fake.home() / "bare";
    fs::create_directories(lib / "steamapps");
    fs::create_directories(bare);
    fs::create_directories(fake.home() / "back\\slash" / "steamapps");
    // Entry 1 is a real library and entry 2 the same one with a trailing slash, so it must not
    // appear twice. Entry 3 has no steamapps folder and entry 4 no value, so both drop out. Entry
    // 5 holds two backslashes in the file and must come back as one: unlike value_of, libraries()
    // undoes that escape.
    const std::string text = fmt::format(
        "\"libraryfolders\"\n{{\n\"0\"\n{{\n\"path\"\t\t\"{root}\"\n}}\n"
        "\"1\"\n{{\n\"path\"\t\t\"{lib}\"\n}}\n\"2\"\n{{\n\"path\"\t\t\"{lib}/\"\n}}\n"
        "\"3\"\n{{\n\"path\"\t\t\"{bare}\"\n}}\n\"4\"\n{{\n\"path\"\n}}\n"
        "\"5\"\n{{\n\"path\"\t\t\"{home}/back\\\\slash\"\n}}\n}}\n",
        fmt::arg("root", fake.root().string()), fmt::arg("lib", lib.string()),
        fmt::arg("bare", bare.string()), fmt::arg("home", fake.home().string()));
    fake.write_libraryfolders_text(text);
    EXPECT_EQ(app::libraries(fake.root()),
              (std::vector<fs::path>{fake.root(), lib, fake.home() / "back\\slash"}));
}

// Paths are compared as spelled, without resolving links, so the same folder appears once as the
// link and once as the listed path.
TEST(SteamLibraries, RootGivenThroughALinkIsListedUnderBothSpellings) {
    FakeSteamRoot fake;
    fake.write_libraryfolders({});
    const fs::path link = fake.home() / "link";
    fs::create_directory_symlink(fake.root(), link);
    EXPECT_EQ(app::libraries(link), (std::vector<fs::path>{link, fake.root()}));
}

TEST(SteamAppState, ManifestCases) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> keys;
        bool make_folder;
        std::optional<app::AppState> expected;
    };
    // The flags are tested as bits: 6 is 4+2 and counts as installed, while 1026 is 1024+2 and
    // lacks the 4. Installed also needs the folder to exist. Anything less is Downloading, where a
    // missing or unreadable count becomes 0 ("x") and a leading plus is accepted ("+5" gives 5).
    const std::vector<Case> cases = {
        {"flags 4", {{"StateFlags", "4"}, {"installdir", "Proton"}}, true, app::Installed{}},
        {"flags 6", {{"StateFlags", "6"}, {"installdir", "Proton"}}, true, app::Installed{}},
        {"flags 1026", {{"StateFlags", "1026"}, {"installdir", "Proton"}, {"BytesDownloaded", "5"}, {"BytesToDownload", "9"}}, true,
         app::Downloading{5, 9}},
        {"no flags", {{"installdir", "Proton"}, {"BytesDownloaded", "+5"}}, true, app::Downloading{5, 0}},
        {"no folder", {{"StateFlags", "4"}, {"installdir", "Proton"}}, false, app::Downloading{0, 0}},
        {"no installdir", {{"StateFlags", "4"}, {"BytesDownloaded", "x"}, {"BytesToDownload", "7"}}, true,
         app::Downloading{0, 7}},
        {"other case", {{"stateflags", "4"}, {"installdir", "Proton"}}, true, app::Downloading{0, 0}},
    };
    for (const auto& c : cases) {
        FakeSteamRoot fake;
        fake.write_app_manifest(fake.root(), 1493710, c.keys);
        if (c.make_folder) fs::create_directories(fake.root() / "steamapps/common/Proton");
        auto expected = c.expected;
        // The table cannot hold the install path, since the root is created per case, so it is
        // filled in here.
        if (expected && std::holds_alternative<app::Installed>(*expected)) {
            expected = app::Installed{fake.root() / "steamapps/common/Proton"};
        }
        EXPECT_EQ(app::state(fake.root(), 1493710), expected) << c.what;
    }
}

TEST(SteamAppState, EarlierLibraryWinsAndMissingManifestIsAbsent) {
    FakeSteamRoot fake;
    const fs::path lib = fake.home() / "lib";
    fake.write_libraryfolders({lib});
    // App 10 is in both libraries with different sizes, so the size in the answer shows which
    // manifest was read.
    fake.write_app_manifest(fake.root(), 10, {{"BytesToDownload", "1"}});
    fake.write_app_manifest(lib, 10, {{"BytesToDownload", "2"}});
    fake.write_app_manifest(lib, 20, {{"BytesToDownload", "3"}});
    EXPECT_EQ(app::state(fake.root(), 10), app::AppState(app::Downloading{0, 1}));
    EXPECT_EQ(app::state(fake.root(), 20), app::AppState(app::Downloading{0, 3}));
    EXPECT_EQ(app::state(fake.root(), 30), std::nullopt);
}
