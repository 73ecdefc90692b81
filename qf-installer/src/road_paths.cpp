/*
 * Works out, from the module configs and an archive map, the shortcuts, install folders, chunks
 * and file paths that belong to each module. A module whose shortcut does not merge lives in a
 * folder named by its local id; build_shortcut and collect_module_install_subpaths both apply that
 * rule and have to agree. The subpath map then feeds module_path_set, which turns archive paths
 * into install paths, and without_overridden compares those sets to decide which modules can stay
 * skipped. No state is kept between calls.
 */
#include "qf/installer/road_paths.hpp"

#include <algorithm>

#include "qf/common/text.hpp"
#include "qf/source/lib.hpp"

namespace qf::installer::road {

namespace {

bool blank(const std::optional<std::string>& s) { return !s || qf::text::trim(*s).empty(); }

std::string strip_slashes(std::string_view s) {
    while (!s.empty() && s.front() == '/') s.remove_prefix(1);
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return std::string(s);
}

// A linear search keeps the map in insertion order: a repeated key takes the new value but stays
// at its old place.
void insert_or_replace(ShortcutMap& map, const std::string& key, ShortcutConfig value) {
    for (auto& [k, v] : map)
        if (k == key) {
            v = std::move(value);
            return;
        }
    map.emplace_back(key, std::move(value));
}

}  // namespace

// The caller must have checked that module.shortcut is set, since it is dereferenced at once.
ShortcutConfig build_shortcut(const ModuleConfig& module, const std::string& prefix) {
    const auto& s = *module.shortcut;
    const std::string local(module.local_id());
    ShortcutConfig c;
    c.name = s.name;
    c.prefix = prefix;
    c.launch_options = s.launch_options;
    c.proton = s.runtime;
    // A merged module has no folder of its own, so its paths are used without the local id in
    // front.
    if (s.merge) {
        c.exe = s.exe;
        c.icon = s.icon;
        if (s.start_dir) c.start_dir = strip_slashes(*s.start_dir);
    } else {
        c.exe = local + "/" + s.exe;
        if (s.icon) c.icon = local + "/" + *s.icon;
        if (s.start_dir) {
            const std::string t = strip_slashes(*s.start_dir);
            // With local id "game", a start_dir of "/" or "." gives "game", and "/bin/" gives
            // "game/bin".
            c.start_dir = (t.empty() || t == ".") ? local : local + "/" + t;
        }
    }
    return c;
}

ShortcutMap collect_module_shortcuts(const std::vector<ModuleConfig>& active) {
    ShortcutMap map;
    for (const auto& m : active) {
        if (!m.shortcut || m.shortcut->shared_prefix_owner) continue;
        const std::string prefix = blank(m.shortcut->prefix) ? "default" : *m.shortcut->prefix;
        insert_or_replace(map, m.module.id, build_shortcut(m, prefix));
    }
    // Shortcuts that share another module's prefix go in a second pass, so they follow the others
    // in the map. Their own prefix field is ignored; an owner that is absent, has no shortcut or
    // has a blank prefix leaves "default".
    for (const auto& m : active) {
        if (!m.shortcut || !m.shortcut->shared_prefix_owner) continue;
        std::string prefix = "default";
        for (const auto& o : active) {
            if (o.module.id != *m.shortcut->shared_prefix_owner) continue;
            if (o.shortcut && !blank(o.shortcut->prefix)) prefix = *o.shortcut->prefix;
            break;
        }
        insert_or_replace(map, m.module.id, build_shortcut(m, prefix));
    }
    return map;
}

SubpathMap collect_module_install_subpaths(const std::vector<ModuleConfig>& modules) {
    SubpathMap map;
    // Modules without an entry here are taken by module_path_set as installed at the root.
    for (const auto& m : modules)
        if (m.shortcut && !m.shortcut->merge) map[m.module.id] = std::string(m.local_id());
    return map;
}

// Groups chunk ids by the first path component: "core/bin/a" adds its chunks under "core". Names
// that start with a dot are left out. The files table is preferred, and the per-chunk file lists
// serve only when it is empty.
ChunkMap module_chunks(const ArchiveMap& map) {
    ChunkMap out;
    auto add = [&](std::string_view path, const std::string& chunk) {
        const std::string first(path.substr(0, path.find('/')));
        if (first.starts_with(".")) return;
        out[first].insert(chunk);
    };
    if (!map.files.empty()) {
        for (const auto& [path, entry] : map.files)
            for (const auto& c : entry.chunks) add(path, c);
    } else {
        for (const auto& [id, chunk] : map.chunks)
            for (const auto& p : chunk.files) add(p, id);
    }
    return out;
}

std::unordered_set<std::string> module_path_set(const SubpathMap& subpaths, const ArchiveMap& map,
                                                const std::string& id) {
    std::unordered_set<std::string> set;
    const std::string prefix = id + "/";
    std::string sub;
    if (auto it = subpaths.find(id); it != subpaths.end()) sub = it->second;
    auto visit = [&](std::string_view path) {
        // The prefix ends in a slash, so id "core" does not also match paths of "core2".
        if (!path.starts_with(prefix)) return;
        std::string rest(path.substr(prefix.size()));
        if (rest.starts_with(".meta/") || rest.starts_with(".media/")) return;
        if (qf::source::in_installer_folder(rest)) return;  // never unpacked
        set.insert(sub.empty() ? rest : sub + "/" + rest);
    };
    if (!map.files.empty()) {
        for (const auto& [path, entry] : map.files) visit(path);
    } else {
        for (const auto& [cid, chunk] : map.chunks)
            for (const auto& p : chunk.files) visit(p);
    }
    return set;
}

// Shrinks the skip list until no module left in it shares an install path with a written module
// that comes before it in active. Such a module has to be written again, or the earlier one's
// files would stay in place of its own.
std::vector<std::string> without_overridden(const std::vector<ModuleConfig>& active, std::vector<std::string> skip,
                                            const SubpathMap& subpaths, const ArchiveMap& map) {
    auto position = [&](const std::string& id) -> std::size_t {
        for (std::size_t i = 0; i < active.size(); ++i)
            if (active[i].module.id == id) return i;
        return 0;
    };
    // A module taken off the skip list becomes a writer itself, so the check repeats. With A, B, C
    // active and B, C skipped, if A overlaps B and B overlaps C, round one frees B and round two
    // frees C. The list only shrinks, so the loop ends.
    for (;;) {
        std::vector<std::pair<std::size_t, std::unordered_set<std::string>>> written;
        for (std::size_t i = 0; i < active.size(); ++i) {
            const auto& id = active[i].module.id;
            if (std::find(skip.begin(), skip.end(), id) != skip.end()) continue;
            written.emplace_back(i, module_path_set(subpaths, map, id));
        }
        std::vector<std::string> kept;
        for (const auto& x : skip) {
            const std::size_t pos = position(x);
            const auto own = module_path_set(subpaths, map, x);
            bool overwritten = false;
            for (const auto& [p, paths] : written) {
                if (p > pos) continue;
                // Walking the smaller set and probing the larger one keeps the number of lookups
                // low.
                const auto& small = paths.size() < own.size() ? paths : own;
                const auto& large = paths.size() < own.size() ? own : paths;
                for (const auto& path : small)
                    if (large.contains(path)) {
                        overwritten = true;
                        break;
                    }
                if (overwritten) break;
            }
            if (!overwritten) kept.push_back(x);
        }
        if (kept.size() == skip.size()) return kept;
        skip = std::move(kept);
    }
}

}  // namespace qf::installer::road
