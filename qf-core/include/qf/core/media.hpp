#pragma once

// The places the wizard offers for a game: the "Games" folder of the home
// (the internal disk) and every removable medium mounted under /run/media,
// /media or /mnt, each judged for free space and writability. The machine is
// reached only through `System`, so tests can stand in for it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qf::core::media {

class System {
public:
    virtual ~System() = default;
    // The text of the mount table.
    virtual std::string mounts() const = 0;
    // Bytes free for the user on the file system holding the path.
    virtual std::expected<std::uint64_t, std::string> free_bytes(const std::filesystem::path& p) const = 0;
    // Whether a file can be written there.
    virtual std::expected<void, std::string> probe_write(const std::filesystem::path& p) const = 0;
    virtual std::filesystem::path home() const = 0;
};

class RealSystem final : public System {
public:
    // "/proc/mounts" whole; empty when unreadable or not UTF-8.
    std::string mounts() const override;
    // Free space of the nearest existing ancestor (no margin).
    std::expected<std::uint64_t, std::string> free_bytes(const std::filesystem::path& p) const override;
    // A probe file in the nearest existing ancestor, written and removed.
    std::expected<void, std::string> probe_write(const std::filesystem::path& p) const override;
    // $HOME, else $USERPROFILE, else "/home/deck" (a set variable counts, even empty).
    std::filesystem::path home() const override;
};

struct Mount {
    std::filesystem::path mount_point;
    std::string fs_type;
    bool operator==(const Mount&) const = default;
};

// One Mount per table line that names a real file system; "\040" in the
// mount point becomes a blank.
std::vector<Mount> parse_mounts(std::string_view table);

// The innermost line of the table whose mount point holds `p` (whole
// components compared, `p` taken as given), whatever its file system: a
// tmpfs counts too. None when no line holds it.
std::optional<Mount> holder_of(std::string_view table, const std::filesystem::path& p);

struct NoRoom {
    std::uint64_t free = 0;
    std::uint64_t needed = 0;
    bool operator==(const NoRoom&) const = default;
};
struct NotWritable {
    std::string why;
    bool operator==(const NotWritable&) const = default;
};
using Unusable = std::variant<NoRoom, NotWritable>;

struct Candidate {
    std::string label;
    std::filesystem::path mount;
    std::string fs_type;
    std::filesystem::path target;  // mount/Games/game_folder(title)
    std::optional<Unusable> unusable;
    std::uint64_t free = 0;        // 0 when it could not be measured
    bool removable = false;

    bool usable() const { return !unusable.has_value(); }
};

inline constexpr std::string_view kInternalLabel = "Внутренний диск";

// The folder name a game title gives below a games folder: the title itself
// when it is exactly one path component (not empty, not "." or "..", no '/'
// or NUL), else kFallbackGameFolder. Only the path uses it; texts keep the
// title.
inline constexpr std::string_view kFallbackGameFolder = "Game";
std::string game_folder(std::string_view title);

// The internal disk first, then the innermost removable mounts; sorted usable
// first, then by label byte by byte (stable).
std::vector<Candidate> candidates(const System& sys, std::string_view title, std::uint64_t needed);

// Index of the usable candidate with the most free space (the later of equals).
std::optional<std::size_t> best(const std::vector<Candidate>& list);

Candidate build(const System& sys, std::string label, const std::filesystem::path& mount,
                std::string fs_type, bool removable, const std::filesystem::path& games,
                std::string_view title, std::uint64_t needed);

}  // namespace qf::core::media
