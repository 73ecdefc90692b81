/*
 * Checks which pages and screens the installer shows and in what order. A PageContext describes
 * the package; built_in() makes a single page from it, build() orders the built-in pages and
 * places the extra ones, and screens() sets the result among the fixed steps. The helpers reduce
 * pages and screens to their ids so that whole sequences can be compared. The last tests cover the
 * empty wizard state and the stage titles, which come from the text catalogue and its override
 * files.
 */
#include "qf/installer/pages.hpp"

#include <gtest/gtest.h>

#include "qf/installer/stages.hpp"
#include "qf/installer/wizard.hpp"
#include "scratch.hpp"

namespace {

using namespace qf::installer::pages;
namespace block = qf::blocks::block;
using qf::blocks::page::Placement;

std::vector<std::string> ids(const std::vector<Page>& pages) {
    std::vector<std::string> out;
    for (const auto& p : pages) out.push_back(p.id);
    return out;
}

// A minimal page in which just the id and the placement matter to the ordering tests.
Page extra(std::string id, Placement placement) {
    Page p;
    p.id = std::move(id);
    p.placement = std::move(placement);
    p.title = loc("Доп", "Extra");
    return p;
}

// Lists the window ids, under which a page built from blocks shows as "blocks" whatever its own id
// is.
std::vector<std::string> kinds(const std::vector<Screen>& screens) {
    std::vector<std::string> out;
    for (const auto& s : screens) out.push_back(std::string(s.window_id()));
    return out;
}

// Whitespace in both languages counts as no licence, and then there is no page at all. Text in one
// language is enough, and it is shown untrimmed, as licence text may depend on its layout.
TEST(BuiltInPages, LicenceNeedsNonBlankText) {
    PageContext ctx;
    EXPECT_FALSE(built_in("license", ctx));
    ctx.license = LocalizedString{" \n\t", "  "};
    EXPECT_FALSE(built_in("license", ctx));
    ctx.license = LocalizedString{"", "  MIT licence\n"};
    auto page = built_in("license", ctx);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->title, loc("Лицензия", "Licence"));
    EXPECT_FALSE(page->skippable);
    EXPECT_TRUE(page->show_title);
    ASSERT_EQ(page->blocks.size(), 2u);
    EXPECT_EQ(std::get<block::Text>(page->blocks[1]).text, (LocalizedString{"", "  MIT licence\n"}));
    // Page ids are case-sensitive, and an unknown id gives no page rather than an empty one.
    EXPECT_FALSE(built_in("License", ctx));
    EXPECT_FALSE(built_in("demo", ctx));
}

TEST(BuiltInPages, AboutHeadingTakesTheGivenTitle) {
    PageContext ctx;
    EXPECT_EQ(std::get<block::Heading>(built_in("about", ctx)->blocks[0]).text, loc("О сборке", "About this build"));
    ctx.about_title = "Game 2.0";
    // A given title replaces the heading in both languages, since it comes as a single string.
    EXPECT_EQ(std::get<block::Heading>(built_in("about", ctx)->blocks[0]).text, loc("Game 2.0", "Game 2.0"));
}

TEST(BuildPages, PackageOrder) {
    PageContext ctx;
    ctx.license = loc("Текст", "Text");
    // Without an order the licence is shown and the about page is not; about has to be asked for
    // by name.
    EXPECT_EQ(ids(build(ctx)), (std::vector<std::string>{"license"}));

    ctx.order = std::vector<std::string>{"about", "license"};
    EXPECT_EQ(ids(build(ctx)), (std::vector<std::string>{"about", "license"}));

    // An order with no known id falls back to the default, so a package can't lose its licence
    // page through misspelt names.
    ctx.order = std::vector<std::string>{"nope", "other"};
    EXPECT_EQ(ids(build(ctx)), (std::vector<std::string>{"license"}));

    PageContext no_licence;
    no_licence.order = std::vector<std::string>{"about"};
    EXPECT_EQ(ids(build(no_licence)), (std::vector<std::string>{"about"}));
}

