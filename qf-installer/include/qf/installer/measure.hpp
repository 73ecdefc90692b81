#pragma once

// Small read-only measures of a package: the install folder's "~/", module
// sizes and chunk counts from their archive maps, the walk over a map's
// paths, the game name guessed from them, the recipe's shortcuts as the
// plan shows them, and the room an install asks of its disk. Nothing here
// writes or fails: unreadable counts as nothing.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qf/common/toml_read.hpp"
#include "qf/config/game.hpp"
#include "qf/config/module.hpp"
#include "qf/selfextract/header.hpp"
#include "qf/source/modular_run.hpp"
#include "qf/source/module_discovery.hpp"

namespace qf::installer::measure {

using qf::selfextract::header::ArchiveMap;
using qf::source::module_discovery::DiscoveredModule;

// "~/x" becomes home/x; anything else (a lone "~" too) is kept as written.
std::filesystem::path expand_tilde(std::string_view text);

struct Sizes {
    std::uint64_t compressed = 0;
    std::uint64_t installed = 0;
    friend bool operator==(const Sizes&, const Sizes&) = default;
};

// From the folder's manifest.toml; (0, 0) when it cannot be read or parsed.
Sizes module_sizes(const std::filesystem::path& module_dir);

struct Measure {
    std::uint64_t chunks = 0;
    std::uint64_t compressed = 0;
    friend bool operator==(const Measure&, const Measure&) = default;
};
Measure measure(const std::vector<DiscoveredModule>& modules);

// The same counts for modules of an opened package, from what its open read,
// so no map is parsed a second time; a module the open did not read as its
// "manifest.toml" is read from its folder as above.
Sizes module_sizes(const qf::source::modular_run::ModularRun& package, const std::filesystem::path& module_dir);
Measure measure(const qf::source::modular_run::ModularRun& package, const std::vector<DiscoveredModule>& modules);

// What an install of the active modules into `install_dir` asks of the disk
// there, before its margin: what the modules write, less the bytes of the
// release's files standing at their places already (the user's own files
// elsewhere in the folder free nothing), and the bytes on disk of the files
// standing at their places that the unpack writes anew: the new files wait
// in the modules' folders until the whole unpack is checked, each beside the
// one it replaces. With `update`, a file the record's chunks still
// make (at its place, no operation aimed at it) is not written. The
// install's own check and the wizard's destination step both ask this.
struct Room {
    std::uint64_t needed = 0;   // what the modules write
    std::uint64_t present = 0;  // bytes of the release's files standing at their places
    std::uint64_t beside = 0;   // on disk, the files standing at their places that are written anew
    // needed less present (none below zero), and beside; saturating.
    std::uint64_t wanted() const;
    friend bool operator==(const Room&, const Room&) = default;
};
Room room(const qf::source::modular_run::ModularRun& package, const std::vector<DiscoveredModule>& active,
          const std::vector<std::string>& skip, const std::filesystem::path& install_dir, bool update);
// The same for `needed` bytes written where no package map says which files
// they replace: nothing is counted beside.
Room room(std::uint64_t needed, const std::filesystem::path& install_dir);

// Visits the map's paths: the file map's in path order, or, when it is
// empty, each chunk's listed paths, chunk by chunk. The visitor returns
// false to stop.
void iter_files(const ArchiveMap& map, const std::function<bool(std::string_view)>& visit);

// The first component of the first path not starting with ".", cut before
// its first "."; none when every path starts with ".".
std::optional<std::string> find_game_name(const ArchiveMap& map);

// The recipe's shortcut map, without the generated "main" entry when an
// active module merges its own shortcut into the game folder.
qf::toml_in::FileOrderMap<qf::config::game::ShortcutConfig> game_shortcuts(
    const qf::config::game::GameConfig& recipe, const std::vector<qf::config::module::ModuleConfig>& active);

}  // namespace qf::installer::measure
