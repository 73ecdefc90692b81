/*
 * Resolves a loosely written runtime name to a compatibility tool folder below a Steam root,
 * installs a packaged runtime when there is one, and prepares the prefix folder for a game.
 * run_proton_acquire drives it: it decides whether a prefix is needed, normalizes the name,
 * unpacks the package's archive if the lookup fails, then looks again and creates the compatdata
 * folder. Installation goes through a staging folder inside the tools folder and ends with a
 * rename, so a half-unpacked runtime does not appear under its final name. The disk is the only
 * shared state; nothing is cached between lookups.
 */
#include "qf/core/proton.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "qf/common/log.hpp"
#include "qf/common/paths.hpp"
#include "qf/common/text.hpp"
#include "qf/config/game.hpp"
#include "qf/core/prefix.hpp"
#include "qf/core/steam/appid.hpp"
#include "qf/source/lib.hpp"

namespace qf::core {

// Does both halves of a warning: append keeps the text in the collected list, warning_event sends
// it at once. Callers that want only one of the two call that half directly. A missing list or
// callback is skipped silently.
void PhaseReport::warning(const std::string& text) const {
    append(text);
    warning_event(text);
}
void PhaseReport::append(const std::string& text) const {
    if (warnings) warnings->push_back(text);
}
void PhaseReport::warning_event(const std::string& text) const {
    if (send_warning) send_warning(text);
}
void PhaseReport::note(const std::string& text) const {
    if (send_note) send_note(text);
}
void PhaseReport::step_note(bool russian, const std::string& ru, const std::string& en) const {
    note(russian ? ru : en);
}

}  // namespace qf::core

namespace qf::core::proton {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "qf_core::proton";

// An empty string is not a number here; otherwise a bare "proton" would normalize to "proton_"
// with no version. Only ASCII digits count.
bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Removes, at both ends, white space and the separators "-" and "_".
std::string_view separator_trim(std::string_view s) {
    // One pass is not enough, because removing a separator can expose white space and the reverse.
    // "_ -9" becomes " -9" in the first pass and "9" in the second; the loop ends once a pass
    // removes nothing.
    for (;;) {
        const std::string_view before = s;
        s = qf::text::trim(s);
        while (!s.empty() && (s.front() == '-' || s.front() == '_')) s.remove_prefix(1);
        while (!s.empty() && (s.back() == '-' || s.back() == '_')) s.remove_suffix(1);
        if (s.size() == before.size()) return s;
    }
}

// Spellings are compared with lowercased input, so an entry containing a capital letter would
// never match. Results keep their own case.
struct Alias {
    std::string_view spelling;
    std::string_view result;
};

// Consulted last by normalize_name, after the GE, number and parenthesis rules, so an entry those
// rules already accept would have no effect here.
constexpr std::array kAliases = {
    Alias{"ex", "proton_experimental"},
    Alias{"exp", "proton_experimental"},
    Alias{"experimental", "proton_experimental"},
    Alias{"proton experimental", "proton_experimental"},
    Alias{"proton_experimental", "proton_experimental"},
    Alias{"hf", "proton_hotfix"},
    Alias{"hot", "proton_hotfix"},
    Alias{"fix", "proton_hotfix"},
    Alias{"hotfix", "proton_hotfix"},
    Alias{"хотфикс", "proton_hotfix"},
    Alias{"yqo", "YQO-Proton-1.0.4"},
    Alias{"yqoproton", "YQO-Proton-1.0.4"},
    Alias{"yqo-proton", "YQO-Proton-1.0.4"},
    Alias{"yqo_proton", "YQO-Proton-1.0.4"},
    Alias{"yqo-proton-1.0.4", "YQO-Proton-1.0.4"},
    Alias{"scout", "steamlinuxruntime"},
    Alias{"скаут", "steamlinuxruntime"},
    Alias{"steamlinuxruntime", "steamlinuxruntime"},
    Alias{"soldier", "steamlinuxruntime_soldier"},
    Alias{"солдат", "steamlinuxruntime_soldier"},
    Alias{"steamlinuxruntime_soldier", "steamlinuxruntime_soldier"},
    Alias{"sniper", "steamlinuxruntime_sniper"},
    Alias{"снайпер", "steamlinuxruntime_sniper"},
    Alias{"steamlinuxruntime_sniper", "steamlinuxruntime_sniper"},
    Alias{"legacy", "scout_ldlp"},
    Alias{"легаси", "scout_ldlp"},
    Alias{"scout_ldlp", "scout_ldlp"},
    Alias{"cachyos", "proton-cachyos"},
    Alias{"кэчи", "proton-cachyos"},
    Alias{"proton-cachyos", "proton-cachyos"},
    Alias{"proton_cachyos", "proton-cachyos"},
};

// Pairs a lowercase spelling with a Steam application id. Several spellings may share one id.
struct AppId {
    std::string_view spelling;
    std::uint32_t id;
};

constexpr std::array kAppIds = {
    AppId{"scout", 1070560},
    AppId{"steamlinuxruntime", 1070560},
    AppId{"soldier", 1391110},
    AppId{"steamlinuxruntime_soldier", 1391110},
    AppId{"sniper", 1628350},
    AppId{"steamlinuxruntime_sniper", 1628350},
    AppId{"proton_7", 1887720},
    AppId{"proton 7.0", 1887720},
    AppId{"proton_8", 2348590},
    AppId{"proton 8.0", 2348590},
    AppId{"proton_9", 2805730},
    AppId{"proton 9.0", 2805730},
    AppId{"proton_10", 3658110},
    AppId{"proton 10.0", 3658110},
    AppId{"proton_11", 4628710},
    AppId{"proton 11.0", 4628710},
    AppId{"proton_experimental", 1493710},
    AppId{"proton - experimental", 1493710},
    AppId{"proton_hotfix", 2180100},
    AppId{"proton hotfix", 2180100},
};

// l without a leading "proton" when l is longer than that word.
std::string_view drop_proton(std::string_view l) {
    // A bare "proton" is also cut and leaves an empty view, which matches none of the later number
    // or word tests.
    if (l.size() > 5 && l.starts_with("proton")) l.remove_prefix(6);
    return l;
}

}  // namespace

