#pragma once

// Fix packages: packages whose modules only repair or extend a game that
// this installer already installed. They are recognised from their modules,
// name the game they target, and install into that game's recorded folder.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qf/config/module.hpp"

namespace qf::core::fix {

class FixError {
public:
    struct NotInstalled {
        std::string game_id;
    };
    struct FolderGone {
        std::string game_id;
        std::filesystem::path folder;
    };
    struct LibraryUnreadable {
        std::string text;
    };
    using Variant = std::variant<NotInstalled, FolderGone, LibraryUnreadable>;

    FixError(Variant v) : v_(std::move(v)) {}  // NOLINT: implicit on purpose

    const Variant& variant() const { return v_; }
    template <class T>
    const T* get() const {
        return std::get_if<T>(&v_);
    }

    // Russian only, whatever the installer's language.
    std::string to_string() const;

private:
    Variant v_;
};

using qf::config::module::ModuleConfig;

// Not empty, and no module is a base game.
bool is_fix(const std::vector<ModuleConfig>& modules);

// The one target game id all modules name, byte for byte; nothing when the
// list is empty, the first names none, or they differ.
std::optional<std::string> target_of(const std::vector<ModuleConfig>& modules);

// The recorded, still existing folder of the game in the default library.
std::expected<std::filesystem::path, FixError> find_install(std::string_view game_id);

// The same against the library database at `db_path`.
std::expected<std::filesystem::path, FixError> find_install_in(const std::filesystem::path& db_path,
                                                               std::string_view game_id);

}  // namespace qf::core::fix
