/*
 * Keeps the library of installed games in one SQLite file, with components, settings and applied
 * plugins hanging off a game's row. Opening creates the folder, connects, applies the schema and
 * adds columns that an older file lacks; the queries rely on all of that having run. Values travel
 * as bound parameters, and rows come back through mappers that stop at the first column of the
 * wrong type. Database errors are turned into library errors at the public methods, while the
 * helpers below them stay with the plain database error.
 */
#include "qf/library/db.hpp"

#include <algorithm>
#include <system_error>
#include <type_traits>

#include "qf/common/paths.hpp"

namespace fs = std::filesystem;

namespace qf::library::db {

const std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS games (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    version TEXT NOT NULL,
    installdir TEXT NOT NULL,
    mount_uuid TEXT,
    installed_at INTEGER NOT NULL,
    last_played INTEGER,
    config_hash TEXT,
    runtime TEXT
);
CREATE TABLE IF NOT EXISTS components (
    game_id TEXT NOT NULL REFERENCES games(id) ON DELETE CASCADE,
    component_id TEXT NOT NULL,
    version TEXT NOT NULL,
    PRIMARY KEY (game_id, component_id)
);
CREATE TABLE IF NOT EXISTS settings (
    game_id TEXT NOT NULL REFERENCES games(id) ON DELETE CASCADE,
    key TEXT NOT NULL,
    value TEXT NOT NULL,
    PRIMARY KEY (game_id, key)
);
CREATE TABLE IF NOT EXISTS plugins_applied (
    game_id TEXT NOT NULL REFERENCES games(id) ON DELETE CASCADE,
    plugin_id TEXT NOT NULL,
    phase TEXT NOT NULL,
    applied_at INTEGER NOT NULL,
    PRIMARY KEY (game_id, plugin_id)
);
PRAGMA foreign_keys = ON;
)sql";

namespace {

// Columns added after the first layout of `games`: name and type.
constexpr std::pair<std::string_view, std::string_view> kAddedGameColumns[] = {
    {"runtime", "TEXT"},
};

// Moves a value or a database error into the library's result type. The void case needs its own
// branch because there is no value to take out.
template <class T>
LibraryResult<T> lift(sqlite::Result<T> r) {
    if (!r) return std::unexpected(LibraryError(std::move(r.error())));
    if constexpr (std::is_void_v<T>) return {};
    else return std::move(*r);
}

}  // namespace

// Columns are read by position, so the statement must select them in the order id, name, version,
// installdir, mount_uuid, installed_at, last_played, config_hash, runtime. No row at all comes
// back as the QueryReturnedNoRows error, which get_game turns into an empty result.
sqlite::Result<GameRow> read_game_row(sqlite::Statement& stmt, sqlite::Params params) {
    return stmt.query_row(params, [](const sqlite::Row& row) -> sqlite::Result<GameRow> {
        GameRow g;
        auto id = row.text(0);
        if (!id) return std::unexpected(std::move(id.error()));
        g.id = std::move(*id);
        auto name = row.text(1);
        if (!name) return std::unexpected(std::move(name.error()));
        g.name = std::move(*name);
        auto version = row.text(2);
        if (!version) return std::unexpected(std::move(version.error()));
        g.version = std::move(*version);
        auto installdir = row.text(3);
        if (!installdir) return std::unexpected(std::move(installdir.error()));
        g.installdir = std::move(*installdir);
        // The opt_ readers match the columns the schema lets be NULL and give an empty optional
        // for it. The plain readers are for the NOT NULL columns.
        auto mount_uuid = row.opt_text(4);
        if (!mount_uuid) return std::unexpected(std::move(mount_uuid.error()));
        g.mount_uuid = std::move(*mount_uuid);
        auto installed_at = row.integer(5);
        if (!installed_at) return std::unexpected(std::move(installed_at.error()));
        g.installed_at = *installed_at;
        auto last_played = row.opt_integer(6);
        if (!last_played) return std::unexpected(std::move(last_played.error()));
        g.last_played = *last_played;
        auto config_hash = row.opt_text(7);
        if (!config_hash) return std::unexpected(std::move(config_hash.error()));
        g.config_hash = std::move(*config_hash);
        // Rows older than this column hold NULL here, since migrate adds it without a default.
        auto runtime = row.opt_text(8);
        if (!runtime) return std::unexpected(std::move(runtime.error()));
        g.runtime = std::move(*runtime);
        return g;
    });
}

