/*
 * Tells whether the filesystem that would hold a folder has room for a byte count scaled by a
 * margin, and sums, prints and reads back sizes. The folder need not exist yet: the check climbs
 * to the nearest existing ancestor and asks statvfs about that. A failed statvfs comes back as an
 * error, while too little space is a normal result with ok false. read_shortfall parses the
 * sentence built by shortfall_message, so the wording and units of both sides have to change
 * together.
 */
#include "qf/core/preflight.hpp"

#include <sys/statvfs.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>

#include <fmt/format.h>

namespace qf::core::preflight {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::string errno_text(int err) {
    // Both calls return null for a number the C library does not know, hence the fallbacks, such
    // as "E9999: Unknown error".
    const char* name = ::strerrorname_np(err);
    const char* desc = ::strerrordesc_np(err);
    return fmt::format("{}: {}", name ? name : fmt::format("E{}", err),
                       desc ? desc : "Unknown error");
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out = 0;
    if (__builtin_mul_overflow(a, b, &out)) return kMax;
    return out;
}

// Adds regular files recursively. symlink_status does not follow links, so linked folders are not
// entered, which also rules out endless loops. Whatever cannot be read is passed over, making the
// total a lower bound.
void add_below(const fs::path& dir, std::uint64_t& total) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return;
        const fs::path p = it->path();
        const fs::file_status st = fs::symlink_status(p, ec);
        if (ec) continue;
        if (fs::is_directory(st)) {
            add_below(p, total);
        } else if (fs::is_regular_file(st)) {
            const auto size = fs::file_size(p, ec);
            // The comparison comes before the addition because an unsigned sum would wrap to a
            // small number.
            if (!ec) total = (total > kMax - size) ? kMax : total + size;
        }
    }
}

}  // namespace

std::string DiskSpaceResult::shortfall_message() const {
    return fmt::format("need {}, have {}", format_bytes(required), format_bytes(available));
}

std::string PreflightError::to_string() const {
    return fmt::format("statvfs({}) failed (errno={}): {}", path.string(), error_number, message);
}

Result check_disk_space(const fs::path& folder, std::uint64_t needed) {
    return check_disk_space_with_margin(folder, needed, kDefaultMargin);
}

// The margin is a factor, not an extra amount: 1000 with 1.1 gives 1100. A NaN, infinite or
// negative product falls back to the plain need.
std::uint64_t with_margin(std::uint64_t needed, double margin) {
    const double x = static_cast<double>(needed) * margin;
    if (std::isnan(x) || std::isinf(x) || x < 0.0) return needed;
    // This is 2^64. Converting a double that large to uint64_t is undefined, so it has to be
    // caught before the cast.
    if (x >= 18446744073709551616.0) return kMax;
    return static_cast<std::uint64_t>(std::round(x));
}

Result check_disk_space_with_margin(const fs::path& folder, std::uint64_t needed, double margin) {
    const fs::path where = closest_existing_ancestor(folder);
    const std::string& native = where.native();
    int err = 0;
    struct statvfs st {};
    // c_str() would end at an embedded NUL and statvfs would measure a different path.
    if (native.find('\0') != std::string::npos) {
        err = EINVAL;
    } else if (::statvfs(native.c_str(), &st) != 0) {
        err = errno;
    }
    if (err != 0) return std::unexpected(PreflightError{where, errno_text(err), err});

    DiskSpaceResult r;
    r.path = where;
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize.
    r.available = saturating_mul(st.f_bavail, st.f_frsize);
    r.required = with_margin(needed, margin);
    r.ok = r.available >= r.required;
    return r;
}

fs::path closest_existing_ancestor(const fs::path& path) {
    fs::path p = path;
    for (;;) {
        std::error_code ec;
        if (fs::exists(p, ec) && !ec) return p;
        fs::path parent = p.parent_path();
        // The parent of "/" is "/" itself, and a relative path ends in an empty parent; both stop
        // the climb and lead to the home folder.
        if (parent.empty() || parent == p) break;
        p = std::move(parent);
    }
    if (const char* home = std::getenv("HOME")) return home;
    if (const char* profile = std::getenv("USERPROFILE")) return profile;
    return "/";
}

std::uint64_t bytes_in(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return 0;
    std::uint64_t total = 0;
    add_below(folder, total);
    return total;
}

// Units are chosen from the exact count before rounding, so 1536 gives "1.5 KB" and 1048575 gives
// "1024.0 KB".
std::string format_bytes(std::uint64_t n) {
    constexpr std::uint64_t KB = 1ULL << 10, MB = 1ULL << 20, GB = 1ULL << 30, TB = 1ULL << 40;
    const double d = static_cast<double>(n);
    if (n < KB) return fmt::format("{} B", n);
    if (n < MB) return fmt::format("{:.1f} KB", d / static_cast<double>(KB));
    if (n < GB) return fmt::format("{:.1f} MB", d / static_cast<double>(MB));
    if (n < TB) return fmt::format("{:.1f} GB", d / static_cast<double>(GB));
    return fmt::format("{:.1f} TB", d / static_cast<double>(TB));
}

namespace {

// A byte count as format_bytes writes it, at the start of `text`.
std::optional<std::uint64_t> read_count(std::string_view text) {
    double n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || n < 0) return std::nullopt;
    const std::string_view unit = text.substr(static_cast<std::size_t>(end - text.data()));
    static constexpr std::pair<std::string_view, double> kUnits[] = {
        {" B", 1.0}, {" KB", 1024.0}, {" MB", 1048576.0}, {" GB", 1073741824.0}, {" TB", 1099511627776.0}};
    for (const auto& [word, scale] : kUnits) {
        if (!unit.starts_with(word)) continue;
        // One decimal was kept in the text, so the result is approximate; "1.5 KB" gives 1536.
        const double bytes = std::round(n * scale);
        if (bytes >= 18446744073709551616.0) return kMax;
        return static_cast<std::uint64_t>(bytes);
    }
    return std::nullopt;
}

}  // namespace

std::optional<Shortfall> read_shortfall(std::string_view text) {
    constexpr std::string_view kNeed = "need ", kHave = ", have ";
    // A "need " without a count after it is skipped: "need to free: need 2.0 GB, have 1.5 GB" is
    // read from its second "need ".
    for (auto at = text.find(kNeed); at != std::string_view::npos; at = text.find(kNeed, at + 1)) {
        const std::string_view rest = text.substr(at + kNeed.size());
        const auto need = read_count(rest);
        const auto comma = rest.find(kHave);
        if (!need || comma == std::string_view::npos) continue;
        if (const auto have = read_count(rest.substr(comma + kHave.size()))) return Shortfall{*need, *have};
    }
    return std::nullopt;
}

}  // namespace qf::core::preflight
