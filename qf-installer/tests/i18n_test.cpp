/*
 * Checks how the installer's interface texts are looked up, from the built-in Russian and English
 * table to the override files laid over it. The BuiltInTexts tests read the table directly,
 * ParseOverrides feeds the line parser on its own, and CatalogTest goes through Catalog::load.
 * There a text may come from a file carried in the published package meta, from a file in a
 * folder, from the table, or finally be the key itself. The meta, the environment variable and the
 * working folder belong to the whole process, so the fixture sets them up and clears the meta
 * after each test.
 */
#include "qf/installer/i18n.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <set>

#include "qf/common/log.hpp"
#include "qf/installer/content.hpp"
#include "scratch.hpp"

namespace {

using qf::installer::i18n::built_in;
using qf::installer::i18n::built_in_keys;
using qf::installer::i18n::Catalog;
using qf::installer::i18n::parse_overrides;

// Gathers the {name} runs, braces included, into a set, so order and repeats don't count: "{n} of
// {n}" gives just "{n}". The search resumes one character after the opening brace, not after the
// closing one.
std::set<std::string> placeholders(const std::string& text) {
    std::set<std::string> found;
    for (std::size_t at = text.find('{'); at != std::string::npos; at = text.find('{', at + 1)) {
        auto end = text.find('}', at);
        // An opening brace with no closing one ends the scan; what was found before it is kept.
        if (end == std::string::npos) break;
        found.insert(text.substr(at, end - at + 1));
    }
    return found;
}

// Runs each test in a fresh working folder with no override sources.
class CatalogTest : public ::testing::Test {
protected:
    scratch::InTempDir dir;
    // Unset, not empty: an empty value names the working directory as the override folder, which
    // would change the search order for every test here.
    scratch::Env no_dir{"QF_I18N_DIR", std::nullopt};
    // The published meta outlives a test, so one that called carry() would otherwise hand its
    // overrides to the next.
    void TearDown() override { qf::installer::content::publish_meta(nullptr); }

    // Publishes a package meta whose content maps a file name to its text. The catalogue looks for
    // "i18n.<code>.txt" there, so the names passed in must follow that form.
    static void carry(std::map<std::string, std::string> files) {
        auto meta = std::make_shared<qf::installer::content::Meta>();
        meta->content = std::move(files);
        qf::installer::content::publish_meta(meta);
    }
};

// Pins the size and shape of the whole table. Adding or removing a key means changing the count
// here, and a new key family or placeholder name must be entered below as well.
TEST(BuiltInTexts, TableHasEveryKeyInBothLanguagesWithTheSamePlaceholders) {
    const auto keys = built_in_keys();
    ASSERT_EQ(keys.size(), 336u);
    std::set<std::string> families;
    std::set<std::string> all_placeholders;
    for (auto key : keys) {
        SCOPED_TRACE(std::string(key));
        const auto ru = built_in(key, true);
        const auto en = built_in(key, false);
        // Stops the test on a missing language, since the lines below dereference both results.
        ASSERT_TRUE(ru && en);
        EXPECT_FALSE(ru->empty());
        EXPECT_FALSE(en->empty());
        // Compared as sets, so a translation may reorder or repeat placeholders but may not drop,
        // add or rename one. A renamed one would stay unfilled in that language.
        EXPECT_EQ(placeholders(*ru), placeholders(*en));
        for (auto& p : placeholders(*ru)) all_placeholders.insert(p);
        // The family is the part before the first dot: "ask.quit.title" counts as "ask". A key
        // without a dot would count whole, because substr takes npos as "to the end".
        families.insert(std::string(key.substr(0, key.find('.'))));
    }
    EXPECT_EQ(families.size(), 21u);
    // The exact set, so a misspelt placeholder fails even when both languages share the mistake.
    // As the two must agree, "{время}" stands in the English text of its key too.
    EXPECT_EQ(all_placeholders,
              (std::set<std::string>{"{folder}", "{found}", "{free}", "{head}", "{installed}", "{label}", "{letter}",
                                     "{module}", "{n}", "{name}", "{needed}", "{path}", "{plugin}", "{runtime}",
                                     "{sibling}", "{since}", "{total}", "{version}", "{wanted}", "{what}", "{why}",
                                     "{written}", "{время}"}));
}

TEST(BuiltInTexts, ExactLookupAndTheTextsThatMatter) {
    EXPECT_EQ(built_in("ask.quit.title", true), "Выйти из мастера?");
    EXPECT_EQ(built_in("ask.quit.title", false), "Leave the installer?");
    EXPECT_EQ(built_in("stage.done", true), "Готово");
    EXPECT_EQ(built_in("step.of", false), "of");
    // The spaces at both ends are part of the text; trimming the table would run the joined words
    // together.
    EXPECT_EQ(built_in("ready.runtime-more", false), " and ");
    EXPECT_EQ(built_in("ready.runtime-more", true), " и ещё ");
    // Russian even in the English table, as the button offers the switch to that language.
    EXPECT_EQ(built_in("start.ru", false), "Продолжить на русском");
    EXPECT_EQ(built_in("ask.runtime.body", false),
              "This build needs {wanted}, and it is neither installed nor in the package. Install it through Steam "
              "(Library → Tools) and press \"Check again\". Nothing has been written yet.");
    // One line break splits the body into two lines in either language; modal_test.cpp expects the
    // same break in the filled-in question.
    for (bool ru : {true, false}) {
        const auto body = *built_in("ask.installed.body", ru);
        EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 1);
    }
    // Lookup neither trims nor folds case, and a family name alone is not a key.
    for (std::string_view bad : {"ask.quit.title ", "ASK.QUIT.TITLE", "ask", ""})
        EXPECT_FALSE(built_in(bad, false)) << bad;
}

