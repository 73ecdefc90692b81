/*
 * Checks and walks paths, finds the user's standard folders and manages temporary ones. Relative
 * names are checked as text first, then folders are opened one part at a time from an open parent,
 * without following links, and can be created on the way. Tree copying builds on the same
 * folder-opening step, so the copy stays inside its destination. The standard folders come from
 * environment variables, with fixed fallbacks.
 */
#include "qf/common/paths.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "qf/common/text.hpp"

namespace fs = std::filesystem;

namespace qf {
namespace {

std::optional<fs::path> env_path(const char* name, bool must_be_absolute) {
    const char* v = std::getenv(name);
    // A variable set to nothing counts as unset.
    if (!v || !*v) return std::nullopt;
    fs::path p(v);
    if (must_be_absolute && !p.is_absolute()) return std::nullopt;
    return p;
}

}  // namespace

// Normalises a relative path as plain text: "a//./b/" becomes "a/b". Refused are empty and
// absolute paths, any "..", names with a NUL byte (which would cut the path short in system calls)
// and paths with nothing left, such as "./". A result therefore has at least one part.
std::optional<std::string> safe_relative_name(std::string_view p) {
    if (p.empty() || p.front() == '/' || p.find('\0') != std::string_view::npos) return std::nullopt;
    std::string out;
    out.reserve(p.size());
    while (!p.empty()) {
        const auto slash = p.find('/');
        const std::string_view part = p.substr(0, slash);
        p.remove_prefix(slash == std::string_view::npos ? p.size() : slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") return std::nullopt;
        if (!out.empty()) out += '/';
        out += part;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<fs::path> safe_relative(std::string_view p) {
    auto name = safe_relative_name(p);
    if (!name) return std::nullopt;
    return fs::path(std::move(*name));
}

// Walks `rel` down from `root` and fails on the first symbolic link. The root itself is not
// examined. It looks without opening anything, so it suits a check ahead of time, while
// open_folder_beneath holds on to the folders it passes.
IoResult<void> check_no_links(const fs::path& root, const fs::path& rel) {
    if (rel.has_root_path())
        return std::unexpected(IoError{IoErrorKind::InvalidInput, 0,
                                       fmt::format("not a relative path: {}", rel.string())});
    fs::path cur = root;
    for (const fs::path& part : rel) {
        if (part.empty() || part == ".") continue;
        if (part == "..")
            return std::unexpected(IoError{IoErrorKind::InvalidInput, 0,
                                           fmt::format("path leaves its root: {}", rel.string())});
        cur /= part;
        struct stat st {};
        if (::lstat(cur.c_str(), &st) != 0) {
            // Nothing exists from here down, or a plain file stands in the way, so no link can
            // follow.
            if (errno == ENOENT || errno == ENOTDIR) return {};
            return std::unexpected(IoError::last_os_error());
        }
        if (S_ISLNK(st.st_mode))
            return std::unexpected(IoError::invalid_data(
                fmt::format("refusing to go through symbolic link {}", cur.string())));
    }
    return {};
}

// Opens the folder `name` inside the open folder `dir`, creating it when missing and replacing a
// symbolic link at that name with a real folder. `dir` stays open and remains the caller's;
// `shown` serves only for messages.
IoResult<int> open_folder_at(int dir, const std::string& name, const fs::path& shown) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return std::unexpected(IoError{IoErrorKind::InvalidInput, 0, fmt::format("not a folder name: {}", name)});
    // A link removed once may be planted again at once: then the name is refused.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // An existing entry is fine at this point; the open below finds out whether it is a
        // folder.
        if (::mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(IoError::last_os_error());
        const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) return fd;
        const int err = errno;
        if (err != ELOOP && err != ENOTDIR) return std::unexpected(IoError::from_errno(err));
        struct stat st {};
        // Only a link is removed, and only on the first attempt. A plain file is never deleted: it
        // leaves the loop and is reported as not a folder.
        if (attempt == 0 && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
            // ENOENT means someone else removed the link first, which suits the retry just as
            // well.
            if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT)
                return std::unexpected(IoError::last_os_error());
            continue;
        }
        break;
    }
    return std::unexpected(IoError::invalid_data(fmt::format("{} is not a folder", shown.string())));
}

// Returns a descriptor, owned by the caller, for the folder at `rel` below `root`; a `rel` with no
// real parts gives the root. With Missing::Make, absent folders are created and links replaced
// through open_folder_at. Otherwise nothing on disk changes, and an absent part or a link is an
// error.
IoResult<int> open_folder_beneath(const fs::path& root, const fs::path& rel, Missing missing) {
    if (rel.has_root_path())
        return std::unexpected(IoError{IoErrorKind::InvalidInput, 0,
                                       fmt::format("not a relative path: {}", rel.string())});
    int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return std::unexpected(IoError::last_os_error());
    fs::path shown = root;
    for (const fs::path& part : rel) {
        if (part.empty() || part == ".") continue;
        shown /= part;
        IoResult<int> next = std::unexpected(IoError{});
        if (missing == Missing::Make) {
            next = open_folder_at(dir, part.string(), shown);
        } else if (part == "..") {
            // Refused here because openat would climb out of the folder; in the other mode
            // open_folder_at does the refusing.
            next = std::unexpected(IoError{IoErrorKind::InvalidInput, 0, fmt::format("not a folder name: {}", part.string())});
        } else {
            const int fd = ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0) next = fd;
            else next = std::unexpected(IoError::last_os_error());
        }
        ::close(dir);
        // The parent is closed by now whether or not the step worked, so failing here leaks
        // nothing.
        if (!next) return std::unexpected(next.error());
        dir = *next;
    }
    return dir;
}

