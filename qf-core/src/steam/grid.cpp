/*
 * Puts artwork into a profile's config/grid folder under names made of app id, slot suffix and
 * extension, and removes or renames such files later. An Artwork is an ordered list of slot and
 * source path pairs, read from a media folder and merged with over. place_for_profile sorts the
 * pictures already there into the installer's own and the user's by comparing digests, then lets
 * install_for_profile copy only the slots without a user's picture. The names and digests in its
 * result serve as `before` in a later call, which is how the files are recognised again.
 */
#include "qf/core/steam/grid.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "qf/common/text.hpp"
#include "qf/source/lib.hpp"
#include "steam/fs_util.hpp"

namespace qf::core::steam::grid {
namespace fs = std::filesystem;

namespace {

// The suffix is all that stands between the app id and the extension: for app 440, "440.png" is
// the capsule, "440p.png" the portrait and "440_hero.png" the hero. Slot names are lower case, as
// from_media_dir lowers file stems before looking them up.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kSlots{{
    {"capsule", ""},
    {"portrait", "p"},
    {"hero", "_hero"},
    {"logo", "_logo"},
    {"icon", "_icon"},
}};

std::optional<std::string_view> suffix_of(std::string_view slot) {
    for (const auto& [name, suffix] : kSlots) {
        if (name == slot) return suffix;
    }
    return std::nullopt;
}

bool has_slot(const Artwork& a, std::string_view slot) {
    for (const auto& [s, _] : a.pairs) {
        if (s == slot) return true;
    }
    return false;
}

// What follows the leading app id of a grid file name.
std::string_view rest_of(std::string_view name) {
    std::size_t i = 0;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
    return name.substr(i);
}

// The SHA-256 of a regular file's bytes; nothing when it cannot be read.
std::optional<std::string> digest_of(const fs::path& p) {
    if (!detail::is_regular(p)) return std::nullopt;
    qf::source::Sha256 sha;
    if (!qf::source::hash_file(sha, p)) return std::nullopt;
    return sha.finish_hex();
}

}  // namespace

// A folder that cannot be opened gives an empty Artwork. Pairs follow the directory's own order,
// and "hero.png" beside "hero.jpg" gives two pairs for one slot.
Artwork Artwork::from_media_dir(const fs::path& dir) {
    Artwork out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return out;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path& p = it->path();
        if (!detail::is_regular(p)) continue;
        // stem drops only the last extension, so "hero.old.png" becomes "hero.old" and matches no
        // slot.
        const std::string stem = p.stem().native();
        if (!qf::text::is_utf8(stem)) continue;
        std::string slot = qf::text::to_lower(stem);
        if (suffix_of(slot)) out.pairs.emplace_back(std::move(slot), p);
    }
    return out;
}

Artwork Artwork::over(const Artwork& other) && {
    for (const auto& pair : other.pairs) {
        // The test sees pairs added by earlier rounds too. A list with a hero, laid over one with
        // a hero and two icons, gains just the first icon.
        if (!has_slot(*this, pair.first)) pairs.push_back(pair);
    }
    return std::move(*this);
}

// The temporary copy selects the && overload above, so this does not call itself and *this stays
// unchanged.
Artwork Artwork::over(const Artwork& other) const& { return Artwork(*this).over(other); }

std::optional<fs::path> Artwork::first(std::string_view slot) const {
    for (const auto& [s, p] : pairs) {
        if (s == slot) return p;
    }
    return std::nullopt;
}

fs::path grid_dir(const fs::path& profile) { return profile / "config" / "grid"; }

// Goes by the name alone, not the content: "a.JPG" gives "jpg", and a name without an extension
// gives "png".
std::string image_extension(const fs::path& image) {
    std::string ext = image.extension().native();
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    if (image.extension().empty() || !qf::text::is_utf8(ext)) return "png";
    return qf::text::to_lower(ext);
}

std::optional<std::string> grid_file_name(std::uint32_t app_id, std::string_view slot,
                                          const fs::path& image) {
    auto suffix = suffix_of(slot);
    if (!suffix) return std::nullopt;
    return fmt::format("{}{}.{}", app_id, *suffix, image_extension(image));
}

