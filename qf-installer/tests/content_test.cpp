/*
 * Checks how the installer finds its links, wallet line and notes: in data carried by its package,
 * in a folder named by an environment variable or, for links and the wallet, in relative folders.
 * The fixture publishes a Meta by hand in place of a real package, and the loaders then consult
 * it. Published data belongs to the publishing thread and outlives a test body, so the fixture
 * clears it after each test. The line parsers are tested without the fixture, since they take
 * their text directly.
 */
#include "qf/installer/content.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "qf/common/log.hpp"
#include "qf/installer/links.hpp"
#include "qf/installer/notes.hpp"
#include "scratch.hpp"

namespace {

namespace content = qf::installer::content;
namespace links = qf::installer::links;
namespace notes = qf::installer::notes;
using links::LinkSpec;
using notes::NoteSpec;

class ContentTest : public ::testing::Test {
protected:
    scratch::InTempDir dir;
    // The load tests count on both variables being absent at the start; an inherited value would
    // put another folder ahead of the files they write.
    scratch::Env no_links{"QF_LINKS_DIR", std::nullopt};
    scratch::Env no_notes{"QF_NOTES_DIR", std::nullopt};
    void TearDown() override { content::publish_meta(nullptr); }

    static void carry(std::map<std::string, std::string> files,
                      std::map<std::string, std::vector<std::string>> tips = {}) {
        auto meta = std::make_shared<content::Meta>();
        meta->content = std::move(files);
        meta->tips = std::move(tips);
        content::publish_meta(meta);
    }
};

TEST_F(ContentTest, CarriedTextIsExactAndBlankIsAbsent) {
    EXPECT_FALSE(content::carried_text("wallet.txt"));
    carry({{"a.txt", "  keep\r\n  "}, {"blank.txt", " \n\t\r\n"}}, {{"ru", {"один", "два"}}});
    EXPECT_EQ(content::carried_text("a.txt"), "  keep\r\n  ");
    EXPECT_FALSE(content::carried_text("blank.txt"));
    EXPECT_FALSE(content::carried_text("A.txt"));
    EXPECT_EQ(content::carried_tips("ru"), (std::vector<std::string>{"один", "два"}));
    EXPECT_TRUE(content::carried_tips("en").empty());
    // Starts as a value so that the final check proves the other thread got nothing back, rather
    // than never having assigned it.
    std::optional<std::string> seen_elsewhere = "x";
    std::thread([&] { seen_elsewhere = content::carried_text("a.txt"); }).join();
    EXPECT_FALSE(seen_elsewhere);
}

TEST_F(ContentTest, PublishWithoutAPackageOrWithABrokenOne) {
    carry({{"a.txt", "x"}});
    content::publish(std::nullopt);
    EXPECT_FALSE(content::carried_text("a.txt"));
    scratch::write(dir.root() / "broken.run", "#!/bin/sh\nnot a package\n");
    // The expected record is at debug level, so the filter is opened for this call and put back
    // before the checks.
    qf::log::set_filter("qf_installer=debug");
    qf::log::CaptureSink sink;
    content::publish(dir.root() / "broken.run");
    qf::log::set_filter(qf::log::kDefaultFilter);
    EXPECT_FALSE(content::carried_text("a.txt"));
    EXPECT_TRUE(sink.contains("qf_installer::content", qf::log::Level::Debug, "content: cannot read "));
}

TEST_F(ContentTest, UnsafeCodesHaveNoFileName) {
    for (std::string_view code : {"ru", "", "pt-BR", "x.y"}) EXPECT_TRUE(content::safe_code(code)) << code;
    // The last entry gives its length because a plain literal would end at the embedded NUL and
    // shrink to just r.
    for (std::string_view code : {std::string_view("../ru"), std::string_view("a/b"), std::string_view("a\\b"), std::string_view(".."), std::string_view("r\0u", 3)})
        EXPECT_FALSE(content::safe_code(code));
    EXPECT_EQ(content::language_file("links.", "ru", ".txt"), "links.ru.txt");
    EXPECT_FALSE(content::language_file("links.", "../x", ".txt"));
}

TEST(LinkLines, Fields) {
    EXPECT_EQ(links::parse_line("Forum | Open the forum | https://f.example"),
              (LinkSpec{"Forum", "Open the forum", "https://f.example"}));
    // A blank title falls back to the label, while a blank label or address rejects the line.
    EXPECT_EQ(links::parse_line("Forum |   | https://f.example"), (LinkSpec{"Forum", "Forum", "https://f.example"}));
    EXPECT_EQ(links::parse_line("A|B|u|ignored"), (LinkSpec{"A", "B", "u"}));
    EXPECT_EQ(links::parse_line("A|B #x|u"), (LinkSpec{"A", "B #x", "u"}));
    EXPECT_FALSE(links::parse_line("A|u"));
    EXPECT_FALSE(links::parse_line(" |B|u"));
    EXPECT_FALSE(links::parse_line("A|B| "));
    // The comment line has three fields and would parse as a link if it were not skipped first.
    // The byte order mark is kept as part of the first label.
    const auto parsed = links::parse("\xEF\xBB\xBFL|T|u\r\n# C|T|u\n\nM|N|v\n");
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[0].label, "\xEF\xBB\xBFL");
    EXPECT_EQ(parsed[1].label, "M");
}

