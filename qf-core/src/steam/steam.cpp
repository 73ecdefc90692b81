/*
 * Finds the Steam folder below the user's home and the profile folders in its userdata that
 * shortcuts belong to. profiles_for_shortcuts() prefers the one profile that loginusers.vdf marks
 * as most recent and otherwise takes all profiles found. No state is kept between calls, so each
 * call reads the disk anew.
 */
#include "qf/core/steam/steam.hpp"

#include <algorithm>
#include <string>
#include <system_error>

#include "qf/common/files.hpp"
#include "qf/common/paths.hpp"
#include "qf/common/text.hpp"
#include "steam/fs_util.hpp"

namespace qf::core::steam {
namespace fs = std::filesystem;
using detail::io_error;

namespace {
// Equals 0x0110000100000000: its low 32 bits are zero, so the low half of an id above it is the
// account number that names the userdata folder.
constexpr std::uint64_t kIndividualBase = 76561197960265728ULL;
}

std::optional<fs::path> find_steam_root() {
    const fs::path home = qf::home_dir();
    if (home.empty()) return std::nullopt;
    for (const char* rel : {".steam/steam", ".local/share/Steam",
                            ".var/app/com.valvesoftware.Steam/data/Steam"}) {
        fs::path place = home / rel;
        // The first candidate with a userdata folder wins, so the order of the list is the order
        // of preference.
        if (detail::exists(place / "userdata")) return place;
    }
    return std::nullopt;
}

bool is_account_id(std::string_view name) {
    const auto v = detail::parse_u64(name);
    return v && *v != 0;
}

qf::IoResult<std::vector<fs::path>> discover_user_profiles(const fs::path& steam_root) {
    const fs::path parent = steam_root / "userdata";
    std::error_code ec;
    fs::directory_iterator it(parent, ec);
    if (ec) return std::unexpected(io_error(ec));
    std::vector<fs::path> out;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::unexpected(io_error(ec));
        const fs::path& p = it->path();
        if (is_account_id(p.filename().native()) && detail::is_dir(p)) out.push_back(p);
    }
    if (ec) return std::unexpected(io_error(ec));
    // The order is by text, not by number: "10" comes before "9".
    std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().native() < b.filename().native();
    });
    return out;
}

qf::IoResult<std::optional<fs::path>> resolve_active_profile(const fs::path& steam_root) {
    const fs::path file = steam_root / "config" / "loginusers.vdf";
    if (!detail::exists(file)) return std::optional<fs::path>{};
    auto text = qf::read_text_file(file);
    if (!text) return std::unexpected(text.error());

    int depth = 0;
    std::uint64_t candidate = 0;  // 0: none (every candidate is above the base)
    bool in_entry = false;
    for (std::string_view raw : detail::lines(*text)) {
        const std::string_view line = qf::text::trim(raw);
        // A line that is just one quoted number above the base becomes the candidate. The outer
        // block brings depth to 1, and the brace after the id makes it 2 and opens the entry; its
        // closing brace clears the candidate, so a later MostRecent cannot be credited to it.
        if (!in_entry && line.size() >= 3 && line.front() == '"' && line.back() == '"') {
            const std::string_view inner = line.substr(1, line.size() - 2);
            if (inner.find('"') == std::string_view::npos) {
                if (auto id = detail::parse_u64(inner); id && *id > kIndividualBase) candidate = *id;
            }
        }
        if (line == "}") {
            if (in_entry && depth == 2) {
                in_entry = false;
                candidate = 0;
                depth = 1;
                continue;
            }
            depth = std::max(0, depth - 1);
        }
        if (line == "{") {
            ++depth;
            if (candidate != 0 && depth == 2) in_entry = true;
        }
        if (in_entry && candidate != 0 && line.find("\"MostRecent\"") != std::string_view::npos &&
            line.find("\"1\"") != std::string_view::npos) {
            // 76561197960265730 gives account 2. If that folder is missing, the scan goes on with
            // the entries that follow.
            const auto account = static_cast<std::uint32_t>(candidate & 0xFFFFFFFFULL);
            fs::path folder = steam_root / "userdata" / std::to_string(account);
            if (detail::is_dir(folder)) return std::optional<fs::path>{std::move(folder)};
        }
    }
    return std::optional<fs::path>{};
}

qf::IoResult<std::vector<fs::path>> profiles_for_shortcuts(const fs::path& steam_root) {
    // An unreadable loginusers.vdf is not an error here: it leads to all profiles, just as a
    // missing one does.
    if (auto active = resolve_active_profile(steam_root); active && *active) {
        return std::vector<fs::path>{**active};
    }
    return discover_user_profiles(steam_root);
}

}  // namespace qf::core::steam
