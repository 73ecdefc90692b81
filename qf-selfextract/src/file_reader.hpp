#pragma once

// A read-only file handle for the head reader: positioned reads only, closed
// on destruction.

#include <cstdint>
#include <filesystem>
#include <span>

#include "qf/common/io_error.hpp"

namespace qf::selfextract::detail {

class ReadOnlyFile {
public:
    static qf::IoResult<ReadOnlyFile> open(const std::filesystem::path& path);
    ~ReadOnlyFile();
    ReadOnlyFile(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile& operator=(ReadOnlyFile&&) = delete;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // The file's length from its metadata.
    qf::IoResult<std::uint64_t> length() const;

    // Fills `out` from `offset`, repeating short and interrupted reads; a file
    // that ends first gives UnexpectedEof.
    qf::IoResult<void> read_exact_at(std::uint64_t offset, std::span<char> out) const;

private:
    explicit ReadOnlyFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

std::uint64_t load_u64_le(const char* p);

}  // namespace qf::selfextract::detail
