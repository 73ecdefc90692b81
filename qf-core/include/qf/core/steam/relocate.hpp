#pragma once

// Moving a shortcut's Wine prefix and grid art to the app id that the running
// client chose for it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "qf/common/io_error.hpp"

namespace qf::core::steam {

// Moves or merges <root>/steamapps/compatdata/<old> to <new> and renames the
// grid files of every profile named by the old id. Returns finished log lines;
// never fails.
std::vector<std::string> relocate(const std::filesystem::path& steam_root, std::uint32_t old_id,
                                  std::uint32_t new_id);

// Lays the source tree over the destination: files copied, links recreated,
// folders merged. Returns the number of files and links written, or the
// first error (what was written stays).
qf::IoResult<std::uint64_t> overlay(const std::filesystem::path& source,
                                    const std::filesystem::path& destination);

}  // namespace qf::core::steam
