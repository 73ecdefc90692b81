#pragma once

// Moving a shortcut's Wine prefix and grid art to another app id: the one the
// running client chose for it, or the new id of the game's own entry that a
// release replaced.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "qf/common/io_error.hpp"

namespace qf::core::steam {

// Whose prefix holds the player's data when both ids have one: the new id's
// (an entry the running client already had) or the old id's (the entry Steam
// ran the game with until a release replaced it under the new id).
enum class Keep { New, Old };

// Moves or merges <root>/steamapps/compatdata/<old> to <new> and renames the
// grid files of every profile named by the old id. Returns finished log lines;
// never fails.
std::vector<std::string> relocate(const std::filesystem::path& steam_root, std::uint32_t old_id,
                                  std::uint32_t new_id, Keep keep = Keep::New);

// Lays the source tree over the destination: files copied, links recreated,
// folders merged. Returns the number of files and links written, or the
// first error (what was written stays).
qf::IoResult<std::uint64_t> overlay(const std::filesystem::path& source,
                                    const std::filesystem::path& destination);

}  // namespace qf::core::steam
