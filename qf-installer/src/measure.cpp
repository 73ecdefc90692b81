#include "qf/installer/measure.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>

#include "qf/common/files.hpp"
#include "qf/common/paths.hpp"
#include "qf/common/text.hpp"
#include "qf/core/install_unpack.hpp"
#include "qf/core/preflight.hpp"
#include "qf/installer/road_paths.hpp"
#include "qf/installer/summary.hpp"
#include "qf/library/sidecar.hpp"

namespace qf::installer::measure {

namespace fs = std::filesystem;
using qf::source::modular_run::ModularRun;

fs::path expand_tilde(std::string_view text) {
    if (text.size() >= 2 && text.starts_with("~/")) {
        const fs::path home = qf::home_dir();
        if (!home.empty()) return home / std::string(text.substr(2));
    }
    return fs::path(std::string(text));
}

namespace {

// A map over the size limit of description files counts as unreadable.
std::optional<ArchiveMap> read_map(const fs::path& module_dir) {
    auto bytes = qf::read_file_bytes(module_dir / "manifest.toml", qf::kMaxDescriptionSize);
    if (!bytes) return std::nullopt;
    auto map = ArchiveMap::from_bytes(*bytes);
    if (!map) return std::nullopt;
    return std::move(*map);
}

// What stands at the release's places already: the bytes of the files
// there (an install writes over them, or leaves them be), and the bytes on
// disk of those the unpack writes anew: the new files wait in the modules'
// folders until the whole unpack is checked, every one of them beside the
// file it replaces.
struct AtPlaces {
    std::uint64_t present = 0;
    std::uint64_t beside = 0;
};
AtPlaces at_places(const ModularRun& package, const std::vector<DiscoveredModule>& active,
                             const std::vector<std::string>& skip, const fs::path& install_dir, bool update) {
    using qf::selfextract::header::ChunkContainer;
    using qf::selfextract::header::FileMode;
    const auto& map = package.archive_map();
    std::vector<qf::config::module::ModuleConfig> configs;
    for (const auto& m : active) configs.push_back(m.config);
    const auto subpaths = road::collect_module_install_subpaths(configs);
    std::set<std::string> chosen, runtimes;
    for (const auto& m : configs) {
        if (std::find(skip.begin(), skip.end(), m.module.id) != skip.end()) continue;
        chosen.insert(m.module.id);
        if (m.module.type == qf::config::module::ModuleType::Proton) runtimes.insert(m.module.id);
    }
    std::set<std::string> installed;
    std::set<fs::path> touched;
    bool wild = false;
    if (update) {
        const road::ChunkMap chunks = road::module_chunks(map);
        if (auto rec = qf::library::sidecar::SidecarManifest::read(install_dir))
            for (const auto& c : rec->components)
                if (auto it = chunks.find(c.id); it != chunks.end())
                    for (const auto& ch : c.chunks)
                        if (it->second.contains(ch)) installed.insert(ch);
        for (const auto& a : configs)
            for (const auto& op : a.operations) {
                touched.insert(install_dir / op.target);
                if (op.target.find_first_of("*?") != std::string::npos) wild = true;
            }
    }
    if (wild) installed.clear();
    // What stands at an archive path's place: its bytes on disk, and
    // whether an update may leave it as it is.
    struct Standing {
        std::uint64_t bytes = 0;  // on disk, at the place
        std::uint64_t size = 0;
        bool plain = false;  // a regular file no operation aims at
    };
    // Whether anything stands at the top of the install folder under the
    // first component of `rel`: below what does not, no file is looked for,
    // so a fresh folder costs one look per top folder, not one per file.
    std::map<std::string, bool, std::less<>> tops;
    auto top_stands = [&](std::string_view rel) {
        const std::string_view top = rel.substr(0, rel.find('/'));
        auto it = tops.find(top);
        if (it == tops.end()) {
            struct stat st {};
            it = tops.emplace(std::string(top), ::lstat((install_dir / std::string(top)).c_str(), &st) == 0).first;
        }
        return it->second;
    };
    qf::core::install::Destinations dest;
    dest.subpaths.insert(subpaths.begin(), subpaths.end());
    dest.runtimes.insert(runtimes.begin(), runtimes.end());
    auto standing = [&](std::string_view path) -> Standing {
        const auto place = dest.place(path);
        if (!place) return {};
        const fs::path at = install_dir / *place;
        Standing there;
        struct stat st {};
        if (top_stands(*place) && ::lstat(at.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            there = {static_cast<std::uint64_t>(st.st_blocks) * 512, static_cast<std::uint64_t>(st.st_size),
                     !touched.contains(at)};
        // What an earlier unpack left in the module's folder is written
        // over (or left, its bytes the chunk's): it stands beside nothing.
        if (const fs::path left = install_dir / std::string(path);
            left != at && top_stands(path) && ::lstat(left.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            there.size += static_cast<std::uint64_t>(st.st_size);
        return there;
    };
    auto kept = [&](const std::vector<std::string>& cs, const Standing& there) {
        if (!there.plain || installed.empty() || cs.empty()) return false;
        return std::all_of(cs.begin(), cs.end(), [&](const std::string& c) { return installed.contains(c); });
    };
    AtPlaces out;
    std::map<std::string, std::pair<std::uint64_t, bool>> tars;  // chunk → bytes standing, every member kept
    for (const auto& [path, entry] : map.files) {
        const auto slash = path.find('/');
        if (slash == std::string::npos || !chosen.contains(path.substr(0, slash))) continue;
        const Standing there = standing(path);
        out.present = summary::saturating_add(out.present, there.size);
        const auto meta = entry.chunks.empty() ? map.chunks.end() : map.chunks.find(entry.chunks.front());
        if (entry.mode == FileMode::Stream && meta != map.chunks.end() && meta->second.container == ChunkContainer::Tar) {
            auto& t = tars.try_emplace(meta->first, 0, true).first->second;
            t.first += there.bytes;
            t.second = t.second && kept({meta->first}, there);
            continue;
        }
        if (!kept(entry.chunks, there)) out.beside = summary::saturating_add(out.beside, there.bytes);
    }
    for (const auto& [chunk, t] : tars)
        if (!t.second) out.beside = summary::saturating_add(out.beside, t.first);
    return out;
}

}  // namespace

Sizes module_sizes(const fs::path& module_dir) {
    Sizes s;
    auto map = read_map(module_dir);
    if (!map) return s;
    for (const auto& [id, chunk] : map->chunks) {
        s.compressed += chunk.size_compressed;
        s.installed += chunk.size_decompressed;
    }
    return s;
}

Measure measure(const std::vector<DiscoveredModule>& modules) {
    Measure m;
    for (const auto& mod : modules) {
        auto map = read_map(mod.dir);
        if (!map) continue;
        m.chunks += map->chunks.size();
        for (const auto& [id, chunk] : map->chunks) m.compressed += chunk.size_compressed;
    }
    return m;
}

Sizes module_sizes(const qf::source::modular_run::ModularRun& package, const fs::path& module_dir) {
    if (auto known = package.map_sizes(module_dir)) return Sizes{known->compressed, known->installed};
    return module_sizes(module_dir);
}

Measure measure(const qf::source::modular_run::ModularRun& package, const std::vector<DiscoveredModule>& modules) {
    Measure m;
    for (const auto& mod : modules) {
        if (auto known = package.map_sizes(mod.dir)) {
            m.chunks += known->chunks;
            m.compressed += known->compressed;
            continue;
        }
        const Measure one = measure(std::vector<DiscoveredModule>{mod});
        m.chunks += one.chunks;
        m.compressed += one.compressed;
    }
    return m;
}

std::uint64_t Room::wanted() const {
    return summary::saturating_add(needed > present ? needed - present : 0, beside);
}

Room room(const ModularRun& package, const std::vector<DiscoveredModule>& active, const std::vector<std::string>& skip,
          const fs::path& install_dir, bool update) {
    std::uint64_t needed = 0;
    for (const auto& m : active) needed = summary::saturating_add(needed, module_sizes(package, m.dir).installed);
    // What the user keeps in the folder beside the game frees nothing: only
    // the release's files at their places count.
    const AtPlaces there = at_places(package, active, skip, install_dir, update);
    return Room{needed, there.present, there.beside};
}

Room room(std::uint64_t needed, const fs::path& install_dir) {
    return Room{needed, qf::core::preflight::bytes_in(install_dir), 0};
}

void iter_files(const ArchiveMap& map, const std::function<bool(std::string_view)>& visit) {
    if (!map.files.empty()) {
        for (const auto& [path, entry] : map.files)
            if (!visit(path)) return;
        return;
    }
    for (const auto& [id, chunk] : map.chunks)
        for (const auto& path : chunk.files)
            if (!visit(path)) return;
}

std::optional<std::string> find_game_name(const ArchiveMap& map) {
    std::optional<std::string> name;
    iter_files(map, [&](std::string_view path) {
        if (path.starts_with(".")) return true;
        const std::string_view first = path.substr(0, path.find('/'));
        name = std::string(first.substr(0, first.find('.')));
        return false;
    });
    return name;
}

qf::toml_in::FileOrderMap<qf::config::game::ShortcutConfig> game_shortcuts(
    const qf::config::game::GameConfig& recipe, const std::vector<qf::config::module::ModuleConfig>& active) {
    auto copy = recipe.shortcuts;
    bool merging = false;
    for (const auto& m : active)
        if (m.shortcut && m.shortcut->merge) {
            merging = true;
            break;
        }
    if (merging) {
        std::erase_if(copy.entries, [&](const auto& e) { return e.first == "main" && e.second.exe == recipe.game.exe; });
    }
    return copy;
}

}  // namespace qf::installer::measure
