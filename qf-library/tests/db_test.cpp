/*
 * Tests the game library's database from opening a file to the exact error texts, together with
 * the SQLite layer beneath it. The Library fixture opens a fresh database for each test and checks
 * upserts, replacement of components and foreign keys through the public calls. The other tests
 * build their own files, partly with raw SQL, to get old schemas, broken files and rows with wrong
 * storage classes. Where an expected text starts with "SQLite error: ", that prefix marks an error
 * passed up through the library, while the layer's own errors come without it.
 */
#include "qf/library/db.hpp"

#include <sqlite3.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "qf/common/paths.hpp"

namespace fs = std::filesystem;
using namespace qf::library;
using namespace qf::library::db;

namespace {

// Raw SQL straight through the C API, for rows the library would never write.
void raw_sql(const fs::path& db_path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    // Copied before the buffer is freed. The handle is also closed before the final assertion,
    // which returns from this helper on failure.
    const std::string msg = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << msg;
}

// Opens a second connection, so it reports the schema as stored in the file. EXPECT is used
// because the ASSERT macros only work in functions returning void.
std::vector<std::string> columns_of_games(const fs::path& db_path) {
    auto conn = sqlite::Connection::open(db_path);
    EXPECT_TRUE(conn);
    auto stmt = conn->prepare("PRAGMA table_info(games)");
    EXPECT_TRUE(stmt);
    // Column 1 of table_info holds the column name; the rows come in table order.
    auto names = stmt->query_map({}, [](const sqlite::Row& r) { return r.text(1); });
    EXPECT_TRUE(names);
    return *names;
}

// Fills the optional fields too, so a round trip shows that each one is stored and read back.
GameRow sample_game(std::string id = "witcher") {
    return GameRow{id,          "The Witcher", "4.04", "/games/witcher", std::string("uuid-1"),
                   1712345678, std::int64_t{1712349999}, std::string("hash"), std::string("proton_9")};
}

class Library : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running, so lib() can rely on a filled
    // optional.
    void SetUp() override {
        auto lib = GameLibrary::open(path());
        ASSERT_TRUE(lib) << lib.error().to_string();
        lib_.emplace(std::move(*lib));
    }
    // Neither "deep" nor "quenfax" exists beforehand, so opening has to create both levels.
    fs::path path() const { return tmp.path() / "deep" / "quenfax" / "library.db"; }
    GameLibrary& lib() { return *lib_; }

    // Declared before lib_ and therefore destroyed after it: the database is closed before its
    // folder is removed.
    qf::TempDir tmp{"qf-db"};
    std::optional<GameLibrary> lib_;
};

TEST_F(Library, OpenCreatesFolderFileAndTables) {
    EXPECT_TRUE(fs::is_regular_file(path()));
    std::vector<std::string> tables;
    auto stmt = lib().connection().prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    ASSERT_TRUE(stmt);
    auto names = stmt->query_map({}, [](const sqlite::Row& r) { return r.text(0); });
    ASSERT_TRUE(names);
    // The list is exact, so an additional table would fail the test as well.
    EXPECT_EQ(*names, (std::vector<std::string>{"components", "games", "plugins_applied", "settings"}));
    EXPECT_EQ(columns_of_games(path()),
              (std::vector<std::string>{"id", "name", "version", "installdir", "mount_uuid", "installed_at",
                                        "last_played", "config_hash", "runtime"}));
    // SQLite keeps this switch per connection, so it has to be read through the library's own
    // connection; a second one would show its own setting.
    auto fk = lib().connection().prepare("PRAGMA foreign_keys");
    ASSERT_TRUE(fk);
    auto on = fk->query_row({}, [](const sqlite::Row& r) { return r.integer(0); });
    ASSERT_TRUE(on);
    EXPECT_EQ(*on, 1);
}

TEST_F(Library, GameRowsUpsertAndReadBack) {
    // An unknown id is a success with no value, not an error.
    EXPECT_EQ(lib().get_game("witcher").value(), std::nullopt);
    const GameRow full = sample_game();
    ASSERT_TRUE(lib().upsert_game(full));
    EXPECT_EQ(lib().get_game("witcher").value(), full);

    // Overwriting clears what the new row leaves absent.
    GameRow bare{"witcher", "W", "5", "/other", std::nullopt, -1, std::nullopt, std::nullopt, std::nullopt};
    ASSERT_TRUE(lib().upsert_game(bare));
    // Comparing the whole row shows that the earlier uuid, hash, runtime and play time are gone,
    // and that the negative install time is kept as it is.
    EXPECT_EQ(lib().get_game("witcher").value(), bare);
}

