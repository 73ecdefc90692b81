/*
 * Finds the places a game can be installed to and picks one. The mount table's text is parsed into
 * mounts, and candidates() offers the home folder plus what is mounted below the usual media
 * folders, each measured and probed by build(). best() returns an index into that same list, so
 * the list must keep its order until the index is used. Mount points are compared with paths as
 * written, with no link resolved.
 */
#include "qf/core/media.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "qf/common/text.hpp"
#include "qf/core/browse.hpp"
#include "qf/core/preflight.hpp"

namespace qf::core::media {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 23> kPseudoFs = {
    "bpf",     "proc",    "nsfs",     "sysfs",    "tmpfs",      "ramfs",     "devpts",     "cgroup",
    "pstore",  "autofs",  "mqueue",   "cgroup2",  "debugfs",    "tracefs",   "fusectl",    "overlay",
    "devtmpfs", "configfs", "squashfs", "efivarfs", "hugetlbfs", "securityfs", "binfmt_misc",
};

// Components as a path walk sees them: root kept, "." and empty pieces dropped.
std::vector<std::string> parts_of(const fs::path& p) {
    // "/mnt/sd/" gives "/", "mnt", "sd": the empty piece after a trailing slash goes, while ".."
    // stays as it is.
    std::vector<std::string> out;
    for (const fs::path& c : p) {
        if (c.empty() || c == ".") continue;
        out.push_back(c.native());
    }
    return out;
}

// `p` is `base` or lies below it, whole components compared.
bool within(const fs::path& base, const fs::path& p) {
    const auto b = parts_of(base), q = parts_of(p);
    // The size test comes first because std::equal reads as many parts of q as b has. /mnt/sd does
    // not hold /mnt/sdcard: the parts sd and sdcard differ.
    return q.size() >= b.size() && std::equal(b.begin(), b.end(), q.begin());
}

bool strictly_below(const fs::path& base, const fs::path& p) {
    return within(base, p) && parts_of(p).size() > parts_of(base).size();
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// Built by appending: GCC 12 at -O3 warns falsely about std::string::replace here.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t start = 0;
    // `from` must not be empty, or start would stop moving on. Text put in is not searched again.
    for (std::size_t at; (at = s.find(from, start)) != std::string_view::npos; start = at + from.size()) {
        out.append(s.substr(start, at - start));
        out.append(to);
    }
    out.append(s.substr(start));
    return out;
}

std::string last_component_label(const fs::path& p) {
    const auto parts = parts_of(p);
    if (parts.empty() || parts.back() == "/") return qf::text::from_utf8_lossy(p.native());
    return qf::text::from_utf8_lossy(parts.back());
}

}  // namespace

std::string RealSystem::mounts() const {
    std::ifstream in("/proc/mounts", std::ios::binary);
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    // The table is taken whole or not at all; with empty text candidates() still offers the home
    // folder.
    if (!qf::text::is_utf8(text)) return {};
    return text;
}

std::expected<std::uint64_t, std::string> RealSystem::free_bytes(const fs::path& p) const {
    auto r = preflight::check_disk_space_with_margin(p, 0, preflight::kDefaultMargin);
    if (!r) return std::unexpected(r.error().to_string());
    return r->available;
}

std::expected<void, std::string> RealSystem::probe_write(const fs::path& p) const {
    // The games folder may not exist yet, so the probe goes to the nearest existing one.
    auto r = browse::write_probe_file(preflight::closest_existing_ancestor(p));
    if (!r) return std::unexpected(r.error().to_string());
    return {};
}

fs::path RealSystem::home() const {
    if (const char* home = std::getenv("HOME")) return home;
    if (const char* profile = std::getenv("USERPROFILE")) return profile;
    return "/home/deck";
}

namespace {

// Every line that names a mount point and a type; pseudo file systems only
// when `all`.
std::vector<Mount> mount_lines(std::string_view table, bool all) {
    std::vector<Mount> out;
    for (std::string_view line : qf::text::split(table, '\n')) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        std::vector<std::string_view> fields;
        std::size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && is_space(line[i])) ++i;
            const std::size_t start = i;
            while (i < line.size() && !is_space(line[i])) ++i;
            if (i > start) fields.push_back(line.substr(start, i - start));
        }
        if (fields.size() < 3) continue;
        const std::string_view type = fields[2];
        if (!all && std::find(kPseudoFs.begin(), kPseudoFs.end(), type) != kPseudoFs.end()) continue;
        // The table writes a space inside a mount point as \040, so decoding waits until the
        // fields are split: /media/My\040Disk becomes /media/My Disk.
        out.push_back(Mount{fs::path(replace_all(std::string(fields[1]), "\\040", " ")), std::string(type)});
    }
    return out;
}

}  // namespace

