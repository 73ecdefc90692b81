#pragma once

// Which of a package's discovered modules are installed: defaults, one
// default per choice group, the modules a filter names, what they require;
// then conflicts, still-required skips, the base game and shortcut owners.

#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qf/config/module.hpp"
#include "qf/source/module_discovery.hpp"

namespace qf::source::modular_run {

using qf::source::module_discovery::DiscoveredModule;

// How the caller narrows the choice.
struct ModuleFilter {
    enum class Kind { All, Only, Skip };
    Kind kind = Kind::All;
    std::vector<std::string> ids;

    static ModuleFilter all() { return {}; }
    static ModuleFilter only(std::vector<std::string> ids) { return {Kind::Only, std::move(ids)}; }
    static ModuleFilter skip(std::vector<std::string> ids) { return {Kind::Skip, std::move(ids)}; }
};

struct ResolverError {
    enum class Kind {
        NotDiscovered,         // id
        MissingRequirement,    // id, other (the required id)
        Conflict,              // id, other (the conflicting id)
        OwnerNotActive,        // id, other (the owner id)
        OwnerWithoutShortcut,  // id, other (the owner id)
        EmptyFilter,           // flag ("--modules" / "--skip-modules") in `id`
        UnknownModule,         // id
        RequiredSkipped,       // id, other (the requirer text)
        NoBasegame,
    };
    Kind kind = Kind::NoBasegame;
    std::string id;
    std::string other;

    std::string to_string() const;

    friend bool operator==(const ResolverError&, const ResolverError&) = default;
};

// The modules a package installs when nobody names any, before their
// requirements are followed: every module in no group that is a base game or
// marked selected by default, then the default member of each named group
// that takes one (no member optional, none taken yet). An id of `left_out` is
// never taken. Both the command line's default set and the wizard's default
// ticks start from it.
std::set<std::string> default_ids(const std::vector<DiscoveredModule>& modules,
                                  const std::vector<std::string>& left_out = {});

// The selected modules (copies) in ascending order number, ties in the given
// order, or why none can be selected.
std::expected<std::vector<DiscoveredModule>, ResolverError> resolve_active_filtered(
    const std::vector<DiscoveredModule>& modules, const ModuleFilter& filter);
std::expected<std::vector<DiscoveredModule>, ResolverError> resolve_active(
    const std::vector<DiscoveredModule>& modules);

// Choice groups: (trimmed group name, members by ascending id), by name.
using ModuleGroup = std::pair<std::string, std::vector<std::reference_wrapper<const DiscoveredModule>>>;
std::vector<ModuleGroup> named_groups(const std::vector<DiscoveredModule>& modules);

// The member with the smallest order number, the first among equals.
std::optional<std::string> default_in_group(
    const std::vector<std::reference_wrapper<const DiscoveredModule>>& members);

// Why `id` is required: the first active module listing it in `requires`,
// "basegame (always required)" for a base game, else "(unknown)".
std::string find_required_by(const std::vector<DiscoveredModule>& modules, const std::set<std::string>& active,
                             const std::string& id);

// Each selected module's shortcut owner must be among `all` and have a
// [shortcut] section itself.
std::expected<void, ResolverError> validate_shortcut_owners(const std::vector<DiscoveredModule>& selected,
                                                            const std::vector<DiscoveredModule>& all);

// The launch-option line of the selected modules, in their order.
std::string compose_launch_options(const std::vector<qf::config::module::ModuleConfig>& configs);

}  // namespace qf::source::modular_run
