#pragma once

// The 32-bit app id Steam gives a shortcut to a program it did not install.

#include <cstdint>
#include <string_view>

namespace qf::core::steam::appid {

// CRC-32 (zlib's) of the full lower-case program path (one pair of enclosing
// double quotes dropped) followed by the lower-case display name, with the top
// bit set.
std::uint32_t calculate_appid(std::string_view exe, std::string_view name);

}  // namespace qf::core::steam::appid