// Only the exact code "ru" selects Russian here; "RU" and "ru-RU" get English like an unknown
// language. A key that no source knows comes back as its own text, so a gap shows up as a key on
// screen.
TEST_F(CatalogTest, LanguageRuleAndFallbackToTheKey) {
    EXPECT_EQ(Catalog::load("ru").get("ask.quit.title"), "Выйти из мастера?");
    for (std::string_view code : {"en", "RU", "ru-RU", "", "de"})
        EXPECT_EQ(Catalog::load(code).get("ask.quit.title"), "Leave the installer?") << code;
    EXPECT_EQ(Catalog::load("ru").get("no.such.key"), "no.such.key");
}

// The pipeline's warnings are Russian in every language; the window shows
// them in its own, with what the pipeline filled in kept whole.
TEST_F(CatalogTest, PipelineWarningsInTheWindowsLanguage) {
    const auto en = Catalog::load("en");
    const auto ru = Catalog::load("ru");
    struct Case {
        std::string_view pipeline;
        std::string_view english;
    };
    // The variable parts are cut out of the Russian line and set into the English one, so "3" or
    // "GE-Proton9" must come through unchanged. The {why} case has a filled-in value that itself
    // looks like a placeholder and has to survive as plain text. The first case without its
    // ending, ": пакет их не нёс", no longer matches, which shows that the whole line is compared
    // and not just its start.
    for (const auto& c : {
             Case{"права на исполнение восстановлены у 3 файл(ов): пакет их не нёс",
                  "execute permission restored on 3 file(s): the package did not carry it"},
             Case{"Steam не удалось закрыть: could not run `kill -TERM 4242`: {why}",
                  "Steam could not be closed: could not run `kill -TERM 4242`: {why}"},
             Case{"Установка остановлена: Steam не закрылся.", "The install was stopped: Steam did not close."},
             Case{"рантайм заменён на GE-Proton9 (сборка просила proton_9)",
                  "runtime replaced by GE-Proton9 (the build asked for proton_9)"},
             Case{"Положили в папку Steam файл /s/.cef-enable-remote-debugging — он включает отладчик клиента. Со "
                  "следующего запуска Steam установка больше не будет просить его закрыть.",
                  "Put the file /s/.cef-enable-remote-debugging into the Steam folder: it turns on the client's "
                  "debugger. From Steam's next start the install will not ask to close it any more."},
             // not one of the pipeline's own texts: a plugin's line as it came
             Case{"права на исполнение восстановлены у 3 файл(ов)", "права на исполнение восстановлены у 3 файл(ов)"},
             Case{"plugin says hi", "plugin says hi"},
         }) {
        EXPECT_EQ(pipeline_text(en, c.pipeline), c.english);
        EXPECT_EQ(pipeline_text(ru, c.pipeline), c.pipeline) << "a Russian window shows them as written";
    }
}

