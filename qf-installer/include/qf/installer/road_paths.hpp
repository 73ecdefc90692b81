#pragma once

// What the active modules declare about where they go: their own Steam
// shortcuts, their install sub-folders, the chunks of each module, and which
// skipped modules must be installed after all because an earlier module
// overwrites their files. Pure computations; no disk access.

#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "qf/config/game.hpp"
#include "qf/config/module.hpp"
#include "qf/selfextract/header.hpp"

namespace qf::installer::road {

using qf::config::game::ShortcutConfig;
using qf::config::module::ModuleConfig;
using qf::selfextract::header::ArchiveMap;

using ShortcutMap = std::vector<std::pair<std::string, ShortcutConfig>>;  // insertion order
using SubpathMap = std::map<std::string, std::string>;
using ChunkMap = std::map<std::string, std::set<std::string>>;

// Own-prefix modules first, then modules sharing an owner's prefix.
ShortcutMap collect_module_shortcuts(const std::vector<ModuleConfig>& active);

// One module's shortcut for the given prefix name.
ShortcutConfig build_shortcut(const ModuleConfig& module, const std::string& prefix);

// Module id -> local id, for modules with a [shortcut] section not merged.
SubpathMap collect_module_install_subpaths(const std::vector<ModuleConfig>& modules);

// First path component (a module id) -> the chunk ids that hold its files.
ChunkMap module_chunks(const ArchiveMap& map);

// Where a module's files land, relative to the game folder.
std::unordered_set<std::string> module_path_set(const SubpathMap& subpaths, const ArchiveMap& map,
                                                const std::string& id);

// The skip list without the modules that an earlier re-unpacked module
// would overwrite, repeated until nothing more drops out.
std::vector<std::string> without_overridden(const std::vector<ModuleConfig>& active, std::vector<std::string> skip,
                                            const SubpathMap& subpaths, const ArchiveMap& map);

}  // namespace qf::installer::road
