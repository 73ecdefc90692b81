/*
 * Drives the component choice model of the installer's window through its free functions. Short
 * Specs become DiscoveredModules, build makes the first Model from them, and each click or
 * reresolve takes a Model and returns a new one with its groups, ticks, active ids and message
 * worked out again. The modules and sizes are passed in on each call, and the last bool picks
 * Russian (true) or English texts. The ids set by remember_installed are the one input kept
 * outside these calls, and they affect steam_work.
 */
#include "qf/installer/components.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "qf/source/selection.hpp"

namespace {

using namespace qf::installer::components;

// One module in brief. The tests fill it by position, so the order of the fields matters: a new
// one belongs at the end, or the braces below shift their meaning.
struct Spec {
    std::string id;
    ModuleType type = ModuleType::Basegame;
    std::string group = {};
    bool optional = false;
    std::int32_t order = 0;
    std::string version = {};
    // The underscore is needed because requires is a keyword in C++20.
    std::vector<std::string> requires_ = {};
    std::vector<std::string> conflicts = {};
    // Becomes needs_steam_closed. It is true unless a test says otherwise, so a module not yet on
    // disk normally makes steam_work true.
    bool steam = true;
};

// Gives a module both a Russian and an English name built from its id, so a test can tell from a
// text which language was used.
DiscoveredModule module(const Spec& s) {
    DiscoveredModule m;
    m.config.module.id = s.id;
    m.config.module.name = "Имя " + s.id;
    m.config.module.type = s.type;
    m.config.module.order = s.order;
    m.config.module.version = s.version;
    m.config.module.needs_steam_closed = s.steam;
    m.config.display.name_en = "Name " + s.id;
    // The blanks around both descriptions are deliberate input: the model must show them trimmed.
    m.config.display.description_ru = "  описание  ";
    m.config.display.description_en = " text ";
    m.config.display.group = s.group;
    m.config.display.group_optional = s.optional;
    m.config.compat.requires_ = s.requires_;
    m.config.compat.conflicts_with = s.conflicts;
    m.dir = "/pkg/" + s.id;
    return m;
}

// Keeps the order of the specs, which lets tests reach a module by index, as in mods[2].
std::vector<DiscoveredModule> modules(std::initializer_list<Spec> specs) {
    std::vector<DiscoveredModule> out;
    for (const auto& s : specs) out.push_back(module(s));
    return out;
}

// Returns null when no group has the key. The pointer leads into `m` and is no longer valid once
// that model is assigned anew, for instance by m = click(m, ...).
const Group* group_with_key(const Model& m, std::string_view key) {
    for (const auto& g : m.groups)
        if (g.key == key) return &g;
    return nullptr;
}

// Searches the rows of all groups, so it returns null for a lone base game, which is active
// without a row. The pointer lives as long as the model it came from.
const Choice* row(const Model& m, std::string_view id) {
    for (const auto& g : m.groups)
        for (const auto& c : g.choices)
            if (c.id == id) return &c;
    return nullptr;
}

// The installed ids outlive a single model, so they are emptied before and after each test;
// otherwise one test's set would change steam_work in the next.
class ComponentsTest : public ::testing::Test {
protected:
    void SetUp() override { remember_installed({}); }
    void TearDown() override { remember_installed({}); }
};

TEST_F(ComponentsTest, SingleBaseGameHasNoGroupAndStaysTicked) {
    const auto mods = modules({{"g.base"}, {"g.mod", ModuleType::Mod}});
    const Sizes sizes = {{"g.base", 100}};
    auto m = build(mods, sizes, false);
    // The base game is active from the start, although no row shows it.
    EXPECT_EQ(m.active, (std::vector<std::string>{"g.base"}));
    ASSERT_EQ(m.groups.size(), 1u);
    EXPECT_EQ(m.groups[0].title, "Extras");
    EXPECT_TRUE(m.groups[0].multi);
    EXPECT_FALSE(row(m, "g.mod")->ticked);
    EXPECT_EQ(row(m, "g.mod")->size, 0u);  // not in the sizes map

    // A click toggles a row: this one ticks g.mod, and the same click below takes it off again.
    m = click(m, mods, sizes, "g.mod", false);
    EXPECT_TRUE(row(m, "g.mod")->ticked);
    EXPECT_EQ(m.active.size(), 2u);
    m = click(m, mods, sizes, "g.mod", false);
    EXPECT_FALSE(row(m, "g.mod")->ticked);
    EXPECT_EQ(m.active, (std::vector<std::string>{"g.base"}));
    // A click on nothing known changes nothing.
    EXPECT_EQ(click(m, mods, sizes, "nobody", false), m);
}

// A re-resolve from the ticked rows (another language, other modules on
// disk) keeps the lone base game, which has no row of its own, as a click
// does; the ticks carry over and the texts follow the language.
TEST_F(ComponentsTest, ReresolveKeepsTheLoneBaseGame) {
    // The two languages form one pick-one group, which adds one active id.
    const auto mods = modules({{"g.base"}, {"g.ru", ModuleType::Localization}, {"g.de", ModuleType::Localization, "", false, 1},
                               {"g.mod", ModuleType::Mod}});
    auto m = click(build(mods, {}, true), mods, {}, "g.mod", true);
    // The three are the base game, one of the two languages and g.mod.
    ASSERT_EQ(m.active.size(), 3u);
    ASSERT_EQ(row(m, "g.base"), nullptr) << "no row of its own";
    // The model was built in Russian and is now resolved in English; the ticks must stay while the
    // titles change.
    const auto again = reresolve(m, mods, {}, false);
    EXPECT_EQ(again.message, std::nullopt);
    EXPECT_EQ(again.active, m.active);
    EXPECT_EQ(ticked_choice_ids(again), ticked_choice_ids(m));
    EXPECT_EQ(group_with_key(again, "group:localization")->title, "Game language");
    // Marking the base game as installed affects the Steam question only; it stays in the active
    // set.
    remember_installed({"g.base"});
    const auto on_disk = reresolve(again, mods, {}, false);
    EXPECT_EQ(on_disk.active, m.active);
    EXPECT_TRUE(on_disk.steam_work) << "the language and the mod still need Steam closed";
}

TEST_F(ComponentsTest, TwoBaseGamesFormAGamesGroupAndUntickingBothIsRefused) {
    // g.c has order 1 and comes first; g.a and g.b share order 2, so the id puts g.a before g.b.
    const auto mods = modules({{"g.b", ModuleType::Basegame, "", false, 2}, {"g.a", ModuleType::Basegame, "", false, 2},
                               {"g.c", ModuleType::Basegame, "", false, 1}});
    auto m = build(mods, {}, true);
    ASSERT_FALSE(m.groups.empty());
    const auto& games = m.groups[0];
    EXPECT_EQ(games.title, "Игры в пакете");
    ASSERT_EQ(games.choices.size(), 3u);
    EXPECT_EQ(games.choices[0].id, "g.c");  // by order, then id
    EXPECT_EQ(games.choices[1].id, "g.a");
    // With several base games none is forced: each starts ticked and may be taken off.
    for (const auto& c : games.choices) EXPECT_TRUE(c.ticked && !c.locked);

    // Unticks the games one at a time; the last click leaves nothing chosen, which gives a message
    // instead of a set to install.
    for (auto id : {"g.a", "g.b", "g.c"}) m = click(m, mods, {}, id, true);
    EXPECT_TRUE(m.active.empty());
    // An empty choice still reports that Steam has to be closed.
    EXPECT_TRUE(m.steam_work);
    // The window's own words, not the command line's flag.
    EXPECT_EQ(m.message, "Отметьте компоненты, которые нужно поставить.");
    // The first click ticks g.a and the second unticks it, which brings back the empty choice, now
    // with the English text.
    m = click(m, mods, {}, "g.a", false);
    m = click(m, mods, {}, "g.a", false);
    EXPECT_EQ(m.message, "Tick the components to install.");
}

TEST_F(ComponentsTest, LoneVoiceOverIsLockedAndOptionalLanguagesStartOff) {
    // The three languages share order 0, so the id decides which is first: g.de, then g.en, then
    // g.ru.
    const auto mods = modules({{"g.base"},
                               {"g.voice", ModuleType::Voiceover},
                               {"g.ru", ModuleType::Localization, "", true},
                               {"g.de", ModuleType::Localization, "", true},
                               {"g.en", ModuleType::Localization, "", true}});
    auto m = build(mods, {}, false);
    const auto* voice = group_with_key(m, "group:voiceover");
    ASSERT_TRUE(voice);
    EXPECT_EQ(voice->title, "Voice-over");
    // A lone voice-over leaves nothing to choose, so its row is ticked and cannot be taken off.
    EXPECT_TRUE(voice->choices[0].ticked && voice->choices[0].locked);

    const auto* langs = group_with_key(m, "group:localization");
    ASSERT_TRUE(langs);
    EXPECT_TRUE(langs->optional);
    EXPECT_FALSE(langs->multi);
    EXPECT_FALSE(langs->enabled);
    for (const auto& c : langs->choices) EXPECT_FALSE(c.ticked);

    // Clicking the group's key instead of a row switches the whole group on, and a second such
    // click switches it off along with its pick.
    m = click(m, mods, {}, "group:localization", false);
    // Fetched again because the assignment to m replaced the groups that the old pointer led into.
    langs = group_with_key(m, "group:localization");
    EXPECT_TRUE(langs->enabled);
    EXPECT_TRUE(row(m, "g.de")->ticked);  // the first by id

    m = click(m, mods, {}, "g.ru", false);  // "one" group: replaces the pick
    EXPECT_FALSE(row(m, "g.de")->ticked);
    EXPECT_TRUE(row(m, "g.ru")->ticked);

    m = click(m, mods, {}, "group:localization", false);
    EXPECT_FALSE(group_with_key(m, "group:localization")->enabled);
    EXPECT_FALSE(row(m, "g.ru")->ticked);
}

TEST_F(ComponentsTest, RequirementsLockAndConflictsExplain) {
    // g.hd requires g.lib, and g.alt conflicts with g.hd.
    const auto mods = modules({{"g.base"},
                               {"g.hd", ModuleType::Mod, "", false, 0, "", {"g.lib"}},
                               {"g.lib", ModuleType::Mod},
                               {"g.alt", ModuleType::Mod, "", false, 0, "", {}, {"g.hd"}}});
    auto m = build(mods, {}, false);
    // Ticking g.hd brings in g.lib as well. The required row is locked, and the one that asked for
    // it stays free.
    m = click(m, mods, {}, "g.hd", false);
    EXPECT_TRUE(row(m, "g.lib")->ticked);
    EXPECT_TRUE(row(m, "g.lib")->locked);
    EXPECT_FALSE(row(m, "g.hd")->locked);

    // A locked row may be clicked; it is ticked and locked again.
    m = click(m, mods, {}, "g.lib", false);
    EXPECT_TRUE(row(m, "g.lib")->ticked && row(m, "g.lib")->locked);

    // Kept apart from m, so the Russian refusal below starts from the same ticks.
    auto conflict = click(m, mods, {}, "g.alt", false);
    ASSERT_TRUE(conflict.message);
    // A refused choice has no active modules, not even the base game.
    EXPECT_TRUE(conflict.active.empty());
    // Only the start of a name is looked for, so either of the two modules may be named first.
    EXPECT_NE(conflict.message->find("\"Name g."), std::string::npos) << "the rows' own names";
    EXPECT_NE(conflict.message->find("cannot be installed with"), std::string::npos);
    auto conflict_ru = click(m, mods, {}, "g.alt", true);
    EXPECT_NE(conflict_ru.message->find("не может стоять вместе с"), std::string::npos);

    // The refused model still remembers its ticks: clicking g.alt again takes it off, and the
    // choice resolves as before.
    auto cleared = click(conflict, mods, {}, "g.alt", false);
    EXPECT_FALSE(cleared.message);
    EXPECT_FALSE(cleared.active.empty());
}

TEST_F(ComponentsTest, MissingRequirementNamesTheModuleAndTheId) {
    const auto mods = modules({{"g.base"}, {"g.hd", ModuleType::Mod, "", false, 0, "", {"g.gone"}}});
    auto m = click(build(mods, {}, false), mods, {}, "g.hd", false);
    // The missing module has no display name to show, so its bare id stands in the message.
    EXPECT_EQ(m.message, "\"Name g.hd\" needs \"g.gone\", which this package does not carry.");
    m = click(build(mods, {}, true), mods, {}, "g.hd", true);
    EXPECT_EQ(m.message, "Для «Имя g.hd» нужен «g.gone», а его нет в пакете.");
}

TEST_F(ComponentsTest, PatchesNamedGroupsAndTexts) {
    // The group names of g.hq and g.lq differ only in the blanks around them.
    const auto mods = modules({{"g.base"},
                               {"g.p2", ModuleType::Patch, "", false, 0, "1.10"},
                               {"g.p1", ModuleType::Patch, "", false, 0, "1.02"},
                               {"g.hq", ModuleType::Mod, " Textures ", false, 5},
                               {"g.lq", ModuleType::Mod, "Textures", false, 1}});
    const auto m = build(mods, {{"g.hq", 7}}, false);
    // The key is made from the module type, although both modules name their group "Textures".
    const auto* named = group_with_key(m, "group:mod");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->title, "");
    EXPECT_FALSE(named->multi || named->optional);
    // The default of a named group is the module with the smallest order: g.lq has 1, g.hq has 5.
    EXPECT_TRUE(row(m, "g.lq")->ticked);  // smallest order
    const Group* patches = nullptr;
    for (const auto& g : m.groups)
        if (g.title == "Game version after install") patches = &g;
    ASSERT_TRUE(patches);
    EXPECT_EQ(patches->choices[0].id, "g.p1");
    // "1.10" and "1.02" first differ after the dot, where '1' is greater than '0', so g.p2 is
    // ticked.
    EXPECT_TRUE(patches->choices[1].ticked);  // the greatest version in byte order
    EXPECT_FALSE(patches->choices[1].locked);
    const auto* hq = row(m, "g.hq");
    EXPECT_EQ(hq->title, "Name g.hq");
    EXPECT_EQ(hq->description, "text");
    EXPECT_EQ(hq->size, 7u);
    // The temporary model lives until the end of the full expression, so the row's pointer is
    // still valid while the titles are compared.
    EXPECT_EQ(row(build(mods, {}, true), "g.hq")->title, "Имя g.hq");
}

