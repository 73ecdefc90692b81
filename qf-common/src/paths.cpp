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
    if (!v || !*v) return std::nullopt;
    fs::path p(v);
    if (must_be_absolute && !p.is_absolute()) return std::nullopt;
    return p;
}

}  // namespace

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
            if (errno == ENOENT || errno == ENOTDIR) return {};
            return std::unexpected(IoError::last_os_error());
        }
        if (S_ISLNK(st.st_mode))
            return std::unexpected(IoError::invalid_data(
                fmt::format("refusing to go through symbolic link {}", cur.string())));
    }
    return {};
}

IoResult<int> open_folder_at(int dir, const std::string& name, const fs::path& shown) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return std::unexpected(IoError{IoErrorKind::InvalidInput, 0, fmt::format("not a folder name: {}", name)});
    // A link removed once may be planted again at once: then the name is refused.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (::mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(IoError::last_os_error());
        const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) return fd;
        const int err = errno;
        if (err != ELOOP && err != ENOTDIR) return std::unexpected(IoError::from_errno(err));
        struct stat st {};
        if (attempt == 0 && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
            if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT)
                return std::unexpected(IoError::last_os_error());
            continue;
        }
        break;
    }
    return std::unexpected(IoError::invalid_data(fmt::format("{} is not a folder", shown.string())));
}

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
            next = std::unexpected(IoError{IoErrorKind::InvalidInput, 0, fmt::format("not a folder name: {}", part.string())});
        } else {
            const int fd = ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0) next = fd;
            else next = std::unexpected(IoError::last_os_error());
        }
        ::close(dir);
        if (!next) return std::unexpected(next.error());
        dir = *next;
    }
    return dir;
}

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

TempDir::TempDir(std::string_view prefix) {
    std::string templ = (temp_dir() / fmt::format("{}-XXXXXX", prefix)).string();
    if (!::mkdtemp(templ.data()))
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + templ);
    path_ = templ;
}

TempDir::~TempDir() { remove(); }

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

void TempDir::remove() {
    if (path_.empty()) return;
    std::error_code ec;
    if (fs::remove_all(path_, ec) == static_cast<std::uintmax_t>(-1) || ec) {
        // A test may have taken permissions away; give them back and retry.
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        for (auto it = fs::recursive_directory_iterator(path_, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code ignored;
            if (it->is_directory(ignored) && !it->is_symlink(ignored))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
        fs::remove_all(path_, ec);
    }
    path_.clear();
}

}  // namespace qf