std::vector<Mount> parse_mounts(std::string_view table) { return mount_lines(table, false); }

// Pseudo file systems take part here, so a path on a tmpfs is answered with that tmpfs and not
// with the disk around it. Empty when no listed mount point holds the path.
std::optional<Mount> holder_of(std::string_view table, const fs::path& p) {
    std::optional<Mount> best;
    std::size_t depth = 0;
    // The later of equal mount points: the table lists mounts in the order
    // they were made, and the last one covers the others.
    for (Mount& m : mount_lines(table, true)) {
        if (!within(m.mount_point, p)) continue;
        // The deepest holder wins: for /home/a/x, / counts 1 part and /home 2, so /home is taken.
        const std::size_t d = parts_of(m.mount_point).size();
        if (!best || d >= depth) {
            depth = d;
            best = std::move(m);
        }
    }
    return best;
}

Candidate build(const System& sys, std::string label, const fs::path& mount, std::string fs_type,
                bool removable, const fs::path& games, std::string_view title,
                std::uint64_t needed) {
    Candidate c;
    c.label = std::move(label);
    c.mount = mount;
    c.fs_type = std::move(fs_type);
    c.removable = removable;
    // A failed measurement counts as no free space, which rules the place out whenever `needed` is
    // above zero.
    c.free = sys.free_bytes(mount).value_or(0);
    // Write access is judged first, so a place both unwritable and full is reported as not
    // writable. Free space equal to the need is enough.
    if (auto probe = sys.probe_write(games); !probe) {
        c.unusable = NotWritable{probe.error()};
    } else if (c.free < needed) {
        c.unusable = NoRoom{c.free, needed};
    }
    c.target = games / game_folder(title);
    return c;
}

std::string game_folder(std::string_view title) {
    // The title has to stay one component below the games folder: ".." would lead out of it, and a
    // title starting with a slash would replace the whole path when build() joins them.
    if (title.empty() || title == "." || title == ".." || title.find('/') != std::string_view::npos ||
        title.find('\0') != std::string_view::npos)
        return std::string(kFallbackGameFolder);
    return std::string(title);
}

std::vector<Candidate> candidates(const System& sys, std::string_view title, std::uint64_t needed) {
    const fs::path home = sys.home();
    const fs::path games = home / "Games";

    // Stands when no listed mount holds the home folder, as with an empty table.
    std::string internal_type = "ext4";
    std::size_t depth = 0;
    bool found = false;
    for (const Mount& m : parse_mounts(sys.mounts())) {
        if (!within(m.mount_point, home)) continue;
        const std::size_t d = parts_of(m.mount_point).size();
        // The later of two equally deep mounts wins, as in holder_of(), but pseudo file systems
        // are left out here.
        if (!found || d >= depth) {
            internal_type = m.fs_type;
            depth = d;
            found = true;
        }
    }

    std::vector<Candidate> out;
    out.push_back(build(sys, std::string(kInternalLabel), home, internal_type, false, games, title, needed));

    std::vector<Mount> kept;
    for (Mount& m : parse_mounts(sys.mounts())) {
        if (strictly_below("/run/media", m.mount_point) || strictly_below("/media", m.mount_point) ||
            strictly_below("/mnt", m.mount_point))
            kept.push_back(std::move(m));
    }
    for (const Mount& m : kept) {
        // A mount that holds another kept one is passed over: with /mnt/a and /mnt/a/b just the
        // second is offered. The inequality stops a mount from counting as its own inner one.
        const bool has_inner = std::any_of(kept.begin(), kept.end(), [&](const Mount& other) {
            return parts_of(other.mount_point) != parts_of(m.mount_point) &&
                   within(m.mount_point, other.mount_point);
        });
        if (has_inner) continue;
        out.push_back(build(sys, last_component_label(m.mount_point), m.mount_point, m.fs_type, true,
                            m.mount_point / "Games", title, needed));
    }

    std::stable_sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) {
        // Usability outranks the label, so the home folder, added first, can move down the list.
        // Equal labels keep the order they were added in.
        if (a.usable() != b.usable()) return a.usable();
        return a.label < b.label;
    });
    return out;
}

std::optional<std::size_t> best(const std::vector<Candidate>& list) {
    std::optional<std::size_t> pick;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!list[i].usable()) continue;
        // A tie goes to the later entry: usable places with 10, 30 and 30 bytes free give index 2.
        if (!pick || list[i].free >= list[*pick].free) pick = i;
    }
    return pick;
}

}  // namespace qf::core::media
