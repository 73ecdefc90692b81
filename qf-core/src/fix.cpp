/*
 * Tells whether a set of modules is a fix for a game already installed, which game it goes onto,
 * and where that game stands. The folder comes from the library's record, and is checked on disk
 * before it is returned. Each way this can fail has its own FixError, with a Russian message for
 * the user.
 */
#include "qf/core/fix.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "qf/library/db.hpp"

namespace qf::core::fix {

namespace fs = std::filesystem;
using qf::library::db::GameLibrary;

namespace {

// Works without a deduction guide: C++20 deduces F for an aggregate from the lambdas in its
// braces.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};

// Takes the result of opening the library, not the library, so a failed open and a failed query
// both end as LibraryUnreadable.
std::expected<fs::path, FixError> look_up(qf::library::LibraryResult<GameLibrary> opened,
                                          std::string_view game_id) {
    if (!opened) return std::unexpected(FixError(FixError::LibraryUnreadable{opened.error().to_string()}));
    auto row = opened->get_game(game_id);
    if (!row) return std::unexpected(FixError(FixError::LibraryUnreadable{row.error().to_string()}));
    // The row is an optional inside an expected: the check above was for a failed query, this one
    // is for a query that found no such game.
    if (!*row) return std::unexpected(FixError(FixError::NotInstalled{std::string(game_id)}));
    const fs::path folder = (*row)->installdir;
    // With an error code is_directory does not throw; a folder that cannot be looked at counts as
    // gone too.
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return folder;
    return std::unexpected(FixError(FixError::FolderGone{std::string(game_id), folder}));
}

}  // namespace

std::string FixError::to_string() const {
    return std::visit(
        Overload{
            [](const NotInstalled& e) {
                return fmt::format("игра «{}» не найдена: её не ставил этот установщик, и чинить нечего",
                                   e.game_id);
            },
            [](const FolderGone& e) {
                return fmt::format("игра «{}» числится в {}, но такой папки больше нет", e.game_id,
                                   e.folder.string());
            },
            [](const LibraryUnreadable& e) {
                return fmt::format("библиотека установок не читается: {}", e.text);
            },
        },
        v_);
}

// An empty list is no fix, and a single Basegame module among others is enough to make the set an
// ordinary install.
bool is_fix(const std::vector<ModuleConfig>& modules) {
    return !modules.empty() && std::none_of(modules.begin(), modules.end(), [](const ModuleConfig& m) {
        return m.module.type == qf::config::module::ModuleType::Basegame;
    });
}

// The modules must agree on one non-empty target: "a", "a" gives "a", while "a", "b" or "a", ""
// gives nullopt.
std::optional<std::string> target_of(const std::vector<ModuleConfig>& modules) {
    if (modules.empty()) return std::nullopt;
    const std::string& first = modules.front().compat.target_game;
    if (first.empty()) return std::nullopt;
    for (const ModuleConfig& m : modules)
        if (m.compat.target_game != first) return std::nullopt;
    return first;
}

std::expected<fs::path, FixError> find_install(std::string_view game_id) {
    return look_up(GameLibrary::open_default(), game_id);
}

std::expected<fs::path, FixError> find_install_in(const fs::path& db_path, std::string_view game_id) {
    return look_up(GameLibrary::open(db_path), game_id);
}

}  // namespace qf::core::fix