TEST(BuildPages, PlacementAnchors) {
    PageContext ctx;
    ctx.license = loc("Текст", "Text");
    ctx.order = std::vector<std::string>{"license", "about"};
    // Extras are placed one by one in list order, on top of license, about. After a to d the row
    // is a, license, d, c, about, b. The unknown anchor "ghost" sends e and f to the end, and g
    // then goes right after b, ahead of them. So an extra can anchor to another extra placed
    // before it.
    ctx.extra_pages = {extra("a", Placement::first()),         extra("b", Placement::last()),
                       extra("c", Placement::before("about")), extra("d", Placement::after("license")),
                       extra("e", Placement::before("ghost")), extra("f", Placement::after("ghost")),
                       extra("g", Placement::after("b"))};
    EXPECT_EQ(ids(build(ctx)), (std::vector<std::string>{"a", "license", "d", "c", "about", "b", "g", "e", "f"}));

    PageContext replace;
    replace.license = loc("Текст", "Text");
    // A replacement takes over the position of the page it names; with no such page it is appended
    // instead of being dropped.
    replace.extra_pages = {extra("mine", Placement::replace("license")), extra("x", Placement::replace("ghost"))};
    EXPECT_EQ(ids(build(replace)), (std::vector<std::string>{"mine", "x"}));
}

TEST(Screens, SequenceByContext) {
    PageContext plain;
    // The shortest full install: language, destination, ready, install and finish are there with
    // an empty context.
    EXPECT_EQ(kinds(screens(plain)),
              (std::vector<std::string>{"language", "destination", "ready", "install", "finish"}));

    PageContext full;
    full.license = loc("Текст", "Text");
    full.has_components = true;
    full.has_settings = true;
    EXPECT_EQ(kinds(screens(full)), (std::vector<std::string>{"language", "blocks", "components", "settings",
                                                              "destination", "ready", "install", "finish"}));

    PageContext fix;
    // A fix skips the choice of destination.
    fix.is_fix = true;
    EXPECT_EQ(kinds(screens(fix)), (std::vector<std::string>{"language", "ready", "install", "finish"}));
}

TEST(Screens, Titles) {
    PageContext ctx;
    ctx.license = loc("Текст", "Text");
    const auto list = screens(ctx);
    // Index 0 is the language screen, so the licence page comes at 1, and its screen takes the
    // page's own title. The argument true asks for Russian.
    EXPECT_EQ(list[1].title(true), "Лицензия");
    EXPECT_EQ(list[1].title(false), "Licence");
    EXPECT_EQ(Screen::of(ScreenKind::Ready).title(false), "Ready to install");
    EXPECT_EQ(Screen::of(ScreenKind::Finish).title(true), "Завершение");
    EXPECT_EQ(Screen::of(ScreenKind::Settings).title(false), "Setup");
}

// Only the language is set at the start; the pages, screens and components are left for later
// steps to fill.
TEST(WizardState, StartsEmpty) {
    const auto s = qf::installer::wizard::WizardState::create("ru");
    EXPECT_EQ(s.lang, "ru");
    EXPECT_TRUE(s.pages.empty() && s.screens.empty() && s.installed.empty() && s.answers.empty());
    EXPECT_TRUE(s.components.groups.empty() && s.components.active.empty());
    EXPECT_FALSE(s.components.message);
    EXPECT_FALSE(s.components.steam_work);
    EXPECT_EQ(s.screen_index, 0u);
}

TEST(Stages, TitlesFromTheCatalogue) {
    // A plain TEST has no fixture, so it needs its own empty folder and unset variable to keep
    // stray override files out of the first titles.
    scratch::InTempDir dir;
    scratch::Env no_dir("QF_I18N_DIR", std::nullopt);
    using qf::installer::stages::Stage;
    EXPECT_EQ(qf::installer::stages::key(Stage::ClosingSteam), "stage.closing-steam");
    EXPECT_EQ(qf::installer::stages::title_in(Stage::Unpacking, "ru"), "Установка файлов игры");
    // An unknown language gets the English title, as in the catalogue.
    EXPECT_EQ(qf::installer::stages::title_in(Stage::Done, "zz"), "Done");
    // Written after title_in has already been used, so the new title below shows that the file is
    // read at the time of the call.
    scratch::write("i18n/en.txt", "stage.done=All set\n");
    EXPECT_EQ(qf::installer::stages::title_in(Stage::Done, "en"), "All set");
}

}  // namespace
