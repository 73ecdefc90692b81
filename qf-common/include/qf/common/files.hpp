// Whole small files read as bytes or as text; starting the write-out of
// files while they are being written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "qf/common/io_error.hpp"

namespace qf {

// Reads a whole file as it is. For small files, never for chunk data.
IoResult<std::string> read_file_bytes(const std::filesystem::path& path);

// Reads a whole file and checks that it is UTF-8; bytes that are not give
// an InvalidData error "stream did not contain valid UTF-8". For the small
// description and record files, never for chunk data.
IoResult<std::string> read_text_file(const std::filesystem::path& path);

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
