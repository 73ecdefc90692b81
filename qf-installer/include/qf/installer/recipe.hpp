#pragma once

// The game recipe (.meta/game.toml) a package carries inside one of its
// chunks: found from the archive map, unpacked alone into a private
// temporary folder and read. For an install it is also copied, with the
// package's .plugins folder, into the game folder (over an installed
// release, into the installer's folder there until the unpack is whole),
// and a resume ledger is started there.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qf/config/game.hpp"
#include "qf/source/lib.hpp"
#include "qf/source/verify.hpp"

namespace qf::installer::recipe {

using qf::config::game::GameConfig;
using qf::source::UnpackSource;

// The chunk ids that hold the recipe, by the archive map alone.
std::vector<std::string> recipe_chunks(const qf::source::ArchiveMap& map);

// The recipe and the plugins are taken where the unpack places them: at
// the top of the chunk's module (<module>/.meta/game.toml,
// <module>/.plugins/) or of the chunk itself, never from a deeper folder or
// the installer's own (".quenfax").
// `machine_line`: print the "chunk" machine line when the chunk must be
// fetched first. The chunk's digest is checked while it is read; a chunk
// that does not match it or does not decode gives no recipe, copies nothing
// into the game folder, and is described in `corrupt` when that is given.
// A read that fails otherwise (a download the share refused or broke off,
// a chunk that cannot be read) or a recipe or plugin that cannot be placed
// gives no recipe either, and its error, naming the path and the cause, is
// put in `failed` when that is given: the caller fails as the unpack's own
// read of the chunk would, never goes on without the package's description.
// A recipe whose shortcut texts Steam's list cannot hold
// (GameConfig::check_shortcut_texts) gives no recipe either, writes nothing
// into the game folder, and its error is put in `refused` when that is given.
// For an install, `admit` (when given) is asked with the recipe read (none
// when it did not read) before anything is written into the game folder:
// when it says no, nothing is written and no recipe is given.
// Over an installed release (its record stands in the game folder) the
// recipe and the plugins are written into the folder where they wait for
// the run's merge (qf::core::install::waiting_description), and `waits`
// (when given) is set.
using Admit = std::function<bool(const GameConfig* recipe)>;
std::optional<GameConfig> extract_game_config(const UnpackSource& source, const std::filesystem::path& game_dir,
                                              bool for_install, bool machine_line,
                                              std::optional<qf::source::verify::VerifyError>* corrupt = nullptr,
                                              std::optional<std::string>* refused = nullptr,
                                              const Admit& admit = {}, bool* waits = nullptr,
                                              std::optional<qf::IoError>* failed = nullptr);
// Copies the contents of `from` into `to`; links are skipped, not followed.
void copy_tree(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace qf::installer::recipe
