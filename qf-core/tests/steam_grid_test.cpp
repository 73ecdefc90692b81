/*
 * Checks how artwork files get into a profile's grid folder under names built from an app id, and
 * how those files and the app's prefix folder follow when the id changes. Each test builds a fake
 * Steam root, lays out files whose contents say where they came from, runs one operation, then
 * compares the sorted folder listing and the contents. Artwork is gathered from a media folder
 * into slot and path pairs, which are then installed, placed with respect for the user's own
 * pictures, or removed. The relocation tests also compare the returned report lines exactly, so
 * their Russian wording and order are part of what is checked.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "qf/core/steam/grid.hpp"
#include "qf/core/steam/relocate.hpp"
#include "qf/testkit/steam_root.hpp"

namespace fs = std::filesystem;
using namespace qf::core::steam;
using grid::Artwork;
using qf::testkit::FakeSteamRoot;
using qf::testkit::read_text;
using qf::testkit::write_text;

namespace {

// Keeps the order and the duplicates of the pairs, since one slot may have several files with
// different extensions.
std::vector<std::string> slots(const Artwork& a) {
    std::vector<std::string> out;
    for (const auto& [s, _] : a.pairs) out.push_back(s);
    return out;
}

// Sorted because directory iteration order is unspecified. The iterator throws when the folder
// does not exist, so tests that expect no folder ask fs::exists instead.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(Artwork, FromMediaDirPicksSlotsByStem) {
    FakeSteamRoot fake;
    const fs::path media = fake.home() / "game/.media";
    // Slots are matched on the lower-cased stem. "Hero.PNG" and "hero.jpg" both give hero,
    // "portrait" needs no extension, "cover" is not a slot, and "hero.old.png" has the stem
    // "hero.old", which matches nothing.
    for (auto n : {"Hero.PNG", "hero.jpg", "cover.png", "hero.old.png", "portrait", "ICON.ico"}) {
        write_text(media / n, n);
    }
    // A folder with a slot's name must not be taken for a picture, so logo is absent from the
    // expected list.
    fs::create_directories(media / "logo");
    auto art = Artwork::from_media_dir(media);
    auto s = slots(art);
    std::sort(s.begin(), s.end());
    EXPECT_EQ(s, (std::vector<std::string>{"hero", "hero", "icon", "portrait"}));
    EXPECT_TRUE(Artwork::from_media_dir(fake.home() / "missing").empty());
}

TEST(Artwork, OverAppendsOnlyMissingSlots) {
    Artwork game{{{"capsule", "/g/capsule.png"}, {"hero", "/g/hero.png"}}};
    Artwork own{{{"hero", "/s/hero.png"}}};
    // The left side wins: its hero stays and comes first, and the game's artwork fills in just the
    // capsule it lacks.
    auto merged = Artwork(own).over(game);
    EXPECT_EQ(merged.pairs, (std::vector<std::pair<std::string, fs::path>>{
                                {"hero", "/s/hero.png"}, {"capsule", "/g/capsule.png"}}));
    Artwork dup{{{"hero", "/a.png"}}};
    // A slot filled from the other side counts as taken at once, so the second logo is not
    // appended.
    Artwork other{{{"logo", "/1.png"}, {"logo", "/2.png"}}};
    EXPECT_EQ(slots(dup.over(other)), (std::vector<std::string>{"hero", "logo"}));
}

TEST(Artwork, InstallForProfileNamesEachSlot) {
    FakeSteamRoot fake;
    const fs::path profile = fake.add_profile(5);
    const fs::path media = fake.home() / "media";
    for (auto n : {"capsule.PNG", "portrait", "hero.png", "hero.JPG", "logo.webp", "icon.ico"}) {
        write_text(media / n, std::string("img:") + n);
    }
    ::chmod((media / "logo.webp").c_str(), 0640);
    auto art = Artwork::from_media_dir(media);
    art.pairs.emplace_back("banner", media / "hero.png");  // an unknown slot is skipped
    auto icon = grid::install_for_profile(profile, 1234, art);
    ASSERT_TRUE(icon.has_value()) << icon.error().to_string();
    // The result is the installed icon's path inside the grid folder, not the source path, so it
    // stays valid if the media folder goes away.
    EXPECT_EQ(*icon, fake.grid_dir(5) / "1234_icon.ico");
    // Capsule has no suffix, portrait adds "p", and the others add "_" and the slot. Extensions
    // are lower-cased, and a file without one gets ".png". Two heroes with different extensions
    // both stay.
    EXPECT_EQ(names_in(fake.grid_dir(5)), (std::vector<std::string>{"1234.png", "1234_hero.jpg", "1234_hero.png",
                                                                    "1234_icon.ico", "1234_logo.webp", "1234p.png"}));
    EXPECT_EQ(read_text(fake.grid_dir(5) / "1234p.png"), "img:portrait");
    EXPECT_EQ(fs::status(fake.grid_dir(5) / "1234_logo.webp").permissions() & fs::perms::all,
              fs::perms(0640));
    // Copies replace older ones.
    write_text(media / "hero.png", "new hero");
    ASSERT_TRUE(grid::install_for_profile(profile, 1234, art).has_value());
    EXPECT_EQ(read_text(fake.grid_dir(5) / "1234_hero.png"), "new hero");
}

TEST(Artwork, LogoOnlyAndEmptyArtwork) {
    FakeSteamRoot fake;
    const fs::path profile = fake.add_profile(5);
    write_text(fake.home() / "m/logo.png", "l");
    auto none = grid::install_for_profile(profile, 9, Artwork{});
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(*none, std::nullopt);
    // With nothing to install, the grid folder is not even created.
    EXPECT_FALSE(fs::exists(fake.grid_dir(5)));
    auto logo = grid::install_for_profile(profile, 9, Artwork::from_media_dir(fake.home() / "m"));
    ASSERT_TRUE(logo.has_value());
    // Success without an icon is an empty optional, which is distinct from an error; the logo has
    // still been copied.
    EXPECT_EQ(*logo, std::nullopt);
    EXPECT_EQ(names_in(fake.grid_dir(5)), std::vector<std::string>{"9_logo.png"});
}

TEST(Artwork, CopyFailureIsReported) {
    FakeSteamRoot fake;
    const fs::path profile = fake.add_profile(5);
    // The pair names a source that was never written, so the copy itself fails. The error goes to
    // the caller and the slot is not silently skipped.
    Artwork art{{{"hero", fake.home() / "gone.png"}}};
    auto r = grid::install_for_profile(profile, 9, art);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, qf::IoErrorKind::NotFound);
}

// A slot is written where it is empty or holds only the installer's own
// pictures (by the record, under any app id, same slot and extension, same
// bytes); any other picture there is the user's and stays. The installer's
// earlier picture of a written slot under another extension goes; the
// client's own N.json is no picture.
TEST(Artwork, PlaceForProfileWritesOnlyEmptySlotsAndTheInstallersOwn) {
    FakeSteamRoot fake;
    const fs::path profile = fake.add_profile(5);
    // This local path shares its name with the grid namespace. Lookup before "::" considers only
    // namespaces, types and templates, so grid::Owned below still finds the namespace.
    const fs::path media = fake.home() / "media", grid = fake.grid_dir(5);
    for (auto n : {"capsule.png", "portrait.png", "hero.png", "logo.png"}) write_text(media / n, std::string("new ") + n);
    write_text(grid / "9.png", "old capsule");          // the installer's
    write_text(grid / "9p.png", "my portrait");         // the user's
    write_text(grid / "9_hero.jpg", "old hero");        // the installer's, another extension
    write_text(grid / "9.json", "{}");                  // the client's own
    write_text(grid / "9_icon.png", "old icon");        // the installer's, a slot not shipped now
    grid::Owned owned;
    {
        // What the installer wrote last, as a re-keyed entry (id 4) left it.
        const fs::path scratch = fake.add_profile(6);
        write_text(fake.home() / "old/capsule.png", "old capsule");
        write_text(fake.home() / "old/hero.jpg", "old hero");
        write_text(fake.home() / "old/icon.png", "old icon");
        auto first = grid::place_for_profile(scratch, 4, Artwork::from_media_dir(fake.home() / "old"), {});
        ASSERT_TRUE(first.has_value()) << first.error().to_string();
        owned = first->owned;
        ASSERT_EQ(owned.size(), 3u);
        EXPECT_TRUE(owned.contains("4.png") && owned.contains("4_hero.jpg") && owned.contains("4_icon.png"));
    }
    // The record names 4.png while the file on disk is 9.png. They match because slot, extension
    // and bytes agree, so the old capsule may be overwritten. The portrait has no such match and
    // is reported in users.
    auto placed = grid::place_for_profile(profile, 9, Artwork::from_media_dir(media), owned);
    ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
    EXPECT_EQ(placed->users, std::vector<std::string>{"portrait"});
    // 9_hero.jpg is gone because the installer owned it and has just written 9_hero.png; leaving
    // both would give the slot two pictures. 9_icon.png stays because no new icon came to replace
    // it.
    EXPECT_EQ(names_in(grid), (std::vector<std::string>{"9.json", "9.png", "9_hero.png", "9_icon.png", "9_logo.png",
                                                        "9p.png"}));
    EXPECT_EQ(read_text(grid / "9.png"), "new capsule.png");
    EXPECT_EQ(read_text(grid / "9_hero.png"), "new hero.png");
    EXPECT_EQ(read_text(grid / "9_logo.png"), "new logo.png");
    EXPECT_EQ(read_text(grid / "9p.png"), "my portrait");
    EXPECT_EQ(read_text(grid / "9.json"), "{}");
    std::vector<std::string> owned_after;
    for (const auto& [name, _] : placed->owned) owned_after.push_back(name);
    // The new record uses the names under id 9 and still has the icon that was not shipped this
    // time, so a later run can recognise it as the installer's. The user's 9p.png must not appear
    // here.
    EXPECT_EQ(owned_after, (std::vector<std::string>{"9.png", "9_hero.png", "9_icon.png", "9_logo.png"}));

    // Without a record every picture already there is the user's.
    write_text(grid / "9_hero.png", "mine now");
    // With an empty record even files the installer wrote a moment ago count as the user's.
    // Callers must therefore keep the returned record and pass it back next time.
    auto again = grid::place_for_profile(profile, 9, Artwork::from_media_dir(media), {});
    ASSERT_TRUE(again.has_value());
    auto users = again->users;
    std::sort(users.begin(), users.end());
    EXPECT_EQ(users, (std::vector<std::string>{"capsule", "hero", "logo", "portrait"}));
    EXPECT_EQ(read_text(grid / "9_hero.png"), "mine now");
    EXPECT_EQ(grid::slot_of(9, "9.json"), std::nullopt);
    // The id must match in full: "98.png" starts with 9 but belongs to app 98.
    EXPECT_EQ(grid::slot_of(9, "98.png"), std::nullopt);
    EXPECT_EQ(grid::slot_of(9, "9p.webp"), std::optional<std::string>("portrait"));
}

TEST(Relocate, EqualIdsTouchNothing) {
    FakeSteamRoot fake;
    write_text(fake.compatdata(10) / "pfx/a", "a");
    write_text(fake.grid_dir(1) / "10p.png", "p");
    // Moving an id onto itself has to stop early, since source and target would be the same
    // folder. No report lines come back.
    EXPECT_TRUE(relocate(fake.root(), 10, 10, {fake.profile(1)}).empty());
    EXPECT_TRUE(fs::exists(fake.grid_dir(1) / "10p.png"));
}

// The grid files follow in the profiles given; another profile's stay as
// they are.
TEST(Relocate, MovesThePrefixAndRenamesGridFilesOfTheProfilesGiven) {
    FakeSteamRoot fake;
    write_text(fake.compatdata(1234) / "pfx/drive_c/x", "x");
    write_text(fake.compatdata(1234) / "quenfax-prefix-from-package", "");
    // A target folder without a pfx inside does not count as an existing prefix, so it gives way
    // to the old one instead of blocking the move.
    fs::create_directories(fake.compatdata(5678));  // a bare folder made earlier
    for (auto user : {1U, 2U, 3U}) {
        for (auto n : {"1234p.png", "1234_hero.jpg", "1234.png", "12345.png"}) write_text(fake.grid_dir(user) / n, n);
    }
    auto lines = relocate(fake.root(), 1234, 5678, {fake.profile(1), fake.profile(2)});
    // Six is three files in each of the two given profiles. 12345.png starts with 1234 but belongs
    // to another app, so it is neither renamed nor counted.
    EXPECT_EQ(lines, (std::vector<std::string>{"префикс 1234 → 5678", "обложек перенесено: 6"}));
    EXPECT_EQ(read_text(fake.compatdata(5678) / "pfx/drive_c/x"), "x");
    EXPECT_FALSE(fs::exists(fake.compatdata(1234)));
    // The marker file is consumed by the move, so the prefix is not taken for a fresh one from the
    // package on a later relocation.
    EXPECT_FALSE(fs::exists(fake.compatdata(5678) / "quenfax-prefix-from-package"));
    for (auto user : {1U, 2U}) {
        EXPECT_EQ(names_in(fake.grid_dir(user)),
                  (std::vector<std::string>{"12345.png", "5678.png", "5678_hero.jpg", "5678p.png"}));
    }
    EXPECT_EQ(names_in(fake.grid_dir(3)),
              (std::vector<std::string>{"1234.png", "12345.png", "1234_hero.jpg", "1234p.png"}));
}

TEST(Relocate, ExistingPrefixStaysWhenTheOldOneIsNotFromThePackage) {
    FakeSteamRoot fake;
    write_text(fake.compatdata(1) / "pfx/old", "old");
    write_text(fake.compatdata(2) / "pfx/new", "new");
    // With no marker in the old prefix and no Keep argument, the prefix already under the new id
    // wins. The old folder is deleted together with its pfx and nothing is merged, so a caller
    // that needs its data has to pass Keep::Old.
    auto lines = relocate(fake.root(), 1, 2, {});
    EXPECT_EQ(lines, std::vector<std::string>{"префикс 2 оставлен, пустой 1 убран"});
    EXPECT_FALSE(fs::exists(fake.compatdata(1)));
    EXPECT_FALSE(fs::exists(fake.compatdata(2) / "pfx/old"));
    EXPECT_TRUE(fs::exists(fake.compatdata(2) / "pfx/new"));
}

TEST(Relocate, PackagePrefixIsLaidOverTheExistingOne) {
    FakeSteamRoot fake;
    const fs::path from = fake.compatdata(1), to = fake.compatdata(2);
    // The marker switches relocation from keeping the target to merging: package files overwrite
    // files of the same name, and files found just in the target stay.
    write_text(from / "quenfax-prefix-from-package", "");
    write_text(from / "pfx/drive_c/game.ini", "package");
    write_text(from / "pfx/clash", "a file over a folder");
    // The link must be recreated as a link, replacing the plain file of that name in the target,
    // and not followed and copied as a folder.
    fs::create_directory_symlink("drive_c", from / "pfx/dosdevices_c");
    write_text(to / "pfx/drive_c/game.ini", "client");
    write_text(to / "pfx/drive_c/keep.txt", "keep");
    fs::create_directories(to / "pfx/clash");
    write_text(to / "pfx/dosdevices_c", "plain file replaced by the link");
    auto lines = relocate(fake.root(), 1, 2, {});
    // marker, game.ini and the link: three written; the clashing file is skipped.
    EXPECT_EQ(lines, std::vector<std::string>{"префикс 2: из пакета легло поверх 3 файлов"});
    EXPECT_EQ(read_text(to / "pfx/drive_c/game.ini"), "package");
    EXPECT_EQ(read_text(to / "pfx/drive_c/keep.txt"), "keep");
    // A file never replaces a folder, since that would delete whatever the folder holds.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(to / "pfx/clash")));
    EXPECT_EQ(fs::read_symlink(to / "pfx/dosdevices_c"), "drive_c");
    EXPECT_FALSE(fs::exists(to / "quenfax-prefix-from-package"));
    EXPECT_FALSE(fs::exists(from));
}

// The game's entry replaced under a new id: the old id's prefix holds the
// player's data and goes on under the new id; a prefix standing there is put
// aside beside it, never deleted, and so is the next one. An old folder
// without a prefix leaves the new id's as it is.
TEST(Relocate, KeepingTheOldPrefixPutsTheNewIdsOneAside) {
    FakeSteamRoot fake;
    const fs::path compat = fake.root() / "steamapps/compatdata";
    write_text(fake.compatdata(1) / "pfx/drive_c/save", "save");
    write_text(fake.compatdata(1) / "quenfax-prefix-from-package", "");
    write_text(fake.compatdata(2) / "pfx/drive_c/other", "other");
    write_text(fake.grid_dir(5) / "1p.png", "p");
    // Keep::Old reverses the choice even though the marker is present: the old prefix is moved
    // whole, not merged. The lines come in the order of the steps: put aside, move, then artwork.
    EXPECT_EQ(relocate(fake.root(), 1, 2, {fake.profile(5)}, Keep::Old),
              (std::vector<std::string>{"у 2 уже был префикс: оставлен 1 с данными игрока, прежний префикс 2 отложен в " +
                                            (compat / "2.kept").string(),
                                        "префикс 1 → 2", "обложек перенесено: 1"}));
    EXPECT_EQ(read_text(fake.compatdata(2) / "pfx/drive_c/save"), "save");
    EXPECT_FALSE(fs::exists(fake.compatdata(2) / "quenfax-prefix-from-package"));
    EXPECT_EQ(read_text(compat / "2.kept/pfx/drive_c/other"), "other");
    EXPECT_FALSE(fs::exists(fake.compatdata(1)));
    EXPECT_EQ(names_in(fake.grid_dir(5)), std::vector<std::string>{"2p.png"});

    write_text(fake.compatdata(3) / "pfx/drive_c/save", "newer");
    // "2.kept" is already taken, so the next prefix put aside goes to "2.kept-2" and the earlier
    // one survives. No profiles are given, so there is no artwork line.
    EXPECT_EQ(relocate(fake.root(), 3, 2, {}, Keep::Old),
              (std::vector<std::string>{"у 2 уже был префикс: оставлен 3 с данными игрока, прежний префикс 2 отложен в " +
                                            (compat / "2.kept-2").string(),
                                        "префикс 3 → 2"}));
    EXPECT_EQ(read_text(fake.compatdata(2) / "pfx/drive_c/save"), "newer");
    EXPECT_EQ(read_text(compat / "2.kept-2/pfx/drive_c/save"), "save");
    EXPECT_EQ(read_text(compat / "2.kept/pfx/drive_c/other"), "other");

    // Keep::Old needs an actual pfx in the old folder. Otherwise an empty folder would displace
    // the player's prefix under the new id.
    fs::create_directories(fake.compatdata(4));
    EXPECT_EQ(relocate(fake.root(), 4, 2, {}, Keep::Old),
              std::vector<std::string>{"префикс 2 оставлен, пустой 4 убран"});
    EXPECT_EQ(read_text(fake.compatdata(2) / "pfx/drive_c/save"), "newer");
    EXPECT_FALSE(fs::exists(fake.compatdata(4)));
}

TEST(Relocate, NoOldPrefixOnlyRenamesArtwork) {
    FakeSteamRoot fake;
    write_text(fake.grid_dir(3) / "7_logo.png", "l");
    // No prefix line appears, because compatdata has no folder for 7; artwork is renamed
    // independently of the prefix.
    EXPECT_EQ(relocate(fake.root(), 7, 8, {fake.profile(3)}), std::vector<std::string>{"обложек перенесено: 1"});
    EXPECT_TRUE(fs::exists(fake.grid_dir(3) / "8_logo.png"));
}

TEST(Artwork, RemovingAnAppsArtworkTakesEverySlotOfItAndNothingElse) {
    FakeSteamRoot fake;
    const fs::path profile = fake.add_profile(3);
    // No grid folder: none removed.
    auto none = grid::remove_for_profile(profile, 2147483650U);
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(*none, 0U);
    const fs::path dir = grid::grid_dir(profile);
    for (auto n : {"2147483650.png", "2147483650p.jpg", "2147483650_hero.png", "2147483650_logo.png",
                   "2147483650_icon.ico", "2147483651.png", "2147483650_other.png", "2147483650"})
        write_text(dir / n, n);
    // A link named like its art goes, what it points at stays.
    write_text(fake.home() / "mine.png", "mine");
    // The regular file has to go first, because creating a symlink fails when the name is taken.
    fs::remove(dir / "2147483650p.jpg");
    fs::create_symlink(fake.home() / "mine.png", dir / "2147483650p.jpg");
    auto removed = grid::remove_for_profile(profile, 2147483650U);
    ASSERT_TRUE(removed.has_value());
    // Five is one file for each slot, the link included. What remains is an unknown slot "_other",
    // the neighbouring id ending in 51, and a bare number without an extension.
    EXPECT_EQ(*removed, 5U);
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"2147483650", "2147483650_other.png", "2147483651.png"}));
    EXPECT_EQ(read_text(fake.home() / "mine.png"), "mine");
}
