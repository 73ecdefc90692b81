#pragma once

// The compatibility-tool mapping in Steam's config/config.vdf, set by a text
// splice: every byte outside the edited entry stays as it was.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qf/core/error.hpp"

namespace qf::core::steam::vdf_text {

// Byte position of the first occurrence of the quoted name, anywhere.
std::optional<std::size_t> find_section(std::string_view text, std::string_view name);

// Position of the brace closing the first "{" at or after start.
std::optional<std::size_t> find_matching_brace(std::string_view text, std::size_t start);

// The entry of one app: five and six tabs of indentation, no final line feed.
std::string format_entry(std::uint32_t app_id, std::string_view tool_name, std::uint32_t priority);

// Sets the app's tool in "CompatToolMapping" (made inside the "Steam" section
// when missing). Keeps a one-time backup "config.vdf.bak" of the file as it was
// before the first edit. A tool name holding '"', '\\' or a control character
// is refused (Other) and the file is left alone.
std::expected<void, CoreError> apply_compat_tool_mapping(const std::filesystem::path& config_vdf,
                                                         std::uint32_t app_id,
                                                         std::string_view tool_name,
                                                         std::uint32_t priority);

// Takes the app's entry out of "CompatToolMapping", every other byte staying
// (the same one-time backup first); whether there was one.
std::expected<bool, CoreError> remove_compat_tool_mapping(const std::filesystem::path& config_vdf,
                                                          std::uint32_t app_id);

}  // namespace qf::core::steam::vdf_text
