#pragma once

// Where the Steam client keeps its data, and its user profiles, found by
// looking at files only.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "qf/common/io_error.hpp"

namespace qf::core::steam {

// The first of "~/.steam/steam", "~/.local/share/Steam" and the Flatpak
// client's "~/.var/app/com.valvesoftware.Steam/data/Steam" that holds an entry
// "userdata" (file or folder, links followed), spelled as joined, not resolved.
std::optional<std::filesystem::path> find_steam_root();

// The folders under <root>/userdata named by an account id (a non-zero
// unsigned 64-bit decimal, "+7" and "007" included), sorted by name bytes.
qf::IoResult<std::vector<std::filesystem::path>> discover_user_profiles(
    const std::filesystem::path& steam_root);

// The profile folder of the most recent login in config/loginusers.vdf;
// nothing when the file is missing or no entry qualifies.
qf::IoResult<std::optional<std::filesystem::path>> resolve_active_profile(
    const std::filesystem::path& steam_root);

// The most recent login's folder alone, otherwise every profile.
qf::IoResult<std::vector<std::filesystem::path>> profiles_for_shortcuts(
    const std::filesystem::path& steam_root);

// A profile folder name that is an account id.
bool is_account_id(std::string_view name);

}  // namespace qf::core::steam