qf::IoResult<std::optional<fs::path>> install_for_profile(const fs::path& profile,
                                                          std::uint32_t app_id,
                                                          const Artwork& artwork) {
    std::optional<fs::path> icon;
    // Returns before create_dirs, so a profile without artwork gets no grid folder.
    if (artwork.empty()) return icon;
    const fs::path dir = grid_dir(profile);
    if (auto r = detail::create_dirs(dir); !r) return std::unexpected(r.error());
    for (const auto& [slot, image] : artwork.pairs) {
        auto name = grid_file_name(app_id, slot, image);
        if (!name) continue;
        fs::path target = dir / *name;
        // The first failure ends the run, and files copied before it stay in place.
        if (auto c = detail::copy_over(image, target); !c) return std::unexpected(c.error());
        if (slot == "icon") icon = std::move(target);
    }
    return icon;
}

// The whole text between id and dot must be a known suffix. That keeps app 44 from claiming
// "440_hero.png", whose rest would be "0_hero". A name with a second dot is refused.
std::optional<std::string> slot_of(std::uint32_t app_id, std::string_view file_name) {
    const std::string id = std::to_string(app_id);
    if (!file_name.starts_with(id)) return std::nullopt;
    const std::string_view rest = file_name.substr(id.size());
    const auto dot = rest.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view suffix = rest.substr(0, dot), ext = rest.substr(dot + 1);
    // Without the json test "440.json" would count as a capsule, whose suffix is empty.
    if (ext.empty() || ext.find('.') != std::string_view::npos || qf::text::to_lower(ext) == "json")
        return std::nullopt;
    for (const auto& [name, s] : kSlots)
        if (s == suffix) return std::string(name);
    return std::nullopt;
}

qf::IoResult<Placed> place_for_profile(const fs::path& profile, std::uint32_t app_id, const Artwork& artwork,
                                       const Owned& before) {
    Placed out;
    const fs::path dir = grid_dir(profile);
    // The app's pictures there now, by slot.
    std::vector<std::pair<std::string, std::string>> present;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // A missing folder only means that there are no pictures yet, and install_for_profile creates
    // it when needed.
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
        return std::unexpected(detail::io_error(ec));
    if (!ec) {
        for (const fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec) return std::unexpected(detail::io_error(ec));
            const std::string name = it->path().filename().native();
            if (auto slot = slot_of(app_id, name)) present.emplace_back(std::move(*slot), name);
        }
        // A failed increment turns the iterator into the end iterator, so the loop stops before
        // its inner test can see the error.
        if (ec) return std::unexpected(detail::io_error(ec));
    }
    // Directory order is unspecified. Sorting by slot and then name makes the icon chosen at the
    // end the same from run to run.
    std::sort(present.begin(), present.end());

    std::set<std::pair<std::string, std::string>> ours;  // (what follows the id, digest)
    // The app id is left out of the key, so a picture recorded as "440_hero.png" is still
    // recognised as "570_hero.png" after its app id has changed.
    for (const auto& [name, digest] : before) ours.emplace(std::string(rest_of(name)), digest);
    std::set<std::string> users;
    for (const auto& [slot, name] : present) {
        auto digest = digest_of(dir / name);
        // Both the rest of the name and the content must match. A picture that was edited, or
        // cannot be read, counts as the user's.
        if (digest && ours.contains({std::string(rest_of(name)), *digest}))
            out.owned.emplace(name, std::move(*digest));
        else
            users.insert(slot);
    }

    std::set<std::string> names;  // the files to be written
    for (const auto& [slot, image] : artwork.pairs) {
        auto name = grid_file_name(app_id, slot, image);
        if (!name) continue;
        // One user's picture holds the whole slot whatever its extension: "440_hero.jpg" keeps
        // "440_hero.png" from being written.
        if (users.contains(slot)) {
            if (std::find(out.users.begin(), out.users.end(), slot) == out.users.end()) out.users.push_back(slot);
            continue;
        }
        out.written.pairs.emplace_back(slot, image);
        names.insert(std::move(*name));
    }
    // The installer's earlier pictures of a slot it writes under other names.
    for (const auto& [slot, name] : present) {
        // A file of the same name stays, as the copy overwrites it. If the installer's
        // "440_hero.jpg" gives way to "440_hero.png", the jpg is deleted so that the slot does not
        // keep two pictures.
        if (!has_slot(out.written, slot) || names.contains(name) || !out.owned.contains(name)) continue;
        fs::remove(dir / name, ec);
        if (ec) return std::unexpected(detail::io_error(ec));
        out.owned.erase(name);
    }
    auto icon = install_for_profile(profile, app_id, out.written);
    if (!icon) return std::unexpected(icon.error());
    out.icon = std::move(*icon);
    for (const auto& name : names) {
        // Hashed again from the copy on disk, since an older digest under this name describes the
        // overwritten content. If it cannot be read, the name loses its record.
        if (auto digest = digest_of(dir / name)) out.owned.insert_or_assign(name, std::move(*digest));
        else out.owned.erase(name);
    }
    if (!out.icon && std::find(out.users.begin(), out.users.end(), "icon") != out.users.end()) {
        for (const auto& [slot, name] : present)
            if (slot == "icon") {
                // The user's icon slot was left alone, so the caller gets the first icon file by
                // name instead of a copied one.
                out.icon = dir / name;
                break;
            }
    }
    return out;
}

