#pragma once

// What the wizard reads once at start before its first screen: the licence
// texts, the setting answers remembered from an earlier install, and the
// order of the install step's screenshots.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qf/blocks/types.hpp"

namespace qf::installer::start_content {

using qf::blocks::types::LocalizedString;

// The licence from the first source that has either language: the folder
// of $QF_LICENSE_DIR, the package's carried "license.<code>.txt", then the
// folders license, assets/license, ../assets/license. A language the source
// lacks takes the other's text. Logs "license: loaded" or "license: none".
std::optional<LocalizedString> license_texts();

// "license.<code>.txt" in a folder, whole, unless missing, unreadable or blank.
std::optional<std::string> license_in(const std::filesystem::path& folder, std::string_view code);

// The answers stored for the game in the library database at its default
// place; empty without a game id or on any failure (nothing logged). Logs
// "settings: N answer(s) remembered" when there are some.
std::map<std::string, std::string> remembered_settings(std::optional<std::string_view> game_id);

// The demo-assets folder below the home folder.
inline constexpr std::string_view kDemoAssets = ".local/share/quenfax/demo-assets";

// The screenshot folder: $QF_DEMO_ASSETS (unchecked), else the package
// folder's "screenshots", else the home folder's demo-assets folder, when a
// folder. Logs "screenshots: from <folder>" or
// "screenshots: none found; the install band will be plain".
std::optional<std::filesystem::path> screenshot_folder(const std::optional<std::filesystem::path>& package_dir);

// The pictures of a folder to load, in band order: UTF-8 names ending in
// ".jpg" or ".png" (exact case), sorted by their bytes; empty when the
// folder cannot be listed. The caller drops those that do not load or are
// 0 pixels wide.
std::vector<std::filesystem::path> screenshot_files(const std::filesystem::path& folder);

}  // namespace qf::installer::start_content
