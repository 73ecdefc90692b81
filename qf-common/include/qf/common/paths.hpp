#pragma once

// Paths named by outside input, and the user's standard folders.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qf/common/io_error.hpp"

namespace qf {

// A non-empty relative path without "..", NUL or a leading '/', with "." parts
// and repeated slashes removed; nullopt otherwise (also for "." alone).
std::optional<std::filesystem::path> safe_relative(std::string_view p);
// The same path as one string, its parts joined by single slashes: "./a//b/."
// is "a/b". Equal names are equal strings, so it serves as a lookup key.
std::optional<std::string> safe_relative_name(std::string_view p);

// Fails (InvalidData) when an existing component of root/rel below root,
// the last one included, is a symbolic link. Missing components are fine.
IoResult<void> check_no_links(const std::filesystem::path& root, const std::filesystem::path& rel);

// Opens the folder `name` (one plain component) inside the open folder `dir`
// and returns its descriptor, making it when missing (0777 before the umask).
// No link is followed: a symbolic link standing at the name is removed and a
// folder made in its place; anything else that is not a folder fails
// (InvalidData). `shown` names the folder in errors.
IoResult<int> open_folder_at(int dir, const std::string& name, const std::filesystem::path& shown);

// open_folder_at for each component of `rel` below `root` (which must exist
// and is opened as it is named): the folder root/rel, reached without
// passing through a symbolic link. With `Missing::Fail` nothing is made nor
// removed: a component that is missing, a link or no folder fails the call.
enum class Missing { Make, Fail };
IoResult<int> open_folder_beneath(const std::filesystem::path& root, const std::filesystem::path& rel,
                                  Missing missing = Missing::Make);

// Writes a copy of the regular file `from` (not a link) as `name` in the
// open folder `dir`, with `perms`: whatever stands at the name (a link, a
// file with other names) is removed first and a fresh file made, so nothing
// outside is written. A copy that fails half-way is removed; false then.
bool copy_file_at(const std::filesystem::path& from, int dir, const std::string& name, std::filesystem::perms perms);
// Copies the contents of `from` into the open folder `to` (`shown` names
// it): links are skipped, and every folder below `to` is opened as
// open_folder_at opens it. False when something could not be copied.
bool copy_tree_at(const std::filesystem::path& from, int to, const std::filesystem::path& shown);

// `p` is `base` or lies below it, whole components compared as written
// ("." parts and empty ones skipped); no link is resolved.
bool lies_within(const std::filesystem::path& base, const std::filesystem::path& p);

std::filesystem::path home_dir();   // $HOME, else the password database
std::filesystem::path data_dir();   // $XDG_DATA_HOME, else ~/.local/share
std::filesystem::path cache_dir();  // $XDG_CACHE_HOME, else ~/.cache
std::filesystem::path temp_dir();   // $TMPDIR, else /tmp

// A fresh folder under temp_dir(), removed with its contents on destruction.
// Construction throws std::system_error when the folder cannot be made.
class TempDir {
public:
    explicit TempDir(std::string_view prefix = "qf");
    ~TempDir();
    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&& other) noexcept;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    void remove();
    std::filesystem::path path_;
};

}  // namespace qf
