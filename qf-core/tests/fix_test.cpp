/*
 * Tests how a fix package is recognised, which game it is for, and how that game's folder is found
 * in the library database. The search tests point the data folder at a temporary one, write rows
 * through the library's own interface and then search by game id. The failures are told apart by
 * type: an unknown game, a recorded folder that is gone, and a database that cannot be read.
 */
#include "qf/core/fix.hpp"

#include <cstdlib>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "qf/testkit/env_guard.hpp"

#include "qf/common/paths.hpp"
#include "qf/library/db.hpp"

namespace fs = std::filesystem;
namespace fix = qf::core::fix;
using qf::config::module::ModuleConfig;
using qf::config::module::ModuleType;

namespace {

ModuleConfig mod(ModuleType type, std::string target) {
    ModuleConfig m;
    m.module.type = type;
    m.compat.target_game = std::move(target);
    return m;
}

using qf::testkit::EnvGuard;

// Adds or updates one game row. The ASSERT macros return from this helper alone, so the calling
// test carries on and fails at its own lookup.
void record(const fs::path& db, const std::string& id, const fs::path& folder) {
    auto lib = qf::library::db::GameLibrary::open(db);
    ASSERT_TRUE(lib) << lib.error().to_string();
    qf::library::db::GameRow row;
    row.id = id;
    row.name = id;
    row.version = "1";
    row.installdir = folder.string();
    ASSERT_TRUE(lib->upsert_game(row));
}

}  // namespace

TEST(FixPackage, Recognition) {
    using T = ModuleType;
    EXPECT_FALSE(fix::is_fix({}));
    // One base game module is enough to make the package something other than a fix, and so is
    // having no modules at all.
    EXPECT_FALSE(fix::is_fix({mod(T::Basegame, "g"), mod(T::Fix, "g")}));
    EXPECT_TRUE(fix::is_fix({mod(T::Patch, "g"), mod(T::Mod, "g"), mod(T::Localization, "g")}));

    EXPECT_EQ(fix::target_of({}), std::nullopt);
    EXPECT_EQ(fix::target_of({mod(T::Fix, "game"), mod(T::Mod, "game")}), "game");
    // Targets are compared with case, and they must all agree. An empty one spoils the answer at
    // either position, as the next two lines check.
    EXPECT_EQ(fix::target_of({mod(T::Fix, "Foo"), mod(T::Fix, "foo")}), std::nullopt);
    EXPECT_EQ(fix::target_of({mod(T::Fix, ""), mod(T::Fix, "g")}), std::nullopt);
    EXPECT_EQ(fix::target_of({mod(T::Fix, "g"), mod(T::Fix, "")}), std::nullopt);
}

TEST(FixPackage, FindsRecordedFolder) {
    qf::TempDir tmp;
    // Has to be set before the first search, because find_install takes no path and works out the
    // database's place from the environment.
    EnvGuard data("XDG_DATA_HOME", (tmp.path() / "data").string());
    const fs::path db = tmp.path() / "data" / "quenfax" / "library.db";

    // A library that does not exist yet is created; the game is not in it.
    auto none = fix::find_install("witcher");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().to_string(),
              "игра «witcher» не найдена: её не ставил этот установщик, и чинить нечего");
    // The database file is there even though the search failed, which also confirms that record()
    // below writes to the file find_install reads.
    EXPECT_TRUE(fs::exists(db));

    const fs::path game = tmp.path() / "Games" / "Witcher";
    fs::create_directories(game);
    record(db, "witcher", game);
    auto found = fix::find_install("witcher");
    ASSERT_TRUE(found) << found.error().to_string();
    EXPECT_EQ(*found, game);

    // A link to a folder counts as a folder.
    fs::create_directory_symlink(game, tmp.path() / "linked");
    record(db, "linked", tmp.path() / "linked");
    // The check follows links: what counts is that the path leads to a folder.
    EXPECT_TRUE(fix::find_install("linked"));

    // Deleted, or now a regular file: FolderGone with the recorded path.
    record(db, "gone", tmp.path() / "Games" / "Gone");
    std::ofstream(tmp.path() / "file") << "x";
    record(db, "file", tmp.path() / "file");
    for (const char* id : {"gone", "file"}) {
        auto r = fix::find_install(id);
        ASSERT_FALSE(r);
        const auto* gone = r.error().get<fix::FixError::FolderGone>();
        ASSERT_TRUE(gone) << id;
        EXPECT_EQ(gone->game_id, id);
    }
    // The message carries the recorded path, so the user can see where the folder was expected.
    EXPECT_EQ(fix::find_install("gone").error().to_string(),
              "игра «gone» числится в " + (tmp.path() / "Games" / "Gone").string() +
                  ", но такой папки больше нет");
}

TEST(FixPackage, UnreadableLibrary) {
    qf::TempDir tmp;
    // Filled with 4096 bytes of text, so that it is not taken for an empty new database.
    std::ofstream(tmp.path() / "not-a-db") << std::string(4096, 'x');
    auto r = fix::find_install_in(tmp.path() / "not-a-db", "g");
    ASSERT_FALSE(r);
    ASSERT_TRUE(r.error().get<fix::FixError::LibraryUnreadable>());
    // Only the fixed beginning is compared, as the rest comes from the underlying error.
    EXPECT_TRUE(r.error().to_string().starts_with("библиотека установок не читается: "));
}