TEST_F(Library, ComponentsAreReplacedWhole) {
    ASSERT_TRUE(lib().upsert_game(sample_game()));
    const std::vector<ComponentRow> first{{"witcher", "base", "1"}, {"witcher", "hd", "1"}};
    ASSERT_TRUE(lib().set_components("witcher", first));
    EXPECT_EQ(lib().list_components("witcher").value(), first);

    // A repeated component id in one call keeps the last version.
    ASSERT_TRUE(lib().set_components("witcher", {{"witcher", "base", "2"}, {"witcher", "base", "3"}}));
    EXPECT_EQ(lib().list_components("witcher").value(), (std::vector<ComponentRow>{{"witcher", "base", "3"}}));

    // An empty list clears the game's components.
    ASSERT_TRUE(lib().set_components("witcher", {}));
    EXPECT_TRUE(lib().list_components("witcher").value().empty());
    // A game that does not exist lists as empty, not as an error.
    EXPECT_TRUE(lib().list_components("unknown").value().empty());
}

// Replacing components must be all or nothing, even when the failure comes after the old rows were
// deleted.
TEST_F(Library, SetComponentsRollsBackWhenARowNamesAnUnknownGame) {
    ASSERT_TRUE(lib().upsert_game(sample_game()));
    const std::vector<ComponentRow> before{{"witcher", "base", "1"}, {"witcher", "hd", "1"}};
    ASSERT_TRUE(lib().set_components("witcher", before));

    // The delete of witcher's rows has run when the second insert fails.
    auto r = lib().set_components("witcher", {{"witcher", "base", "2"}, {"ghost", "x", "1"}});
    ASSERT_FALSE(r);
    ASSERT_TRUE(r.error().is_sqlite());
    EXPECT_EQ(r.error().to_string(), "SQLite error: FOREIGN KEY constraint failed");
    // Both old rows are back and "base" is at version 1 again, so the delete and the first insert
    // were undone together.
    EXPECT_EQ(lib().list_components("witcher").value(), before);

    // A game without a row at all: nothing stored, and the handle is usable.
    auto unknown = lib().set_components("ghost", {{"ghost", "x", "1"}});
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(unknown.error().is_sqlite());
    EXPECT_TRUE(lib().list_components("ghost").value().empty());
    // A failed call must not leave a transaction open, since SQLite refuses a BEGIN inside another
    // one.
    ASSERT_TRUE(lib().set_components("witcher", {{"witcher", "base", "9"}}));
}

TEST_F(Library, SettingsAreUpsertedAndSortedByBytes) {
    ASSERT_TRUE(lib().upsert_game(sample_game()));
    EXPECT_TRUE(lib().settings("witcher").value().empty());
    ASSERT_TRUE(lib().upsert_setting("witcher", "lang", "ru"));
    ASSERT_TRUE(lib().upsert_setting("witcher", "Zoom", "1"));
    ASSERT_TRUE(lib().upsert_setting("witcher", "alpha", "x"));
    // The second write to "lang" replaces "ru", so the key appears once below.
    ASSERT_TRUE(lib().upsert_setting("witcher", "lang", "en"));
    using KV = std::pair<std::string, std::string>;
    // Byte order puts "Zoom" first, because 'Z' is 0x5A and 'a' is 0x61; an order that ignores
    // case would put it last.
    EXPECT_EQ(lib().settings("witcher").value(), (std::vector<KV>{{"Zoom", "1"}, {"alpha", "x"}, {"lang", "en"}}));

    auto orphan = lib().upsert_setting("ghost", "k", "v");
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error().to_string(), "SQLite error: FOREIGN KEY constraint failed");
}

TEST(LibraryMigration, OldFileGainsRuntimeOnceAndKeepsItsRows) {
    qf::TempDir tmp("qf-db-old");
    const fs::path path = tmp.path() / "library.db";
    // This games table lacks the runtime column, and the row is inserted with only eight values.
    raw_sql(path,
            "CREATE TABLE games (id TEXT PRIMARY KEY, name TEXT NOT NULL, version TEXT NOT NULL,"
            " installdir TEXT NOT NULL, mount_uuid TEXT, installed_at INTEGER NOT NULL,"
            " last_played INTEGER, config_hash TEXT);"
            "INSERT INTO games VALUES ('old', 'Old', '1', '/g/old', NULL, 5, NULL, NULL);");
    // The first round adds the column. The second finds it present and must not add it again,
    // since SQLite rejects a duplicate column name.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto lib = GameLibrary::open(path);
        ASSERT_TRUE(lib) << lib.error().to_string();
        EXPECT_EQ(columns_of_games(path),
                  (std::vector<std::string>{"id", "name", "version", "installdir", "mount_uuid",
                                            "installed_at", "last_played", "config_hash", "runtime"}));
        auto old = lib->get_game("old");
        ASSERT_TRUE(old) << old.error().to_string();
        ASSERT_TRUE(old->has_value());
        EXPECT_EQ((*old)->installdir, "/g/old");
        // Rows from before the column existed read as having no runtime.
        EXPECT_EQ((*old)->runtime, std::nullopt);
    }
}