// Asks for no digest, so the user's own pictures of this app go as well. A missing folder counts
// as nothing removed.
qf::IoResult<std::size_t> remove_for_profile(const fs::path& profile, std::uint32_t app_id) {
    const fs::path dir = grid_dir(profile);
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return std::size_t{0};
    if (ec) return std::unexpected(detail::io_error(ec));
    const std::string id = std::to_string(app_id);
    // Collected first and deleted afterwards, so the folder does not change while it is being
    // read.
    std::vector<fs::path> doomed;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::unexpected(detail::io_error(ec));
        const std::string name = it->path().filename().native();
        const auto dot = name.rfind('.');
        if (dot == std::string::npos || !name.starts_with(id)) continue;
        // The id is all digits, so the dot lies at or after its end and the subtraction cannot
        // wrap.
        const std::string_view suffix = std::string_view(name).substr(id.size(), dot - id.size());
        if (std::any_of(kSlots.begin(), kSlots.end(), [&](const auto& s) { return s.second == suffix; }))
            doomed.push_back(it->path());
    }
    std::size_t removed = 0;
    for (const auto& p : doomed) {
        // The name itself goes, never what a link there points to.
        if (fs::remove(p, ec)) ++removed;
        if (ec) return std::unexpected(detail::io_error(ec));
    }
    return removed;
}

qf::IoResult<std::size_t> move_for_profile(const fs::path& profile, std::uint32_t from, std::uint32_t to) {
    const fs::path dir = grid_dir(profile);
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return std::size_t{0};
    if (ec) return std::unexpected(detail::io_error(ec));
    if (from == to) return std::size_t{0};
    const std::string old_text = std::to_string(from), new_text = std::to_string(to);
    std::vector<std::pair<fs::path, std::string>> moves;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::unexpected(detail::io_error(ec));
        const std::string name = it->path().filename().native();
        if (!name.starts_with(old_text)) continue;
        const std::string rest = name.substr(old_text.size());
        // A further digit means a longer id: moving app 44 must not take "440.png" along. The rest
        // of the name is kept whole, so files that fit no slot move too.
        if (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') continue;
        moves.emplace_back(it->path(), new_text + rest);
    }
    std::size_t moved = 0;
    for (const auto& [path, name] : moves) {
        // rename replaces a file that already has the new name. After a failure the files renamed
        // so far keep their new names.
        fs::rename(path, dir / name, ec);
        if (ec) return std::unexpected(detail::io_error(ec));
        ++moved;
    }
    return moved;
}

}  // namespace qf::core::steam::grid
