/*
 * Text and file helpers that report failure through their return values: the yes-or-no tests turn
 * an error into false, while copying and folder creation hand it back as an IoError.
 */
#include "steam/fs_util.hpp"

#include <sys/stat.h>

namespace qf::core::steam::detail {

// The views point into `text`, which must outlive them. A final '\n' adds no empty line, so
// "a\r\nb\n" gives "a" and "b". A last line without '\n' keeps its '\r'.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        std::string_view line = nl == std::string_view::npos ? text.substr(start)
                                                              : text.substr(start, nl - start);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

std::optional<std::uint64_t> parse_u64(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tested before the multiplication, because unsigned overflow would wrap silently: v * 10
        // + d fits exactly when v is at most (UINT64_MAX - d) / 10.
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool is_regular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool exists(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

qf::IoResult<void> copy_over(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(io_error(ec));
    // copy_file keeps the bits of a file it creates; set them on one it overwrote too.
    fs::permissions(to, fs::status(from, ec).permissions(), fs::perm_options::replace, ec);
    return {};
}

qf::IoResult<void> create_dirs(const fs::path& p) {
    std::error_code ec;
    // The returned bool is false for a folder that already exists, so only ec tells a failure.
    fs::create_directories(p, ec);
    if (ec) return std::unexpected(io_error(ec));
    return {};
}

}  // namespace qf::core::steam::detail
