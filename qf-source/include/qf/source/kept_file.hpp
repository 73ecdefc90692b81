#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "qf/common/io_error.hpp"

namespace qf::source {

// A file left where it stood because every byte matched, with the mode
// (and, from a tar entry, the times) it is still to be given: its name below
// the root it was compared under (components joined with '/'), and what it
// was when compared, so that a file changed since is not touched.
struct KeptFile {
    std::string at;
    dev_t dev = 0;
    ino_t ino = 0;
    std::uint64_t size = 0;
    timespec mtime{};
    unsigned perm = 0;
    bool times_set = false;
    timespec new_atime{};
    timespec new_mtime{};
};

// The record of the file `st` describes, kept at `at`, to get `perm`.
inline KeptFile kept_as(std::string at, const struct stat& st, unsigned perm) {
    return KeptFile{.at = std::move(at),
                    .dev = st.st_dev,
                    .ino = st.st_ino,
                    .size = static_cast<std::uint64_t>(st.st_size),
                    .mtime = st.st_mtim,
                    .perm = perm};
}

// Gives each kept file its mode and times, reached below `root` without
// passing through a link; fails naming a file that is no longer the one
// compared.
IoResult<void> settle_kept(const std::filesystem::path& root, const std::vector<KeptFile>& files);

}  // namespace qf::source