// Writes a copy of the regular file `from` as `name` in the open folder
// `dir`: whatever stands at the name (a link, a file with other names) is
// removed first and a fresh file made, so nothing outside is written.
bool copy_file_at(const fs::path& from, int dir, const std::string& name, fs::perms perms) {
    const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st {};
    // A folder at the name is left alone, which makes the exclusive create below fail and the copy
    // return false.
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
        ::unlinkat(dir, name.c_str(), 0);
    // O_EXCL fails if anything has appeared at the name since the removal, links included. Mode
    // 0600 keeps the half-written copy private until the real permissions are set.
    const int out = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = out >= 0;
    char buf[64 * 1024];
    while (ok) {
        const ssize_t got = ::read(in, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // Zero bytes is the end of the file and a success; a negative result is a read error.
            ok = got == 0;
            break;
        }
        for (ssize_t done = 0; ok && done < got;) {
            const ssize_t n = ::write(out, buf + done, static_cast<std::size_t>(got - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) ok = false;
            else done += n;
        }
    }
    if (out >= 0) {
        // Done last, and by fchmod, because the mode given at creation would be narrowed by the
        // process umask.
        if (ok) ::fchmod(out, static_cast<mode_t>(perms & fs::perms::mask));
        ::close(out);
        // Removes a partial copy, so a name left behind holds complete content. If the create
        // failed, nothing is removed.
        if (!ok) ::unlinkat(dir, name.c_str(), 0);
    }
    ::close(in);
    return ok;
}

// Copies the contents of `from` into the open folder `to`: links are
// skipped, and every folder below `to` is opened without following one.
bool copy_tree_at(const fs::path& from, int to, const fs::path& shown) {
    std::error_code ec;
    fs::directory_iterator it(from, ec), end;
    if (ec) return false;
    // Turns false once an entry fails, while the copying goes on with the others. Links and
    // special files are passed over without counting as failures.
    bool all = true;
    for (; it != end; it.increment(ec)) {
        if (ec) return false;
        std::error_code sec;
        const auto st = it->symlink_status(sec);
        if (sec || fs::is_symlink(st)) continue;
        const std::string name = it->path().filename().string();
        if (fs::is_directory(st)) {
            auto sub = open_folder_at(to, name, shown / name);
            if (!sub) {
                all = false;
                continue;
            }
            // The call stands before `&& all` on purpose: the other way round, one earlier failure
            // would skip every later copy.
            all = copy_tree_at(it->path(), *sub, shown / name) && all;
            ::close(*sub);
        } else if (fs::is_regular_file(st)) {
            all = copy_file_at(it->path(), to, name, st.permissions()) && all;
        }
    }
    return all;
}

// Compares whole parts, not characters: "/a/bc" is not within "/a/b", but "/a/b/c" is within
// "/a/./b/". A path lies within itself. Only the text is compared; nothing is looked up on disk.
bool lies_within(const fs::path& base, const fs::path& p) {
    auto parts = [](const fs::path& x) {
        std::vector<fs::path> out;
        for (const fs::path& c : x)
            if (!c.empty() && c != ".") out.push_back(c);
        return out;
    };
    const auto b = parts(base), q = parts(p);
    return q.size() >= b.size() && std::equal(b.begin(), b.end(), q.begin());
}

// Takes HOME, then the user database entry for the real user id, then "/", so the result is never
// empty.
fs::path home_dir() {
    if (auto home = env_path("HOME", false)) return *home;
    std::vector<char> buf(16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
        found->pw_dir)
        return found->pw_dir;
    return "/";
}

fs::path data_dir() {
    // A relative value is ignored, as the XDG base directory rules ask.
    if (auto p = env_path("XDG_DATA_HOME", true)) return *p;
    return home_dir() / ".local" / "share";
}

fs::path cache_dir() {
    if (auto p = env_path("XDG_CACHE_HOME", true)) return *p;
    return home_dir() / ".cache";
}

fs::path temp_dir() {
    if (auto p = env_path("TMPDIR", false)) return *p;
    return "/tmp";
}

// Creates a fresh folder open to its owner alone. mkdtemp replaces the six X characters in place,
// so `templ` holds the real name afterwards. Throws when the folder cannot be made.
TempDir::TempDir(std::string_view prefix) {
    std::string templ = (temp_dir() / fmt::format("{}-XXXXXX", prefix)).string();
    if (!::mkdtemp(templ.data()))
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + templ);
    path_ = templ;
}

TempDir::~TempDir() { remove(); }

// The source is cleared explicitly, since a moved-from path has no guaranteed value and its
// destructor would otherwise try to delete the folder as well.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& other) noexcept {
    if (this != &other) {
        // The folder held so far is deleted before the new one is taken over; the check above
        // keeps self-assignment from deleting it.
        remove();
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

// Deletes the folder and forgets its path, so calling it again does nothing. Errors are swallowed
// because the destructor runs this.
void TempDir::remove() {
    if (path_.empty()) return;
    std::error_code ec;
    if (fs::remove_all(path_, ec) == static_cast<std::uintmax_t>(-1) || ec) {
        // A test may have taken permissions away; give them back and retry.
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        for (auto it = fs::recursive_directory_iterator(path_, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code ignored;
            // Permissions are restored on each folder before the iterator steps into it. Links are
            // left out, as changing permissions through one would reach its target, perhaps
            // outside this folder.
            if (it->is_directory(ignored) && !it->is_symlink(ignored))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
        fs::remove_all(path_, ec);
    }
    path_.clear();
}

}  // namespace qf
