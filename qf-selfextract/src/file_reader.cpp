/*
 * Wraps one POSIX descriptor for positioned reads: open() hands it to a ReadOnlyFile, whose
 * destructor closes it. Reads go through pread, which leaves the descriptor's own file position
 * alone, and system failures come back as IoError values.
 */
#include "file_reader.hpp"

#include "qf/common/files.hpp"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace qf::selfextract::detail {

qf::IoResult<ReadOnlyFile> ReadOnlyFile::open(const std::filesystem::path& path) {
    // A FIFO or a device named as the head would block or never end.
    auto fd = qf::open_regular_file(path);
    if (!fd) return std::unexpected(fd.error());
    return ReadOnlyFile(*fd);
}

ReadOnlyFile::~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
}

// The source keeps -1, which its destructor skips, so the descriptor is closed once.
ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

qf::IoResult<std::uint64_t> ReadOnlyFile::length() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return std::unexpected(qf::IoError::last_os_error());
    return static_cast<std::uint64_t>(st.st_size);
}

qf::IoResult<void> ReadOnlyFile::read_exact_at(std::uint64_t offset, std::span<char> out) const {
    std::size_t got = 0;
    while (got < out.size()) {
        const std::uint64_t pos = offset + got;
        // An offset beyond what off_t can hold lies past any file's end.
        if (pos > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
            return std::unexpected(qf::IoError::unexpected_eof());
        const ssize_t n =
            ::pread(fd_, out.data() + got, out.size() - got, static_cast<off_t>(pos));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(qf::IoError::last_os_error());
        }
        // Zero means end of file here, since the loop never asks for zero bytes.
        if (n == 0) return std::unexpected(qf::IoError::unexpected_eof());
        got += static_cast<std::size_t>(n);
    }
    return {};
}

std::uint64_t load_u64_le(const char* p) {
    std::uint64_t v = 0;
    // Starts at the top byte: 01 02 then six zeros give 0x0201 on any host. The cast keeps bytes
    // from 0x80 up from sign-extending.
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

}  // namespace qf::selfextract::detail
