/*
 * Replaces a file so that a reader finds either the old contents or the complete new ones. The
 * bytes go to a temporary beside the target, are synced, and are then renamed over it, after which
 * the folder is synced so the rename itself lasts. One form works on paths and reports the step
 * that failed, the other works inside a folder the caller holds open. Temporaries carry the
 * process id in their name, which lets a separate sweep find those left by other processes.
 */
#include "qf/library/atomic.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "qf/common/files.hpp"
#include "qf/common/text.hpp"

namespace fs = std::filesystem;

namespace qf::library::atomic {
namespace {

// The path without trailing slashes ("a/b/" names "b"), unless it is all slashes.
fs::path without_trailing_slashes(const fs::path& path) {
    std::string s = path.native();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return fs::path(s);
}

// A bare "notes" gives "." and "/a/b/" gives "/a". The temporary has to share the target's folder,
// because rename cannot cross file systems.
fs::path folder_of(const fs::path& path) {
    const fs::path p = without_trailing_slashes(path);
    if (p == p.root_path()) return ".";  // a root has no parent
    fs::path parent = p.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

std::string name_of(const fs::path& path) {
    const fs::path p = without_trailing_slashes(path);
    const std::string name = p.filename().native();
    // Paths such as "/" or ".." have no usable last part, so a fixed word stands in for it.
    if (name.empty() || name == "." || name == "..") return "state";
    return text::from_utf8_lossy(name);
}

// Owns one descriptor, with -1 meaning none. Copying is off because two owners would close the
// same number twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    void close() { reset(-1); }

private:
    int fd_;
};

// Syncing a file does not store its name; the folder needs its own fsync before a rename is sure
// to outlast a power loss.
IoResult<void> sync_folder(const fs::path& folder) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok()) return std::unexpected(IoError::last_os_error());
    if (::fsync(dir.get()) != 0) return std::unexpected(IoError::last_os_error());
    return {};
}

}  // namespace

fs::path temporary_path(const fs::path& path) {
    // GCC 12 at -O3 takes the inlined string concatenation for an
    // overlapping copy (a known false -Wrestrict report); nothing overlaps.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    return folder_of(path) / ("." + name_of(path) + ".tmp." + std::to_string(::getpid()));
#pragma GCC diagnostic pop
}

// Up to and including the Rename step a failure leaves the old target untouched. A FolderSync
// failure comes after the swap, so the new contents are already in place.
std::expected<void, StepFailure> write_atomic_via(const fs::path& path, const fs::path& tmp, std::string_view bytes) {
    Fd file(-1);
    // Callers build the error as an argument, so errno is read before the close and unlink here
    // can change it.
    auto fail = [&](Step step, IoError e) -> std::expected<void, StepFailure> {
        file.close();
        ::unlink(tmp.c_str());  // best effort; the first error is what counts
        return std::unexpected(StepFailure{step, std::move(e)});
    };

    // A leftover of this process id is replaced, never written through: it
    // is removed and the temporary is created anew, refusing any link that
    // appears under the name in between.
    ::unlink(tmp.c_str());
    file.reset(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file.ok()) return fail(Step::Create, IoError::last_os_error());
    if (auto r = qf::write_all(file.get(), bytes); !r) return fail(Step::Write, std::move(r.error()));
    // Must come before the rename, or a crash could leave the target's name on data that was not
    // yet stored.
    if (::fsync(file.get()) != 0) return fail(Step::Sync, IoError::last_os_error());
    if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(Step::Rename, IoError::last_os_error());
    file.close();

    if (auto r = sync_folder(folder_of(path)); !r) return std::unexpected(StepFailure{Step::FolderSync, std::move(r.error())});
    return {};
}

IoResult<void> write_atomic_at(int dir, const std::string& name, std::string_view bytes) {
    const std::string tmp = "." + name + ".tmp." + std::to_string(::getpid());
    Fd file(-1);
    auto fail = [&](IoError e) -> IoResult<void> {
        file.close();
        ::unlinkat(dir, tmp.c_str(), 0);
        return std::unexpected(std::move(e));
    };
    ::unlinkat(dir, tmp.c_str(), 0);
    file.reset(::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file.ok()) return fail(IoError::last_os_error());
    if (auto r = qf::write_all(file.get(), bytes); !r) return fail(std::move(r.error()));
    if (::fsync(file.get()) != 0) return fail(IoError::last_os_error());
    if (::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) return fail(IoError::last_os_error());
    file.close();
    // The caller's own descriptor is synced and stays open.
    if (::fsync(dir) != 0) return std::unexpected(IoError::last_os_error());
    return {};
}

unsigned remove_leftover_temporaries(int dir, const std::string& name) {
    // closedir also closes the descriptor given to fdopendir, so a duplicate is listed. It shares
    // its read position with the original, hence the rewind.
    const int listed = ::dup(dir);
    if (listed < 0) return 0;
    DIR* d = ::fdopendir(listed);
    if (d == nullptr) {
        ::close(listed);
        return 0;
    }
    ::rewinddir(d);
    // Appended piece by piece: g++ 12 warns on a prefix inserted by "+".
    std::string prefix(".");
    prefix += name;
    prefix += ".tmp.";
    const std::string own = std::to_string(::getpid());
    // Names are gathered first so that the folder does not change while it is being listed.
    std::vector<std::string> leftovers;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view entry(e->d_name);
        if (!entry.starts_with(prefix)) continue;
        const std::string_view pid = entry.substr(prefix.size());
        // For "a" in process 42, ".a.tmp.17" passes, while ".a.tmp.42" and ".a.tmp.17x" are left
        // alone.
        if (pid.empty() || pid == own || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        struct stat st {};
        if (::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            leftovers.emplace_back(entry);
    }
    ::closedir(d);
    unsigned removed = 0;
    for (const auto& f : leftovers) removed += ::unlinkat(dir, f.c_str(), 0) == 0;
    return removed;
}

IoResult<void> write_atomic(const fs::path& path, std::string_view bytes) {
    if (auto r = write_atomic_via(path, temporary_path(path), bytes); !r) return std::unexpected(std::move(r.error().error));
    return {};
}

}  // namespace qf::library::atomic
