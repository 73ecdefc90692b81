#include "qf/installer/measure.hpp"

#include "qf/common/files.hpp"
#include "qf/common/paths.hpp"
#include "qf/common/text.hpp"

namespace qf::installer::measure {

namespace fs = std::filesystem;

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