// Rules run from the most specific to the most general and the first match wins. The result is
// nullopt only for blank input; a name no rule knows is handed back as given, so custom runtime
// folders still work.
std::optional<std::string> normalize_name(std::string_view s) {
    const std::string l = qf::text::to_lower(qf::text::trim(s));
    if (l.empty()) return std::nullopt;

    // GE-Proton community builds: "ge proton 9.20", "ge-9-20", "GE-Proton9-20".
    if (l.starts_with("ge")) {
        // For "ge proton 9.20" the rest becomes "proton 9.20", then "9.20", and the cut at the dot
        // gives "GE-Proton9-20". Only the part before the cut must be digits. A name that merely
        // begins with "ge" fails that test and goes on to the rules below.
        std::string_view rest = separator_trim(std::string_view(l).substr(2));
        if (rest.size() >= 6 && rest.starts_with("proton")) rest = separator_trim(rest.substr(6));
        const auto cut = rest.find_first_of(".-");
        if (cut != std::string_view::npos && all_digits(rest.substr(0, cut)))
            return fmt::format("GE-Proton{}-{}", rest.substr(0, cut), rest.substr(cut + 1));
    }

    // Numbered releases: "Proton 9.0", "proton-9", "9".
    {
        std::string_view c = separator_trim(drop_proton(l));
        // Only a final ".0" is dropped: "proton 10.0" gives "proton_10", while "8.5" is not all
        // digits and falls through.
        if (c.size() >= 2 && c.ends_with(".0")) c.remove_suffix(2);
        if (all_digits(c)) return fmt::format("proton_{}", c);
    }

    // "Proton 9.0 (Beta)": what stands before the parenthesis decides.
    if (const auto paren = l.find('('); paren != std::string::npos) {
        const std::string_view head = qf::text::trim(std::string_view(l).substr(0, paren));
        if (!head.empty()) return normalize_name(head);
    }

    {
        // Covers spellings with separators in the middle, such as "proton - experimental", which
        // trims down to "experimental" and need not be listed in the alias table.
        const std::string_view c = separator_trim(drop_proton(l));
        if (c == "hotfix") return std::string("proton_hotfix");
        if (c == "experimental") return std::string("proton_experimental");
    }

    for (const auto& a : kAliases)
        if (l == a.spelling) return std::string(a.result);

    // The original text is returned, not the lowercased copy, because find_proton_install_dir
    // first tries the exact folder name.
    return std::string(s);
}

// Looks the text up directly without normalize_name: "Proton 9.0" and "proton_9" both give
// 2805730, while a bare "9" gives nullopt.
std::optional<std::uint32_t> steam_appid(std::string_view s) {
    const std::string l = qf::text::to_lower(qf::text::trim(s));
    for (const auto& a : kAppIds)
        if (l == a.spelling) return a.id;
    return std::nullopt;
}

// Normalizes first, so different spellings of one runtime show the same label: "9", "proton-9" and
// "Proton 9.0" all become "Proton 9". Blank input and names outside the two known families are
// shown without a rewrite.
std::string display_name(std::string_view s) {
    const auto n = normalize_name(s);
    if (!n) return std::string(s);
    if (n->size() < 7) return *n;
    if (n->starts_with("proton_")) {
        if (*n == "proton_hotfix") return "Proton Hotfix";
        if (*n == "proton_experimental") return "Proton Experimental";
        return "Proton " + n->substr(7);
    }
    constexpr std::string_view slr = "steamlinuxruntime";
    if (n->size() >= slr.size() && n->starts_with(slr)) {
        // What follows the family name is the variant: "steamlinuxruntime_sniper" leaves "sniper".
        // No variant at all means scout, matching the alias table.
        std::string_view rest = std::string_view(*n).substr(slr.size());
        while (!rest.empty() && rest.front() == '_') rest.remove_prefix(1);
        if (rest.empty()) return "Steam Linux Runtime (scout)";
        return fmt::format("Steam Linux Runtime ({})", rest);
    }
    return *n;
}

// ---- installed runtimes ----------------------------------------------------

namespace {

fs::path tools_dir_of(const fs::path& steam_root) { return steam_root / "compatibilitytools.d"; }
fs::path common_dir_of(const fs::path& steam_root) { return steam_root / "steamapps" / "common"; }

std::string name_of(const fs::path& p) { return qf::text::from_utf8_lossy(p.filename().native()); }

// This and the next two helpers use the error_code overloads, so a path that cannot be examined
// counts as false instead of throwing.
bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}
bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}
bool is_regular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// Entries of a folder in directory order; unreadable folders and entries are
// passed over.
std::vector<fs::path> entries_of(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return out;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        out.push_back(it->path());
    }
    return out;
}

