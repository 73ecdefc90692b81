/*
 * Checks how a package's modules are narrowed to the active ones. Short rows become
 * DiscoveredModule values in memory, the resolver runs on them with a filter, and the result is
 * flattened into one string, either the ids in order or the error text, so a whole scenario is a
 * single comparison. Later tests look at what the string hides: the error's fields, the rules for
 * sharing a shortcut's prefix, and the helpers for groups, requirement reasons and launch options.
 */
#include "qf/source/selection.hpp"

#include <gtest/gtest.h>

using namespace qf::source::modular_run;
using qf::config::module::ModuleType;
using qf::config::module::ShortcutSection;
using E = ResolverError::Kind;

namespace {

// One table row, filled by position with trailing fields left at their defaults: {"g.on",
// ModuleType::Mod, 0, "", true} sets selected. Moving or inserting a field changes the meaning of
// the rows below, so add new ones at the end.
struct M {
    std::string id;
    ModuleType type = ModuleType::Mod;
    int order = 0;
    std::string group;
    bool selected = false;
    bool group_optional = false;
    std::vector<std::string> requires_ = {};
    std::vector<std::string> conflicts = {};
};

// The folder is only a label; nothing is created on disk. The group is copied as written, spaces
// included, so that trimming is left to the code under test.
DiscoveredModule make(const M& m) {
    DiscoveredModule d;
    d.config.schema_version = 1;
    d.config.module.id = m.id;
    d.config.module.name = m.id;
    d.config.module.version = "1";
    d.config.module.type = m.type;
    d.config.module.order = m.order;
    d.config.display.group = m.group;
    d.config.display.selected_by_default = m.selected;
    d.config.display.group_optional = m.group_optional;
    d.config.compat.requires_ = m.requires_;
    d.config.compat.conflicts_with = m.conflicts;
    d.dir = "/pkg/" + m.id;
    return d;
}

std::vector<DiscoveredModule> list(std::initializer_list<M> ms) {
    std::vector<DiscoveredModule> out;
    for (const auto& m : ms) out.push_back(make(m));
    return out;
}

// Keeps the order of the result, so an expected string checks sorting as well as membership. An
// empty selection gives "", which an error cannot be confused with because of its prefix.
std::string ids(const std::expected<std::vector<DiscoveredModule>, ResolverError>& r) {
    if (!r) return "error: " + r.error().to_string();
    std::string s;
    for (const auto& m : *r) s += (s.empty() ? "" : ",") + m.id();
    return s;
}

// Neither selected nor grouped, yet expected in the results under ModuleFilter::all(): an
// ungrouped base game is active by default.
const M base{"g.base", ModuleType::Basegame};

}  // namespace

