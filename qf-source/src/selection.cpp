/*
 * Decides which discovered modules are active. Resolution starts from a set of ids taken from the
 * defaults or the filter, grows it with requirements, checks it, and copies the matching modules
 * out sorted by their order value. The sequence matters, because the conflict, skip and base game
 * checks must see the ids that requirements pulled in. The first failure ends the run as a
 * ResolverError, which to_string turns into a message. Launch options are composed separately from
 * a list of configs.
 */
#include "qf/source/selection.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "qf/common/text.hpp"

namespace qf::source::modular_run {

using qf::config::module::ModuleConfig;
using qf::config::module::ModuleType;
using qf::text::debug_quote;

std::string ResolverError::to_string() const {
    switch (kind) {
        case Kind::NotDiscovered:
            return fmt::format("module {} is active but not discovered (internal bug)", debug_quote(id));
        case Kind::MissingRequirement:
            return fmt::format("module {} requires {}, which is not installed", debug_quote(id), debug_quote(other));
        case Kind::Conflict:
            return fmt::format("module {} conflicts with {}; both cannot be active at the same time",
                               debug_quote(id), debug_quote(other));
        case Kind::OwnerNotActive:
            return fmt::format(
                "module {} shortcut.shared_prefix_owner {} is not an active module; cannot share its prefix",
                debug_quote(id), debug_quote(other));
        case Kind::OwnerWithoutShortcut:
            return fmt::format(
                "module {} shortcut.shared_prefix_owner {} is active but has no [shortcut] section of its own",
                debug_quote(id), debug_quote(other));
        // Here id holds the option name, such as --modules, and not a module id, so it is printed
        // without quotes.
        case Kind::EmptyFilter:
            return fmt::format("{} requires at least one module ID", id);
        case Kind::UnknownModule:
            return fmt::format("module {} not found in this package", debug_quote(id));
        // The second value is printed bare because it can be a phrase such as "basegame (always
        // required)" instead of an id.
        case Kind::RequiredSkipped:
            return fmt::format("cannot skip module {}: required by {}", debug_quote(id), other);
        case Kind::NoBasegame:
            return "--modules must include at least one basegame module";
    }
    return {};
}

namespace {

// Trimming puts " hd " and "hd" in the same group and makes a blank name count as no group.
std::string group_of(const DiscoveredModule& m) { return std::string(qf::text::trim(m.config.display.group)); }

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

std::unexpected<ResolverError> fail(ResolverError::Kind kind, std::string id = {}, std::string other = {}) {
    return std::unexpected(ResolverError{kind, std::move(id), std::move(other)});
}

}  // namespace

// Groups come out in name order, their members in id order. The members are references into
// modules, so that vector must outlive the result and must not be resized while the result is in
// use.
std::vector<ModuleGroup> named_groups(const std::vector<DiscoveredModule>& modules) {
    std::map<std::string, std::vector<std::reference_wrapper<const DiscoveredModule>>> groups;
    for (const auto& m : modules) {
        std::string g = group_of(m);
        if (!g.empty()) groups[g].push_back(std::cref(m));
    }
    std::vector<ModuleGroup> out;
    for (auto& [name, members] : groups) {
        std::stable_sort(members.begin(), members.end(),
                         [](const DiscoveredModule& a, const DiscoveredModule& b) { return a.id() < b.id(); });
        out.emplace_back(name, std::move(members));
    }
    return out;
}

// The lowest order value wins. The strict comparison leaves a tie with the earlier member, which
// is the smaller id for lists built by named_groups: orders 20, 10, 10 pick the second. An empty
// list gives nullopt.
std::optional<std::string> default_in_group(
    const std::vector<std::reference_wrapper<const DiscoveredModule>>& members) {
    const DiscoveredModule* best = nullptr;
    for (const DiscoveredModule& m : members)
        if (!best || m.config.module.order < best->config.module.order) best = &m;
    if (!best) return std::nullopt;
    return best->id();
}

// Supplies text for the error raised when a skipped id is still active after requirements were
// added. It names the first active module, in the order of modules, that requires the id; further
// ones are not reported.
std::string find_required_by(const std::vector<DiscoveredModule>& modules, const std::set<std::string>& active,
                             const std::string& id) {
    for (const auto& m : modules)
        if (active.contains(m.id()) && contains(m.config.compat.requires_, id)) return m.id();
    for (const auto& m : modules)
        if (m.id() == id && m.config.module.type == ModuleType::Basegame) return "basegame (always required)";
    return "(unknown)";
}

std::expected<void, ResolverError> validate_shortcut_owners(const std::vector<DiscoveredModule>& selected,
                                                            const std::vector<DiscoveredModule>& all) {
    for (const auto& m : selected) {
        if (!m.config.shortcut || !m.config.shortcut->shared_prefix_owner) continue;
        const std::string& owner = *m.config.shortcut->shared_prefix_owner;
        auto it = std::find_if(all.begin(), all.end(), [&](const auto& o) { return o.id() == owner; });
        if (it == all.end()) return fail(ResolverError::Kind::OwnerNotActive, m.id(), owner);
        if (!it->config.shortcut) return fail(ResolverError::Kind::OwnerWithoutShortcut, m.id(), owner);
    }
    return {};
}

// Order of configs matters: a non-empty launch_options discards everything gathered so far, while
// launch_options_append adds to it. With options "-a" and append "-b", then append "-c", the line
// is "-a -b -c"; a later config with options "-d" resets it to "-d".
std::string compose_launch_options(const std::vector<ModuleConfig>& configs) {
    std::string line;
    for (const auto& c : configs) {
        if (!c.launch.launch_options.empty()) line = c.launch.launch_options;
        if (!c.launch.launch_options_append.empty()) {
            if (!line.empty()) line += ' ';
            line += c.launch.launch_options_append;
        }
    }
    return line;
}

std::set<std::string> default_ids(const std::vector<DiscoveredModule>& modules,
                                  const std::vector<std::string>& left_out) {
    std::set<std::string> active;
    for (const auto& m : modules) {
        // Grouped modules wait for the loop below, where selected_by_default plays no part.
        if (!group_of(m).empty()) continue;
        if (m.config.module.type != ModuleType::Basegame && !m.config.display.selected_by_default) continue;
        if (contains(left_out, m.id())) continue;
        active.insert(m.id());
    }
    for (const auto& [name, members] : named_groups(modules)) {
        bool optional = false, taken = false;
        for (const DiscoveredModule& m : members) {
            // One member marked group_optional is enough to leave the whole group without a
            // default.
            optional = optional || m.config.display.group_optional;
            taken = taken || active.contains(m.id());
        }
        if (optional || taken) continue;
        // Left-out members are dropped before the pick, so the group falls back to its next
        // choice: with orders 10 and 20 and the first one skipped, the second is taken. If every
        // member is left out, nothing is added.
        std::vector<std::reference_wrapper<const DiscoveredModule>> candidates;
        for (const DiscoveredModule& m : members)
            if (!contains(left_out, m.id())) candidates.push_back(std::cref(m));
        if (auto pick = default_in_group(candidates)) active.insert(*pick);
    }
    return active;
}

std::expected<std::vector<DiscoveredModule>, ResolverError> resolve_active(
    const std::vector<DiscoveredModule>& modules) {
    return resolve_active_filtered(modules, ModuleFilter::all());
}

std::expected<std::vector<DiscoveredModule>, ResolverError> resolve_active_filtered(
    const std::vector<DiscoveredModule>& modules, const ModuleFilter& filter) {
    using Kind = ModuleFilter::Kind;
    using E = ResolverError::Kind;

    // 1. Index.
    std::map<std::string, const DiscoveredModule*> index;
    // For a repeated id emplace keeps the first module. The pointers refer into modules, which
    // must stay unchanged during the call.
    for (const auto& m : modules) index.emplace(m.id(), &m);

    // 2. The filter.
    if (filter.kind != Kind::All) {
        if (filter.ids.empty()) return fail(E::EmptyFilter, filter.kind == Kind::Only ? "--modules" : "--skip-modules");
        for (const auto& id : filter.ids) {
            auto it = index.find(id);
            if (it == index.end()) return fail(E::UnknownModule, id);
            if (filter.kind == Kind::Skip && it->second->config.module.type == ModuleType::Basegame)
                return fail(E::RequiredSkipped, id, "basegame (always required)");
        }
    }

    // 3. The starting set.
    std::set<std::string> active;
    if (filter.kind == Kind::Only) {
        active.insert(filter.ids.begin(), filter.ids.end());
        // A list for --modules need not name these two types: when none of a type is listed, its
        // lowest-order module is added. With prefix modules of order 5 and 8, listing neither adds
        // the 5, while listing the 8 leaves the 5 out. A type with no modules adds nothing.
        for (ModuleType type : {ModuleType::Prefix, ModuleType::Proton}) {
            const DiscoveredModule* best = nullptr;
            bool any_active = false;
            for (const auto& m : modules) {
                if (m.config.module.type != type) continue;
                if (active.contains(m.id())) any_active = true;
                if (!best || m.config.module.order < best->config.module.order) best = &m;
            }
            if (best && !any_active) active.insert(best->id());
        }
    } else {
        // 4. Group defaults come with the defaults.
        active = default_ids(modules, filter.kind == Kind::Skip ? filter.ids : std::vector<std::string>{});
    }

    // 5. Requirements, until nothing is added.
    while (true) {
        bool added = false;
        // Each pass walks a copy, because active grows inside the loop; new ids get their turn in
        // the next pass. If A requires B and B requires C, pass one adds B, pass two adds C and
        // pass three ends the loop. Circular requirements end too, since an id already present
        // does not count as added.
        const std::set<std::string> snapshot = active;
        for (const auto& id : snapshot) {
            auto it = index.find(id);
            if (it == index.end()) return fail(E::NotDiscovered, id);
            for (const auto& req : it->second->config.compat.requires_) {
                if (!index.contains(req)) return fail(E::MissingRequirement, id, req);
                // The insert must stand left of ||, or it would be skipped once added is true and
                // requirements would be missed in that pass.
                added = active.insert(req).second || added;
            }
        }
        if (!added) break;
    }

    // 6. Conflicts.
    for (const auto& id : active) {
        auto it = index.find(id);
        if (it == index.end()) continue;
        // A conflict declared by one side is enough, since the list of each active module is
        // checked.
        for (const auto& other : it->second->config.compat.conflicts_with)
            if (active.contains(other)) return fail(E::Conflict, id, other);
    }

    // 7. Skips that are still required.
    if (filter.kind == Kind::Skip)
        for (const auto& id : filter.ids)
            if (active.contains(id)) return fail(E::RequiredSkipped, id, find_required_by(modules, active, id));

    // 8. A base game for --modules.
    if (filter.kind == Kind::Only) {
        // This runs after requirements were added, so a base game pulled in by a listed module
        // counts. A package that has no base game module at all passes.
        bool has_base = false, base_active = false;
        for (const auto& m : modules) {
            if (m.config.module.type != ModuleType::Basegame) continue;
            has_base = true;
            base_active = base_active || active.contains(m.id());
        }
        if (has_base && !base_active) return fail(E::NoBasegame);
    }

    // 9. The selection.
    std::vector<DiscoveredModule> selected;
    // The result holds copies, so it does not depend on modules staying alive.
    for (const auto& m : modules)
        if (active.contains(m.id())) selected.push_back(m);
    // Modules with equal order keep their relative position from modules, which makes the result
    // repeatable.
    std::stable_sort(selected.begin(), selected.end(), [](const auto& a, const auto& b) {
        return a.config.module.order < b.config.module.order;
    });

    // 10. Shortcut owners.
    if (auto owners = validate_shortcut_owners(selected, modules); !owners) return std::unexpected(owners.error());
    return selected;
}

}  // namespace qf::source::modular_run
