/*
 * Unpacks tar entries below a root folder, reaching names through open folder handles, one level
 * at a time, without passing through links. A file goes through create_file, any number of write
 * calls and finish_file, with its state in an OpenFile; abandon drops it midway. When there is a
 * root to compare with, incoming bytes are first checked against a file standing there, and a new
 * file is written only once they differ. Folder modes and times gather in fixups_ and records of
 * matching files in same_ until close hands both to later_, or else applies the fixups and drops
 * the records. The free functions merge one tree into another (move_entries) and give kept files
 * their mode and times (keep_same, settle_kept).
 */
#include "tar_disk.hpp"

#include "qf/source/lib.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "qf/common/files.hpp"

namespace qf::source::tar_disk {

namespace {

// Keeps the number of open folder handles small: a tar chunk lands in a few
// folders at a time, and several unpacks may run at once.
constexpr std::size_t kMaxFolders = 48;

// Takes the error number as an argument instead of reading errno, so a caller that must close a
// descriptor first can save the number and still report the real cause. The result keeps the kind
// and number of the system error and only replaces its text.
IoError os_failure(int err, std::string_view what, const std::string& where) {
    IoError os = IoError::from_errno(err);
    return IoError{os.kind, err, fmt::format("tar: {} {}: {}", what, where, os.message)};
}

// A link met on the way stands where the package's own entries put it, or
// where the package's paths lead: the package's data, like a ".." entry.
IoError through_link(const std::string& where) {
    IoError e{IoErrorKind::InvalidData, ELOOP, fmt::format("tar: Cannot extract through symlink {}", where)};
    // This flag is what tells the error apart from link_in_the_way, which carries the same kind
    // and the same ELOOP.
    e.corrupt_data = true;
    return e;
}

// A link that no entry of this unpack made, standing where the package puts
// a folder (left by an earlier run, or planted): what is in the way, named,
// not damage to the package.
IoError link_in_the_way(const std::string& where) {
    return IoError{IoErrorKind::InvalidData, ELOOP,
                   fmt::format("tar: Cannot extract through symlink {}: it stands where the package puts a folder, "
                               "and no entry of the package made it; remove it and run again",
                               where)};
}

timespec now_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    // Cut to whole seconds. The constructor keeps this value in start_, which later stands in for
    // whichever of the two times an entry lacks.
    ts.tv_nsec = 0;
    return ts;
}

}  // namespace

// There is no O_NOFOLLOW here, so the root itself may be reached through a link; the rule against
// links starts below it. The descriptor passes to the Writer, whose destructor closes it.
IoResult<Writer> Writer::open(const std::string& root) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_failure(errno, "cannot open", root));
    return Writer(fd, root);
}

Writer::Writer(int root_fd, std::string root)
    : root_fd_(root_fd), root_(std::move(root)), start_(now_seconds()), umask_(process_umask()) {}

// Descriptors are swapped for -1 and later_ for null, so the destructor of the moved-from object
// closes nothing that now belongs here and hands nothing over.
Writer::Writer(Writer&& o) noexcept
    : root_fd_(std::exchange(o.root_fd_, -1)),
      root_(std::move(o.root_)),
      start_(o.start_),
      umask_(o.umask_),
      folders_(std::move(o.folders_)),
      fixups_(std::move(o.fixups_)),
      later_(std::exchange(o.later_, nullptr)),
      link_root_fd_(std::exchange(o.link_root_fd_, -1)),
      link_root_(std::move(o.link_root_)),
      same_root_fd_(std::exchange(o.same_root_fd_, -1)),
      same_(std::move(o.same_)),
      reuse_roots_(std::move(o.reuse_roots_)) {
    // A moved-from map is only promised to be valid, not empty. A handle left in it would be
    // closed a second time by the old object's close().
    o.folders_.clear();
}

Writer::~Writer() {
    // Must come before the root is closed: pending fixups look their folders up starting from
    // root_fd_.
    close();
    if (root_fd_ >= 0) ::close(root_fd_);
    if (link_root_fd_ >= 0) ::close(link_root_fd_);
    if (same_root_fd_ >= 0) ::close(same_root_fd_);
}

IoResult<void> Writer::compare_with(const std::string& root) {
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_failure(errno, "cannot open", root));
    // The former root is let go only after the new one has opened, so a failed call leaves the
    // earlier choice in force.
    if (same_root_fd_ >= 0) ::close(same_root_fd_);
    same_root_fd_ = fd;
    return {};
}