TEST(ParseOverrides, LinesAndSeparators) {
    // The byte order mark is a separate literal because "f" is a hex digit: written together, the
    // last escape would swallow the first letter of "first".
    const auto map = parse_overrides(
        "\xEF\xBB\xBF" "first=bom\r\n"
        "# comment = skipped\r\n"
        "\r\n"
        "=no key\n"
        "no value =   \n"
        "no separator\n"
        "  spaced.key  =  a = b = c  \n"
        "twice=one\n"
        "twice=two\n"
        "escape=line\\nbreak\n"
        "hash=a # b");
    // The five are the marked "first", "spaced.key", "twice", "escape" and "hash". Comments, blank
    // lines, lines without "=", and lines with an empty key or value leave no entry, so an empty
    // value cannot blank out a built-in text.
    EXPECT_EQ(map.size(), 5u);
    EXPECT_EQ(map.at("\xEF\xBB\xBF" "first"), "bom");  // the mark stays part of the first key
    EXPECT_FALSE(map.count("first"));
    // The split is at the first "=" and both sides are trimmed, so later "=" signs belong to the
    // value.
    EXPECT_EQ(map.at("spaced.key"), "a = b = c");
    EXPECT_EQ(map.at("twice"), "two");
    // Backslash and n stay two characters; the parser does not turn them into a line break.
    EXPECT_EQ(map.at("escape"), "line\\nbreak");
    // A "#" inside a value is text; it marks a comment at the start of a line.
    EXPECT_EQ(map.at("hash"), "a # b");
}

TEST_F(CatalogTest, FolderSourcesInOrder) {
    scratch::write("i18n/en.txt", "# only comments\n\n");
    scratch::write("assets/i18n/en.txt", "ask.quit.title = From assets\r\nown.key=Own\r\n");
    scratch::write("../assets/i18n/en.txt", "ask.quit.title=Too late\n");
    const auto c = Catalog::load("en");
    EXPECT_EQ(c.get("ask.quit.title"), "From assets");
    EXPECT_EQ(c.get("own.key"), "Own");
    EXPECT_EQ(c.get("ask.quit.body"), *built_in("ask.quit.body", false));
    // An override file serves its own language only.
    EXPECT_EQ(Catalog::load("ru").get("ask.quit.title"), "Выйти из мастера?");
}

TEST_F(CatalogTest, NonUtf8FileIsPassedOver) {
    // The byte FF cannot occur in UTF-8. One such byte rejects the whole file, and the search goes
    // on to the next folder.
    scratch::write("i18n/en.txt", "ask.quit.title=bad \xFF byte\n");
    scratch::write("assets/i18n/en.txt", "ask.quit.title=good\n");
    EXPECT_EQ(Catalog::load("en").get("ask.quit.title"), "good");
}

