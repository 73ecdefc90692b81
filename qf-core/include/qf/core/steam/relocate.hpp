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

// What the old id's prefix is when both ids have one: the one the run just
// made, which gives way to the new id's (an entry the running client already
// had), or the one Steam ran the game with until a release replaced the
// entry under the new id, which holds the player's data: it goes on under the
// new id, and the new id's is put aside beside it as "<new>.kept" (or
// ".kept-2", ...), never deleted.
enum class Keep { New, Old };

// Moves or merges <root>/steamapps/compatdata/<old> to <new> and renames the
// grid files named by the old id in the given profiles. Returns finished log
// lines; never fails.
std::vector<std::string> relocate(const std::filesystem::path& steam_root, std::uint32_t old_id,
                                  std::uint32_t new_id, const std::vector<std::filesystem::path>& profiles,
                                  Keep keep = Keep::New);

// Lays the source tree over the destination: files copied, links recreated,
// folders merged. Returns the number of files and links written, or the
// first error (what was written stays).
qf::IoResult<std::uint64_t> overlay(const std::filesystem::path& source,
                                    const std::filesystem::path& destination);

}  // namespace qf::core::steam