TEST_F(ComponentsTest, SteamWorkSkipsWhatIsAlreadyOnDisk) {
    // g.fix is the one module here that does not need Steam closed.
    const auto mods = modules({{"g.base"}, {"g.fix", ModuleType::Fix, "", false, 0, "", {}, {}, false}});
    EXPECT_TRUE(build(mods, {}, false).steam_work);
    remember_installed({"g.base"});
    EXPECT_EQ(already_on_disk(), (IdSet{"g.base"}));
    // The base game was the only active module that needed Steam closed, and it no longer counts
    // once it is on disk.
    EXPECT_FALSE(build(mods, {}, false).steam_work);
    auto with_fix = click(build(mods, {}, false), mods, {}, "g.fix", false);
    EXPECT_FALSE(with_fix.steam_work);
    // Only rows are listed, so the active base game does not appear.
    EXPECT_EQ(ticked_choice_ids(with_fix), (std::vector<std::string>{"g.fix"}));
}

// The wizard's default ticks and the command line's default set are one
// set: every ungrouped module the package marks selected by default (a mod
// once stayed unticked in the wizard and was installed by the command line),
// the base game, and each named group's default.
TEST_F(ComponentsTest, DefaultTicksAreTheCommandLinesDefaultSet) {
    auto mods = modules({{"g.base"},
                         {"g.extra", ModuleType::Mod},
                         {"g.plain", ModuleType::Mod},
                         {"g.fixit", ModuleType::Fix},
                         {"g.vo.a", ModuleType::Voiceover, "voice", false, 1},
                         {"g.vo.b", ModuleType::Voiceover, "voice", false, 0}});
    // The marks have to be set before build and resolve_active, since both read the same list.
    for (auto& m : mods)
        if (m.id() == "g.extra" || m.id() == "g.fixit") m.config.display.selected_by_default = true;
    const auto model = build(mods, {}, false);
    EXPECT_EQ(model.message, std::nullopt);
    // Called without any selection, which yields the default set.
    const auto cli = qf::source::modular_run::resolve_active(mods);
    ASSERT_TRUE(cli);
    std::set<std::string> cli_ids;
    for (const auto& m : *cli) cli_ids.insert(m.id());
    // Compared as sets, because the order of the ids is of no interest here.
    EXPECT_EQ(std::set<std::string>(model.active.begin(), model.active.end()), cli_ids);
    EXPECT_TRUE(cli_ids.contains("g.extra"));
    EXPECT_TRUE(row(model, "g.extra")->ticked);
    EXPECT_FALSE(row(model, "g.plain")->ticked);
}