// Some rows hold more than their label says. " lang " and "lang" count as one group, and with both
// orders at 1 the lower id g.en wins. One member with group_optional frees the whole group from
// having a default. Among prefixes of equal order the first listed wins instead, so g.pb beats
// g.pa. A conflict declared by one side is enough. The demand for a base game under only() applies
// just when the package has one, so {g.a, g.b} with only g.b passes.
TEST(Resolver, Scenarios) {
    // Expected ids are sorted by order, and ties keep the order of the list: g.z (1), g.a (1), g.m
    // (0) gives "g.m,g.z,g.a". Requirements are followed through modules that are not selected
    // themselves, and a cycle ends once its members are in.
    struct Case {
        const char* what;
        std::vector<DiscoveredModule> modules;
        ModuleFilter filter;
        std::string want;
    } cases[] = {
        {"empty list, all", {}, ModuleFilter::all(), ""},
        {"empty list, only", {}, ModuleFilter::only({"g.x"}), "error: module \"g.x\" not found in this package"},
        {"defaults and selected_by_default",
         list({base, {"g.opt"}, {"g.on", ModuleType::Mod, 0, "", true}}), ModuleFilter::all(), "g.base,g.on"},
        {"grouped base game only as group default",
         list({{"g.base1", ModuleType::Basegame, 2, "build"}, {"g.base2", ModuleType::Basegame, 1, "build"}}),
         ModuleFilter::all(), "g.base2"},
        {"group default: order, then id",
         list({base, {"g.ru", ModuleType::Localization, 1, " lang "}, {"g.en", ModuleType::Localization, 1, "lang"}}),
         ModuleFilter::all(), "g.base,g.en"},
        {"optional group gets nothing",
         list({base, {"g.ru", ModuleType::Localization, 0, "lang", false, true}, {"g.en", ModuleType::Localization, 0, "lang"}}),
         ModuleFilter::all(), "g.base"},
        {"skip removes a group member, the other is default",
         list({base, {"g.ru", ModuleType::Localization, 0, "lang"}, {"g.en", ModuleType::Localization, 1, "lang"}}),
         ModuleFilter::skip({"g.ru"}), "g.base,g.en"},
        {"all members skipped", list({base, {"g.ru", ModuleType::Localization, 0, "lang"}}),
         ModuleFilter::skip({"g.ru"}), "g.base"},
        {"only takes no group default", list({base, {"g.ru", ModuleType::Localization, 0, "lang"}}),
         ModuleFilter::only({"g.base"}), "g.base"},
        {"only adds the lowest prefix and proton",
         list({base, {"g.p5", ModuleType::Prefix, 5}, {"g.p2", ModuleType::Prefix, 2}, {"g.pr", ModuleType::Proton, 0}}),
         ModuleFilter::only({"g.base"}), "g.base,g.pr,g.p2"},
        {"only: equal prefix order takes the first", list({base, {"g.pb", ModuleType::Prefix}, {"g.pa", ModuleType::Prefix}}),
         ModuleFilter::only({"g.base"}), "g.base,g.pb"},
        {"requirement chain", list({base, {"g.a", ModuleType::Mod, 0, "", true, false, {"g.b"}}, {"g.b", ModuleType::Mod, 0, "", false, false, {"g.c"}}, {"g.c"}}),
         ModuleFilter::all(), "g.base,g.a,g.b,g.c"},
        {"requirement cycle", list({base, {"g.a", ModuleType::Mod, 0, "", true, false, {"g.b"}}, {"g.b", ModuleType::Mod, 0, "", false, false, {"g.a"}}}),
         ModuleFilter::all(), "g.base,g.a,g.b"},
        {"missing requirement", list({base, {"g.a", ModuleType::Mod, 0, "", true, false, {"g.zz"}}}), ModuleFilter::all(),
         "error: module \"g.a\" requires \"g.zz\", which is not installed"},
        {"conflict", list({base, {"g.a", ModuleType::Mod, 0, "", true, false, {}, {"g.base"}}}), ModuleFilter::all(),
         "error: module \"g.a\" conflicts with \"g.base\"; both cannot be active at the same time"},
        {"skip a required module", list({base, {"g.a", ModuleType::Mod, 0, "", true, false, {"g.b"}}, {"g.b", ModuleType::Mod, 0, "", true}}),
         ModuleFilter::skip({"g.b"}), "error: cannot skip module \"g.b\": required by g.a"},
        {"skip the base game", list({base, {"g.zz", ModuleType::Mod, 0, "", false, false, {"g.nothing"}}}),
         ModuleFilter::skip({"g.base"}), "error: cannot skip module \"g.base\": required by basegame (always required)"},
        {"empty only", list({base}), ModuleFilter::only({}), "error: --modules requires at least one module ID"},
        {"empty skip", list({base}), ModuleFilter::skip({}), "error: --skip-modules requires at least one module ID"},
        {"unknown in skip", list({base}), ModuleFilter::skip({"g.q"}), "error: module \"g.q\" not found in this package"},
        {"only without base game", list({base, {"g.a"}}), ModuleFilter::only({"g.a"}),
         "error: --modules must include at least one basegame module"},
        {"only, requirement brings the base game", list({base, {"g.a", ModuleType::Mod, 0, "", false, false, {"g.base"}}}),
         ModuleFilter::only({"g.a"}), "g.base,g.a"},
        {"no base game in the package", list({{"g.a"}, {"g.b"}}), ModuleFilter::only({"g.b"}), "g.b"},
        {"equal order keeps discovery order", list({{"g.z", ModuleType::Basegame, 1}, {"g.a", ModuleType::Basegame, 1}, {"g.m", ModuleType::Basegame, 0}}),
         ModuleFilter::all(), "g.m,g.z,g.a"},
    };
    // EXPECT rather than ASSERT, so one failing row does not hide the rest; the label says which
    // row it was.
    for (const auto& c : cases) EXPECT_EQ(ids(resolve_active_filtered(c.modules, c.filter)), c.want) << c.what;
}

