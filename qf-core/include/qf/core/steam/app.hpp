#pragma once

// Steam's library list and the install state of one app, read line by line
// from its text key-value files; nothing is written.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qf::core::steam::app {

struct Installed {
    std::filesystem::path folder;  // <library>/steamapps/common/<installdir>
    bool operator==(const Installed&) const = default;
};

struct Downloading {
    std::uint64_t bytes_downloaded = 0;
    std::uint64_t bytes_to_download = 0;
    bool operator==(const Downloading&) const = default;
};

using AppState = std::variant<Installed, Downloading>;

// The Steam root first (as given), then each further library of
// steamapps/libraryfolders.vdf that holds a "steamapps" folder, each once.
std::vector<std::filesystem::path> libraries(const std::filesystem::path& steam_root);

// The state told by the app's manifest in the first library holding it;
// absent when there is none or it cannot be read.
std::optional<AppState> state(const std::filesystem::path& steam_root, std::uint32_t app_id);

// The value of the first (trimmed) line that begins with the quoted key.
std::optional<std::string> value_of(std::string_view text, std::string_view key);

// The characters between the first and the second double quote.
std::optional<std::string> first_quoted(std::string_view text);

}  // namespace qf::core::steam::app