TEST_F(CatalogTest, CarriedOverridesComeFirstAndAreLoggedOncePerLanguage) {
    // A code this process has not loaded before.
    static int runs = 0;
    // The log line comes once per language for the life of the process, so a fixed code would fail
    // when the test is repeated in one run. The counter gives "once-1", then "once-2".
    const std::string code = "once-" + std::to_string(++runs);
    carry({{"i18n." + code + ".txt", "ask.quit.title=Carried\n"}});
    // Present so that "Carried" below proves precedence and not just the lack of another source.
    scratch::write("i18n/" + code + ".txt", "ask.quit.title=Folder\n");
    qf::log::CaptureSink sink;
    EXPECT_EQ(Catalog::load(code).get("ask.quit.title"), "Carried");
    EXPECT_EQ(Catalog::load(code).get("ask.quit.title"), "Carried");
    int carried_lines = 0;
    for (const auto& r : sink.records())
        if (r.message == "i18n: 1 overrides carried in the package") ++carried_lines;
    // Two loads, one line: the second load still applies the override but doesn't report it again.
    EXPECT_EQ(carried_lines, 1);
}

TEST_F(CatalogTest, CarriedFileWithOnlyCommentsFallsToTheFolders) {
    carry({{"i18n.en.txt", "# nothing here\n"}});
    scratch::write("i18n/en.txt", "ask.quit.title=Folder\n");
    qf::log::CaptureSink sink;
    EXPECT_EQ(Catalog::load("en").get("ask.quit.title"), "Folder");
    EXPECT_EQ(Catalog::load("en").get("ask.quit.title"), "Folder");
    int folder_lines = 0;
    // Matched by its beginning, since the rest of the message names where the file was found.
    for (const auto& r : sink.records())
        if (r.message.starts_with("i18n: 1 overrides from ")) ++folder_lines;
    EXPECT_EQ(folder_lines, 2);  // written at every load
}

// Setting QF_I18N_DIR switches the carried file off even when the named folder has nothing for the
// language. The search then moves on to the default folders, not back to the package.
TEST_F(CatalogTest, ExplicitFolderTurnsTheCarriedFileOff) {
    carry({{"i18n.en.txt", "ask.quit.title=Carried\n"}});
    // Makes the explicit folder exist while holding no en.txt.
    scratch::write(dir.root() / "explicit/other.txt", "x=y\n");
    {
        scratch::Env env("QF_I18N_DIR", (dir.root() / "explicit").string());
        scratch::write("assets/i18n/en.txt", "ask.quit.title=Default folder\n");
        EXPECT_EQ(Catalog::load("en").get("ask.quit.title"), "Default folder");
    }
    {
        // An empty value names the working directory.
        scratch::Env env("QF_I18N_DIR", "");
        // The assets file from the block above is still there, so this also shows the named folder
        // going first.
        scratch::write("en.txt", "ask.quit.title=Working folder\n");
        EXPECT_EQ(Catalog::load("en").get("ask.quit.title"), "Working folder");
    }
    // With the variable unset again the carried file wins, although both folder files are still on
    // disk.
    EXPECT_EQ(Catalog::load("en").get("ask.quit.title"), "Carried");
}

// A code becomes part of a file name, so one with a slash or a NUL reads nothing and gets the
// built-in English. Joined to the folder, "../../secret" would lead from i18n/ to one level above
// the working folder.
TEST_F(CatalogTest, CodesThatAreNotFileNamesReadNoFile) {
    scratch::write(dir.root() / "secret.txt", "ask.quit.title=Escaped\n");
    // This file really exists at the path the code "x/y" would form, so the English answer means
    // the code was turned down, not that the file was missing.
    scratch::write("i18n/x/y.txt", "ask.quit.title=Nested\n");
    EXPECT_EQ(Catalog::load("../../secret").get("ask.quit.title"), "Leave the installer?");
    EXPECT_EQ(Catalog::load("x/y").get("ask.quit.title"), "Leave the installer?");
    // The explicit length of 4 keeps the NUL and the "x" in the view; without it the code would
    // end at "en".
    EXPECT_EQ(Catalog::load(std::string_view("en\0x", 4)).get("ask.quit.title"), "Leave the installer?");
}

}  // namespace
