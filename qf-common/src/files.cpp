/*
 * Reads, writes and opens files through raw descriptors, returning failures as IoError values.
 * Capped reads go through one path: the file is opened without blocking, checked to be a regular
 * file, then read up to the limit by a helper that also closes it. The "beneath" variants first
 * walk a relative path one folder at a time from a root, refusing symbolic links. The rest serves
 * writers that update files in place: comparing blocks, reusing an existing file, fixing its final
 * size and starting disk write-out early.
 */
#include "qf/common/files.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>

#include <fmt/format.h>

#include "qf/common/paths.hpp"
#include "qf/common/text.hpp"

namespace qf {

// Has no size cap and no check of the file type, unlike the overload with a limit: a FIFO blocks
// it, and an endless device would fill memory.
IoResult<std::string> read_file_bytes(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(IoError::last_os_error());
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A signal arrived before any data did; nothing was lost, so the read is simply
            // repeated.
            if (errno == EINTR) continue;
            // The error is captured before close, which may overwrite errno.
            IoError e = IoError::last_os_error();
            ::close(fd);
            return std::unexpected(std::move(e));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

IoResult<std::string> read_text_file(const std::filesystem::path& path) {
    auto out = read_file_bytes(path);
    if (out && !text::is_utf8(*out)) return std::unexpected(IoError::invalid_data("stream did not contain valid UTF-8"));
    return out;
}

IoError size_over_limit(std::string_view what, std::uint64_t size, std::uint64_t limit) {
    return IoError::invalid_data(fmt::format("{} size {} exceeds limit {}", what, size, limit));
}

namespace {

// The descriptor `fd` (opened without blocking) when it is a regular file,
// back in blocking mode; closed otherwise. `path` names it in errors.
IoResult<int> keep_regular(int fd, const std::filesystem::path& path) {
    // This function owns `fd` from here on: each failure closes it, so callers must not. fstat
    // looks at the opened file itself, which a rename of the path cannot change.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        IoError e = IoError::last_os_error();
        ::close(fd);
        return std::unexpected(std::move(e));
    }
    if (S_ISDIR(st.st_mode)) {
        // What reading it would say.
        ::close(fd);
        return std::unexpected(IoError::from_errno(EISDIR));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(
            IoError::invalid_data(text::from_utf8_lossy(path.native()) + " is not a regular file"));
    }
    // O_NONBLOCK only kept the open from hanging on a FIFO without a writer. It is cleared now
    // that the type is known, leaving the other status flags as they were.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        IoError e = IoError::last_os_error();
        ::close(fd);
        return std::unexpected(std::move(e));
    }
    return fd;
}

// Reads the open regular file `fd` whole, at most `limit` bytes; closes it.
IoResult<std::string> read_capped(int fd, const std::filesystem::path& path, std::uint64_t limit) {
    const std::string shown = text::debug_quote(text::from_utf8_lossy(path.native()));
    // Takes the error by value, so errno has already been read when close runs.
    auto fail = [&](IoError e) {
        ::close(fd);
        return std::unexpected(std::move(e));
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(IoError::last_os_error());
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // An early refusal that spares reading a file already known to be too big, and bounds the
    // reserve below by the limit.
    if (size > limit) return fail(size_over_limit(shown, size, limit));
    // The file may still grow while it is read: the reading stops one byte
    // past the limit either way.
    std::string out;
    out.reserve(static_cast<std::size_t>(size));
    char buf[65536];
    while (out.size() <= limit) {
        // Asks for one byte more than is allowed, to tell a file that fits from one that does not:
        // with a limit of 100 and 60 bytes read, up to 41 are requested, and reaching 101 ends the
        // loop and fails the check after it.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, limit + 1 - out.size()));
        const ssize_t n = ::read(fd, buf, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(IoError::last_os_error());
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (out.size() > limit) return std::unexpected(size_over_limit(shown, out.size(), limit));
    return out;
}

}  // namespace

IoResult<int> open_regular_file(const std::filesystem::path& path) {
    int fd;
    do {
        // O_NONBLOCK lets the open return at once on a FIFO, and O_NOCTTY keeps a terminal device
        // from becoming the controlling terminal. Both kinds are then turned away by keep_regular.
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(IoError::last_os_error());
    return keep_regular(fd, path);
}

// Opens each part of `rel` relative to the folder opened before it, so swapping a parent folder
// for a link midway cannot redirect the walk. An empty `rel` or "." yields the root folder itself.
// The caller owns the descriptor returned, which may be of any file type.
IoResult<int> open_beneath(const std::filesystem::path& root, const std::filesystem::path& rel) {
    const bool self = rel.empty() || rel == ".";
    const auto name = self ? std::optional<std::filesystem::path>() : safe_relative(rel.native());
    if (!self && !name)
        return std::unexpected(IoError{IoErrorKind::InvalidInput, 0,
                                       fmt::format("not a relative path: {}", text::from_utf8_lossy(rel.native()))});
    // Links in the root's own path are followed; only the parts of `rel` are held to O_NOFOLLOW.
    int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return std::unexpected(IoError::last_os_error());
    if (self) return dir;
    std::filesystem::path shown = root;
    for (auto part = name->begin(); part != name->end(); ++part) {
        shown /= *part;
        const bool last = std::next(part) == name->end();
        // Parts before the last must be folders. The last may be anything, so it gets the flags
        // that keep a FIFO or terminal harmless to open.
        const int flags = last ? O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC
                               : O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int fd;
        do {
            fd = ::openat(dir, part->c_str(), flags);
        } while (fd < 0 && errno == EINTR);
        // Saved because the close that follows may change errno.
        const int err = errno;
        ::close(dir);
        if (fd < 0) {
            // Only picks the wording: the open has already failed. A link shows up as ELOOP, or as
            // ENOTDIR when O_DIRECTORY was also asked for, and ENOTDIR can equally mean a plain
            // file, so lstat decides which it was.
            struct stat st {};
            if ((err == ELOOP || err == ENOTDIR) && ::lstat(shown.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
                return std::unexpected(IoError::invalid_data(
                    fmt::format("refusing to go through symbolic link {}", text::from_utf8_lossy(shown.native()))));
            return std::unexpected(IoError::from_errno(err));
        }
        if (last) return fd;
        // The folder just opened becomes the base for the next part; its parent is already closed,
        // so one descriptor is held between steps.
        dir = fd;
    }
    ::close(dir);
    return std::unexpected(IoError::from_errno(EINVAL));
}

IoResult<int> open_regular_file_beneath(const std::filesystem::path& root, const std::filesystem::path& rel) {
    // Checked here as well because open_beneath accepts an empty path or "." as the root, while
    // safe_relative refuses both.
    const auto name = safe_relative(rel.native());
    if (!name)
        return std::unexpected(IoError{IoErrorKind::InvalidInput, 0,
                                       fmt::format("not a relative path: {}", text::from_utf8_lossy(rel.native()))});
    auto fd = open_beneath(root, *name);
    if (!fd) return fd;
    return keep_regular(*fd, root / *name);
}

IoResult<std::string> read_file_bytes(const std::filesystem::path& path, std::uint64_t limit) {
    auto opened = open_regular_file(path);
    if (!opened) return std::unexpected(std::move(opened.error()));
    return read_capped(*opened, path, limit);
}

IoResult<std::string> read_file_bytes_beneath(const std::filesystem::path& root, const std::filesystem::path& rel,
                                              std::uint64_t limit) {
    auto opened = open_regular_file_beneath(root, rel);
    if (!opened) return std::unexpected(std::move(opened.error()));
    return read_capped(*opened, root / rel, limit);
}

IoResult<std::string> read_text_file_beneath(const std::filesystem::path& root, const std::filesystem::path& rel,
                                             std::uint64_t limit) {
    auto out = read_file_bytes_beneath(root, rel, limit);
    if (out && !text::is_utf8(*out)) return std::unexpected(IoError::invalid_data("stream did not contain valid UTF-8"));
    return out;
}

IoResult<std::string> read_text_file(const std::filesystem::path& path, std::uint64_t limit) {
    auto out = read_file_bytes(path, limit);
    if (out && !text::is_utf8(*out)) return std::unexpected(IoError::invalid_data("stream did not contain valid UTF-8"));
    return out;
}

// Loops because write may take only part of the data. On failure some bytes may already be in the
// file, and the caller is not told how many.
IoResult<void> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::last_os_error());
        }
        // Treated as an error, since retrying a write that makes no progress could loop forever.
        if (n == 0) return std::unexpected(IoError{IoErrorKind::Other, 0, "failed to write whole buffer"});
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Writes at explicit offsets, so the descriptor's own file position is neither used nor moved.
IoResult<void> pwrite_all(int fd, std::string_view data, std::uint64_t at) {
    while (!data.empty()) {
        const ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(at));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::last_os_error());
        }
        if (n == 0) return std::unexpected(IoError{IoErrorKind::Other, 0, "failed to write whole buffer"});
        data.remove_prefix(static_cast<std::size_t>(n));
        at += static_cast<std::uint64_t>(n);
    }
    return {};
}

// One buffer per thread, allocated on first use and left uninitialised. The span stays valid until
// the thread ends, but its contents last only until the next user on the same thread, such as
// file_holds, overwrites them.
std::span<char> read_back_buffer() {
    thread_local std::unique_ptr<char[]> buf;
    if (!buf) buf = std::make_unique_for_overwrite<char[]>(kReadBackBytes);
    return {buf.get(), kReadBackBytes};
}

// Compares in buffer-sized pieces and stops at the first difference. A read error or a file that
// ends early counts as not holding the block; an empty block is held by any file.
bool file_holds(int fd, std::string_view block, std::uint64_t at) {
    const std::span<char> theirs = read_back_buffer();
    for (std::size_t done = 0; done < block.size();) {
        const std::size_t len = std::min(theirs.size(), block.size() - done);
        std::size_t got = 0;
        while (got < len) {
            const ssize_t n = ::pread(fd, theirs.data() + got, len - got, static_cast<off_t>(at + done + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
        if (std::memcmp(theirs.data(), block.data() + done, len) != 0) return false;
        done += len;
    }
    return true;
}

// Gives a descriptor only for a regular file that has a single name and belongs to the effective
// user, since writing in place would otherwise change what other names show. Returns -1 for every
// refusal or error, and sets `size` only on success.
int open_for_reuse(int dir, const char* name, int access, std::uint64_t& size) {
    struct stat st {};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid()) return -1;
    const int fd = ::openat(dir, name, access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    // The name may have been pointed elsewhere between the look and the open.
    struct stat now {};
    if (::fstat(fd, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino || !S_ISREG(now.st_mode) ||
        now.st_nlink != 1) {
        ::close(fd);
        return -1;
    }
    size = static_cast<std::uint64_t>(now.st_size);
    return fd;
}

// Brings the file to `size` once bytes up to `written_to` are in place. With 100 written, an old
// size of 200 and a target of 150, it cuts to 100 and then extends to 150, so the last 50 bytes
// read as zeros and not as old content. With 150 written over 80 old bytes and a target of 150, no
// call is made.
bool settle_size(int fd, std::uint64_t written_to, std::uint64_t old_size, std::uint64_t size) {
    // Old bytes past the written ones would show through a hole at the end.
    if (written_to < size && old_size > written_to) {
        if (::ftruncate(fd, static_cast<off_t>(written_to)) != 0) return false;
        old_size = written_to;
    }
    return std::max(written_to, old_size) == size || ::ftruncate(fd, static_cast<off_t>(size)) == 0;
}

void WriteOut::start(int fd) {
    // Only begins the write-out; a busy disk may make it wait for room in
    // the device's queue, never for the data to reach it.
    if (to_ > from_) ::sync_file_range(fd, static_cast<off_t>(from_), static_cast<off_t>(to_ - from_), SYNC_FILE_RANGE_WRITE);
    from_ = to_;
}

// Gathers adjacent writes into one range and starts its write-out once it spans kStep bytes. A
// shorter range stays pending until a later gap, more data or a direct call to start. The range
// does not remember its descriptor, so all calls must pass the same file until it has been
// started.
void WriteOut::wrote(int fd, std::uint64_t at, std::uint64_t size) {
    if (size == 0) return;
    if (at != to_) {  // not where the last range ended: that one goes first
        start(fd);
        from_ = to_ = at;
    }
    to_ = at + size;
    if (to_ - from_ >= kStep) start(fd);
}

// ---- file-creation mask ----------------------------------------------------------

namespace {

mode_t read_umask() {
    if (std::FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (std::fgets(line, sizeof line, f)) {
            // The space in the format matches any run of white space, including the tab after the
            // colon.
            if (std::sscanf(line, "Umask: %o", &mask) == 1) {
                found = true;
                break;
            }
        }
        std::fclose(f);
        if (found) return static_cast<mode_t>(mask & 0777);
    }
    // Without /proc: the mask is read by setting it, once, before any unpack.
    const mode_t old = ::umask(022);
    ::umask(old);
    return old;
}

}  // namespace

// Read once, on first use, and kept: a later change of the mask is not seen. The static's
// initialisation is thread-safe, so the fallback that briefly sets the mask runs at most once
// through here.
mode_t process_umask() {
    static const mode_t mask = read_umask();
    return mask;
}

}  // namespace qf