TEST_F(ContentTest, LinksSearchOrder) {
    qf::log::CaptureSink sink;
    EXPECT_TRUE(links::load("ru").empty());
    EXPECT_TRUE(sink.contains("qf_installer::links", qf::log::Level::Info, "links: none found"));

    scratch::write("assets/links/links.ru.txt", "Later|T|u2\n");
    scratch::write("links/links.en.txt", "English|T|u1\n");
    EXPECT_EQ(links::load("ru").at(0).label, "English");  // the earlier folder wins
    scratch::write("links/links.ru.txt", "Own|T|u0\n");
    EXPECT_EQ(links::load("ru").at(0).label, "Own");  // the language file wins in a folder

    // The blank Russian text counts as missing, so the carried English one is used, and it beats
    // links/links.ru.txt, which still holds Own.
    carry({{"links.ru.txt", "  \n"}, {"links.en.txt", "Carried|T|c\n"}});
    EXPECT_EQ(links::load("ru").at(0).label, "Carried");
}

TEST_F(ContentTest, ExplicitLinksFolderWithOnlyComments) {
    const auto explicit_dir = dir.root() / "explicit";
    scratch::write(explicit_dir / "links.ru.txt", "# nothing\n");
    scratch::write(explicit_dir / "links.en.txt", "ExplicitEn|T|e\n");
    scratch::write("links/links.ru.txt", "Relative|T|r\n");
    scratch::Env env("QF_LINKS_DIR", explicit_dir.string());
    // The explicit Russian file is readable but yields no link, and the carried text is asked
    // before the explicit English file gets its turn.
    carry({{"links.ru.txt", "Carried|T|c\n"}});
    EXPECT_EQ(links::load("ru").at(0).label, "Carried");
    content::publish_meta(nullptr);
    // The final search reads the explicit folder's English file right after
    // its language file, before the relative folders.
    EXPECT_EQ(links::load("ru").at(0).label, "ExplicitEn");
    // A code that is no file name only reaches the English files.
    EXPECT_EQ(links::load("../explicit/links.ru").at(0).label, "ExplicitEn");
}

// Each loading step adds a source that ranks above those already there, which stay in place:
// relative folder, then package, then explicit folder. The expected value changes each time only
// if that ranking holds.
TEST_F(ContentTest, Wallet) {
    EXPECT_EQ(links::first_value("# comment\n\n   UQabc  \nlater\n"), "UQabc");
    EXPECT_FALSE(links::first_value("# only\n \n"));
    EXPECT_FALSE(links::load_wallet());
    scratch::write("assets/links/wallet.txt", "UQfolder\n");
    EXPECT_EQ(links::load_wallet(), "UQfolder");
    carry({{"wallet.txt", "\n# c\nUQcarried\n"}});
    EXPECT_EQ(links::load_wallet(), "UQcarried");
    scratch::write(dir.root() / "w/wallet.txt", "UQexplicit");
    scratch::Env env("QF_LINKS_DIR", (dir.root() / "w").string());
    EXPECT_EQ(links::load_wallet(), "UQexplicit");
}

TEST(NoteLines, Fields) {
    EXPECT_FALSE(notes::parse_line("just a title"));
    EXPECT_FALSE(notes::parse_line("warn|  |text"));
    EXPECT_EQ(notes::parse_line("ok|Title"), (NoteSpec{"ok", "Title", "", "", ""}));
    EXPECT_EQ(notes::parse_line(" warn |T"), (NoteSpec{"warn", "T", "", "", ""}));
    // Tones are matched by exact case; the unrecognised ones here, an empty field included, become
    // ok.
    EXPECT_EQ(notes::parse_line("Warn|T")->tone, "ok");
    EXPECT_EQ(notes::parse_line("ERROR|T")->tone, "ok");
    EXPECT_EQ(notes::parse_line("|T")->tone, "ok");
    // The fifth field takes the rest of the line, so a bar inside the address survives, unlike in
    // a link line, where a fourth field is dropped.
    EXPECT_EQ(notes::parse_line("error|T|Body|Open|https://a|b"),
              (NoteSpec{"error", "T", "Body", "Open", "https://a|b"}));
    // A button needs both its text and its address; if either is blank, both are cleared and the
    // note itself stays.
    EXPECT_EQ(notes::parse_line("ok|T|Body|Open| "), (NoteSpec{"ok", "T", "Body", "", ""}));
    EXPECT_EQ(notes::parse_line("ok|T|Body||https://a"), (NoteSpec{"ok", "T", "Body", "", ""}));
}

TEST_F(ContentTest, NotesComeFromTheExplicitFolderOrThePackageOnly) {
    scratch::write("notes/notes.ru.txt", "ok|Relative\n");
    EXPECT_TRUE(notes::load("ru").empty());

    carry({{"notes.en.txt", "warn|Carried English\n"}});
    EXPECT_EQ(notes::load("ru").at(0).title, "Carried English");

    const auto explicit_dir = dir.root() / "n";
    // No Russian file exists here yet, so the explicit English one is tried, and it outranks the
    // carried text.
    scratch::write(explicit_dir / "notes.en.txt", "ok|Explicit English\n");
    scratch::Env env("QF_NOTES_DIR", explicit_dir.string());
    EXPECT_EQ(notes::load("ru").at(0).title, "Explicit English");  // language file unreadable
    scratch::write(explicit_dir / "notes.ru.txt", "# readable, nothing usable\n");
    EXPECT_EQ(notes::load("ru").at(0).title, "Carried English");  // no English file after a readable one
}

}  // namespace
