#pragma once

// What the wizard's folder browser shows of one folder: its visible
// subfolders, each probed for writing, its parent, and the install folder a
// choice would lead to.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qf/common/io_error.hpp"

namespace qf::core::browse {

// Why a folder cannot take the game.
struct Refusal {
    enum class Kind { NoPermission, ReadOnly, Other };
    Kind kind = Kind::Other;
    std::string text;  // the operating system's text, for Other

    static Refusal no_permission() { return {Kind::NoPermission, {}}; }
    static Refusal read_only() { return {Kind::ReadOnly, {}}; }
    static Refusal other(std::string text) { return {Kind::Other, std::move(text)}; }
    bool operator==(const Refusal&) const = default;
};

struct Entry {
    std::string name;             // lossy UTF-8
    std::filesystem::path path;   // the listed folder joined with the name
    std::optional<Refusal> refusal;
};

struct Listing {
    std::filesystem::path path;                   // as given, not resolved
    std::optional<std::filesystem::path> parent;  // none for "/" or ""
    std::vector<Entry> entries;
    std::optional<std::string> error;             // the folder could not be read
};

using Probe = std::function<std::expected<void, Refusal>(const std::filesystem::path&)>;

// Subfolders (links to folders included, hidden ones left out): writable ones
// first, then by lower-cased name byte by byte, equal ones in listing order.
Listing list(const std::filesystem::path& folder, const Probe& probe);

// Writes and removes a probe file directly in the folder.
std::expected<void, Refusal> probe_write(const std::filesystem::path& folder);

// The install folder choosing `parent` gives: parent / media::game_folder(title).
std::filesystem::path destination(const std::filesystem::path& parent, std::string_view title);

// A folder's parent as the browser goes up: none for a root or an empty path.
std::optional<std::filesystem::path> parent_of(const std::filesystem::path& p);

// Creates ".qf-write-probe" (or a free ".qf-write-probe.N" when that name is
// taken) exclusively and without following links, writes "qf" to it and
// removes it again. Never touches a file that was already there.
qf::IoResult<void> write_probe_file(const std::filesystem::path& folder);

}  // namespace qf::core::browse