TEST(Resolver, ErrorsCarryTheirPayload) {
    auto r = resolve_active_filtered(list({base, {"g.a", ModuleType::Mod, 0, "", true, false, {"g.zz"}}}),
                                     ModuleFilter::all());
    ASSERT_FALSE(r);
    // The requiring module comes first, the missing one second; swapping them would turn the
    // message round.
    EXPECT_EQ(r.error(), (ResolverError{E::MissingRequirement, "g.a", "g.zz"}));
}

TEST(Resolver, ShortcutOwners) {
    // The positions matter below: index 1 is the selected tool, index 2 the owner, which stays
    // unselected throughout.
    auto mods = list({base, {"g.tool", ModuleType::Mod, 0, "", true}, {"g.owner", ModuleType::Mod, 0, "", false}});
    mods[1].config.shortcut = ShortcutSection{.name = "Tool", .exe = "t.exe", .shared_prefix_owner = "g.ghost"};
    auto r = resolve_active(mods);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(),
              "module \"g.tool\" shortcut.shared_prefix_owner \"g.ghost\" is not an active module; cannot share its prefix");

    // The owner now exists but has no shortcut, which is an error of its own, distinct from an
    // owner that is not found.
    mods[1].config.shortcut->shared_prefix_owner = "g.owner";
    r = resolve_active(mods);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, E::OwnerWithoutShortcut);

    // The owner is sought among all given modules: a present, unselected
    // owner with a shortcut passes.
    mods[2].config.shortcut = ShortcutSection{.name = "Owner", .exe = "o.exe"};
    // Being named as owner does not activate a module: g.owner is missing from the result.
    EXPECT_EQ(ids(resolve_active(mods)), "g.base,g.tool");
}

TEST(Resolver, Helpers) {
    auto mods = list({base, {"g.b", ModuleType::Mod, 3, "grp"}, {"g.a", ModuleType::Mod, 3, "grp"}, {"g.c", ModuleType::Mod, 1, "other"}});
    auto groups = named_groups(mods);
    // The base game has no group and so appears in none.
    ASSERT_EQ(groups.size(), 2u);
    // "other" holds the lower order, 1 against 3, yet "grp" comes first: groups are not ranked by
    // their members' order.
    EXPECT_EQ(groups[0].first, "grp");
    // Both members have order 3, so the id decides, although g.b was listed first.
    EXPECT_EQ(groups[0].second[0].get().id(), "g.a");
    EXPECT_EQ(default_in_group(groups[0].second), "g.a");
    EXPECT_EQ(default_in_group({}), std::nullopt);
    // The base game has a fixed reason that needs no requiring module; an id that nothing requires
    // falls back to "(unknown)".
    EXPECT_EQ(find_required_by(mods, {}, "g.base"), "basegame (always required)");
    EXPECT_EQ(find_required_by(mods, {}, "g.c"), "(unknown)");

    auto cfg = [](std::string replace, std::string append) {
        qf::config::module::ModuleConfig c;
        c.launch.launch_options = std::move(replace);
        c.launch.launch_options_append = std::move(append);
        return c;
    };
    // Modules apply in sequence, and a replacement drops what came before it: "-a", then "-b",
    // then "-b -c". Moving the replacing module would change the result.
    EXPECT_EQ(compose_launch_options({cfg("", "-a"), cfg("-b", ""), cfg("", "-c")}), "-b -c");
    EXPECT_EQ(compose_launch_options({cfg("", "-x"), cfg("", "-y")}), "-x -y");
    // Empty parts add no separator, so the result has no stray spaces.
    EXPECT_EQ(compose_launch_options({cfg("", ""), cfg("", "")}), "");
}