// A module of a named group is a row of its group only, never a second
// time under "Extras" or the patches; rows and refusals name a module by
// the same name in each language.
TEST_F(ComponentsTest, AGroupedModuleIsOneRowWithOneName) {
    // g.hd, g.sd and g.p9 share one named group although g.p9 is a patch; g.tool has no group.
    const auto mods = modules({{"g.base"},
                               {"g.hd", ModuleType::Mod, "look", false, 0, "", {}, {"g.sd"}},
                               {"g.sd", ModuleType::Mod, "look", false, 1},
                               {"g.tool", ModuleType::Mod},
                               {"g.p9", ModuleType::Patch, "look", false, 2, "9"}});
    const auto model = build(mods, {}, false);
    std::vector<std::string> ids;
    for (const auto& g : model.groups)
        for (const auto& c : g.choices) ids.push_back(c.id);
    for (const char* id : {"g.hd", "g.sd", "g.tool", "g.p9"})
        EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 1) << id;
    for (const auto& g : model.groups) {
        if (g.title == "Extras") {
            EXPECT_EQ(g.choices.size(), 1u) << "only the ungrouped mod";
        }
    }

    for (const bool ru : {false, true}) {
        const auto m = build(mods, {}, ru);
        for (const auto& d : mods) {
            // The lone base game has no row, so it is skipped.
            if (const auto* r = row(m, d.id())) {
                EXPECT_EQ(r->title, display_name(d, ru)) << d.id();
            }
        }
    }
    EXPECT_EQ(display_name(mods[2], false), "Name g.sd");
    EXPECT_EQ(display_name(mods[2], true), "Имя g.sd");
    // A copy of g.tool, so that blanking its English name leaves the list as it was.
    auto no_english = mods[3];
    no_english.config.display.name_en = "  ";
    // A name of blanks counts as absent, and the Russian name is used instead.
    EXPECT_EQ(display_name(no_english, false), "Имя g.tool");
    // a refusal names the rows as they read
    const auto refused = resolve(mods, {}, {"g.base", "g.hd", "g.sd"}, false);
    ASSERT_TRUE(refused.message);
    EXPECT_NE(refused.message->find("\"Name g.hd\""), std::string::npos) << *refused.message;
}

}  // namespace