TEST(LibraryOpen, FailuresCarryTheirPrefix) {
    qf::TempDir tmp("qf-db-fail");
    const fs::path blocker = tmp.path() / "file";
    { std::ofstream(blocker) << "x"; }
    // The parent path runs through a regular file, so its folder cannot be created and the failure
    // comes from the file system, not from SQLite.
    auto io = GameLibrary::open(blocker / "sub" / "library.db");
    ASSERT_FALSE(io);
    EXPECT_TRUE(io.error().is_io());
    EXPECT_TRUE(io.error().to_string().starts_with("I/O error: ")) << io.error().to_string();

    const fs::path junk = tmp.path() / "junk.db";
    { std::ofstream(junk) << std::string(4096, 'j'); }
    // SQLite does not read the header while opening the handle, so the junk is only noticed when
    // the first real access happens during the library's setup.
    auto sql = GameLibrary::open(junk);
    ASSERT_FALSE(sql);
    EXPECT_EQ(sql.error().to_string(), "SQLite error: file is not a database");

    // Errors made by other() carry their text alone, without a prefix.
    EXPECT_EQ(LibraryError::other("cannot determine data directory").to_string(),
              "cannot determine data directory");
}

TEST(LibraryOpen, DefaultLivesUnderTheDataFolder) {
    qf::TempDir tmp("qf-db-home");
    const char* old = std::getenv("XDG_DATA_HOME");
    // Copied because setenv may invalidate the pointer that getenv returned.
    const std::string saved = old ? old : "";
    ::setenv("XDG_DATA_HOME", tmp.path().c_str(), 1);
    auto lib = GameLibrary::open_default();
    // The variable is restored before the assertions, and one that was unset is unset again, not
    // left empty.
    if (old) ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    ASSERT_TRUE(lib) << lib.error().to_string();
    EXPECT_TRUE(fs::is_regular_file(tmp.path() / "quenfax" / "library.db"));
}

// The id serves both as the key to look up and as the trace label; text is the complete message
// expected.
struct BadRow {
    const char* id;
    const char* text;
};

void expect_game_errors(GameLibrary& lib, std::span<const BadRow> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto r = lib.get_game(c.id);
        // Returns from the helper when a row is read without an error, because r.error() would
        // then be invalid. The remaining cases are skipped.
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().is_sqlite());
        EXPECT_EQ(r.error().to_string(), c.text);
    }
}

