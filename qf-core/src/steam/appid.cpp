/*
 * Derives an app id from a program path and a name: CRC-32 over both, lowercased and joined
 * without a separator, with the top bit set.
 */
#include "qf/core/steam/appid.hpp"

#include <zlib.h>

#include <string>

#include "qf/common/text.hpp"

namespace qf::core::steam::appid {

std::uint32_t calculate_appid(std::string_view exe, std::string_view name) {
    // One surrounding pair of quotes is dropped, so quoted and bare paths give the same id.
    if (exe.size() >= 2 && exe.front() == '"' && exe.back() == '"') {
        exe = exe.substr(1, exe.size() - 2);
    }
    const std::string joined = qf::text::to_lower(exe) + qf::text::to_lower(name);
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(joined.data()), joined.size());
    return static_cast<std::uint32_t>(crc) | 0x80000000U;
}

}  // namespace qf::core::steam::appid
