/*
 * Moves what Steam holds under one app id to another: the folder below steamapps/compatdata, then
 * the covers of the given profiles. relocate() first settles which of two existing prefixes goes
 * on, and renames, merges or sets aside folders to match. When the new id's prefix goes on and the
 * old folder carries the package marker, overlay() lays the old files over it. overlay() stops at
 * its first error, while relocate() turns a failed folder move into a line of its report and goes
 * on to the covers.
 */
#include "qf/core/steam/relocate.hpp"

#include <sys/stat.h>

#include <system_error>

#include <fmt/format.h>

#include "qf/common/text.hpp"
#include "qf/core/steam/grid.hpp"
#include "steam/fs_util.hpp"

namespace qf::core::steam {
namespace fs = std::filesystem;
using detail::io_error;

namespace {

constexpr const char* kPackageMarker = "quenfax-prefix-from-package";

void remove_tree(const fs::path& p) {
    std::error_code ec;
    // The error is dropped: when this clears the way for a rename, a leftover shows up as the
    // failure of that rename.
    fs::remove_all(p, ec);
}

// Removes whatever is at p (a folder with its content); errors returned.
qf::IoResult<void> remove_any(const fs::path& p, const fs::file_status& st) {
    std::error_code ec;
    if (fs::is_directory(st)) fs::remove_all(p, ec);
    else fs::remove(p, ec);
    if (ec) return std::unexpected(io_error(ec));
    return {};
}

}  // namespace

// Merges source into destination and returns how many files and links were placed; folders are not
// counted. It descends by calling itself and rolls nothing back, so after an error the entries
// placed so far remain.
qf::IoResult<std::uint64_t> overlay(const fs::path& source, const fs::path& destination) {
    if (auto r = detail::create_dirs(destination); !r) return std::unexpected(r.error());
    std::error_code ec;
    fs::directory_iterator it(source, ec);
    if (ec) return std::unexpected(io_error(ec));
    std::uint64_t count = 0;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::unexpected(io_error(ec));
        const fs::path s = it->path();
        const fs::path d = destination / s.filename();
        const fs::file_status ss = fs::symlink_status(s, ec);
        if (ec) return std::unexpected(io_error(ec));
        // A missing destination is a normal case, so its lookup gets a code of its own; a failed
        // lookup counts as not existing.
        std::error_code dec;
        fs::file_status ds = fs::symlink_status(d, dec);
        const bool d_exists = !dec && fs::exists(ds);

        if (fs::is_symlink(ss)) {
            // A real folder at the destination outranks a link of the same name: it stays with its
            // content and the link is skipped, uncounted.
            if (d_exists && fs::is_directory(ds)) continue;
            const fs::path target = fs::read_symlink(s, ec);
            if (ec) return std::unexpected(io_error(ec));
            if (d_exists) {
                if (auto r = remove_any(d, ds); !r) return std::unexpected(r.error());
            }
            fs::create_symlink(target, d, ec);
            if (ec) return std::unexpected(io_error(ec));
            ++count;
        } else if (fs::is_directory(ss)) {
            // symlink_status does not follow links, so a link to a folder counts as "not a
            // directory" here. It is removed first, otherwise the recursion would write through it
            // into the folder it names.
            if (d_exists && !fs::is_directory(ds)) {
                if (auto r = remove_any(d, ds); !r) return std::unexpected(r.error());
            }
            auto sub = overlay(s, d);
            if (!sub) return sub;
            count += *sub;
        } else {
            if (d_exists && fs::is_directory(ds)) continue;
            if (d_exists && fs::is_symlink(ds)) {
                if (auto r = remove_any(d, ds); !r) return std::unexpected(r.error());
            }
            if (auto c = detail::copy_over(s, d); !c) return std::unexpected(c.error());
            ++count;
        }
    }
    if (ec) return std::unexpected(io_error(ec));
    return count;
}

std::vector<std::string> relocate(const fs::path& steam_root, std::uint32_t old_id, std::uint32_t new_id,
                                  const std::vector<fs::path>& profiles, Keep keep) {
    std::vector<std::string> lines;
    // With equal ids, from and to are the same folder, and the steps below would delete the very
    // prefix they mean to keep.
    if (old_id == new_id) return lines;
    const fs::path compat = steam_root / "steamapps" / "compatdata";
    const fs::path from = compat / std::to_string(old_id);
    const fs::path to = compat / std::to_string(new_id);

    if (detail::is_dir(from)) {
        // Both ids holding a prefix: the one with the player's data goes on
        // with the entry; the new id's, when it is not the run's own, is
        // put aside beside it, never deleted.
        const bool both = detail::is_dir(to / "pfx");
        const bool old_stays = keep == Keep::Old && detail::is_dir(from / "pfx");
        std::error_code ec;
        bool stuck = false;  // the new id's could not be put aside: both stay where they are
        if (both && old_stays) {
            // Looks at the name itself without following links, so a dangling link counts as taken
            // too. For id 200 the names tried are 200.kept, 200.kept-2, 200.kept-3 and so on.
            auto taken = [](const fs::path& p) {
                std::error_code e;
                return fs::exists(fs::symlink_status(p, e));
            };
            fs::path aside = compat / fmt::format("{}.kept", new_id);
            for (int n = 2; taken(aside); ++n) aside = compat / fmt::format("{}.kept-{}", new_id, n);
            fs::rename(to, aside, ec);
            stuck = static_cast<bool>(ec);
            if (stuck)
                lines.push_back(fmt::format("у {} уже был префикс, и он не отложился ({}): ярлык запускается с ним, "
                                            "префикс {} с данными игрока оставлен на месте",
                                            new_id, io_error(ec).to_string(), old_id));
            else
                lines.push_back(fmt::format("у {} уже был префикс: оставлен {} с данными игрока, прежний префикс {} "
                                            "отложен в {}",
                                            new_id, old_id, new_id, qf::text::from_utf8_lossy(aside.native())));
        }
        if (stuck) {
            fs::remove(from / kPackageMarker, ec);
        } else if (both && !old_stays) {
            // The marker is a file like the others, so overlay() copies and counts it as well;
            // that is why it is removed from the new folder at the end.
            if (detail::is_regular(from / kPackageMarker)) {
                auto n = overlay(from, to);
                if (n) {
                    lines.push_back(fmt::format("префикс {}: из пакета легло поверх {} файлов", new_id, *n));
                } else {
                    lines.push_back(fmt::format("префикс {}: из пакета не легло ({})", new_id,
                                                n.error().to_string()));
                }
            } else {
                lines.push_back(fmt::format("префикс {} оставлен, пустой {} убран", new_id, old_id));
            }
            remove_tree(from);
        } else {
            struct stat st {};
            // Whatever still lies here has no pfx folder, or was just put aside. It must go
            // because a folder cannot be renamed onto one that has content; lstat also notices a
            // dangling link.
            if (::lstat(to.c_str(), &st) == 0) remove_tree(to);
            fs::rename(from, to, ec);
            if (!ec) lines.push_back(fmt::format("префикс {} → {}", old_id, new_id));
            else lines.push_back(fmt::format("префикс не переехал: {}", io_error(ec).to_string()));
        }
        if (!stuck) fs::remove(to / kPackageMarker, ec);
    }

    std::uint64_t renamed = 0;
    for (const auto& profile : profiles)
        if (auto moved = grid::move_for_profile(profile, old_id, new_id)) renamed += *moved;
    if (renamed > 0) lines.push_back(fmt::format("обложек перенесено: {}", renamed));
    return lines;
}

}  // namespace qf::core::steam