namespace {

std::string joined(const std::vector<std::string>& parts) {
    std::string rel;
    for (const auto& p : parts) {
        if (!rel.empty()) rel += '/';
        rel += p;
    }
    return rel;
}

// A name joined with '/' in its components.
std::vector<std::string> split(const std::string& rel) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= rel.size()) {
        // find returns npos when no slash is left; capping it at the length makes the rest of the
        // name the last component.
        const std::size_t slash = std::min(rel.find('/', start), rel.size());
        parts.emplace_back(rel.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

// The file at `parts` below the open folder `root`, opened for reading
// without passing through a link (nor blocking on a pipe), or -1.
int open_below(int root, const std::vector<std::string>& parts) {
    // The root belongs to the caller and stays open; just the handles opened on the way down are
    // closed, each as soon as the next level has been tried. `parts` must hold at least one name.
    int dir = root;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const int next = ::openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir != root) ::close(dir);
        if (next < 0) return -1;
        dir = next;
    }
    const int fd = ::openat(dir, parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (dir != root) ::close(dir);
    return fd;
}

// Reads `size` bytes at `at`, all of them, or fails.
bool read_at(int fd, char* buf, std::size_t size, std::uint64_t at) {
    while (size > 0) {
        // pread leaves the descriptor's own position alone, so the offset has to be carried along
        // in `at` when a read comes back short.
        const ssize_t n = ::pread(fd, buf, size, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ended before `size` bytes were there, which counts as a failure just
        // like an error.
        if (n <= 0) return false;
        buf += n;
        size -= static_cast<std::size_t>(n);
        at += static_cast<std::uint64_t>(n);
    }
    return true;
}

// The first `size` bytes of `from` copied to the start of `to`.
bool copy_prefix(int from, int to, std::uint64_t size) {
    // The kernel moves both offsets forward itself, by the same amount, and leaves the
    // descriptors' own positions untouched. That is why diverge has to seek afterwards.
    loff_t in = 0, out = 0;
    while (static_cast<std::uint64_t>(out) < size) {
        const ssize_t n = ::copy_file_range(from, &in, to, &out, size - static_cast<std::uint64_t>(out), 0);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        // Nothing copied while bytes are still due: the source is shorter than asked.
        if (n == 0) return false;
        // No copy in the kernel here: through a buffer.
        const std::span<char> buf = qf::read_back_buffer();
        // Goes on from `out`, so whatever the kernel has already copied is not copied again. With
        // 150 bytes left and a buffer of 64 the rounds take 64, 64 and 22.
        while (static_cast<std::uint64_t>(out) < size) {
            const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), size - out));
            if (!read_at(from, buf.data(), len, static_cast<std::uint64_t>(out))) return false;
            std::size_t done = 0;
            // pwrite may take fewer bytes than offered; `done` tracks the part of this round that
            // is written, and `out` moves only when the whole round is.
            while (done < len) {
                const ssize_t w = ::pwrite(to, buf.data() + done, len - done, out + static_cast<off_t>(done));
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) return false;
                done += static_cast<std::size_t>(w);
            }
            out += static_cast<loff_t>(len);
        }
        return true;
    }
    return true;
}

}  // namespace

int Writer::same_candidate(const std::vector<std::string>& parts, std::uint64_t size) {
    const int fd = open_below(same_root_fd_, parts);
    return same_file_of(fd, size);
}

// Takes over `fd`: it comes back as the result when the file qualifies and is closed otherwise, so
// the caller has nothing to clean up. A negative `fd` passes straight through, which lets the
// result of open_below be given without a check.
int Writer::same_file_of(int fd, std::uint64_t size) {
    if (fd < 0) return -1;
    struct stat st {};
    // Later steps may set the mode and times of this file, so it has to be a regular file of the
    // current user with no second name that would change along with it. The size test rules out a
    // file that cannot match before a single byte is compared.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1 &&
        static_cast<std::uint64_t>(st.st_size) == size)
        return fd;
    ::close(fd);
    return -1;
}

// Turns a file that was only being compared into one that is written. The first f.pos bytes
// matched, so they are copied from the compared file and the new one goes on from there: after
// 4096 matching bytes, 4096 are copied and the next write lands at 4096.
IoResult<void> Writer::diverge(OpenFile& f) {
    const std::size_t n = f.parts.size();
    // Looked up again, since the handle create_file used may have been closed while other entries
    // were handled.
    auto dir = folder(f.parts, n - 1, true);
    if (!dir) return std::unexpected(dir.error());
    // create_file chose to compare because this name was free. O_EXCL makes the call fail if
    // something has appeared there since, instead of writing into it.
    const int fd = ::openat(*dir, f.parts.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            f.perm & 0777);
    if (fd < 0) return std::unexpected(os_failure(errno, "Can't create", f.shown));
    // From here f.same is -1, so later calls on this file take the plain write path.
    const int same = std::exchange(f.same, -1);
    const bool copied = copy_prefix(same, fd, f.pos);
    // Saved before the close below, which may overwrite errno.
    const int err = errno;
    ::close(same);
    // Stored before the result of the copy is looked at, so that abandon can close the new file if
    // the copy failed.
    f.fd = fd;
    if (!copied) return std::unexpected(os_failure(err ? err : EIO, "Write failed", f.shown));
    // The copy worked with explicit offsets and left the position of `fd` at 0; without this seek
    // the next write would land on the copied bytes.
    if (::lseek(fd, static_cast<off_t>(f.pos), SEEK_SET) < 0)
        return std::unexpected(os_failure(errno, "Seek failed", f.shown));
    if (f.pos > 0) f.out.wrote(fd, 0, f.pos);
    return {};
}