// A single plain path component: not empty, not "." or "..", no "/" or NUL.
bool plain_component(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Maps normalized names to folder names that differ from them by more than case. Other numbered
// releases have no entry, because find_proton_install_dir matches them by their number.
std::optional<std::string_view> folder_alias(std::string_view name) {
    if (name == "proton_9") return "Proton 9.0 (Beta)";
    if (name == "proton_hotfix") return "Proton Hotfix";
    if (name == "proton_experimental") return "Proton - Experimental";
    return std::nullopt;
}

// The predicate gets the lowercased folder name and runs before is_dir, which saves a file system
// call for each name that does not match. The first hit wins, steamapps/common before
// compatibilitytools.d; within one folder the order is whatever the directory yields.
template <class Pred>
std::optional<fs::path> scan(const fs::path& steam_root, Pred&& pred) {
    for (const fs::path& loc : {common_dir_of(steam_root), tools_dir_of(steam_root)}) {
        for (const fs::path& e : entries_of(loc)) {
            if (pred(qf::text::to_lower(name_of(e))) && is_dir(e)) return e;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string debug(const Situation& s) {
    auto list = [](const std::vector<std::string>& names) {
        std::string out = "[";
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i) out += ", ";
            out += qf::text::debug_quote(names[i]);
        }
        return out + "]";
    };
    // A local struct cannot capture, so the list lambda is handed in by reference. std::visit
    // needs an overload for each alternative, so a new Situation state will not compile until it
    // is given a text here.
    struct V {
        decltype(list)& names;
        std::string operator()(const Ready&) const { return "Ready"; }
        std::string operator()(const SteamMissing&) const { return "SteamMissing"; }
        std::string operator()(const WillInstall&) const { return "WillInstall"; }
        std::string operator()(const WrongVersion& w) const {
            return fmt::format("WrongVersion {{ others: {} }}", names(w.others));
        }
        std::string operator()(const AlreadyHere&) const { return "AlreadyHere"; }
        std::string operator()(const Missing& m) const {
            return fmt::format("Missing {{ installed: {} }}", names(m.installed));
        }
    };
    return std::visit(V{list}, s);
}

// Gives folder names without duplicates, in byte order. The same name can occur in both locations
// but is listed once.
std::vector<std::string> list_installed(const fs::path& steam_root) {
    std::vector<std::string> names;
    auto add = [&](std::string name) {
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    };
    for (const fs::path& e : entries_of(tools_dir_of(steam_root)))
        if (is_dir(e)) add(name_of(e));
    for (const fs::path& e : entries_of(common_dir_of(steam_root))) {
        if (!is_dir(e)) continue;
        std::string name = name_of(e);
        const std::string lc = qf::text::to_lower(name);
        // steamapps/common also holds ordinary games, so a folder there must have a runtime-like
        // name or carry a compatibilitytool.vdf. The tools folder needs no such filter.
        if (lc.starts_with("proton") || lc.starts_with("steamlinuxruntime") ||
            path_exists(e / "compatibilitytool.vdf"))
            add(std::move(name));
    }
    std::stable_sort(names.begin(), names.end());
    return names;
}

// Tries matches from strict to loose and stops at the first: exact name, known folder alias,
// either of them ignoring case, release number, and finally a name prefix. A looser step placed
// earlier could pick a neighbouring version although the exact one is installed.
std::optional<fs::path> find_proton_install_dir(std::string_view name, const fs::path& steam_root) {
    // A name is only ever looked up as one folder name of the two locations.
    if (!plain_component(name)) return std::nullopt;
    const fs::path common = common_dir_of(steam_root);
    const fs::path tools = tools_dir_of(steam_root);
    const std::string n(name);

    if (is_dir(common / n)) return common / n;
    if (is_dir(tools / n)) return tools / n;

    // Without an alias this equals the name itself, and the two lookups below are skipped as
    // repeats.
    const std::string alias(folder_alias(name).value_or(name));
    if (alias != n) {
        if (is_dir(common / alias)) return common / alias;
        if (is_dir(tools / alias)) return tools / alias;
    }

    const std::string lname = qf::text::to_lower(n);
    const std::string lalias = qf::text::to_lower(alias);
    if (auto hit = scan(steam_root, [&](const std::string& lc) { return lc == lname || lc == lalias; }))
        return hit;

    // Finds point releases and suffixed folders: "proton_9" looks for "proton 9" and accepts
    // "proton 9.0 (beta)".
    if (n.starts_with("proton_") && all_digits(std::string_view(n).substr(7))) {
        const std::string want = "proton " + n.substr(7);
        auto hit = scan(steam_root, [&](const std::string& lc) {
            if (!lc.starts_with(want)) return false;
            // The character after the number must not be another digit, or a search for "proton 1"
            // would accept "proton 10.0". The size test comes first so that the index stays within
            // the string.
            return lc.size() == want.size() || !(lc[want.size()] >= '0' && lc[want.size()] <= '9');
        });
        if (hit) return hit;
    }

    // These names are prefixes of one another: "steamlinuxruntime" would match the folder of
    // "steamlinuxruntime_sniper", a different runtime. For them only the matches above count.
    if (lalias == "scout_ldlp" || lalias.starts_with("steamlinuxruntime")) return std::nullopt;

    // Last resort for builds whose folder carries a version after the name, so that
    // "proton-cachyos" accepts "proton-cachyos-10". With several such folders the directory order
    // decides.
    return scan(steam_root, [&](const std::string& lc) { return lc.starts_with(lalias); });
}

// A matching folder is not enough: it must hold a proton entry, one of the wine binaries or a
// toolmanifest.vdf file. An empty leftover folder therefore counts as not installed.
std::optional<InstalledRuntime> find_installed(std::string_view name, const fs::path& steam_root) {
    auto dir = find_proton_install_dir(name, steam_root);
    if (!dir) return std::nullopt;
    std::optional<fs::path> wine;
    // Order is preference: plain wine goes before wine64, and dist before files within each pair.
    for (const char* rel : {"dist/bin/wine", "files/bin/wine", "dist/bin/wine64", "files/bin/wine64"}) {
        if (path_exists(*dir / rel)) {
            wine = *dir / rel;
            break;
        }
    }
    const bool usable = path_exists(*dir / "proton") || wine || is_regular(*dir / "toolmanifest.vdf");
    if (!usable) return std::nullopt;
    // The name is the one asked for, which may differ from the folder's. The proton and wine paths
    // are filled in even if only another of the three signs was found, so a caller that needs one
    // of them must check that it exists.
    return InstalledRuntime{std::string(name), *dir, *dir / "proton",
                            wine.value_or(*dir / "dist/bin/wine")};
}

// A regular proton file settles it. Without one, a files or dist folder marks a runtime whose
// payload arrived but whose script did not, so it is incomplete. A folder with neither counts as
// complete, even an empty one, and an installation over it is skipped.
bool runtime_complete(const fs::path& dir) {
    if (!is_dir(dir)) return false;
    if (is_regular(dir / "proton")) return true;
    return !is_dir(dir / "files") && !is_dir(dir / "dist");
}

// False for runtimes that are left to Steam, true for those that must come from elsewhere:
// "proton_9" and "Proton 9.0" give false, "GE-Proton9-20" gives true. Among names starting with
// "proton " only cachyos builds are true. Names under seven characters are too short for any of
// the tested prefixes and give true.
bool provider(std::string_view name) {
    const std::string lc = qf::text::to_lower(qf::text::trim(name));
    if (lc.size() < 7) return true;
    if (lc.starts_with("proton_")) return false;
    if (lc.starts_with("steamlinuxruntime")) return false;
    if (lc == "scout_ldlp") return false;
    if (lc.starts_with("proton ")) return lc.find("cachyos") != std::string::npos;
    return true;
}

// Expects wanted in normalized form, since only the installed names are normalized: wanted
// "proton_9" matches an installed "Proton 9.0 (Beta)", but wanted "Proton 9.0" would match only a
// folder of exactly that name.
Situation situation(std::string_view wanted, bool carried, const std::vector<std::string>& installed) {
    const bool found = std::any_of(installed.begin(), installed.end(), [&](const std::string& n) {
        return n == wanted || normalize_name(n) == std::optional<std::string>(std::string(wanted));
    });
    if (!provider(wanted)) {
        if (found) return Ready{};
        return SteamMissing{};
    }
    // For a runtime carried in the package, other installed builds matter only if they are also
    // non-Steam ones; Steam's own Proton versions do not turn WillInstall into WrongVersion.
    if (carried) {
        if (found) return AlreadyHere{};
        std::vector<std::string> others;
        for (const auto& n : installed)
            if (provider(n)) others.push_back(n);
        if (!others.empty()) return WrongVersion{std::move(others)};
        return WillInstall{};
    }
    if (found) return Ready{};
    return Missing{installed};
}

}  // namespace qf::core::proton

// ---- packaged runtime installation ----------------------------------------

namespace qf::core::proton {
namespace {

// Read size in bytes for each request libarchive makes on the descriptor.
constexpr std::size_t kBlock = 64 * 1024;

// Has to run before the archive is freed, because the message belongs to the handle; it is copied
// into the error here. The fallback text is used only when libarchive has no message, and a
// non-positive error number is stored as 0.
CoreError archive_io(archive* a, std::string_view what) {
    const char* msg = a ? archive_error_string(a) : nullptr;
    const int err = a ? archive_errno(a) : 0;
    std::string text = msg ? std::string(msg) : std::string(what);
    return CoreError::io(qf::IoError{qf::IoErrorKind::InvalidData, err > 0 ? err : 0, std::move(text)});
}

// Owns the libarchive handle, which is null if allocation failed; open_tar checks that. Copying is
// disabled because two owners would free the same handle.
struct ReadArchive {
    archive* a = archive_read_new();
    ~ReadArchive() {
        if (a) archive_read_free(a);
    }
    ReadArchive() = default;
    ReadArchive(const ReadArchive&) = delete;
    ReadArchive& operator=(const ReadArchive&) = delete;
};

// Closes the descriptor at the end of the scope. libarchive does not close a descriptor given to
// archive_read_open_fd, so someone else has to.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

enum class Filter { Gzip, None };

// A tar reader over an open descriptor (a file, or xz's output pipe).
std::expected<std::unique_ptr<ReadArchive>, CoreError> open_tar(int fd, Filter filter) {
    auto r = std::make_unique<ReadArchive>();
    if (!r->a) return std::unexpected(CoreError::other("cannot allocate an archive reader"));
    // The xz route gets None because the xz program has already decompressed the stream. The
    // descriptor is borrowed and must stay open as long as the reader lives.
    if (filter == Filter::Gzip) archive_read_support_filter_gzip(r->a);
    else archive_read_support_filter_none(r->a);
    archive_read_support_format_tar(r->a);
    if (archive_read_open_fd(r->a, fd, kBlock) != ARCHIVE_OK)
        return std::unexpected(archive_io(r->a, "cannot read the archive"));
    return r;
}

std::expected<int, CoreError> open_file(const fs::path& p) {
    // O_CLOEXEC keeps the descriptor from leaking into programs started while it is open.
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(CoreError::io(qf::IoError::last_os_error()));
    return fd;
}

// The runtime name from the first entry that has a path: nullopt when there
// is none; an error when that entry does not start with a plain folder name.
std::expected<std::optional<std::string>, CoreError> first_name(archive* a) {
    for (;;) {
        archive_entry* e = nullptr;
        const int rc = archive_read_next_header(a, &e);
        if (rc == ARCHIVE_RETRY) continue;
        // The end of the archive and a damaged header look the same to the caller, which reports
        // both as an empty archive.
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return std::nullopt;  // the end, or unreadable
        const char* p = archive_entry_pathname(e);
        if (!p) continue;
        const fs::path path(p);
        auto it = path.begin();
        if (it == path.end() || it->empty()) continue;
        // The first component names the runtime: "GE-Proton9-20/proton" gives "GE-Proton9-20". It
        // later becomes a folder name in the tools folder, so "/x", "../x" and "./x" are refused.
        const std::string first = it->native();
        if (path.is_absolute() || !plain_component(first))
            return std::unexpected(CoreError::other(fmt::format(
                "the archive does not start with a plain folder name: {}", qf::text::debug_quote(p))));
        return qf::text::from_utf8_lossy(first);
    }
}

// Unpacks a whole tar stream below `dest` (a canonical folder): entries keep
// their permission bits and times, none is written outside `dest`, through a
// link unpacked before, or by ".." or an absolute path.
std::expected<void, CoreError> unpack_tar(archive* in, const fs::path& dest) {
    archive* out = archive_write_disk_new();
    if (!out) return std::unexpected(CoreError::other("cannot allocate an archive writer"));
    // Frees the writer on each of the early returns below. What was already written stays on disk;
    // the caller removes the staging folder.
    std::unique_ptr<archive, int (*)(archive*)> guard(out, archive_write_free);
    // libarchive's flag against absolute paths cannot be added here, since each entry's path is
    // rewritten below to an absolute one under dest.
    archive_write_disk_set_options(out, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                            ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                            ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    for (;;) {
        archive_entry* e = nullptr;
        const int rc = archive_read_next_header(in, &e);
        if (rc == ARCHIVE_EOF) break;
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
            return std::unexpected(archive_io(in, "cannot read the archive"));
        const char* p = archive_entry_pathname(e);
        if (!p) return std::unexpected(CoreError::other("an archive entry has no readable path"));
        const auto rel = qf::safe_relative(p);
        // One bad path ends the whole unpacking instead of being skipped, so a runtime with
        // missing pieces is not put in place.
        if (!rel) {
            if (fs::path(p).lexically_normal() == "." ) continue;  // the "./" entry
            return std::unexpected(CoreError::other(
                fmt::format("archive entry leads outside the folder: {}", qf::text::debug_quote(p))));
        }
        // The next header call steps over any data of the skipped entry, so nothing has to be
        // drained here.
        if (qf::source::special_file_type(archive_entry_filetype(e))) {
            qf::log::warn(kLog, "proton: archive entry {} is a device, pipe or socket: not unpacked",
                          qf::text::debug_quote(p));
            continue;
        }
        const fs::path target = dest / *rel;
        // The writer would otherwise resolve the entry's relative path against the process's
        // working directory.
        archive_entry_set_pathname(e, target.c_str());
        // A hard link names another entry of the same archive, so its target must move below dest
        // in the same way. Symbolic link targets are left as they are.
        if (const char* link = archive_entry_hardlink(e)) {
            const auto link_rel = qf::safe_relative(link);
            if (!link_rel)
                return std::unexpected(CoreError::other(fmt::format(
                    "archive hard link leads outside the folder: {}", qf::text::debug_quote(link))));
            archive_entry_set_hardlink(e, (dest / *link_rel).c_str());
        }
        // libarchive's codes are negative and fall with severity, so this accepts OK and WARN and
        // stops at FAILED and FATAL.
        if (archive_write_header(out, e) < ARCHIVE_WARN)
            return std::unexpected(archive_io(out, "cannot unpack an entry"));
        // Data is also read when the size is unknown; only a known size of zero skips the loop, as
        // for folders and links.
        if (archive_entry_size(e) > 0 || archive_entry_size_is_set(e) == 0) {
            const void* buf = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                const int r = archive_read_data_block(in, &buf, &size, &offset);
                if (r == ARCHIVE_EOF) break;
                if (r < ARCHIVE_WARN) return std::unexpected(archive_io(in, "cannot read the archive"));
                // Each block carries its own offset, so gaps in sparse files stay at the right
                // place. Unlike the header step, even a warning is an error here, because file
                // contents could be incomplete.
                if (archive_write_data_block(out, buf, size, offset) != ARCHIVE_OK)
                    return std::unexpected(archive_io(out, "cannot write an entry"));
            }
        }
        if (archive_write_finish_entry(out) != ARCHIVE_OK)
            return std::unexpected(archive_io(out, "cannot finish an entry"));
    }
    // Closing applies the folder times and permissions that were held back while files were still
    // being added. The result must be read here, since the guard's later free discards its own.
    if (archive_write_close(out) != ARCHIVE_OK)
        return std::unexpected(archive_io(out, "cannot finish unpacking"));
    return {};
}

// For cleanup, where a failure must not hide the result already obtained.
void remove_all_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

// Folders that already exist are not an error, so it can be called again on the same path.
std::expected<void, CoreError> make_dirs(const fs::path& p) {
    std::error_code ec;
    fs::create_directories(p, ec);
    if (ec) return std::unexpected(CoreError::io(qf::IoError::from_errno(ec.value())));
    return {};
}

// A fresh staging folder, in canonical form so that the unpacker's link
// checks start from a path without links.
std::expected<fs::path, CoreError> fresh_staging(const fs::path& staging) {
    // Leftovers of an interrupted run would otherwise mix with the new files.
    remove_all_quietly(staging);
    if (auto r = make_dirs(staging); !r) return std::unexpected(r.error());
    std::error_code ec;
    fs::path canon = fs::canonical(staging, ec);
    return ec ? staging : canon;
}

// Lies in the tools folder itself so that the final rename stays on one filesystem.
// "GE-Proton9-20" gives ".GE-Proton9-20.partial". The name must be a single plain component, which
// callers check beforehand.
fs::path staging_of(const fs::path& tools_dir, const std::string& name) {
    return tools_dir / ("." + name + ".partial");
}

// True lets the caller return the name without touching the folder. An incomplete folder gives
// false, and put_in_place later replaces it.
bool already_installed(const fs::path& tools_dir, const std::string& name) {
    if (!runtime_complete(tools_dir / name)) return false;
    qf::log::info(kLog, "proton: already installed: {} (skipping)", name);
    return true;
}

}  // namespace

// The comparison is case-sensitive and looks at the name only, not at the contents.
bool is_archive_name(std::string_view file_name) {
    return file_name.ends_with(".tar.gz") || file_name.ends_with(".tar.xz");
}

// Searches the folder itself and then its direct subfolders, no deeper. An archive at the top wins
// over one in a subfolder, because subfolders are only collected during the first pass. Among
// several at one level, directory order decides.
std::optional<fs::path> archive_inside(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return std::nullopt;
    std::vector<fs::path> subdirs;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path p = it->path();
        if (is_regular(p) && is_archive_name(p.filename().native())) return p;
        if (is_dir(p)) subdirs.push_back(p);
    }
    for (const fs::path& sub : subdirs) {
        std::error_code sec;
        fs::directory_iterator sit(sub, sec);
        if (sec) return std::nullopt;
        for (const fs::directory_iterator end; sit != end; sit.increment(sec)) {
            if (sec) break;
            const fs::path p = sit->path();
            if (is_regular(p) && is_archive_name(p.filename().native())) return p;
        }
    }
    return std::nullopt;
}

// Moves staging/name to its final place in the tools folder. Callers have ruled out a complete
// installation before this, so anything found at the destination is treated as a broken one and
// removed.
std::expected<void, CoreError> put_in_place(const fs::path& staging, const std::string& name,
                                            const fs::path& tools_dir) {
    const fs::path inner = staging / name;
    if (!is_dir(inner)) return std::unexpected(CoreError::other("the archive holds no " + name + "/"));
    const fs::path dest = tools_dir / name;
    std::error_code ec;
    // symlink_status sees the entry itself, so a dangling link is noticed too, and remove_all
    // deletes the link rather than its target. The removal is needed because rename cannot replace
    // a folder that has contents.
    if (fs::symlink_status(dest, ec).type() != fs::file_type::not_found && !ec) {
        qf::log::warn(kLog, "proton: {} is incomplete, installing it again", name);
        fs::remove_all(dest, ec);
        if (ec) return std::unexpected(CoreError::io(qf::IoError::from_errno(ec.value())));
    }
    fs::rename(inner, dest, ec);
    if (ec) return std::unexpected(CoreError::io(qf::IoError::from_errno(ec.value())));
    return {};
}

// Starts xz with its decompressed output on a pipe. A caller that stops reading early has to close
// the pipe or kill the child before waiting, otherwise xz could block on a full pipe and the wait
// would not end.
std::expected<qf::process::Child, CoreError> spawn_xz(const fs::path& archive) {
    qf::process::Command cmd{"xz", {"--decompress", "--stdout", archive.native()}, {}, {}, false};
    auto child = qf::process::Child::spawn(cmd, /*pipe_stdout=*/true, /*pipe_stdin=*/false);
    if (!child) return std::unexpected(CoreError::other("xz decompression failed: " + child.error().to_string()));
    return std::move(*child);
}

// Reads the archive twice. The first pass goes only as far as the first named entry, to learn the
// runtime name and skip the unpacking if it is installed; the second starts again from a new
// descriptor, since the stream has already been partly consumed.
std::expected<std::string, CoreError> extract_tar_gz(const fs::path& archive, const fs::path& tools_dir) {
    std::string name;
    {
        auto fd = open_file(archive);
        if (!fd) return std::unexpected(fd.error());
        // Declared before the reader, so that the reader is destroyed first and the descriptor
        // closed after it.
        Fd owner{*fd};
        auto reader = open_tar(*fd, Filter::Gzip);
        if (!reader) return std::unexpected(CoreError::other("empty archive"));
        auto first = first_name((*reader)->a);
        if (!first) return std::unexpected(first.error());
        if (!*first) return std::unexpected(CoreError::other("empty archive"));
        name = std::move(**first);
    }
    if (already_installed(tools_dir, name)) return name;

    const fs::path staging = staging_of(tools_dir, name);
    auto dest = fresh_staging(staging);
    if (!dest) return std::unexpected(dest.error());
    // The lambda gathers each way to fail into one result, so the staging folder is removed below
    // in all cases.
    auto result = [&]() -> std::expected<void, CoreError> {
        auto fd = open_file(archive);
        if (!fd) return std::unexpected(fd.error());
        Fd owner{*fd};
        auto reader = open_tar(*fd, Filter::Gzip);
        if (!reader) return std::unexpected(reader.error());
        if (auto r = unpack_tar((*reader)->a, *dest); !r) return r;
        // Only the folder named by the first entry is moved. Other top-level entries of the
        // archive stay in staging and are deleted with it.
        return put_in_place(staging, name, tools_dir);
    }();
    remove_all_quietly(staging);
    if (!result) return std::unexpected(result.error());
    return name;
}

// Same two passes as extract_tar_gz, but each one starts its own xz process, which has to be ended
// and waited for on the way out.
std::expected<std::string, CoreError> extract_tar_xz(const fs::path& archive, const fs::path& tools_dir) {
    std::string name;
    {
        auto child = spawn_xz(archive);
        if (!child) return std::unexpected(child.error());
        if (child->stdout_fd() < 0) return std::unexpected(CoreError::other("xz stdout missing"));
        std::optional<std::string> found;
        // The error is kept instead of returned at once, so that the child is still killed and
        // reaped below.
        std::optional<CoreError> refused;
        {
            auto reader = open_tar(child->stdout_fd(), Filter::None);
            if (reader) {
                auto first = first_name((*reader)->a);
                if (!first) refused = first.error();
                else found = *first;
            }
        }
        child->close_stdout();
        // Only the beginning of the stream was needed, so xz is stopped rather than left to
        // decompress the rest. Its exit status says nothing here and is ignored; the wait prevents
        // a zombie process.
        child->kill(SIGKILL);
        (void)child->wait();
        if (refused) return std::unexpected(*refused);
        if (!found) return std::unexpected(CoreError::other("empty tar.xz archive"));
        name = std::move(*found);
    }
    if (already_installed(tools_dir, name)) return name;

    const fs::path staging = staging_of(tools_dir, name);
    auto dest = fresh_staging(staging);
    if (!dest) return std::unexpected(dest.error());
    auto result = [&]() -> std::expected<void, CoreError> {
        auto child = spawn_xz(archive);
        if (!child) return std::unexpected(child.error());
        if (child->stdout_fd() < 0) return std::unexpected(CoreError::other("xz stdout missing"));
        std::expected<void, CoreError> unpacked;
        {
            // The inner scope frees the reader before the pipe it reads from is closed.
            auto reader = open_tar(child->stdout_fd(), Filter::None);
            if (!reader) unpacked = std::unexpected(reader.error());
            else unpacked = unpack_tar((*reader)->a, *dest);
        }
        // Must come before the wait: if unpacking stopped early, closing the pipe makes xz fail on
        // its next write instead of blocking forever.
        child->close_stdout();
        auto status = child->wait();
        if (!status) return std::unexpected(CoreError::io(status.error()));
        // Checked before the exit status, because after an early stop xz usually fails too, and
        // that would hide the real cause.
        if (!unpacked) return unpacked;
        // A tar that unpacked without an error is still not enough: xz may report damage it found
        // in the stream, and then nothing is put in place.
        if (!status->success()) {
            const std::string st = status->code ? std::to_string(*status->code) : status->to_string();
            return std::unexpected(CoreError::other("xz failed: " + st));
        }
        return put_in_place(staging, name, tools_dir);
    }();
    remove_all_quietly(staging);
    if (!result) return std::unexpected(result.error());
    return name;
}

// Accepts three kinds of source: a folder holding an archive, an unpacked runtime folder, or an
// archive file. Returns the name of the installed folder, which for an archive comes from its
// contents and not from its file name. A complete runtime of that name is kept and its name
// returned.
std::expected<std::string, CoreError> install_bundled(const fs::path& source, const fs::path& steam_root) {
    const fs::path tools = tools_dir_of(steam_root);
    if (auto r = make_dirs(tools); !r) return std::unexpected(r.error());

    if (is_dir(source)) {
        if (auto inner = archive_inside(source)) {
            qf::log::info(kLog, "proton: found an archive in the module folder: {}", inner->string());
            // archive_inside returns only regular files, so the second call takes the archive
            // branch and the recursion ends there.
            return install_bundled(*inner, steam_root);
        }
        // A path with a trailing slash has an empty file name; for "a/b/" the parent path is
        // "a/b", whose last component is the wanted name.
        const fs::path trimmed = source.filename().empty() ? source.parent_path() : source;
        const std::string name = name_of(trimmed);
        if (name.empty() || !plain_component(name))
            return std::unexpected(CoreError::other("bundled proton dir has no name"));
        if (already_installed(tools, name)) return name;
        const fs::path staging = staging_of(tools, name);
        remove_all_quietly(staging);
        if (auto r = make_dirs(staging); !r) return std::unexpected(r.error());
        // Copied one level down, as staging/name, because that is the layout put_in_place expects.
        // The original folder cannot simply be renamed, as it may be on another filesystem.
        auto result = qf::core::prefix::copy_dir_recursive(source, staging / name, true);
        // Skipped after a failed copy, so a partial copy goes no further than staging.
        if (result) result = put_in_place(staging, name, tools);
        remove_all_quietly(staging);
        if (!result) return std::unexpected(result.error());
        qf::log::info(kLog, "proton: installed (copy): {}", name);
        return name;
    }

    const std::string file = source.filename().native();
    // Whatever does not end in ".tar.xz" is tried as gzip, without a check of its extension; a
    // file of another kind fails in the reader.
    auto name = file.size() >= 7 && file.ends_with(".tar.xz") ? extract_tar_xz(source, tools)
                                                              : extract_tar_gz(source, tools);
    if (name) qf::log::info(kLog, "proton: installed (extract): {}", *name);
    return name;
}

}  // namespace qf::core::proton