// Expects game_id, component_id and version in that order. No rows give an empty vector, not an
// error, and one bad row fails the whole read.
sqlite::Result<std::vector<ComponentRow>> read_component_rows(sqlite::Statement& stmt,
                                                              sqlite::Params params) {
    return stmt.query_map(params, [](const sqlite::Row& row) -> sqlite::Result<ComponentRow> {
        ComponentRow c;
        auto game_id = row.text(0);
        if (!game_id) return std::unexpected(std::move(game_id.error()));
        c.game_id = std::move(*game_id);
        auto component_id = row.text(1);
        if (!component_id) return std::unexpected(std::move(component_id.error()));
        c.component_id = std::move(*component_id);
        auto version = row.text(2);
        if (!version) return std::unexpected(std::move(version.error()));
        c.version = std::move(*version);
        return c;
    });
}

// Compares the columns that `games` really has with the list of later additions and adds the
// missing ones. A fresh file already has them from the schema, so nothing is altered, and running
// it again changes nothing. It must follow the schema batch, which makes sure the table exists.
sqlite::Result<void> migrate(sqlite::Connection& conn) {
    auto stmt = conn.prepare("PRAGMA table_info(games)");
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    // Column 1 of table_info is the column's name; column 0 is its position.
    auto names = stmt->query_map({}, [](const sqlite::Row& row) { return row.text(1); });
    if (!names) return std::unexpected(std::move(names.error()));
    for (const auto& [column, type] : kAddedGameColumns) {
        if (std::find(names->begin(), names->end(), column) != names->end()) continue;
        // SQL takes no parameters for column names or types, so the text is joined together. Both
        // parts come from the constant table above. For "runtime" it gives "ALTER TABLE games ADD
        // COLUMN runtime TEXT".
        std::string sql = "ALTER TABLE games ADD COLUMN ";
        sql += column;
        sql += ' ';
        sql += type;
        if (auto r = conn.execute_batch(sql); !r) return r;
    }
    return {};
}

LibraryResult<GameLibrary> GameLibrary::open_default() {
    const fs::path data = qf::data_dir();
    // Stopping here keeps the database from landing under a path relative to the working
    // directory.
    if (data.empty()) return std::unexpected(LibraryError::other("cannot determine data directory"));
    return open(data / "quenfax" / "library.db");
}

LibraryResult<GameLibrary> GameLibrary::open(const fs::path& path) {
    // SQLite creates a missing file but not its folders. A bare "library.db" has an empty parent
    // and needs none made.
    if (const fs::path parent = path.parent_path(); !parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return std::unexpected(LibraryError(IoError::from_errno(ec.value())));
    }
    auto conn = sqlite::Connection::open(path);
    if (!conn) return std::unexpected(LibraryError(std::move(conn.error())));
    // The schema comes before migrate, and both before the object exists, so a caller holding a
    // GameLibrary can count on the tables and columns. On an early return the connection closes
    // itself.
    if (auto r = conn->execute_batch(kSchema); !r) return std::unexpected(LibraryError(std::move(r.error())));
    if (auto r = migrate(*conn); !r) return std::unexpected(LibraryError(std::move(r.error())));
    return GameLibrary(std::move(*conn));
}

// Updates the row in place when the id is known. INSERT OR REPLACE would delete the old row first,
// and the cascade would take the game's components, settings and plugins with it. Every column but
// the id is overwritten, so an empty optional in `row` clears the stored value.
LibraryResult<void> GameLibrary::upsert_game(const GameRow& row) {
    static constexpr std::string_view kSql =
        "INSERT INTO games (id, name, version, installdir, mount_uuid, installed_at, last_played, "
        "config_hash, runtime)\n"
        "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)\n"
        "                 ON CONFLICT(id) DO UPDATE SET\n"
        "                   name = excluded.name,\n"
        "                   version = excluded.version,\n"
        "                   installdir = excluded.installdir,\n"
        "                   mount_uuid = excluded.mount_uuid,\n"
        "                   installed_at = excluded.installed_at,\n"
        "                   last_played = excluded.last_played,\n"
        "                   config_hash = excluded.config_hash,\n"
        "                   runtime = excluded.runtime";
    // The order must follow ?1 to ?9 in the statement; empty optionals are bound as NULL.
    const sqlite::Param params[] = {row.id,         row.name,        row.version,
                                    row.installdir, row.mount_uuid,  row.installed_at,
                                    row.last_played, row.config_hash, row.runtime};
    auto r = conn_.execute(kSql, params);
    if (!r) return std::unexpected(LibraryError(std::move(r.error())));
    return {};
}