// Moves a file of the same path from the first of the reuse roots that can give one up into the
// open folder `dir`, under the same name. Nothing found is no error: the caller then simply
// creates the file.
bool Writer::take_stale(const std::vector<std::string>& parts, int dir) {
    for (const int root : reuse_roots_) {
        int from = root;
        bool there = true;
        for (std::size_t i = 0; there && i + 1 < parts.size(); ++i) {
            const int next = ::openat(from, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (from != root) ::close(from);
            // After a failed step `from` is -1 with nothing left to close, and the loop condition
            // stops the descent.
            there = next >= 0;
            from = next;
        }
        if (!there) continue;
        struct stat st {};
        const char* name = parts.back().c_str();
        // The file is going to be written over in place, so one with a second name is refused:
        // that name would get the new bytes too. RENAME_NOREPLACE leaves alone whatever already
        // stands in `dir`.
        const bool moved = ::fstatat(from, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
                           st.st_nlink == 1 && st.st_uid == ::geteuid() &&
                           ::renameat2(from, name, dir, name, RENAME_NOREPLACE) == 0;
        if (from != root) ::close(from);
        if (moved) return true;
    }
    return false;
}

void Writer::forget_same(const std::vector<std::string>& parts) {
    // A later entry for the same path replaces the earlier one, so its record must not survive to
    // be applied to something else. The empty check saves building the key when nothing was
    // compared.
    if (!same_.empty()) same_.erase(joined(parts));
}

namespace {

// The file `rel` below the open folder `rfd`, opened without passing
// through a link, when it is still the one compared; otherwise -1. A file
// that has another name by now is not: a mode or time given to it would
// reach every name it has.
int open_compared(int rfd, const std::string& rel, dev_t dev, ino_t ino, std::uint64_t size, const timespec& mtime,
                  struct stat& st) {
    const int fd = open_below(rfd, split(rel));
    if (fd < 0) return -1;
    // Device and inode show that it is the same file; size and modification time, down to the
    // nanosecond, that it does not look written to since the comparison.
    if (::fstat(fd, &st) != 0 || st.st_dev != dev || st.st_ino != ino || static_cast<std::uint64_t>(st.st_size) != size ||
        st.st_mtim.tv_sec != mtime.tv_sec || st.st_mtim.tv_nsec != mtime.tv_nsec || st.st_nlink != 1) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Gives the open kept file (`st` its state) its mode and times; errno says
// why not.
bool set_kept(int fd, const struct stat& st, const KeptFile& f) {
    // The mode is compared with 07777, so a stray set-user-ID or sticky bit also leads to a
    // change. Times follow only once the mode is right, and a failure at either step leaves its
    // errno for the caller, who has to save it before closing `fd`.
    return ((st.st_mode & 07777) == f.perm || ::fchmod(fd, f.perm) == 0) && (!f.times_set || [&] {
               const timespec ts[2] = {f.new_atime, f.new_mtime};
               return ::futimens(fd, ts) == 0;
           }());
}

}  // namespace

// Gives the files recorded as identical the mode and times of their entries. With `defer`, a file
// that stands at another path than its entry is not touched but added to the list, and only if
// something about it would change. The first failure ends the loop, and files handled before it
// keep what they were given.
IoResult<void> keep_same(const std::string& root, const std::map<std::string, SameFile>& same,
                         std::vector<KeptFile>* defer) {
    if (same.empty()) return {};
    const int rfd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rfd < 0) return std::unexpected(os_failure(errno, "cannot open", root));
    struct RootCloser {
        int fd;
        ~RootCloser() { ::close(fd); }
    } closer{rfd};
    for (const auto& [entry, f] : same) {
        // An empty `at` means the file was found at the entry's own path.
        const std::string& rel = f.at.empty() ? entry : f.at;
        const std::string where = root + '/' + rel;
        struct stat st {};
        const int fd = open_compared(rfd, rel, f.dev, f.ino, f.size, f.mtime, st);
        if (fd < 0)
            return std::unexpected(
                IoError{IoErrorKind::Other, EAGAIN, fmt::format("tar: {} changed while its bytes were compared", where)});
        // Only the state read by open_compared is needed from here on, so the descriptor is closed
        // at once.
        if (defer && rel != entry) {
            ::close(fd);
            const bool mode_differs = (st.st_mode & 07777) != f.perm;
            // Only the modification time decides; a differing access time alone is not worth a
            // deferred change.
            const bool time_differs = f.times_set && !same_time(st.st_mtim, f.new_mtime);
            if (mode_differs || time_differs) {
                defer->push_back(f);
                defer->back().at = rel;
            }
            continue;
        }
        const bool set = set_kept(fd, st, f);
        const int err = errno;
        ::close(fd);
        if (!set) return std::unexpected(os_failure(err, "Can't set permissions of", where));
    }
    return {};
}

// Names the folder where make_hardlink looks for a target that is not below this Writer's root. As
// in compare_with, a failed open keeps the earlier folder.
IoResult<void> Writer::link_into(const std::string& root) {
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_failure(errno, "cannot open", root));
    if (link_root_fd_ >= 0) ::close(link_root_fd_);
    link_root_fd_ = fd;
    link_root_ = root;
    return {};
}

// Invalidates the descriptors folder() has returned, except the root's. Code that holds one across
// a call that can end up here has to look it up again.
void Writer::forget_folders() {
    for (auto& [rel, fd] : folders_) ::close(fd);
    folders_.clear();
}

// Path for messages made of the root and the first `count` components: root "/r" with a, b, c and
// count 2 gives "/r/a/b".
std::string Writer::shown(const std::vector<std::string>& parts, std::size_t count) const {
    std::string out = root_;
    for (std::size_t i = 0; i < count && i < parts.size(); ++i) {
        out += '/';
        out += parts[i];
    }
    return out;
}

// Returns an open handle for the folder named by the first `count` components, creating missing
// levels if `make` is set. The handle is borrowed: the cache, or the Writer for the root, closes
// it. It is good only until the cache is next emptied, which another call of this method may do.
IoResult<int> Writer::folder(const std::vector<std::string>& parts, std::size_t count, bool make) {
    if (count == 0) return root_fd_;
    // Keys are the relative folder paths, one per depth.
    std::vector<std::string> keys(count);
    std::string key;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) key += '/';
        key += parts[i];
        keys[i] = key;
    }
    if (auto hit = folders_.find(keys.back()); hit != folders_.end()) return hit->second;
    // Emptied before the descent starts, never during it, so the handle of the level above stays
    // open while the next is reached. `count` is the most this call can add: 46 cached and 3
    // levels make 49, over 48, so the cache is dropped. A path deeper than the limit still works.
    if (folders_.size() + count > kMaxFolders) forget_folders();

    // The deepest folder already open, then each level below it once.
    std::size_t depth = count - 1;
    int dir = root_fd_;
    std::size_t start = 0;
    // For a/b/c with only "a" cached, depth 2 misses "a/b", depth 1 finds "a", and the loop below
    // opens b and c. With no hit it starts at the root.
    while (depth > 0) {
        if (auto hit = folders_.find(keys[depth - 1]); hit != folders_.end()) {
            dir = hit->second;
            start = depth;
            break;
        }
        --depth;
    }
    for (std::size_t i = start; i < count; ++i) {
        const std::string& name = parts[i];
        int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT && make) {
            // EEXIST is accepted because another process or unpack may have made the folder in the
            // meantime; the open that follows checks that it really is one.
            if (::mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST)
                return std::unexpected(os_failure(errno, "Can't create directory", shown(parts, i + 1)));
            fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) {
            // Kept aside because fstatat overwrites errno.
            const int err = errno;
            struct stat st {};
            // Opening a link with O_DIRECTORY and O_NOFOLLOW can report either error, and ENOTDIR
            // also stands for a plain file, so the type is looked up before a link is blamed.
            if ((err == ENOTDIR || err == ELOOP) && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode))
                return std::unexpected(links_made_.contains(keys[i]) ? through_link(shown(parts, i + 1))
                                                                     : link_in_the_way(shown(parts, i + 1)));
            return std::unexpected(os_failure(err, "Could not open", shown(parts, i + 1)));
        }
        // Cached level by level, so handles already opened have an owner even if a deeper level
        // fails.
        folders_.emplace(keys[i], fd);
        dir = fd;
    }
    return dir;
}