// ---- the proton_acquire phase ---------------------------------------------

namespace qf::core::install {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPhaseLog = "qf_core::install";

std::string show(const fs::path& p) { return qf::text::from_utf8_lossy(p.native()); }

// True if at least one chosen module has registry files. A chosen module with an empty list does
// not count.
bool chosen_reg_files(const AcquireGame& game, const AcquireTarget& target) {
    for (const auto& id : target.chosen)
        for (const auto& [module, files] : game.reg_files)
            if (module == id && !files.empty()) return true;
    return false;
}

}  // namespace

// A value means the prefix folder exists and the runtime was found. nullopt means there is nothing
// to prepare: no prefix is needed, Steam will deal with it, or a problem was reported as a warning
// and the installation goes on. An error is kept for a missing runtime that the installation
// cannot do without.
std::expected<std::optional<PreparedProton>, CoreError> run_proton_acquire(
    const AcquireGame& game, const AcquireTarget& target, const std::optional<std::string>& runtime_name,
    const PhaseReport& report) {
    if (!target.steam_root) return std::nullopt;
    const fs::path& steam_root = *target.steam_root;
    // Any language other than "en" gets the Russian texts.
    const bool russian = target.lang != "en";

    const bool reg_files = chosen_reg_files(game, target);
    const bool packaged_prefix = std::holds_alternative<prefix::Packaged>(
        prefix::detect_prefix_source(target.install_dir, target.subpaths, {}));
    const bool prefix_op = target.prefix_operation;
    const std::size_t shortcuts = game.shortcuts.size();
    // Without a prefix operation, a packaged prefix, a shortcut or registry files, nothing will
    // use a prefix.
    if (!prefix_op && !packaged_prefix && shortcuts == 0 && !reg_files) return std::nullopt;

    // With several shortcuts the first one gives the owner name and executable, and so decides the
    // prefix for all.
    const std::string owner = shortcuts ? game.shortcuts.front().name : game.name;
    const std::string exe = shortcuts ? game.shortcuts.front().exe : game.exe;
    const fs::path exe_full = target.install_dir / game.install_subpath / exe;
    // The id is computed from the executable's path and the owner name, and it names the
    // compatdata folder. Building either string differently here would point to another prefix
    // folder.
    const std::uint32_t appid = steam::appid::calculate_appid(show(exe_full), owner);
    const fs::path compatdata = steam_root / "steamapps" / "compatdata" / std::to_string(appid);

    // The explicit argument wins over the target's override, which wins over the game's own
    // setting.
    const std::string word = runtime_name ? *runtime_name
                             : target.runtime_override ? *target.runtime_override
                                                       : game.runtime;
    const auto runtime = qf::config::game::Runtime::parse(word);
    using Kind = qf::config::game::Runtime::Kind;
    if (runtime.kind == Kind::SteamRuntime) {
        const std::string note = fmt::format(
            "игра просит Steam Linux Runtime ({}). Префикс ей не нужен;                  если рантайма нет, "
            "поставьте его через Steam",
            runtime.text);
        qf::log::info(kPhaseLog, "[phase] proton_acquire — skipped: {}", note);
        // Only added to the collected list; no warning or note event is sent for it.
        report.append(note);
        return std::nullopt;
    }
    if (runtime.kind == Kind::Native) {
        qf::log::info(kPhaseLog, "[phase] proton_acquire — skipped: the build is native to Linux");
        return std::nullopt;
    }
    // normalize_name gives nothing only for blank text, in which case the word is kept as it
    // stands.
    const std::string name = proton::normalize_name(word).value_or(word);

    // The name becomes a file and folder name below the install and tools
    // folders: anything but one plain component counts as not installed.
    const bool plain = !name.empty() && name != "." && name != ".." &&
                       name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
    // An empty name is left out of the warning; like other names that are not plain, it simply
    // counts as not installed.
    if (!plain && !name.empty()) {
        const std::string text = fmt::format(
            "proton_acquire: runtime name {} is not a plain folder name — treated as unavailable",
            qf::text::debug_quote(name));
        qf::log::warn(kPhaseLog, "{}", text);
        report.warning(text);
    }

    // The normalized name is used, so the setting "9" looks for .proton/proton_9.tar.gz. Only gzip
    // archives are picked up from this place.
    const fs::path archive = target.install_dir / ".proton" / (name + ".tar.gz");
    std::error_code ec;
    // The lookup comes before the archive, so an installed runtime is used even if the package
    // brings its own copy.
    if (plain && !proton::find_installed(name, steam_root) && fs::is_regular_file(archive, ec)) {
        report.step_note(russian, fmt::format("Распаковываю {} из пакета", name),
                         fmt::format("Unpacking {} from the package", name));
        auto installed = proton::install_bundled(archive, steam_root);
        if (installed) {
            const std::string note = fmt::format("{} приехал в пакете — развернул в {}", name,
                                                 show(steam_root / "compatibilitytools.d" / *installed));
            qf::log::info(kPhaseLog, "[phase] proton_acquire: {}", note);
            report.note(note);
        } else {
            // Not returned as an error: the lookup below finds nothing and then decides whether
            // the missing runtime matters.
            qf::log::warn(kPhaseLog, "[phase] proton_acquire: {} from the package did not unpack: {}", name,
                          installed.error().to_string());
        }
    }

    // Looks again on purpose, since the step above may just have installed the runtime. Its folder
    // is named by the archive's contents, so a successful unpacking does not by itself prove that
    // this name can be found.
    if (auto found = plain ? proton::find_installed(name, steam_root) : std::nullopt) {
        fs::create_directories(compatdata, ec);
        // Without the folder no prefix can be used, but the rest of the installation does not
        // depend on it, so this ends in a warning.
        if (ec) {
            const std::string text = fmt::format("proton_acquire: failed to create {}: {}", show(compatdata),
                                                 qf::IoError::from_errno(ec.value()).to_string());
            qf::log::warn(kPhaseLog, "{}", text);
            report.warning(text);
            return std::nullopt;
        }
        qf::log::info(kPhaseLog, "[phase] proton_acquire                       starting");
        qf::log::info(kPhaseLog, "  owner={} appid={} proton={} compatdata={}", owner, appid, show(found->proton),
                      show(compatdata));
        // The executable is given relative to the install folder, unlike the full path used for
        // the id.
        return PreparedProton{owner, show(fs::path(game.install_subpath) / exe), compatdata, found->proton,
                              steam_root, game.reg_files};
    }

    // The runtime must be on disk now if Steam will not supply it, or if this installation itself
    // has work to do in the prefix.
    const bool must_have = proton::provider(name) || reg_files || packaged_prefix || prefix_op;
    // With no shortcut to start, only the prefix work is lost, so a warning is enough.
    if (must_have && shortcuts == 0) {
        const std::string text =
            fmt::format("proton_acquire: Proton '{}' not installed — skipping reg import", name);
        qf::log::warn(kPhaseLog, "{}", text);
        report.warning(text);
        return std::nullopt;
    }
    // With a shortcut the game could not start, so the installation stops. Two or more shortcuts
    // stop it too, even for a runtime Steam could supply.
    if (must_have || shortcuts >= 2) {
        return std::unexpected(CoreError::proton_unavailable(
            russian ? fmt::format("Нужен Proton {}, но он не установлен. Установи его через Steam (Библиотека → "
                                  "Инструменты, или `steam steam://install/<appid>`) и перезапусти установщик.",
                                  name)
                    : fmt::format("Proton {} is needed and is not installed. Install it through Steam (Library → "
                                  "Tools, or `steam steam://install/<appid>`) and run the installer again.",
                                  name)));
    }
    // What remains is exactly one shortcut, a Steam-supplied runtime and no prefix work, so the
    // download can wait until the first start.
    const std::string note = fmt::format("{} на диске нет — Steam скачает его сам, когда игра запустится", name);
    qf::log::info(kPhaseLog, "[phase] proton_acquire: {}", note);
    report.append(note);
    report.note(note);
    return std::nullopt;
}

}  // namespace qf::core::install
