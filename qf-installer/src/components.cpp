/*
 * Turns the modules of a package into the groups of rows a person can tick, and works out what
 * those ticks would install. build chooses the first ticks, and click and reresolve read them back
 * from the previous Model, so the Model itself carries the selection between calls. These paths
 * end in resolve_with, which asks the resolver for the active set and rebuilds the groups from
 * scratch. The only state kept here is the set of installed ids, guarded by a mutex, which affects
 * whether Steam work is reported.
 */
#include "qf/installer/components.hpp"

#include <algorithm>
#include <functional>
#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "qf/common/log.hpp"
#include "qf/common/text.hpp"
#include "qf/core/fix.hpp"
#include "qf/source/selection.hpp"

namespace qf::installer::components {

namespace mr = qf::source::modular_run;

namespace {

constexpr std::string_view kTarget = "qf_installer::components";

std::mutex g_on_disk_mutex;
// Read and written only under the mutex above; callers get a copy, never a reference.
IdSet g_on_disk;

using Members = std::vector<std::reference_wrapper<const DiscoveredModule>>;

// Members are references into the caller's module list, so a group must not outlive that list or
// survive a change to its size.
struct RawGroup {
    ModuleType type;  // of the group, or of its first member
    Members members;
};

// A group name made only of spaces counts as no group.
bool ungrouped(const DiscoveredModule& m) { return qf::text::trim(m.config.display.group).empty(); }

bool by_id(const DiscoveredModule& a, const DiscoveredModule& b) { return a.id() < b.id(); }

// Ungrouped modules of the four chosen types, one group per type, then the
// named groups.
std::vector<RawGroup> choice_groups(const std::vector<DiscoveredModule>& modules) {
    std::vector<RawGroup> groups;
    // The order of this list is the order of the groups on screen. A type with no ungrouped module
    // gets no group.
    for (ModuleType type : {ModuleType::Localization, ModuleType::Voiceover, ModuleType::Proton, ModuleType::Prefix}) {
        Members members;
        for (const auto& m : modules)
            if (m.config.module.type == type && ungrouped(m)) members.emplace_back(m);
        if (members.empty()) continue;
        std::stable_sort(members.begin(), members.end(), by_id);
        groups.push_back({type, std::move(members)});
    }
    for (auto& [name, members] : mr::named_groups(modules)) {
        if (members.empty()) continue;
        // Read before the members are moved into the group on the next line.
        const ModuleType type = members.front().get().config.module.type;
        groups.push_back({type, std::move(members)});
    }
    return groups;
}

Members of_type(const std::vector<DiscoveredModule>& modules, std::initializer_list<ModuleType> types) {
    Members members;
    for (const auto& m : modules)
        if (std::find(types.begin(), types.end(), m.config.module.type) != types.end()) members.emplace_back(m);
    return members;
}

// A module of a named group is a row of that group only.
Members ungrouped_of_type(const std::vector<DiscoveredModule>& modules, std::initializer_list<ModuleType> types) {
    Members members = of_type(modules, types);
    std::erase_if(members, [](const DiscoveredModule& m) { return !ungrouped(m); });
    return members;
}

// Sorted from oldest to newest, so back() is the newest patch. Equal versions keep their package
// order, and the later one then counts as the newest.
Members patches_by_version(const std::vector<DiscoveredModule>& modules) {
    Members patches = ungrouped_of_type(modules, {ModuleType::Patch});
    std::stable_sort(patches.begin(), patches.end(), [](const DiscoveredModule& a, const DiscoveredModule& b) {
        return a.config.module.version < b.config.module.version;
    });
    return patches;
}

Members ungrouped_games(const std::vector<DiscoveredModule>& modules) {
    Members games;
    for (const auto& m : modules)
        if (m.config.module.type == ModuleType::Basegame && ungrouped(m)) games.emplace_back(m);
    return games;
}

// Ungrouped base games never come through choice_groups, so the base game title serves named
// groups whose first member is a base game. A named group led by a type not listed here gets an
// empty title.
std::string_view group_title(ModuleType type, bool russian) {
    switch (type) {
        case ModuleType::Basegame: return russian ? "Какую версию ставить" : "Which build to install";
        case ModuleType::Localization: return russian ? "Язык игры" : "Game language";
        case ModuleType::Voiceover: return russian ? "Озвучка" : "Voice-over";
        case ModuleType::Proton: return "Proton";
        case ModuleType::Prefix: return russian ? "Префикс" : "Prefix";
        default: return "";
    }
}

// Falls back to the id itself, which matters for a missing requirement: the required module is not
// in the list, so its id is the only name there is.
std::string name_of(const std::vector<DiscoveredModule>& modules, const std::string& id, bool russian) {
    for (const auto& m : modules)
        if (m.id() == id) return display_name(m, russian);
    return id;
}

// Words a resolver failure for the window. A missing requirement and a conflict name both modules
// by title, an empty selection asks for a tick, and any other kind keeps the resolver's own text.
std::string refusal_text(const std::vector<DiscoveredModule>& modules, const mr::ResolverError& error, bool russian) {
    using K = mr::ResolverError::Kind;
    if (error.kind == K::MissingRequirement) {
        const auto first = name_of(modules, error.id, russian);
        const auto second = name_of(modules, error.other, russian);
        return russian ? fmt::format("Для «{}» нужен «{}», а его нет в пакете.", first, second)
                       : fmt::format("\"{}\" needs \"{}\", which this package does not carry.", first, second);
    }
    if (error.kind == K::Conflict) {
        const auto first = name_of(modules, error.id, russian);
        const auto second = name_of(modules, error.other, russian);
        return russian ? fmt::format("«{}» не может стоять вместе с «{}». Снимите одну из галочек.", first, second)
                       : fmt::format("\"{}\" cannot be installed with \"{}\". Untick one of them.", first, second);
    }
    // Nothing ticked: the resolver's words name a command-line flag.
    if (error.kind == K::EmptyFilter) {
        // The configs are collected only to learn whether this is a fix package, which changes
        // "components" to "fixes" in the text.
        std::vector<qf::config::module::ModuleConfig> configs;
        for (const auto& m : modules) configs.push_back(m.config);
        if (qf::core::fix::is_fix(configs))
            return russian ? "Отметьте исправления, которые нужно поставить." : "Tick the fixes to install.";
        return russian ? "Отметьте компоненты, которые нужно поставить." : "Tick the components to install.";
    }
    return error.to_string();
}

bool contains(const IdSet& set, const std::string& id) { return set.find(id) != set.end(); }

// A lone ungrouped base game is no row of its own, so no list of ticked rows
// holds it; every resolution from rows puts it back.
void keep_single_game(const std::vector<DiscoveredModule>& modules, IdSet& ticked) {
    // With two or more games each one has its own row, so the ticks already say which are wanted
    // and nothing is added.
    const auto games = ungrouped_games(modules);
    if (games.size() == 1) ticked.insert(games.front().get().id());
}

}  // namespace

std::string_view type_name(ModuleType type) { return qf::config::module::word(type); }

// The English name is used only when it is not blank; otherwise both languages show the module's
// main name.
std::string display_name(const DiscoveredModule& module, bool russian) {
    const auto& section = module.config.module;
    const auto& display = module.config.display;
    if (russian || qf::text::trim(display.name_en).empty()) return section.name;
    return display.name_en;
}

// Builds one row. A module the resolver added is shown ticked and locked even though nobody ticked
// it, because another choice brought it in. For example, ticking A that requires B shows B ticked
// and locked. A module absent from sizes keeps the row's default size.
Choice choice(const DiscoveredModule& module, const Sizes& sizes, const IdSet& ticked, const IdSet& auto_added,
              bool locked, bool russian) {
    const auto& section = module.config.module;
    const auto& display = module.config.display;
    Choice row;
    row.id = section.id;
    row.title = display_name(module, russian);
    row.description = std::string(qf::text::trim(russian ? display.description_ru : display.description_en));
    if (auto it = sizes.find(section.id); it != sizes.end()) row.size = it->second;
    const bool added = contains(auto_added, section.id);
    row.ticked = contains(ticked, section.id) || added;
    row.locked = locked || added;
    row.recommended = display.recommended;
    return row;
}

// Computes the first selection in three steps, each adding only where the one before left a gap,
// and then resolves it. A default marked by the package therefore wins over the window's own pick.
Model build(const std::vector<DiscoveredModule>& modules, const Sizes& sizes, bool russian) {
    // The command line's default set: the ungrouped base games, every
    // ungrouped module marked selected by default, each named group's default.
    IdSet ticked = mr::default_ids(modules);

    // The window's own questions on top: a language, a voice-over, a Proton
    // and a prefix of the ungrouped ones when none is ticked yet ...
    for (const auto& group : choice_groups(modules)) {
        // One member marked optional makes the whole group optional, and such a group starts
        // without a pick unless the default set already ticked something in it.
        const bool optional = std::any_of(group.members.begin(), group.members.end(), [](const DiscoveredModule& m) {
            return m.config.display.group_optional;
        });
        const bool has_tick = std::any_of(group.members.begin(), group.members.end(),
                                          [&](const DiscoveredModule& m) { return contains(ticked, m.id()); });
        if (optional || has_tick) continue;
        if (auto id = mr::default_in_group(group.members)) ticked.insert(*id);
    }

    // ... and the newest patch, unless the package marks one selected by
    // default: the patch row is a one-of-many pick.
    const auto patches = patches_by_version(modules);
    // With patches 1.1, 1.2 and 1.3 and none ticked, 1.3 is added; if the package marks 1.2 as
    // selected by default, 1.2 stays the only one.
    const bool patch_ticked = std::any_of(patches.begin(), patches.end(),
                                          [&](const DiscoveredModule& m) { return contains(ticked, m.id()); });
    if (!patches.empty() && !patch_ticked) ticked.insert(patches.back().get().id());

    return resolve(modules, sizes, ticked, russian);
}

Model resolve(const std::vector<DiscoveredModule>& modules, const Sizes& sizes, const IdSet& ticked, bool russian) {
    // Takes one copy of the installed set, so a call to remember_installed from another thread
    // cannot change it halfway through.
    return resolve_with(modules, sizes, ticked, russian, already_on_disk());
}

// Does the work for resolve with the installed set passed in, so its result depends on its
// arguments alone and not on the stored set.
Model resolve_with(const std::vector<DiscoveredModule>& modules, const Sizes& sizes, const IdSet& ticked,
                   bool russian, const IdSet& on_disk) {
    Model model;
    const auto resolved =
        mr::resolve_active_filtered(modules, mr::ModuleFilter::only({ticked.begin(), ticked.end()}));
    IdSet auto_added;
    if (!resolved) {
        // With a failed resolution the active list stays empty and Steam work is assumed. The rows
        // are still built below from the plain ticks, so the person can see the message and change
        // the choice that caused it.
        model.steam_work = true;
        model.message = refusal_text(modules, resolved.error(), russian);
    } else {
        std::vector<std::string> flags;
        for (const auto& m : *resolved) {
            model.active.push_back(m.id());
            // Whatever the resolver returns beyond the ticks was pulled in by a requirement;
            // choice uses this set to lock those rows.
            if (!contains(ticked, m.id())) auto_added.insert(m.id());
            // A module already installed does not ask for Steam to be closed again, so one new
            // module that needs it is enough to set the flag.
            if (m.config.module.needs_steam_closed && !contains(on_disk, m.id())) model.steam_work = true;
            flags.push_back(fmt::format("{}={}", m.id(), m.config.module.needs_steam_closed));
        }
        qf::log::info(kTarget, "steam_work = {}; active [{}]; already installed [{}]; flags [{}]", model.steam_work,
                      fmt::join(model.active, ", "), fmt::join(on_disk, ", "), fmt::join(flags, ", "));
    }

    // The lock rule has the same answer for each row of a group; choice adds the lock of
    // auto-added modules on top of it.
    auto rows = [&](const Members& members, auto&& locked_rule) {
        std::vector<Choice> out;
        for (const DiscoveredModule& m : members)
            out.push_back(choice(m, sizes, ticked, auto_added, locked_rule(), russian));
        return out;
    };

    const auto games_members = [&] {
        Members games = ungrouped_games(modules);
        std::stable_sort(games.begin(), games.end(), [](const DiscoveredModule& a, const DiscoveredModule& b) {
            // The package's own order comes first, and the id settles ties so that the rows do not
            // depend on the order of the module list.
            if (a.config.module.order != b.config.module.order) return a.config.module.order < b.config.module.order;
            return a.id() < b.id();
        });
        return games;
    }();
    // A single game offers no choice and gets no row. It is then missing from the ticks read back
    // from the model, which is why click and reresolve add it again.
    if (games_members.size() > 1) {
        Group g;
        g.title = russian ? "Игры в пакете" : "Games in this package";
        g.choices = rows(games_members, [] { return false; });
        g.multi = true;
        model.groups.push_back(std::move(g));
    }

    for (const auto& raw : choice_groups(modules)) {
        const bool opt = std::any_of(raw.members.begin(), raw.members.end(), [](const DiscoveredModule& m) {
            return m.config.display.group_optional;
        });
        const std::size_t n = raw.members.size();
        Group g;
        g.title = std::string(group_title(raw.type, russian));
        g.key = fmt::format("group:{}", type_name(raw.type));
        // The two flags cover four cases. One optional member is a free tick box, and several
        // optional members are a one-of-many pick with a switch for the whole group. One required
        // member is a locked row, and several required members are a plain one-of-many pick.
        g.multi = opt && n == 1;
        g.optional = opt && n > 1;
        const bool rule_lock = !opt && n == 1;
        g.choices = rows(raw.members, [&] { return rule_lock; });
        // The switch has no stored state of its own: it is on when any row of the group is ticked,
        // including one the resolver added.
        g.enabled = g.optional ? std::any_of(g.choices.begin(), g.choices.end(), [](const Choice& c) { return c.ticked; })
                               : true;
        model.groups.push_back(std::move(g));
    }

    const auto patches = patches_by_version(modules);
    if (!patches.empty()) {
        Group g;
        g.title = russian ? "Версия игры после установки" : "Game version after install";
        // A lone patch leaves nothing to pick, so its row is locked; with more, the group is
        // one-of-many because multi is not set.
        const bool single = patches.size() == 1;
        g.choices = rows(patches, [&] { return single; });
        model.groups.push_back(std::move(g));
    }

    Members extras = ungrouped_of_type(modules, {ModuleType::Mod, ModuleType::Fix});
    if (!extras.empty()) {
        std::stable_sort(extras.begin(), extras.end(), by_id);
        Group g;
        g.title = russian ? "Дополнительно" : "Extras";
        g.choices = rows(extras, [] { return false; });
        g.multi = true;
        model.groups.push_back(std::move(g));
    }
    return model;
}

// Applies one click to the ticks held in the model and resolves the result. The clicked text is
// either the key of an optional group or the id of a row, and group keys are tried first.
Model click(const Model& model, const std::vector<DiscoveredModule>& modules, const Sizes& sizes,
            std::string_view clicked, bool russian) {
    IdSet ticked;
    for (const auto& id : ticked_choice_ids(model)) ticked.insert(id);

    bool matched = false;
    for (const auto& g : model.groups) {
        if (g.optional && g.key == clicked) {
            // Switching an optional group off removes all its rows from the ticks. Switching it on
            // ticks the first row, because the group counts as enabled only while something in it
            // is ticked.
            if (g.enabled) {
                for (const auto& c : g.choices) ticked.erase(c.id);
            } else if (!g.choices.empty()) {
                ticked.insert(g.choices.front().id);
            }
            matched = true;
            break;
        }
    }
    if (!matched) {
        for (const auto& g : model.groups) {
            auto it = std::find_if(g.choices.begin(), g.choices.end(), [&](const Choice& c) { return c.id == clicked; });
            if (it == g.choices.end()) continue;
            if (g.multi) {
                // erase returns the number of ids removed, so 0 means the row was not ticked and
                // is ticked now.
                if (!ticked.erase(it->id)) ticked.insert(it->id);
            } else {
                // One-of-many: with A ticked, a click on B clears both and ticks B. A click on the
                // row already ticked ends with the same tick.
                for (const auto& c : g.choices) ticked.erase(c.id);
                ticked.insert(it->id);
            }
            matched = true;
            break;
        }
    }
    // An unknown id or key gives the model back as it was, without a new resolution.
    if (!matched) return model;

    keep_single_game(modules, ticked);
    return resolve(modules, sizes, ticked, russian);
}

// Keeps the ticks but builds everything else anew, so a change of language or of the installed set
// shows up in the rows, the message and the Steam flag.
Model reresolve(const Model& model, const std::vector<DiscoveredModule>& modules, const Sizes& sizes, bool russian) {
    const auto ids = ticked_choice_ids(model);
    IdSet ticked(ids.begin(), ids.end());
    keep_single_game(modules, ticked);
    return resolve(modules, sizes, ticked, russian);
}

// Replaces the whole set and does not add to it, so the caller passes the full list each time.
// Models built earlier keep their old Steam flag until they are resolved again.
void remember_installed(const std::vector<std::string>& ids) {
    std::lock_guard lock(g_on_disk_mutex);
    g_on_disk = IdSet(ids.begin(), ids.end());
}

IdSet already_on_disk() {
    std::lock_guard lock(g_on_disk_mutex);
    return g_on_disk;
}

// Includes the rows the resolver ticked, in the order the groups are shown.
std::vector<std::string> ticked_choice_ids(const Model& model) {
    std::vector<std::string> ids;
    for (const auto& g : model.groups)
        for (const auto& c : g.choices)
            if (c.ticked) ids.push_back(c.id);
    return ids;
}

}  // namespace qf::installer::components
