#pragma once

// The fixed layout at the end of a package head file: a 17-byte footer that
// points back to the metadata block.
//
//   footer (last 17 bytes): u64 LE block offset | "QFRUNEND" | u8 format flag
//   block (at the offset):  "QFRUN" 00 01 00    | u64 LE text length N | N bytes

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace qf::selfextract::container {

inline constexpr std::size_t kFooterSize = 17;
inline constexpr std::size_t kBlockHeadSize = 16;
inline constexpr std::string_view kFooterMagic{"QFRUNEND", 8};
inline constexpr std::string_view kBlockMagic{"QFRUN\x00\x01\x00", 8};
inline constexpr std::uint8_t kFlagSingleArchive = 1;  // older layout, refused
inline constexpr std::uint8_t kFlagModular = 2;        // the only one accepted
inline constexpr std::uint64_t kMaxMetadataSize = 268435456;  // 256 MiB

// Whether the file ends with a footer carrying the footer magic. Looks at
// nothing else (the offset and flag are not checked) and never fails: every
// error gives false.
bool carries_payload(const std::filesystem::path& path) noexcept;

}  // namespace qf::selfextract::container