// Removes what stands at `name` so that an entry can take its place. A link is removed itself, not
// its target. A folder is left alone when `for_dir` is set; otherwise it goes only if empty.
IoResult<void> Writer::clear_way(int dir, const std::string& name, bool for_dir, const std::string& where) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(os_failure(errno, "Can't stat existing object", where));
    if (S_ISDIR(st.st_mode)) {
        if (for_dir) return {};
        // A folder in the way of a file: removed when empty.
        if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0)
            return std::unexpected(
                os_failure(errno, "Can't replace existing directory with non-directory", where));
        // The removed folder may be in the cache, and a handle to it would lead later entries into
        // a folder that no longer has a name. This closes the caller's `dir` as well if it came
        // from the cache.
        forget_folders();
        return {};
    }
    if (::unlinkat(dir, name.c_str(), 0) != 0)
        return std::unexpected(os_failure(errno, "Can't unlink already-existing object", where));
    return {};
}

// With neither time given the file keeps what it has. With one given, the other becomes start_, as
// futimens sets both together.
bool Writer::times_of_fd(int fd, const Times& t) const {
    if (!t.atime_set && !t.mtime_set) return true;
    const timespec ts[2] = {t.atime_set ? t.atime : start_, t.mtime_set ? t.mtime : start_};
    return ::futimens(fd, ts) == 0;
}

// Works by name because the link itself has to be changed; AT_SYMLINK_NOFOLLOW keeps the times
// from going to its target.
bool Writer::times_of_link(int dirfd, const std::string& name, const Times& t) const {
    if (!t.atime_set && !t.mtime_set) return true;
    const timespec ts[2] = {t.atime_set ? t.atime : start_, t.mtime_set ? t.mtime : start_};
    return ::utimensat(dirfd, name.c_str(), ts, AT_SYMLINK_NOFOLLOW) == 0;
}

