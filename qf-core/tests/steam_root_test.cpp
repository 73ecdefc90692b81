/*
 * Checks how the Steam root is found under the home folder and which user profiles in it are
 * chosen. Each test builds a FakeSteamRoot, shapes its userdata folders and login list, and
 * compares paths. resolve_active_profile reads the login list to pick one account, and
 * profiles_for_shortcuts builds on that choice, falling back to all profiles when there is none.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "qf/core/steam/steam.hpp"
#include "qf/testkit/steam_root.hpp"

namespace fs = std::filesystem;
using namespace qf::core::steam;
using qf::testkit::FakeSteamRoot;
using qf::testkit::Login;
using qf::testkit::steam_id_of;
using qf::testkit::SteamPlace;

TEST(SteamRootLocation, EachPlaceIsFoundWhenItHoldsUserdata) {
    for (auto place : {SteamPlace::DotSteam, SteamPlace::LocalShare, SteamPlace::Flatpak}) {
        // Built inside the loop, so each fake is torn down before the next place is tried.
        FakeSteamRoot fake(place);
        EXPECT_EQ(find_steam_root(), fake.home() / qf::testkit::steam_place_relative(place));
    }
}

TEST(SteamRootLocation, DotSteamWinsAndKeepsItsSpellingThroughALink) {
    FakeSteamRoot fake(SteamPlace::LocalShare);
    fs::create_directories(fake.home() / ".steam");
    fs::create_directory_symlink(fake.root(), fake.home() / ".steam/steam");
    // Both .steam/steam and the folder it links to hold userdata. Paths compare as text, so a
    // result with the link resolved would fail here.
    EXPECT_EQ(find_steam_root(), fake.home() / ".steam/steam");
}

TEST(SteamRootLocation, UserdataAsPlainFileQualifiesAndNoneMeansAbsent) {
    FakeSteamRoot fake(SteamPlace::LocalShare);
    // The root folder itself stays, but without userdata it no longer counts.
    fs::remove_all(fake.root() / "userdata");
    EXPECT_EQ(find_steam_root(), std::nullopt);
    // Only the existence of userdata is asked for, not that it is a folder. The emptied first
    // place does not stop the search from reaching the Flatpak one.
    qf::testkit::write_text(fake.home() / ".var/app/com.valvesoftware.Steam/data/Steam/userdata", "");
    EXPECT_EQ(find_steam_root(), fake.home() / ".var/app/com.valvesoftware.Steam/data/Steam");
}

TEST(SteamProfiles, OnlyAccountIdFoldersSortedByName) {
    FakeSteamRoot fake;
    // A name has to read as a number above zero: "+7" and "007" pass, while "0", "-5", "12a" and
    // "anonymous" do not. The plain file 555 is left out despite its name.
    for (auto n : {"100", "99", "+7", "007", "0", "anonymous", "12a", "-5"}) {
        fs::create_directories(fake.root() / "userdata" / n);
    }
    qf::testkit::write_text(fake.root() / "userdata" / "555", "a file");
    auto profiles = discover_user_profiles(fake.root());
    ASSERT_TRUE(profiles.has_value());
    std::vector<std::string> names;
    for (const auto& p : *profiles) names.push_back(p.filename().string());
    // Sorted as text, not by value: "+" comes before the digits, and "100" before "99".
    EXPECT_EQ(names, (std::vector<std::string>{"+7", "007", "100", "99"}));
}

TEST(SteamProfiles, MissingUserdataIsAnError) {
    FakeSteamRoot fake;
    fs::remove_all(fake.root() / "userdata");
    auto profiles = discover_user_profiles(fake.root());
    ASSERT_FALSE(profiles.has_value());
    EXPECT_EQ(profiles.error().kind, qf::IoErrorKind::NotFound);
    // This error is passed on, whereas an unreadable login list is dropped, as the last test
    // shows.
    EXPECT_FALSE(profiles_for_shortcuts(fake.root()).has_value());
}

TEST(SteamProfiles, MostRecentLoginChosen) {
    FakeSteamRoot fake;
    fake.add_profile(11);
    const auto active = fake.add_profile(22);
    fake.write_loginusers({{steam_id_of(11), false}, {steam_id_of(22), true}});
    auto r = resolve_active_profile(fake.root());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, active);
    auto list = profiles_for_shortcuts(fake.root());
    ASSERT_TRUE(list.has_value());
    // With an active account known, the list shrinks to that one profile and 11 is left out.
    EXPECT_EQ(*list, std::vector<fs::path>{active});
}

TEST(SteamProfiles, LoginScanCases) {
    struct Case {
        const char* what;
        std::string text;
        std::optional<std::uint32_t> expected;
    };
    const auto id = steam_id_of(22);
    // The cases show a scan by lines, not a full VDF parse: key and value may stand in either
    // order on a line, but a brace on the id's own line loses the entry. An id at the base would
    // leave account number 0, which is refused as a folder name too.
    const std::vector<Case> cases = {
        {"MostRecent 0 never chosen",
         fmt::format("\"users\"\n{{\n\"{}\"\n{{\n\"MostRecent\" \"0\"\n}}\n}}\n", id), std::nullopt},
        {"quoted key and quoted 1 anywhere on the line",
         fmt::format("\"users\"\r\n{{\r\n  \"{}\"\r\n  {{\r\n \"1\" x \"MostRecent\"\r\n  }}\r\n}}\r\n", id), 22},
        {"id at the base is not an individual account",
         "\"users\"\n{\n\"76561197960265728\"\n{\n\"MostRecent\" \"1\"\n}\n}\n", std::nullopt},
        {"id not a number", "\"users\"\n{\n\"abc\"\n{\n\"MostRecent\" \"1\"\n}\n}\n", std::nullopt},
        {"brace on the id's line", fmt::format("\"users\"\n{{\n\"{}\" {{\n\"MostRecent\" \"1\"\n}}\n}}\n", id),
         std::nullopt},
        {"entry outside the outer block",
         fmt::format("\"{}\"\n{{\n\"MostRecent\" \"1\"\n}}\n", id), std::nullopt},
    };
    for (const auto& c : cases) {
        FakeSteamRoot fake;
        // The folder for 22 is there in each case, so an empty result comes from the login text
        // and not from a missing profile.
        fake.add_profile(22);
        fake.write_loginusers_text(c.text);
        auto r = resolve_active_profile(fake.root());
        ASSERT_TRUE(r.has_value()) << c.what;
        const std::optional<fs::path> want =
            c.expected ? std::optional<fs::path>(fake.profile(*c.expected)) : std::nullopt;
        EXPECT_EQ(*r, want) << c.what;
    }
}

TEST(SteamProfiles, MissingAccountFolderFallsBackToAllProfiles) {
    FakeSteamRoot fake;
    fake.add_profile(99);
    fake.add_profile(100);
    // Account 33 has no folder in userdata. That gives no active profile rather than an error.
    fake.write_loginusers({{steam_id_of(33), true}});
    EXPECT_EQ(*resolve_active_profile(fake.root()), std::nullopt);
    auto list = profiles_for_shortcuts(fake.root());
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(*list, (std::vector<fs::path>{fake.profile(100), fake.profile(99)}));
}

TEST(SteamProfiles, LaterMatchingEntryStillWins) {
    FakeSteamRoot fake;
    fake.add_profile(44);
    // The first entry marked most recent has no folder, so the scan must go on to 44 instead of
    // stopping at 33.
    fake.write_loginusers({{steam_id_of(33), true}, {steam_id_of(44), true}});
    EXPECT_EQ(*resolve_active_profile(fake.root()), fake.profile(44));
}

TEST(SteamProfiles, NonUtf8LoginListIsAnErrorThatShortcutsDrop) {
    FakeSteamRoot fake;
    fake.add_profile(5);
    // The bytes FF FE can never occur in UTF-8, so the text is refused as InvalidData.
    fake.write_loginusers_text("\"users\"\n{\n\xff\xfe\n}\n");
    auto r = resolve_active_profile(fake.root());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, qf::IoErrorKind::InvalidData);
    // Here the login list only narrows the choice, so failing to read it costs nothing but the
    // narrowing: all profiles are returned.
    auto list = profiles_for_shortcuts(fake.root());
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(*list, std::vector<fs::path>{fake.profile(5)});
}
