// Whole small files read as bytes or as text; writing whole buffers;
// comparing a file's bytes with a block; opening a file to write over it in place; starting the write-out of
// files while they are being written; the file-creation mask.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "qf/common/io_error.hpp"

namespace qf {

// Reads a whole file as it is. For small files, never for chunk data.
IoResult<std::string> read_file_bytes(const std::filesystem::path& path);

// Reads a whole file and checks that it is UTF-8; bytes that are not give
// an InvalidData error "stream did not contain valid UTF-8". For the small
// description and record files, never for chunk data.
IoResult<std::string> read_text_file(const std::filesystem::path& path);

// The most bytes a package's description files (module.toml, a module's
// manifest.toml, the game description) may hold, so that reading a package
// stays bounded in time and memory.
inline constexpr std::uint64_t kMaxDescriptionSize = 64ull << 20;  // 64 MiB

// The refusal of a size a package declares or holds beyond its limit, as
// every package reader gives it: InvalidData
// "{what} size {size} exceeds limit {limit}".
IoError size_over_limit(std::string_view what, std::uint64_t size, std::uint64_t limit);

// read_file_bytes and read_text_file for a file of at most `limit` bytes.
// A larger one is refused with size_over_limit naming the path (quoted),
// and no more than limit + 1 bytes of it are ever read. Only a regular file
// is read: anything else (a FIFO, a device) is InvalidData, never waited on.
IoResult<std::string> read_file_bytes(const std::filesystem::path& path, std::uint64_t limit);
IoResult<std::string> read_text_file(const std::filesystem::path& path, std::uint64_t limit);

// Opens a file read-only that must be a regular file (links followed):
// opened without blocking, so a FIFO is refused instead of waiting for a
// writer, and checked with fstat before anything is read; a FIFO, device or
// socket fails with InvalidData "<path> is not a regular file", a folder
// with the system's EISDIR, as reading it would.
// Reads on the descriptor block as usual.
IoResult<int> open_regular_file(const std::filesystem::path& path);

// open_regular_file for the file `rel` (a relative path without "..")
// below the folder `root`, reached from `root` without following a link:
// a link at any of its components, the last one included, fails with
// InvalidData "refusing to go through symbolic link <path>". For files
// that lie in a game folder, where the package's own links stand.
IoResult<int> open_regular_file_beneath(const std::filesystem::path& root, const std::filesystem::path& rel);
// The same walk for whatever stands at `rel` below `root`, a file or a
// folder ("" or "." is `root` itself), opened read-only without blocking:
// for making durable what was written there (fsync).
IoResult<int> open_beneath(const std::filesystem::path& root, const std::filesystem::path& rel);
// read_file_bytes(path, limit) for the file open_regular_file_beneath opens.
IoResult<std::string> read_file_bytes_beneath(const std::filesystem::path& root, const std::filesystem::path& rel,
                                              std::uint64_t limit);
IoResult<std::string> read_text_file_beneath(const std::filesystem::path& root, const std::filesystem::path& rel,
                                             std::uint64_t limit);

// Writes all of `data` at the file's position (`write_all`) or at offset
// `at` (`pwrite_all`), going on after a signal; the OS error otherwise.
IoResult<void> write_all(int fd, std::string_view data);
IoResult<void> pwrite_all(int fd, std::string_view data, std::uint64_t at);

// Each thread's one buffer for reading a file back (a compare, a digest of
// bytes already written, a copy): kReadBackBytes, whoever asks and however
// many files the thread goes through. Its contents are the last user's; a
// caller must be done with it before it calls anything else that uses it.
inline constexpr std::size_t kReadBackBytes = 64u << 10;
std::span<char> read_back_buffer();

// Whether the file `fd` holds `block` at offset `at` (all of it there, byte
// for byte), read through read_back_buffer().
bool file_holds(int fd, std::string_view block, std::uint64_t at);

// Opens `name` in the folder `dir` (with `access`: O_WRONLY or O_RDWR) to
// write over it in place, when it is a regular file of this user with no
// other name, so no other path sees the new bytes and its blocks are reused
// instead of freed and allocated again. Never follows a link, never blocks
// on a FIFO. Gives -1 for anything else, and the file's current size in
// `size` otherwise: the caller sets the size once it has written.
int open_for_reuse(int dir, const char* name, int access, std::uint64_t& size);

// Gives a written file its final `size`: cuts what a file written over
// (`old_size` when opened) still holds past it, and makes the tail that was
// never written (`written_to` short of it) read as zeros. Changes nothing
// when the file already ends there; false with errno set when it fails.
bool settle_size(int fd, std::uint64_t written_to, std::uint64_t old_size, std::uint64_t size);

// The process's file-creation mask, read once.
mode_t process_umask();

// Starts writing a file's bytes out to the disk while the rest of the
// package is still being decoded, so the flush at the end finds most of
// them written and the disk works beside the processors instead of after
// them. Feed it each range as it is written: every `kStep` bytes it asks
// the kernel to begin writing what came since, and the rest when the file
// is whole, without waiting for any of it. It never makes data durable:
// that stays the flush's job, which also reports any write error.
class WriteOut {
public:
    static constexpr std::uint64_t kStep = 8ull << 20;
    // `fd` has had bytes [at, at + size) written.
    void wrote(int fd, std::uint64_t at, std::uint64_t size);
    // The file (or this writer's range of it) is whole.
    void done(int fd) { start(fd); }

private:
    void start(int fd);
    std::uint64_t from_ = 0, to_ = 0;
};

}  // namespace qf
