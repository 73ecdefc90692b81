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
    return q.size() >= b.size() && std::equal(b.begin(), b.end(), q.begin());
}

bool strictly_below(const fs::path& base, const fs::path& p) {
    return within(base, p) && parts_of(p).size() > parts_of(base).size();
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// GCC 12 at -O3 takes the inlined in-place replace for an overlapping copy
// (a known false -Wrestrict report, also for callers it is inlined into);
// nothing overlaps.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
    return s;
}
#pragma GCC diagnostic pop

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
    if (!qf::text::is_utf8(text)) return {};
    return text;
}

std::expected<std::uint64_t, std::string> RealSystem::free_bytes(const fs::path& p) const {
    auto r = preflight::check_disk_space_with_margin(p, 0, preflight::kDefaultMargin);
    if (!r) return std::unexpected(r.error().to_string());
    return r->available;
}

std::expected<void, std::string> RealSystem::probe_write(const fs::path& p) const {
    auto r = browse::write_probe_file(preflight::closest_existing_ancestor(p));
    if (!r) return std::unexpected(r.error().to_string());
    return {};
}

fs::path RealSystem::home() const {
    if (const char* home = std::getenv("HOME")) return home;
    if (const char* profile = std::getenv("USERPROFILE")) return profile;
    return "/home/deck";
}

std::vector<Mount> parse_mounts(std::string_view table) {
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
        if (std::find(kPseudoFs.begin(), kPseudoFs.end(), type) != kPseudoFs.end()) continue;
        out.push_back(Mount{fs::path(replace_all(std::string(fields[1]), "\\040", " ")), std::string(type)});
    }
    return out;
}

Candidate build(const System& sys, std::string label, const fs::path& mount, std::string fs_type,
                bool removable, const fs::path& games, std::string_view game_folder,
                std::uint64_t needed) {
    Candidate c;
    c.label = std::move(label);
    c.mount = mount;
    c.fs_type = std::move(fs_type);
    c.removable = removable;
    c.free = sys.free_bytes(mount).value_or(0);
    if (auto probe = sys.probe_write(games); !probe) {
        c.unusable = NotWritable{probe.error()};
    } else if (c.free < needed) {
        c.unusable = NoRoom{c.free, needed};
    }
    c.target = games / fs::path(game_folder);
    return c;
}

std::vector<Candidate> candidates(const System& sys, std::string_view game_folder, std::uint64_t needed) {
    const fs::path home = sys.home();
    const fs::path games = home / "Games";

    std::string internal_type = "ext4";
    std::size_t depth = 0;
    bool found = false;
    for (const Mount& m : parse_mounts(sys.mounts())) {
        if (!within(m.mount_point, home)) continue;
        const std::size_t d = parts_of(m.mount_point).size();
        if (!found || d >= depth) {
            internal_type = m.fs_type;
            depth = d;
            found = true;
        }
    }

    std::vector<Candidate> out;
    out.push_back(build(sys, std::string(kInternalLabel), home, internal_type, false, games, game_folder, needed));

    std::vector<Mount> kept;
    for (Mount& m : parse_mounts(sys.mounts())) {
        if (strictly_below("/run/media", m.mount_point) || strictly_below("/media", m.mount_point) ||
            strictly_below("/mnt", m.mount_point))
            kept.push_back(std::move(m));
    }
    for (const Mount& m : kept) {
        const bool has_inner = std::any_of(kept.begin(), kept.end(), [&](const Mount& other) {
            return parts_of(other.mount_point) != parts_of(m.mount_point) &&
                   within(m.mount_point, other.mount_point);
        });
        if (has_inner) continue;
        out.push_back(build(sys, last_component_label(m.mount_point), m.mount_point, m.fs_type, true,
                            m.mount_point / "Games", game_folder, needed));
    }

    std::stable_sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) {
        if (a.usable() != b.usable()) return a.usable();
        return a.label < b.label;
    });
    return out;
}

std::optional<std::size_t> best(const std::vector<Candidate>& list) {
    std::optional<std::size_t> pick;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!list[i].usable()) continue;
        if (!pick || list[i].free >= list[*pick].free) pick = i;
    }
    return pick;
}

}  // namespace qf::core::media