// Replaces the game's whole component list in one transaction, so a failure part way leaves the
// old list standing. Empty `rows` simply clears it. The argument selects what is deleted, while
// the inserted rows carry their own game_id, so the two should agree. The game must already be in
// `games`, or the foreign key refuses the insert.
LibraryResult<void> GameLibrary::set_components(std::string_view game_id,
                                                const std::vector<ComponentRow>& rows) {
    auto tx = sqlite::Transaction::begin_deferred(conn_);
    if (!tx) return std::unexpected(LibraryError(std::move(tx.error())));
    // Leaving early drops `tx`, which rolls back.
    const sqlite::Param id[] = {game_id};
    if (auto r = conn_.execute("DELETE FROM components WHERE game_id = ?1", id); !r)
        return std::unexpected(LibraryError(std::move(r.error())));
    // Prepared once and run again for each row. If one component appears twice, say with versions
    // 1 and then 2, the conflict clause keeps 2 instead of failing. Declared after `tx`, the
    // statement is finalized before a rollback runs.
    auto insert = conn_.prepare(
        "INSERT INTO components (game_id, component_id, version) VALUES (?1, ?2, ?3)\n"
        "                 ON CONFLICT(game_id, component_id) DO UPDATE SET version = excluded.version");
    if (!insert) return std::unexpected(LibraryError(std::move(insert.error())));
    for (const ComponentRow& row : rows) {
        const sqlite::Param params[] = {row.game_id, row.component_id, row.version};
        if (auto r = insert->execute(params); !r) return std::unexpected(LibraryError(std::move(r.error())));
    }
    if (auto r = tx->commit(); !r) return std::unexpected(LibraryError(std::move(r.error())));
    return {};
}

// A second value for the same game and key replaces the first. The game's row must exist
// beforehand because of the foreign key.
LibraryResult<void> GameLibrary::upsert_setting(std::string_view game_id, std::string_view key,
                                                std::string_view value) {
    const sqlite::Param params[] = {game_id, key, value};
    auto r = conn_.execute(
        "INSERT INTO settings (game_id, key, value) VALUES (?1, ?2, ?3)\n"
        "                 ON CONFLICT(game_id, key) DO UPDATE SET value = excluded.value",
        params);
    if (!r) return std::unexpected(LibraryError(std::move(r.error())));
    return {};
}

// The rows come in no promised order, as the query has no ORDER BY. An unknown game gives an empty
// list.
LibraryResult<std::vector<ComponentRow>> GameLibrary::list_components(std::string_view game_id) {
    auto stmt = conn_.prepare("SELECT game_id, component_id, version FROM components WHERE game_id = ?1");
    if (!stmt) return std::unexpected(LibraryError(std::move(stmt.error())));
    const sqlite::Param params[] = {game_id};
    return lift(read_component_rows(*stmt, params));
}

LibraryResult<std::optional<GameRow>> GameLibrary::get_game(std::string_view game_id) {
    auto stmt = conn_.prepare(
        "SELECT id, name, version, installdir, mount_uuid, installed_at, last_played, config_hash, runtime\n"
        "                 FROM games WHERE id = ?1");
    if (!stmt) return std::unexpected(LibraryError(std::move(stmt.error())));
    const sqlite::Param params[] = {game_id};
    auto row = read_game_row(*stmt, params);
    if (!row) {
        // An unknown id is a normal answer here, so only this kind becomes an empty optional;
        // other failures still go up as errors.
        if (row.error().kind == SqliteError::Kind::QueryReturnedNoRows) return std::optional<GameRow>{};
        return std::unexpected(LibraryError(std::move(row.error())));
    }
    return std::optional<GameRow>(std::move(*row));
}

LibraryResult<std::vector<std::pair<std::string, std::string>>> GameLibrary::settings(
    std::string_view game_id) {
    // Sorted by key so that the pairs come out in the same order on each call.
    auto stmt = conn_.prepare("SELECT key, value FROM settings WHERE game_id = ?1 ORDER BY key");
    if (!stmt) return std::unexpected(LibraryError(std::move(stmt.error())));
    const sqlite::Param params[] = {game_id};
    return lift(stmt->query_map(
        params, [](const sqlite::Row& row) -> sqlite::Result<std::pair<std::string, std::string>> {
            auto key = row.text(0);
            if (!key) return std::unexpected(std::move(key.error()));
            auto value = row.text(1);
            if (!value) return std::unexpected(std::move(value.error()));
            return std::pair{std::move(*key), std::move(*value)};
        }));
}

}  // namespace qf::library::db