// Returns one of three kinds of OpenFile: one that only compares (`same` set, fd -1), one that
// writes over an old file in place (`reused`, with its old size), or a new empty one. write and
// finish_file tell them apart by these fields.
IoResult<OpenFile> Writer::create_file(const std::vector<std::string>& parts, unsigned perm, std::uint64_t size) {
    // Done before anything can fail, so an earlier match at this path is forgotten even if the new
    // entry does not succeed.
    forget_same(parts);
    const std::size_t n = parts.size();
    auto dir = folder(parts, n - 1, true);
    if (!dir) return std::unexpected(dir.error());
    const char* name = parts.back().c_str();
    // An empty file has no bytes to compare and is simply created.
    if (size > 0 && same_root_fd_ >= 0) {
        struct stat st {};
        // Comparing makes sense only while the name is free. If something stands there it has to
        // be replaced, which the code further down does.
        if (::fstatat(*dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
            // At its own name first (where an earlier pass left it), then
            // where it goes on to.
            int same = compare_own_ ? same_candidate(parts, size) : -1;
            std::optional<std::string> at;
            if (same < 0 && compare_at_) {
                at = compare_at_(joined(parts));
                if (at) same = same_file_of(open_below(same_root_fd_, split(*at)), size);
            }
            if (same >= 0) {
                // No file is created yet; path and mode are kept so that diverge can do it later
                // if the bytes turn out to differ.
                OpenFile f{-1, shown(parts, n), 0};
                f.same = same;
                f.parts = parts;
                f.perm = perm;
                // Stays empty when the match was found at the entry's own path, the convention
                // keep_same relies on.
                if (at) f.same_rel = std::move(*at);
                return f;
            }
        }
    }
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    // The same file of a stale pass is written over in place (see below).
    if (!reuse_roots_.empty()) take_stale(parts, *dir);
    // O_EXCL doubles as the test for something in the way, be it an old object or the file
    // take_stale has just moved here; both lead into the EEXIST branch.
    int fd = ::openat(*dir, name, kFlags, perm & 0777);
    if (fd < 0 && errno == EEXIST) {
        std::uint64_t old_size = 0;
        if (const int reused = qf::open_for_reuse(*dir, name, O_WRONLY, old_size); reused >= 0)
            return OpenFile{reused, shown(parts, n), 0, true, old_size};
        // Whatever else stands there (a link, a file with other names, an
        // empty folder) is removed, never written through.
        const std::string where = shown(parts, n);
        if (auto r = clear_way(*dir, parts.back(), false, where); !r) return std::unexpected(r.error());
        // Removing a folder closed the handles: look the parent up again.
        dir = folder(parts, n - 1, true);
        if (!dir) return std::unexpected(dir.error());
        fd = ::openat(*dir, name, kFlags, perm & 0777);
    }
    if (fd < 0) return std::unexpected(os_failure(errno, "Can't create", shown(parts, n)));
    return OpenFile{fd, shown(parts, n), 0};
}

// A negative offset means to continue at f.pos; any other is an absolute position in the file.
IoResult<void> Writer::write(OpenFile& f, const void* data, std::size_t size, std::int64_t offset) {
    if (f.same >= 0) {
        // Comparing can go on only without gaps, since f.pos states that all bytes before it
        // matched. A jump or a differing chunk ends it for good.
        if ((offset < 0 || static_cast<std::uint64_t>(offset) == f.pos) &&
            qf::file_holds(f.same, std::string_view(static_cast<const char*>(data), size), f.pos)) {
            f.pos += size;
            return {};
        }
        // After this the file is an ordinary one holding the first f.pos bytes, and the chunk that
        // did not match is written by the code below.
        if (auto d = diverge(f); !d) return d;
    }
    if (offset >= 0 && static_cast<std::uint64_t>(offset) != f.pos) {
        // Skipped ranges of a file written over must read as zeros.
        if (f.reused && f.old_size > f.pos) {
            if (::ftruncate(f.fd, static_cast<off_t>(f.pos)) != 0)
                return std::unexpected(os_failure(errno, "Can't truncate", f.shown));
            // The old tail is gone, so neither a later gap nor the final size step should count on
            // it.
            f.old_size = f.pos;
        }
        if (::lseek(f.fd, offset, SEEK_SET) < 0) return std::unexpected(os_failure(errno, "Seek failed", f.shown));
        f.pos = static_cast<std::uint64_t>(offset);
    }
    if (auto w = qf::write_all(f.fd, std::string_view(static_cast<const char*>(data), size)); !w)
        return std::unexpected(os_failure(w.error().os_errno, "Write failed", f.shown));
    // Reported with the position before it moves on, so the range is the one just written.
    f.out.wrote(f.fd, f.pos, size);
    f.pos += size;
    return {};
}

// Completes the entry. A file that matched throughout is only recorded in same_, with its mode and
// times left for keep_same; any other gets its final size, mode and times here. The descriptor is
// given up on success and once finishing a written file has begun.
IoResult<void> Writer::finish_file(OpenFile& f, std::uint64_t size, unsigned perm, const Times& times) {
    if (f.same >= 0) {
        struct stat st {};
        // Both the compared length and the current size must equal the entry's. If the data ended
        // early, say at 80 of 100 bytes, the file is written out after all and its size settled
        // below.
        if (f.pos == size && ::fstat(f.same, &st) == 0 && static_cast<std::uint64_t>(st.st_size) == size) {
            // Every byte matched: the file stays where it stands.
            SameFile kept = kept_as(std::move(f.same_rel), st, perm & 0777);
            if (times.atime_set || times.mtime_set) {
                kept.times_set = true;
                kept.new_atime = times.atime_set ? times.atime : start_;
                kept.new_mtime = times.mtime_set ? times.mtime : start_;
            }
            ::close(std::exchange(f.same, -1));
            same_[joined(f.parts)] = std::move(kept);
            return {};
        }
        if (auto d = diverge(f); !d) return d;
    }
    // Taken out of `f` first, so an abandon after a failure does not close the same number twice.
    const int fd = std::exchange(f.fd, -1);
    auto fail = [&](std::string_view what) {
        const int err = errno;
        ::close(fd);
        return std::unexpected(os_failure(err, what, f.shown));
    };
    if (!qf::settle_size(fd, f.pos, f.reused ? f.old_size : 0, size)) return fail("Can't set the size of");
    const unsigned mode = perm & 0777;
    // The mode given to openat has no effect on a file that was already there, and the umask cuts
    // it for a new one. 0777 under umask 022 was created as 0755 and needs the call; 0644 loses
    // nothing and is spared it.
    if ((f.reused || (mode & ~umask_) != mode) && ::fchmod(fd, mode) != 0) return fail("Can't set permissions of");
    // Comes after the writes and the size change, either of which would set the modification time
    // anew.
    if (!times_of_fd(fd, times)) return fail("Can't restore time of");
    f.out.done(fd);
    // Some file systems report a failed write only on close, so the result counts.
    if (::close(fd) != 0) return std::unexpected(os_failure(errno, "Close failed", f.shown));
    return {};
}

// Works in either state and does nothing for a file already finished. What was written stays on
// disk.
void Writer::abandon(OpenFile& f) {
    if (f.fd >= 0) ::close(std::exchange(f.fd, -1));
    if (f.same >= 0) ::close(std::exchange(f.same, -1));
}

// Creates the folder with a temporary mode and notes the final one for close(). A folder already
// there is kept with its contents and gets the entry's mode and times too.
IoResult<void> Writer::make_dir(const std::vector<std::string>& parts, unsigned perm, const Times& times) {
    forget_same(parts);
    const std::size_t n = parts.size();
    auto dir = folder(parts, n - 1, true);
    if (!dir) return std::unexpected(dir.error());
    const char* name = parts.back().c_str();
    // Kept open for the owner until the modes are applied at the end.
    const mode_t first = static_cast<mode_t>(((perm & 0777) | 0700) & 0775);
    if (::mkdirat(*dir, name, first) != 0) {
        if (errno != EEXIST) return std::unexpected(os_failure(errno, "Can't create directory", shown(parts, n)));
        struct stat st {};
        if (::fstatat(*dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return std::unexpected(os_failure(errno, "Can't stat existing object", shown(parts, n)));
        // A folder at 0555 has only 0500 of the owner bits and would refuse new entries. One that
        // belongs to another user is left as it is.
        if (S_ISDIR(st.st_mode) && (st.st_mode & 0700) != 0700 && st.st_uid == ::geteuid()) {
            // Left without write access by an earlier unpack: opened up for
            // the owner until the modes are set again at the end.
            const int fd = ::openat(*dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0) {
                ::fchmod(fd, (st.st_mode & 07777) | 0700);
                ::close(fd);
            }
        } else if (!S_ISDIR(st.st_mode)) {
            // A link is removed here even when it points to a folder, since the lookup did not
            // follow it.
            if (::unlinkat(*dir, name, 0) != 0)
                return std::unexpected(os_failure(errno, "Can't unlink already-existing object", shown(parts, n)));
            if (::mkdirat(*dir, name, first) != 0)
                return std::unexpected(os_failure(errno, "Can't create directory", shown(parts, n)));
        }
    }
    std::string rel;
    for (const auto& p : parts) {
        if (!rel.empty()) rel += '/';
        rel += p;
    }
    fixups_.push_back(Fixup{std::move(rel), perm & 0777, times});
    return {};
}

// The target is stored as given, without looking at where it leads; protection comes from folder()
// refusing to pass through the link later.
IoResult<void> Writer::make_symlink(const std::vector<std::string>& parts, const std::string& target,
                                    const Times& times) {
    forget_same(parts);
    const std::size_t n = parts.size();
    auto dir = folder(parts, n - 1, true);
    if (!dir) return std::unexpected(dir.error());
    const char* name = parts.back().c_str();
    if (::symlinkat(target.c_str(), *dir, name) != 0) {
        if (errno != EEXIST) return std::unexpected(os_failure(errno, "Can't create symlink", shown(parts, n)));
        // Clearing an empty folder away closes the cached handles, which is why the parent is
        // looked up once more before the second try.
        if (auto r = clear_way(*dir, parts.back(), false, shown(parts, n)); !r) return r;
        dir = folder(parts, n - 1, true);
        if (!dir) return std::unexpected(dir.error());
        if (::symlinkat(target.c_str(), *dir, name) != 0)
            return std::unexpected(os_failure(errno, "Can't create symlink", shown(parts, n)));
    }
    // The result is not looked at: a link whose times cannot be set still counts as unpacked.
    times_of_link(*dir, parts.back(), times);
    std::string key;
    for (const auto& p : parts) key += (key.empty() ? "" : "/") + p;
    // Remembered so that folder() can tell a link of the package from one that was there before.
    links_made_.insert(std::move(key));
    return {};
}

// Whether something other than a folder stands at `target` below the root. A link counts as
// itself, no folder is created on the way, and a path that cannot be reached is a plain no.
bool Writer::holds(const std::vector<std::string>& target) {
    if (target.empty()) return false;
    auto from = folder(target, target.size() - 1, false);
    struct stat st {};
    return from && ::fstatat(*from, target.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode);
}

// Finds the folder that holds a hard link's target, first below the root, then below the link root
// if one is set. The descriptor returned is a duplicate or newly opened, so the caller must close
// it. `target` must have at least one component.
IoResult<int> Writer::link_target_folder(const std::vector<std::string>& target) {
    auto from = folder(target, target.size() - 1, false);
    struct stat st {};
    if (from && ::fstatat(*from, target.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        const int fd = ::fcntl(*from, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return std::unexpected(os_failure(errno, "Could not open", shown(target, target.size() - 1)));
        return fd;
    }
    if (link_root_fd_ < 0) {
        // The lookup's own error says more than a missing target, so it is passed on when the
        // folder could not be reached.
        if (!from) return std::unexpected(from.error());
        return std::unexpected(os_failure(ENOENT, "Can't create hard link to", shown(target, target.size())));
    }
    // Not among this unpack's own entries: the file an earlier unpack placed
    // under the link root, reached without passing through a link.
    int dir = ::fcntl(link_root_fd_, F_DUPFD_CLOEXEC, 0);
    if (dir < 0) return std::unexpected(os_failure(errno, "Could not open", link_root_));
    std::string where = link_root_;
    for (std::size_t i = 0; i + 1 < target.size(); ++i) {
        where += '/' + target[i];
        const int next = ::openat(dir, target[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int err = errno;
        ::close(dir);
        if (next < 0) {
            if (err == ELOOP || err == ENOTDIR) return std::unexpected(through_link(where));
            return std::unexpected(os_failure(err, "Could not open", where));
        }
        dir = next;
    }
    // Whether the last name exists here is not checked; linkat reports that.
    return dir;
}

IoResult<void> Writer::make_hardlink(const std::vector<std::string>& parts, const std::vector<std::string>& target) {
    forget_same(parts);
    const std::size_t n = parts.size();
    // A handle of our own: the cached one may be closed while the entry's
    // folder is made.
    auto from = link_target_folder(target);
    if (!from) return std::unexpected(from.error());
    const int tfd = *from;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{tfd};
    auto dir = folder(parts, n - 1, true);
    if (!dir) return std::unexpected(dir.error());
    const char* name = parts.back().c_str();
    // Flags of 0 mean that a target which is itself a link gets a second name, rather than the
    // file it points to.
    if (::linkat(tfd, target.back().c_str(), *dir, name, 0) != 0) {
        if (errno != EEXIST) return std::unexpected(os_failure(errno, "Can't create hard link", shown(parts, n)));
        if (auto r = clear_way(*dir, parts.back(), false, shown(parts, n)); !r) return r;
        dir = folder(parts, n - 1, true);
        if (!dir) return std::unexpected(dir.error());
        if (::linkat(tfd, target.back().c_str(), *dir, name, 0) != 0)
            return std::unexpected(os_failure(errno, "Can't create hard link", shown(parts, n)));
    }
    return {};
}

// Adds modes and times recorded elsewhere. They may come in any order of paths since close() sorts
// them, but for one and the same path the one added last takes effect last.
void Writer::add_fixups(std::vector<FolderFixup> fixups) {
    fixups_.insert(fixups_.end(), std::make_move_iterator(fixups.begin()), std::make_move_iterator(fixups.end()));
}

// May be called more than once: it empties what it handles and leaves root_fd_ open, so the
// destructor's call afterwards finds only what has been added since.
void Writer::close() {
    if (!same_.empty()) {
        if (later_) {
            std::lock_guard lk(later_->mutex);
            // The records move as they are: nothing is copied on the way.
            while (!same_.empty()) {
                // insert hands the node back unplaced when the path is already in the shared map;
                // the record from this Writer then replaces the one there.
                auto [at, fresh, node] = later_->same.insert(same_.extract(same_.begin()));
                if (!fresh) at->second = std::move(node.mapped());
            }
        }
        same_.clear();
    }
    if (later_ && !fixups_.empty()) {
        std::lock_guard lk(later_->mutex);
        // Grouped by root because the recorded paths are relative to it. Nothing is applied here
        // in this case.
        auto& kept = later_->by_root[root_];
        kept.insert(kept.end(), std::make_move_iterator(fixups_.begin()), std::make_move_iterator(fixups_.end()));
        fixups_.clear();
    }
    // Descending order puts "a/b" before "a", so a folder is still open to its owner when those
    // below it are looked up; setting "a" to 0600 first would bar the way to "a/b". The sort is
    // stable, so of two fixups for one path the later wins.
    std::stable_sort(fixups_.begin(), fixups_.end(), [](const Fixup& a, const Fixup& b) { return a.rel > b.rel; });
    for (const auto& f : fixups_) {
        std::vector<std::string> parts;
        std::size_t start = 0;
        while (start <= f.rel.size()) {
            const std::size_t slash = std::min(f.rel.find('/', start), f.rel.size());
            parts.emplace_back(f.rel.substr(start, slash - start));
            start = slash + 1;
        }
        // Nothing is created here: a folder that has vanished since must not come back just to get
        // a mode.
        auto dir = folder(parts, parts.size(), false);
        if (!dir) continue;  // gone or replaced since: nothing to set
        times_of_fd(*dir, f.times);
        ::fchmod(*dir, f.perm);
    }
    fixups_.clear();
    forget_folders();
}

namespace {

struct Closer {
    int fd;
    ~Closer() {
        if (fd >= 0) ::close(fd);
    }
};

// The names in the open folder `dir`, "." and ".." left out.
IoResult<std::vector<std::string>> names_in(int dir, const std::string& where) {
    // Opens the folder anew instead of using `dir`, because closedir closes the descriptor it was
    // given and reading would move the position of a shared one. The full list is taken before the
    // caller starts renaming, as changes during a readdir loop can make names appear twice or not
    // at all.
    const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_failure(errno, "Could not open", where));
    DIR* d = ::fdopendir(fd);
    if (!d) {
        const int err = errno;
        ::close(fd);
        return std::unexpected(os_failure(err, "Could not open", where));
    }
    std::vector<std::string> out;
    // readdir returns null both at the end and on failure; only errno tells them apart, so it has
    // to start at 0.
    errno = 0;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") out.emplace_back(name);
    }
    const int err = errno;
    ::closedir(d);
    if (err != 0) return std::unexpected(os_failure(err, "Could not read", where));
    return out;
}

// A rename that never replaces what stands at the new name; where the file
// system cannot promise that, one that looked first.
int rename_no_replace(int from, const char* name, int to) {
    if (::renameat2(from, name, to, name, RENAME_NOREPLACE) == 0) return 0;
    // These two errors mean that the call or the flag is not supported here. Any other, EEXIST
    // included, is the real answer.
    if (errno != EINVAL && errno != ENOSYS) return -1;
    struct stat st {};
    if (::fstatat(to, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::renameat(from, name, to, name);
}

// Moves what is in the open folder `from` into `to` and calls itself where both have a folder of
// the same name. `rel` is the path of this level below the top and is used to ask `made`, which
// holds the paths of the package's own entries. An error stops the work, and what has moved by
// then stays moved.
IoResult<void> move_level(int from, int to, const std::string& rel, const std::string& shown_from,
                          const std::string& shown_to, const std::set<std::string>& made) {
    auto names = names_in(from, shown_from);
    if (!names) return std::unexpected(names.error());
    for (const std::string& name : *names) {
        // At the top `rel` is empty and the key is just the name; one level down, "a" and "b" give
        // "a/b".
        const std::string here = rel.empty() ? name : rel + '/' + name;
        const std::string where = shown_to + '/' + name;
        struct stat src {};
        if (::fstatat(from, name.c_str(), &src, AT_SYMLINK_NOFOLLOW) != 0)
            return std::unexpected(os_failure(errno, "Can't stat", shown_from + '/' + name));
        if (!S_ISDIR(src.st_mode)) {
            // A plain rename replaces a file or link of that name in one step, so just a folder in
            // the way needs more work.
            if (::renameat(from, name.c_str(), to, name.c_str()) == 0) continue;
            int err = errno;
            if (err == EISDIR || err == ENOTEMPTY || err == EEXIST) {
                // A folder in the way of a file: removed when empty.
                if (::unlinkat(to, name.c_str(), AT_REMOVEDIR) != 0)
                    return std::unexpected(
                        os_failure(errno, "Can't replace existing directory with non-directory", where));
                if (::renameat(from, name.c_str(), to, name.c_str()) == 0) continue;
                err = errno;
            }
            return std::unexpected(os_failure(err, "Can't move into place", where));
        }
        // A folder: whole where nothing stands, else into its namesake.
        for (int attempt = 0;; ++attempt) {
            // Where the name is free the whole subtree moves in a single rename, without visiting
            // what is inside.
            if (rename_no_replace(from, name.c_str(), to) == 0) break;
            const int err = errno;
            if ((err != EEXIST && err != ENOTEMPTY) || attempt > 8)
                return std::unexpected(os_failure(err, "Can't move into place", where));
            struct stat dst {};
            if (::fstatat(to, name.c_str(), &dst, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) continue;  // gone meanwhile
                return std::unexpected(os_failure(errno, "Can't stat existing object", where));
            }
            if (S_ISDIR(dst.st_mode)) {
                const int sub_from = ::openat(from, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub_from < 0) return std::unexpected(os_failure(errno, "Could not open", shown_from + '/' + name));
                Closer a{sub_from};
                const int sub_to = ::openat(to, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub_to < 0) {
                    // Gone between the look and the open: the next attempt can move the folder
                    // whole.
                    if (errno == ENOENT) continue;
                    return std::unexpected(os_failure(errno, "Could not open", where));
                }
                Closer b{sub_to};
                // Left without write access by an earlier unpack: opened up
                // for the owner until the modes are set again at the end.
                if (made.contains(here) && (dst.st_mode & 0700) != 0700 && dst.st_uid == ::geteuid())
                    ::fchmod(sub_to, (dst.st_mode & 07777) | 0700);
                // The folder standing in `to` is the one that remains; the one in `from` is
                // removed once its contents have moved.
                if (auto r = move_level(sub_from, sub_to, here, shown_from + '/' + name, where, made); !r) return r;
                ::unlinkat(from, name.c_str(), AT_REMOVEDIR);
                break;
            }
            // A link or file where the folder goes: an entry of the package's
            // own takes its place; a folder that is only on the way does not
            // pass through a link, as the unpack itself never does.
            if (!made.contains(here)) {
                // As in folder(), a link gets its own message, which names what has to be removed;
                // anything else is reported as not being a folder.
                if (S_ISLNK(dst.st_mode)) return std::unexpected(link_in_the_way(where));
                return std::unexpected(os_failure(ENOTDIR, "Could not open", where));
            }
            // Once the name is free, the next round of the loop moves the folder in.
            if (::unlinkat(to, name.c_str(), 0) != 0 && errno != ENOENT)
                return std::unexpected(os_failure(errno, "Can't unlink already-existing object", where));
        }
    }
    return {};
}

}  // namespace

// Merges the tree `from` into `to` by renaming, so both have to be on one file system. `made`
// lists paths relative to the top, joined with '/'.
IoResult<void> move_entries(const std::string& from, const std::string& to, const std::set<std::string>& made) {
    const int src = ::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (src < 0) return std::unexpected(os_failure(errno, "cannot open", from));
    Closer a{src};
    const int dst = ::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dst < 0) return std::unexpected(os_failure(errno, "cannot open", to));
    Closer b{dst};
    return move_level(src, dst, "", from, to, made);
}

}  // namespace qf::source::tar_disk

namespace qf::source {

// Applies the records that keep_same put off, after checking again that each file is still the one
// compared. Here `at` must hold the path below `root`, as there is no entry name to fall back on.
// The first failure ends the loop, with earlier files already set.
IoResult<void> settle_kept(const std::filesystem::path& root, const std::vector<KeptFile>& files) {
    if (files.empty()) return {};
    const int rfd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    auto failed = [](int err, std::string_view what, const std::string& where) {
        IoError os = IoError::from_errno(err);
        return std::unexpected(IoError{os.kind, err, fmt::format("{} {}: {}", what, where, os.message)});
    };
    if (rfd < 0) return failed(errno, "cannot open", root.string());
    struct RootCloser {
        int fd;
        ~RootCloser() { ::close(fd); }
    } closer{rfd};
    for (const auto& f : files) {
        const std::string where = (root / f.at).string();
        struct stat st {};
        const int fd = tar_disk::open_compared(rfd, f.at, f.dev, f.ino, f.size, f.mtime, st);
        if (fd < 0)
            return std::unexpected(
                IoError{IoErrorKind::Other, EAGAIN, fmt::format("{} changed after its bytes were compared", where)});
        const bool set = tar_disk::set_kept(fd, st, f);
        // Saved before the close, which could replace the reason set_kept left in errno.
        const int err = errno;
        ::close(fd);
        if (!set) return failed(err, "cannot set the mode and times of", where);
    }
    return {};
}

}  // namespace qf::source
