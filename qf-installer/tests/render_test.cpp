/*
 * Checks how a page of blocks is projected into the flat rows the window shows, with texts in the
 * chosen language, focus positions, answers, metrics, log rows and picture paths filled in. The
 * tests build a Page and a RenderInput, call project_with and compare rows, which come out in page
 * order, one per block. The input only points at the answers, metrics and log, so these must still
 * exist when project_with is called.
 */
#include "qf/installer/render.hpp"

#include <gtest/gtest.h>

#include "scratch.hpp"

namespace {

using namespace qf::installer::render;
namespace b = qf::blocks::block;
using qf::blocks::page::Page;
using qf::blocks::types::LocalizedString;

// Russian comes first and English second. Both are plain strings, so a swapped pair would still
// compile.
LocalizedString L(std::string ru, std::string en) { return {std::move(ru), std::move(en)}; }

TEST(Render, FocusBasesAndCounts) {
    Page page;
    page.blocks = {
        b::Heading{L("Заголовок", "Heading")},
        b::ButtonRow{{b::Button{L("Да", "Yes"), std::nullopt}, b::Button{L("Нет", "No"), "next"}}},
        b::Checkbox{L("Согласен", "Agree"), "agree"},
        b::Form{{b::FormField{"", L("Имя", "Name"), "name"}, b::FormField{"", L("Почта", "Mail"), "mail"},
                 b::FormField{"", L("Город", "City"), "city"}}},
        b::RichLog{},
        b::Spacer{12},
    };
    const std::map<std::string, std::string> answers = {{"name", "Torvik"}, {"agree", "да"}};
    RenderInput in{"en", nullptr, nullptr, std::nullopt, &answers};
    const auto rows = project_with(page, in);
    ASSERT_EQ(rows.size(), 6u);
    std::vector<int> bases, counts;
    for (const auto& r : rows) {
        bases.push_back(r.focus_base);
        counts.push_back(r.focus_count);
    }
    // A row's base is the sum of all counts before it: the buttons take 0 and 1, the checkbox 2,
    // the form's fields 3 to 5 and the log 6. The heading and the spacer take no focus, so their
    // base is simply the next free number.
    EXPECT_EQ(bases, (std::vector<int>{0, 0, 2, 3, 6, 7}));
    EXPECT_EQ(counts, (std::vector<int>{0, 2, 1, 3, 1, 0}));
    EXPECT_EQ(rows[0].kind, "heading");
    EXPECT_EQ(rows[0].text_d, "Heading");
    // Matches the block's index in the page, as the "5" of the sixth block does in a later test.
    EXPECT_EQ(rows[1].text_b, "1");
    EXPECT_EQ(rows[1].options[1], (OptionView{"", "No", "", "", "", "", true}));
    EXPECT_EQ(rows[2].checked, 1);
    // The answer is looked up by the field's key and lands in value. The next field has no answer
    // and stays empty.
    EXPECT_EQ(rows[3].options[0], (OptionView{"name", "Name", "", "", "", "Torvik", false}));
    EXPECT_EQ(rows[3].options[1].value, "");
    EXPECT_EQ(rows[5].height, 12);
}

TEST(Render, CheckboxWordsAreExact) {
    // The words are compared as they stand, with no trimming or change of case, so "True" and "да
    // " with a trailing space leave the box unchecked.
    for (const auto& [word, checked] : std::vector<std::pair<std::string, int>>{
             {"true", 1}, {"да", 1}, {"yes", 1}, {"1", 1}, {"True", 0}, {"да ", 0}, {"", 0}, {"0", 0}}) {
        Page page;
        page.blocks = {b::Checkbox{L("", ""), "k"}};
        const std::map<std::string, std::string> answers = {{"k", word}};
        RenderInput in{"ru", nullptr, nullptr, std::nullopt, &answers};
        EXPECT_EQ(project_with(page, in)[0].checked, checked) << word;
    }
    // Without any answers, a null pointer in the input, the box is unchecked too.
    Page page;
    page.blocks = {b::Checkbox{L("", ""), "k"}};
    EXPECT_EQ(project_with(page, RenderInput{"ru"})[0].checked, 0);
}

TEST(Render, LogBlockKeepsTheLast400RowsAndItsHintLanguage) {
    std::vector<LogRow> log;
    for (int i = 1; i <= 450; ++i) log.push_back({"12:00", "line " + std::to_string(i), Tone::Warn});
    Page page;
    page.blocks = {b::RichLog{}, b::Heading{L("Р", "E")}};
    RenderInput in{"de", nullptr, &log};
    const auto rows = project_with(page, in);
    EXPECT_EQ(rows[0].kind, "rich-log");
    EXPECT_EQ(rows[0].log_count, 450);
    ASSERT_EQ(rows[0].options.size(), 400u);
    EXPECT_EQ(rows[0].options.front(), (OptionView{"", "line 51", "", "warn", "12:00", "", true}));
    EXPECT_EQ(rows[0].options.back().text, "line 450");
    // Neither "ru" nor "en": block texts English, log hints Russian.
    EXPECT_EQ(rows[0].text_d, "К последней строке");
    EXPECT_EQ(rows[0].text_c, "Внизу новые строки");
    EXPECT_EQ(rows[1].text_d, "E");
    in.lang = "en";
    EXPECT_EQ(project_with(page, in)[0].text_d, "Back to the newest line");
}

TEST(Render, CardsChecklistsStatsSpacersAndUnnamedKinds) {
    // Two metrics share a key on purpose: the first one wins, so the card below shows "80 MB/s"
    // with the tone "ok".
    const std::vector<Metric> metrics = {{"speed", "80 MB/s", Tone::Ok}, {"speed", "second", Tone::Error}};
    Page page;
    page.blocks = {
        b::Card{L("Т", "Title"), "star", L("Тело", "Body")},
        b::Card{L("Т", "Bare"), std::nullopt, std::nullopt},
        b::Checklist{{b::ChecklistItem{L("а", "a"), 2}, b::ChecklistItem{L("б", "b"), 3}}},
        b::StatCards{{b::StatCard{L("Скорость", "Speed"), "speed"}, b::StatCard{L("Ост.", "Left"), "eta"}}},
        b::Spacer{-5},
        b::Anchor{"x"},
        b::StageList{{b::Stage{L("", ""), "k"}}},
    };
    RenderInput in{"ru", &metrics};
    const auto rows = project_with(page, in);
    EXPECT_EQ(rows[0].text_d, "Т");
    EXPECT_EQ(rows[0].text_c, "Тело");
    EXPECT_EQ(rows[0].text_a, "star");
    EXPECT_TRUE(rows[1].text_c.empty() && rows[1].text_a.empty());
    // The item's number picks the tone: 2 gives "error" and 3 gives "pending".
    EXPECT_EQ(rows[2].options[0].tone, "error");
    EXPECT_EQ(rows[2].options[1].tone, "pending");
    EXPECT_EQ(rows[3].options[0], (OptionView{"speed", "Скорость", "", "ok", "", "80 MB/s", true}));
    // No metric has the key "eta", so the card shows a dash and has no tone.
    EXPECT_EQ(rows[3].options[1], (OptionView{"eta", "Ост.", "", "", "", "—", true}));
    // A negative height is raised to 0.
    EXPECT_EQ(rows[4].height, 0);
    // A block without a row of its own kind still yields one, which keeps row and block indexes in
    // step. Comparing the whole struct shows that the other fields keep their defaults.
    BlockView unnamed;
    unnamed.kind = "unrendered";
    unnamed.text_b = "5";
    EXPECT_EQ(rows[5], unnamed);
    EXPECT_EQ(rows[6].kind, "unrendered");
}

TEST(Render, AssetsStayInsideTheirFolder) {
    scratch::InTempDir dir;
    scratch::write(dir.root() / "assets/hero.png", "png");
    scratch::write(dir.root() / "outside.png", "png");
    const auto assets = std::make_optional(dir.root() / "assets");
    EXPECT_EQ(load_asset(assets, "hero.png"), dir.root() / "assets/hero.png");
    // The file outside does exist, so it is refused for where it lies and not because it is
    // missing.
    EXPECT_FALSE(load_asset(assets, "../outside.png"));
    // Joining a folder with an absolute path yields just the absolute path, so this form needs its
    // own case.
    EXPECT_FALSE(load_asset(assets, (dir.root() / "outside.png").string()));
    EXPECT_FALSE(load_asset(assets, ""));
    EXPECT_FALSE(load_asset(assets, "missing.png"));
    EXPECT_FALSE(load_asset(std::nullopt, "hero.png"));

    Page page;
    page.blocks = {b::Hero{"hero.png"}, b::Image{"../outside.png"}};
    const auto rows = project_with(page, RenderInput{"en", nullptr, nullptr, assets});
    EXPECT_EQ(rows[0].image, dir.root() / "assets/hero.png");
    // A refused picture leaves its row in place without an image, and text_c still carries the
    // name the page asked for.
    EXPECT_FALSE(rows[1].image);
    EXPECT_EQ(rows[1].text_c, "../outside.png");
    EXPECT_FALSE(project_with(page, RenderInput{"en"})[0].image);
}

}  // namespace
