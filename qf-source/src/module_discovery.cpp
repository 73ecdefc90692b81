/*
 * Searches folders for module.toml files, first from the folder that holds the given head file,
 * then from the folder named like that file without its extension. Both walks share one result and
 * one id index, so an id met twice yields one module and a warning. The first walk runs at
 * priority 0 and the second at 1; the smaller number wins. A manifest that fails to load becomes a
 * warning too, and the search goes on.
 */
#include "qf/source/module_discovery.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "qf/common/text.hpp"

namespace fs = std::filesystem;

namespace qf::source::module_discovery {
namespace {

using qf::config::module::ModuleConfig;

struct Walk {
    unsigned limit;
    std::uint8_t priority;
    std::optional<fs::path> pass_over;
    DiscoveryResult& result;
    std::map<std::string, std::size_t>& index;
};

// The index maps an id to its position in result.modules, so a replacement reuses the slot and the
// index stays valid. On equal priority the entry found first stays.
void add_or_dedup(ModuleConfig config, const fs::path& dir, std::uint8_t priority, DiscoveryResult& result,
                  std::map<std::string, std::size_t>& index) {
    std::string id = config.module.id;
    auto it = index.find(id);
    if (it == index.end()) {
        index.emplace(id, result.modules.size());
        result.modules.push_back(DiscoveredModule{std::move(config), dir, priority});
        return;
    }
    DiscoveredModule& kept = result.modules[it->second];
    if (priority < kept.priority) {
        // Warn before the overwrite below, since the warning names the folder of the entry being
        // replaced.
        result.warnings.push_back(DiscoveryWarning{
            kept.dir, fmt::format("duplicate module {} replaced by higher-priority source", qf::text::debug_quote(id))});
        kept = DiscoveredModule{std::move(config), dir, priority};
    } else {
        result.warnings.push_back(DiscoveryWarning{
            dir, fmt::format("duplicate module {} ignored (lower-priority source)", qf::text::debug_quote(id))});
    }
}

void walk(const fs::path& dir, unsigned depth, Walk& w) {
    if (w.pass_over && dir == *w.pass_over) return;
    std::error_code ec;
    const fs::path manifest = dir / "module.toml";
    if (fs::is_regular_file(manifest, ec)) {
        auto config = ModuleConfig::from_file(manifest);
        if (!config) {
            w.result.warnings.push_back(
                DiscoveryWarning{manifest, fmt::format("invalid module.toml: {}", config.error().to_string())});
        } else {
            add_or_dedup(std::move(*config), dir, w.priority, w.result, w.index);
        }
        // A module folder is a leaf: nothing beneath it is searched, even when its manifest failed
        // to load.
        return;
    }
    // A limit of 0 checks the start folder alone, 1 adds its direct subfolders. This also ends
    // cycles made by directory links.
    if (depth >= w.limit) return;

    fs::directory_iterator it(dir, ec);
    if (ec) return;
    std::vector<fs::path> subdirs;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path p = it->path();
        std::error_code e2;
        if (!fs::is_directory(p, e2)) continue;  // links followed
        const std::string name = p.filename().string();
        if (!qf::text::is_utf8(name) || name.starts_with('.')) continue;
        subdirs.push_back(p);
    }
    // Directory iteration order is unspecified; sorting makes it repeatable which duplicate is met
    // first.
    std::sort(subdirs.begin(), subdirs.end());
    for (const auto& sub : subdirs) walk(sub, depth + 1, w);
}

}  // namespace

DiscoveryResult discover_modules(const fs::path& head_in, unsigned max_depth) {
    // A bare file name lies in the current folder: search it as ".".
    const fs::path head = head_in.has_parent_path() ? head_in : fs::path(".") / head_in;
    const fs::path sibling = fs::path(head).replace_extension();
    const fs::path parent = head.parent_path();

    DiscoveryResult result;
    std::map<std::string, std::size_t> index;

    std::error_code ec;
    const bool sibling_is_dir = fs::is_directory(sibling, ec);

    Walk beside{max_depth, 0, std::nullopt, result, index};
    // For head mods/game.qf the walk over mods passes over mods/game, whose modules would
    // otherwise be found at priority 0 and again at 1.
    if (sibling.parent_path() == parent) beside.pass_over = sibling;
    walk(parent, 0, beside);

    if (sibling_is_dir && sibling != parent) {
        Walk inside{max_depth, 1, std::nullopt, result, index};
        walk(sibling, 0, inside);
    }
    return result;
}

}  // namespace qf::source::module_discovery
