#pragma once

// Free space on the file system that will receive a game, checked with a
// safety margin, and the one rendering of byte counts for people.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qf::core::preflight {

struct DiskSpaceResult {
    std::filesystem::path path;   // the folder measured: closest existing ancestor
    std::uint64_t required = 0;   // bytes needed, margin included
    std::uint64_t available = 0;  // bytes available to an unprivileged user
    bool ok = false;              // available >= required

    // "need 1.1 GB, have 2.0 GB"
    std::string shortfall_message() const;
};

struct PreflightError {
    std::filesystem::path path;
    std::string message;  // "EACCES: Permission denied"
    std::int32_t error_number = 0;

    // "statvfs(/x) failed (errno=13): EACCES: Permission denied"
    std::string to_string() const;
};

using Result = std::expected<DiskSpaceResult, PreflightError>;

inline constexpr double kDefaultMargin = 1.1;

// check_disk_space_with_margin with the margin 1.1.
Result check_disk_space(const std::filesystem::path& folder, std::uint64_t needed);
Result check_disk_space_with_margin(const std::filesystem::path& folder, std::uint64_t needed,
                                    double margin);

// The path itself when it exists (links followed), else its first existing
// ancestor; when none exists, $HOME, else $USERPROFILE, else "/".
std::filesystem::path closest_existing_ancestor(const std::filesystem::path& path);

// Bytes of the regular files below a folder, links below it not followed;
// 0 for anything that is not a folder. Unreadable parts count 0.
std::uint64_t bytes_in(const std::filesystem::path& folder);

// "1023 B", "1.5 KB", "953.7 MB", "16777216.0 TB" (1024-based).
std::string format_bytes(std::uint64_t n);

// The two figures of a refusal for room as the program words it ("need
// 3.2 MB, have 2.0 MB", also inside a longer text), read back at the
// precision they were written with; none when the text holds no such pair.
struct Shortfall {
    std::uint64_t need = 0;
    std::uint64_t have = 0;
};
std::optional<Shortfall> read_shortfall(std::string_view text);

// The margin rule on its own: needed x margin, rounded half away from zero,
// saturating; needed unchanged when the product is not a finite non-negative number.
std::uint64_t with_margin(std::uint64_t needed, double margin);

}  // namespace qf::core::preflight
