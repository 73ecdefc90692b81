#pragma once

// The library database "library.db": the games this installer has installed,
// their components and the settings chosen for them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qf/library/error.hpp"
#include "qf/library/sqlite.hpp"

namespace qf::library::db {

// One row of `games`, in column order.
struct GameRow {
    std::string id;
    std::string name;
    std::string version;
    std::string installdir;  // the game folder
    std::optional<std::string> mount_uuid;
    std::int64_t installed_at = 0;  // seconds since the Unix epoch
    std::optional<std::int64_t> last_played;
    std::optional<std::string> config_hash;
    std::optional<std::string> runtime;
    friend bool operator==(const GameRow&, const GameRow&) = default;
};

// One row of `components`, in column order.
struct ComponentRow {
    std::string game_id;
    std::string component_id;
    std::string version;
    friend bool operator==(const ComponentRow&, const ComponentRow&) = default;
};

// Reads columns 0..8 of the first row of a prepared game query into a
// GameRow; "Query returned no rows" when there is none.
sqlite::Result<GameRow> read_game_row(sqlite::Statement& stmt, sqlite::Params params);
// Reads columns 0..2 of every row of a prepared component query.
sqlite::Result<std::vector<ComponentRow>> read_component_rows(sqlite::Statement& stmt,
                                                              sqlite::Params params);

// The schema script run at every open. Hidden: a program exporting its
// symbols to a module that carries this library too keeps its copy to
// itself, so the name has one definition in each.
extern const std::string_view kSchema __attribute__((visibility("hidden")));

class GameLibrary {
public:
    // "<data dir>/quenfax/library.db".
    static LibraryResult<GameLibrary> open_default();
    // Creates the parent folder, opens or creates the file, runs the schema
    // script and brings an older file up to date.
    static LibraryResult<GameLibrary> open(const std::filesystem::path& path);

    LibraryResult<void> upsert_game(const GameRow& row);
    // Replaces the game's components in one transaction; every row goes in
    // under its own game_id. On any failure nothing changes.
    LibraryResult<void> set_components(std::string_view game_id, const std::vector<ComponentRow>& rows);
    LibraryResult<void> upsert_setting(std::string_view game_id, std::string_view key,
                                       std::string_view value);
    LibraryResult<std::vector<ComponentRow>> list_components(std::string_view game_id);
    LibraryResult<std::optional<GameRow>> get_game(std::string_view game_id);
    // The game's settings in byte-wise order of their keys.
    LibraryResult<std::vector<std::pair<std::string, std::string>>> settings(std::string_view game_id);

    sqlite::Connection& connection() { return conn_; }

private:
    explicit GameLibrary(sqlite::Connection conn) : conn_(std::move(conn)) {}
    sqlite::Connection conn_;
};

// Adds the columns an older `games` table lacks; running it again changes nothing.
sqlite::Result<void> migrate(sqlite::Connection& conn);

}  // namespace qf::library::db
