/*
 * Lists the subfolders of a folder for a picker and finds out whether a folder can be written by
 * creating a small file in it. list takes the check as a parameter and runs it on each visible
 * subfolder, storing a refusal in the entry instead of dropping it. probe_write turns the errno of
 * write_probe_file into a refusal. Nothing is shared between calls, but the write check does touch
 * the disk.
 */
#include "qf/core/browse.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "qf/common/text.hpp"
#include "qf/core/media.hpp"

namespace qf::core::browse {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProbeName = ".qf-write-probe";
constexpr int kProbeTries = 100;

qf::IoError os_error(int err) { return qf::IoError::from_errno(err); }

}  // namespace

// Tries ".qf-write-probe", then ".qf-write-probe.1" up to ".99", moving on only when a name is
// taken; any other open error ends the search at once.
qf::IoResult<void> write_probe_file(const fs::path& folder) {
    for (int i = 0; i < kProbeTries; ++i) {
        const std::string name =
            i == 0 ? std::string(kProbeName) : fmt::format("{}.{}", kProbeName, i);
        const fs::path p = folder / name;
        // O_EXCL makes the open fail on an existing name, so the unlink below can only hit a file
        // created here.
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return std::unexpected(os_error(errno));
        }
        // Data is written too, since a full disk may still allow an empty file to be created.
        const char data[2] = {'q', 'f'};
        std::size_t done = 0;
        int err = 0;
        while (done < sizeof data) {
            const ssize_t n = ::write(fd, data + done, sizeof data - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                err = errno;
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        // The first error wins; EINTR from close is not counted as a failed write.
        if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
        ::unlink(p.c_str());  // a failed removal is ignored
        if (err != 0) return std::unexpected(os_error(err));
        return {};
    }
    return std::unexpected(os_error(EEXIST));
}

std::expected<void, Refusal> probe_write(const fs::path& folder) {
    auto r = write_probe_file(folder);
    if (r) return {};
    switch (r.error().os_errno) {
        case EACCES:
        case EPERM: return std::unexpected(Refusal::no_permission());
        case EROFS: return std::unexpected(Refusal::read_only());
        default: return std::unexpected(Refusal::other(r.error().to_string()));
    }
}

// Works on the spelling alone: "/a/b/" gives "/a", "/a" gives "/", "a" gives an empty path, and
// "/" gives none. ".." counts as an ordinary name.
std::optional<fs::path> parent_of(const fs::path& p) {
    // Components as a path walk sees them: "." and empty pieces dropped.
    std::vector<fs::path> parts;
    bool rooted = false;
    for (const fs::path& c : p) {
        if (c == "/") {
            rooted = true;
            continue;
        }
        if (c.empty() || c == ".") continue;
        parts.push_back(c);
    }
    if (parts.empty()) return std::nullopt;
    fs::path out = rooted ? fs::path("/") : fs::path();
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) out /= parts[i];
    return out;
}

Listing list(const fs::path& folder, const Probe& probe) {
    Listing out;
    out.path = folder;
    out.parent = parent_of(folder);

    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        out.error = os_error(ec.value()).to_string();
        return out;
    }
    // An error while stepping ends the walk, keeping the entries found so far without setting
    // out.error.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path p = it->path();
        std::error_code dir_ec;
        if (!fs::is_directory(p, dir_ec)) continue;
        // The lossy name is for display and sorting; p keeps the original bytes for file access.
        std::string name = qf::text::from_utf8_lossy(p.filename().native());
        if (name.starts_with('.')) continue;
        Entry e{std::move(name), p, std::nullopt};
        if (auto r = probe(p); !r) e.refusal = r.error();
        out.entries.push_back(std::move(e));
    }

    // Lower-cased keys are computed once per entry, not at every comparison.
    std::vector<std::pair<std::string, Entry>> keyed;
    keyed.reserve(out.entries.size());
    for (auto& e : out.entries) keyed.emplace_back(qf::text::to_lower(e.name), std::move(e));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        // Entries without a refusal come first; names equal in lower case keep their listing
        // order.
        const bool ua = !a.second.refusal, ub = !b.second.refusal;
        if (ua != ub) return ua;
        return a.first < b.first;  // std::string compares bytes as unsigned char
    });
    out.entries.clear();
    for (auto& [key, e] : keyed) out.entries.push_back(std::move(e));
    return out;
}

fs::path destination(const fs::path& parent, std::string_view title) {
    return parent / media::game_folder(title);
}

}  // namespace qf::core::browse