// Rows written by raw SQL with storage classes the readers must refuse.
TEST(LibraryRows, WrongStorageClassesGiveExactTexts) {
    qf::TempDir tmp("qf-db-rows");
    const fs::path path = tmp.path() / "library.db";
    // Creates the schema; the handle is a temporary and is closed again before the raw inserts.
    ASSERT_TRUE(GameLibrary::open(path));
    // Into the real schema: a REAL with a fraction stays REAL in an INTEGER
    // column, a BLOB stays a BLOB in a TEXT column.
    raw_sql(path,
            "INSERT INTO games VALUES ('real', 'n', 'v', '/d', NULL, 1.5, NULL, NULL, NULL);"
            "INSERT INTO games VALUES ('realplayed', 'n', 'v', '/d', NULL, 1, 2.5, NULL, NULL);"
            "INSERT INTO games VALUES ('blobname', x'00', 'v', '/d', NULL, 1, NULL, NULL, NULL);"
            "INSERT INTO games VALUES ('badutf', CAST(x'61ff' AS TEXT), 'v', '/d', NULL, 1, NULL, NULL, NULL);"
            "INSERT INTO games VALUES ('nulls', 'n', 'v', '/d', NULL, 1, NULL, NULL, NULL);"
            "INSERT INTO components VALUES ('nulls', 'a', '1');");
    auto lib = GameLibrary::open(path);
    ASSERT_TRUE(lib) << lib.error().to_string();
    // The index counts the columns of the games table from 0, so 5 is installed_at and 6 is
    // last_played. The latter may be NULL, yet 2.5 is still refused. In the bad text the byte 61
    // is a valid "a" and ff at index 1 is not.
    const BadRow strict[] = {
        {"real", "SQLite error: Invalid column type Real at index: 5, name: installed_at"},
        {"realplayed", "SQLite error: Invalid column type Real at index: 6, name: last_played"},
        {"blobname", "SQLite error: Invalid column type Blob at index: 1, name: name"},
        {"badutf",
         "SQLite error: Conversion error from type Text at index: 1, invalid utf-8 sequence of 1 bytes "
         "from index 1"},
    };
    expect_game_errors(*lib, strict);

    auto nulls = lib->get_game("nulls");
    ASSERT_TRUE(nulls) << nulls.error().to_string();
    ASSERT_TRUE(nulls->has_value());
    // NULL in a nullable column is read as absent, so the checks above do not reject legitimate
    // gaps.
    EXPECT_FALSE((*nulls)->mount_uuid || (*nulls)->last_played || (*nulls)->config_hash || (*nulls)->runtime);

    // NULLs in NOT NULL columns and values that typed columns would have
    // converted need tables without those rules: rebuild both loosely.
    raw_sql(path,
            "PRAGMA foreign_keys = OFF;"
            "ALTER TABLE games RENAME TO games_strict;"
            "CREATE TABLE games (id PRIMARY KEY, name, version, installdir, mount_uuid,"
            " installed_at, last_played, config_hash, runtime);"
            "INSERT INTO games VALUES ('nulldir', 'n', 'v', NULL, NULL, 1, NULL, NULL, NULL);"
            "INSERT INTO games VALUES ('nullat', 'n', 'v', '/d', NULL, NULL, NULL, NULL, NULL);"
            "INSERT INTO games VALUES ('textat', 'n', 'v', '/d', NULL, '1', NULL, NULL, NULL);"
            "INSERT INTO games VALUES ('intrt', 'n', 'v', '/d', NULL, 1, NULL, NULL, 7);"
            "ALTER TABLE components RENAME TO components_strict;"
            "CREATE TABLE components (game_id, component_id, version);"
            "INSERT INTO components VALUES ('nulls', 'a', '1');"
            "INSERT INTO components VALUES ('nulls', 'b', NULL);");
    // Columns declared without a type convert nothing: '1' stays text where an INTEGER column
    // would store the number 1, and 7 stays an integer where a TEXT column would store "7".
    const BadRow loose[] = {
        {"nullat", "SQLite error: Invalid column type Null at index: 5, name: installed_at"},
        {"textat", "SQLite error: Invalid column type Text at index: 5, name: installed_at"},
        {"nulldir", "SQLite error: Invalid column type Null at index: 3, name: installdir"},
        {"intrt", "SQLite error: Invalid column type Integer at index: 8, name: runtime"},
    };
    // The library was open while the tables were rebuilt; SQLite picks up the changed schema when
    // the next statement runs.
    expect_game_errors(*lib, loose);

    // One bad component row fails the whole list.
    auto list = lib->list_components("nulls");
    // Component 'a' is valid and 'b' has a NULL version. The caller gets the error and no partial
    // list.
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().to_string(), "SQLite error: Invalid column type Null at index: 2, name: version");
}

TEST(SqliteLayer, ParameterCountAndColumnIndexAreChecked) {
    qf::TempDir tmp("qf-db-layer");
    auto conn = sqlite::Connection::open(tmp.path() / "x.db");
    ASSERT_TRUE(conn);
    auto stmt = conn->prepare("SELECT ?1");
    ASSERT_TRUE(stmt);
    // An array needs at least one element, so the empty list is made by taking a span of length 0
    // over it.
    const sqlite::Param none[] = {0};
    const sqlite::Param three[] = {1, 2, 3};
    auto too_few = stmt->query_row(std::span(none, 0), [](const sqlite::Row& r) { return r.integer(0); });
    ASSERT_FALSE(too_few);
    // No "SQLite error: " prefix here, because this is the layer's own error and not a
    // LibraryError.
    EXPECT_EQ(too_few.error().to_string(), "Wrong number of parameters passed to query. Got 0, needed 1");
    // Counting stops one past the statement's count.
    auto too_many = stmt->query_row(three, [](const sqlite::Row& r) { return r.integer(0); });
    ASSERT_FALSE(too_many);
    // Three were passed, but the count is capped at min(3, 1 + 1) = 2.
    EXPECT_EQ(too_many.error().to_string(), "Wrong number of parameters passed to query. Got 2, needed 1");

    // The parameter count is right this time, but the result has a single column, so only index 0
    // exists.
    auto beyond = stmt->query_row(std::span(three, 1), [](const sqlite::Row& r) { return r.integer(1); });
    ASSERT_FALSE(beyond);
    EXPECT_EQ(beyond.error().to_string(), "Invalid column index: 1");

    // The same statement works after three failed queries, so each of them must have left it ready
    // to be bound again.
    auto ok = stmt->query_row(std::span(three, 1), [](const sqlite::Row& r) { return r.integer(0); });
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, 1);

    // The false condition makes a valid query without rows, which query_row reports as an error
    // instead of inventing a value.
    auto empty = conn->prepare("SELECT 1 WHERE 0");
    ASSERT_TRUE(empty);
    auto none_row = empty->query_row({}, [](const sqlite::Row& r) { return r.integer(0); });
    ASSERT_FALSE(none_row);
    EXPECT_EQ(none_row.error().to_string(), "Query returned no rows");
}

}  // namespace
