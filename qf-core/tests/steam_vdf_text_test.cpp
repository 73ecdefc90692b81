/*
 * Checks the textual edits of Steam's config.vdf that add, replace or remove one app's entry in
 * the CompatToolMapping block. Apart from the direct checks of the search helpers, the tests work
 * on a FakeSteamRoot: they write a config there, call apply_compat_tool_mapping or
 * remove_compat_tool_mapping on its path and look at the file's bytes afterwards, so damage
 * outside the entry shows as well. The .bak copy and the modification time tell whether a call
 * wrote at all. Refused input has to leave the file as it was, with no backup made.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "qf/common/text.hpp"
#include "qf/core/steam/vdf_text.hpp"
#include "qf/testkit/steam_root.hpp"

namespace fs = std::filesystem;
using namespace qf::core::steam::vdf_text;
using qf::testkit::FakeSteamRoot;
using qf::testkit::read_text;

namespace {

// The exact text of app 123's entry with proton_9 and priority 250: key and braces at five tabs,
// fields at six. It ends at the closing brace without a newline, so each expected text below adds
// its own.
const std::string kEntry =
    "\t\t\t\t\t\"123\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"name\"\t\t\"proton_9\"\n"
    "\t\t\t\t\t\t\"config\"\t\t\"\"\n\t\t\t\t\t\t\"priority\"\t\t\"250\"\n\t\t\t\t\t}";

// The copy is made only when a call really changes the file, so its absence is how the tests see
// that nothing was written.
fs::path backup_of(const FakeSteamRoot& f) { return f.root() / "config/config.vdf.bak"; }

}  // namespace

TEST(VdfText, SearchHelpers) {
    // The result is the offset of the opening quote, here 2 after "x ". The bare word on the next
    // line has no quotes and so is no match.
    EXPECT_EQ(find_section("x \"Steam\" {", "Steam"), 2U);
    EXPECT_EQ(find_section("Steam", "Steam"), std::nullopt);
    // Counting from 0, the depth goes 1, 2, then back to 1 at the quoted brace and 0 at offset 12,
    // the brace before "c". A search that skipped quoted text would end at offset 16 instead.
    const std::string t = "a { b { \"}\" } c } d }";
    // Braces inside quotes count like any other.
    EXPECT_EQ(find_matching_brace(t, 0), t.find("} c") );
    // An unclosed brace and a text with no brace at all give the same empty result.
    EXPECT_EQ(find_matching_brace("{ {", 0), std::nullopt);
    EXPECT_EQ(find_matching_brace("none", 0), std::nullopt);
    EXPECT_EQ(format_entry(123, "proton_9", 250), kEntry);
}

TEST(VdfText, InsertsIntoAnExistingMappingByteExact) {
    FakeSteamRoot fake;
    const std::string before = FakeSteamRoot::sample_config_vdf(true, {{777, "proton_8"}});
    fake.write_config_vdf(before);
    ASSERT_TRUE(apply_compat_tool_mapping(fake.config_vdf(), 123, "proton_9", 250).has_value());
    // The entry goes just before the block's closing brace, after its indentation.
    const std::string close = "\t\t\t\t}\n\t\t\t\t\"ShaderCacheManager\"";
    // The key after the brace is part of the search because an entry's own five-tab closing line
    // also contains four tabs and a brace.
    const auto at = before.find(close);
    // The split falls between the brace's four tabs and the brace. The new key's line therefore
    // starts with nine tabs, four old and five from kEntry, and the block's brace moves to the
    // start of a line.
    const std::string expected = before.substr(0, at + 4) + kEntry + "\n" + before.substr(at + 4);
    EXPECT_EQ(read_text(fake.config_vdf()), expected);
    EXPECT_EQ(read_text(backup_of(fake)), before);
}

TEST(VdfText, ReplacesOnlyThatAppsEntryAndKeepsTheFirstBackup) {
    FakeSteamRoot fake;
    const std::string original = FakeSteamRoot::sample_config_vdf(true, {{123, "proton_7"}, {777, "proton_8"}});
    fake.write_config_vdf(original);
    ASSERT_TRUE(apply_compat_tool_mapping(fake.config_vdf(), 123, "proton_9", 250).has_value());
    // The sample is laid out as format_entry writes it, so a replaced entry must equal a sample
    // built with the new tool from the start.
    EXPECT_EQ(read_text(fake.config_vdf()),
              FakeSteamRoot::sample_config_vdf(true, {{123, "proton_9"}, {777, "proton_8"}}));
    // A second call sees the first one's result; the backup keeps the original.
    ASSERT_TRUE(apply_compat_tool_mapping(fake.config_vdf(), 777, "GE-Proton9-1", 250).has_value());
    EXPECT_EQ(read_text(fake.config_vdf()),
              FakeSteamRoot::sample_config_vdf(true, {{123, "proton_9"}, {777, "GE-Proton9-1"}}));
    EXPECT_EQ(read_text(backup_of(fake)), original);
}

TEST(VdfText, SameEntryWritesNothingWhateverTheSurroundingWhiteSpace) {
    FakeSteamRoot fake;
    // The blanks, the \r\n before the entry and the spaces after it differ from what an insert
    // would write, yet the entry itself is equal and counts as already there.
    const std::string text = "\"Steam\"\n{\n\"CompatToolMapping\"\n{\n  \r\n" + kEntry + "   \n}\n}\n";
    fake.write_config_vdf(text);
    // Equal bytes alone would not reveal a rewrite with the same content; the modification time
    // does.
    const auto mtime = fs::last_write_time(fake.config_vdf());
    ASSERT_TRUE(apply_compat_tool_mapping(fake.config_vdf(), 123, "proton_9", 250).has_value());
    EXPECT_EQ(read_text(fake.config_vdf()), text);
    EXPECT_EQ(fs::last_write_time(fake.config_vdf()), mtime);
    EXPECT_FALSE(fs::exists(backup_of(fake)));
}

TEST(VdfText, AddsTheBlockToASteamSectionWithoutOne) {
    FakeSteamRoot fake;
    const std::string before = FakeSteamRoot::sample_config_vdf(false);
    fake.write_config_vdf(before);
    ASSERT_TRUE(apply_compat_tool_mapping(fake.config_vdf(), 123, "proton_9", 250).has_value());
    // The two-tab brace on the following line pins this to the end of the Steam section, since
    // deeper closing lines are not followed by one.
    const auto close = before.find("\t\t\t}\n\t\t}\n");  // the Steam section's brace
    // As with a single entry, the text goes in after the closing brace's indentation, here three
    // tabs, so the block's key line starts with seven.
    const std::string expected = before.substr(0, close + 3) + "\t\t\t\t\"CompatToolMapping\"\n\t\t\t\t{\n" +
                                 kEntry + "\n\t\t\t\t}\n" + before.substr(close + 3);
    EXPECT_EQ(read_text(fake.config_vdf()), expected);
}

TEST(VdfText, FirstOccurrenceOfTheQuotedIdDecidesAndAnUnbalancedSpliceIsRefused) {
    FakeSteamRoot fake;
    // "123" stands first as app 5's tool name: the entry would run from that
    // value to the end of the next braced entry, taking app 5's closing brace
    // with it. The file is left as it was.
    const std::string text =
        "\"Steam\"\n{\n\"CompatToolMapping\"\n{\n\"5\"\n{\n\"name\" \"123\"\n}\n"
        "\"123\"\n{\n\"name\" \"old\"\n}\n}\n}\n";
    fake.write_config_vdf(text);
    auto r = apply_compat_tool_mapping(fake.config_vdf(), 123, "proton_9", 250);
    // The text opens and closes four braces. The cut would take out one opening and two closing
    // ones and the new entry brings one of each, which leaves four against three.
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is<qf::core::CoreError::Other>());
    EXPECT_NE(r.error().to_string().find("unbalanced braces"), std::string::npos) << r.error().to_string();
    EXPECT_EQ(read_text(fake.config_vdf()), text);
    EXPECT_FALSE(fs::exists(backup_of(fake)));
}

namespace {

// Quoted braces count here too, as in find_matching_brace. A closing brace that comes too early
// fails at once, so "} {" does not pass although its sum is zero.
bool braces_balance(std::string_view text) {
    long depth = 0;
    for (char c : text) {
        if (c == '{') ++depth;
        else if (c == '}' && --depth < 0) return false;
    }
    return depth == 0;
}

// The app's key "123" has only white space before it on its line.
bool key_starts_its_line(std::string_view text) {
    const auto at = text.find("\"123\"");
    if (at == std::string_view::npos) return false;
    const auto nl = text.rfind('\n', at);
    // Without an earlier newline the key is on the first line, which starts at 0.
    const std::size_t line = nl == std::string_view::npos ? 0 : nl + 1;
    return qf::text::trim(text.substr(line, at - line)).empty();
}

}  // namespace

// Layouts Steam and people write: each file is the text before the app's
// entry, its old entry (empty when it has none) and the text after it.
TEST(VdfText, EveryLayoutKeepsItsBracesAndTheBytesAroundTheEntry) {
    struct Layout {
        // More than a label: the loop looks for "without a mapping" in it to decide whether a
        // whole block or a bare entry is expected.
        std::string name;
        std::string head, old, tail;
    };
    const std::string canonical = FakeSteamRoot::sample_config_vdf(true, {{777, "proton_8"}});
    // The 4 puts the closing brace's tabs into the head, so the tail starts with the brace itself,
    // which is where a new entry is inserted.
    const auto close = canonical.find("\t\t\t\t}\n\t\t\t\t\"ShaderCacheManager\"") + 4;
    // App 123 comes last, so its old entry runs right up to the block's closing line. Here that
    // line's tabs stay in the tail, as a replacement must not touch them.
    const std::string with_old = FakeSteamRoot::sample_config_vdf(true, {{777, "proton_8"}, {123, "proton_7"}});
    const auto old_at = with_old.find("\t\t\t\t\t\"123\"");
    const auto old_end = with_old.find("\t\t\t\t}\n\t\t\t\t\"ShaderCacheManager\"");
    // Opens four levels, which steam_close shuts again; the mapping's own brace is opened in a
    // row's head and closed in its tail.
    const std::string steam_open = "\"InstallConfigStore\"\n{\n\t\"Software\"\n\t{\n\t\t\"Valve\"\n\t\t{\n\t\t\t\"Steam\"\n\t\t\t{\n";
    const std::string steam_close = "\t\t\t}\n\t\t}\n\t}\n}\n";
    const std::string old_compact = "\"123\" { \"name\" \"proton_7\" \"config\" \"\" \"priority\" \"250\" }";
    const std::vector<Layout> layouts = {
        {"canonical, new entry", canonical.substr(0, close), "", canonical.substr(close)},
        {"canonical, old entry", with_old.substr(0, old_at), with_old.substr(old_at, old_end - old_at),
         with_old.substr(old_end)},
        {"empty block written { }", steam_open + "\t\t\t\t\"CompatToolMapping\" { ", "", "}\n" + steam_close},
        {"empty block, brace on its own line", steam_open + "\t\t\t\t\"CompatToolMapping\"\n\t\t\t\t{ ", "",
         "}\n" + steam_close},
        {"compact entry", steam_open + "\t\t\t\t\"CompatToolMapping\" { ", old_compact, " }\n" + steam_close},
        {"compact entry after another",
         steam_open + "\t\t\t\t\"CompatToolMapping\" { \"5\" { \"name\" \"x\" } ", old_compact, " }\n" + steam_close},
        {"one-line file with a mapping",
         "\"InstallConfigStore\" { \"Software\" { \"Valve\" { \"Steam\" { \"CompatToolMapping\" { \"5\" { \"name\" \"x\" } ", "",
         "} } } } }"},
        {"one-line file with the entry",
         "\"InstallConfigStore\" { \"Software\" { \"Valve\" { \"Steam\" { \"CompatToolMapping\" { ", old_compact,
         " } } } } }"},
        {"one-line file without a mapping", "\"InstallConfigStore\" { \"Software\" { \"Valve\" { \"Steam\" { \"a\" \"0\" ",
         "", "} } } }"},
    };
    for (const auto& l : layouts) {
        SCOPED_TRACE(l.name);
        FakeSteamRoot fake;
        const std::string original = l.head + l.old + l.tail;
        // Guards the table itself: a row with a missing brace would make the later checks
        // meaningless.
        ASSERT_TRUE(braces_balance(original));
        fake.write_config_vdf(original);
        auto first = apply_compat_tool_mapping(fake.config_vdf(), 123, "proton_9", 250);
        ASSERT_TRUE(first.has_value()) << first.error().to_string();
        const std::string once = read_text(fake.config_vdf());
        EXPECT_TRUE(braces_balance(once)) << once;
        // Head and tail could otherwise overlap in a short result and both match, and the unsigned
        // length of the middle below would wrap around.
        ASSERT_GE(once.size(), l.head.size() + l.tail.size());
        EXPECT_TRUE(once.starts_with(l.head)) << once;
        EXPECT_TRUE(once.ends_with(l.tail)) << once;
        // Between them: the new entry alone, on lines of its own.
        const std::string middle = once.substr(l.head.size(), once.size() - l.head.size() - l.tail.size());
        const bool block = l.name.find("without a mapping") != std::string::npos;
        const std::string wanted =
            block ? "\t\t\t\t\"CompatToolMapping\"\n\t\t\t\t{\n" + kEntry + "\n\t\t\t\t}" : kEntry;
        // Trimmed because the line breaks and indentation around the entry depend on the layout;
        // what lies inside it is compared exactly.
        EXPECT_EQ(qf::text::trim(middle), qf::text::trim(wanted)) << middle;
        // Matters for the one-line layouts, where the head ends in the middle of a line and the
        // edit has to add a break before the key.
        EXPECT_TRUE(key_starts_its_line(once)) << once;
        EXPECT_EQ(read_text(backup_of(fake)), original);

        // The second apply finds its own entry and changes nothing.
        ASSERT_TRUE(apply_compat_tool_mapping(fake.config_vdf(), 123, "proton_9", 250).has_value());
        EXPECT_EQ(read_text(fake.config_vdf()), once);
        // Another tool replaces exactly that entry.
        ASSERT_TRUE(apply_compat_tool_mapping(fake.config_vdf(), 123, "proton_10", 250).has_value());
        const std::string other = read_text(fake.config_vdf());
        EXPECT_TRUE(braces_balance(other)) << other;
        EXPECT_TRUE(other.starts_with(l.head) && other.ends_with(l.tail)) << other;
        EXPECT_NE(other.find("\"proton_10\""), std::string::npos);
        EXPECT_EQ(other.find("\"proton_9\""), std::string::npos) << other;
    }
}

TEST(VdfText, StructureErrorsLeaveTheFileAlone) {
    struct Case {
        std::string text;
        std::string error;
        bool backup;
    };
    // In the second and third rows the Steam section is faulty too, yet the error names
    // CompatToolMapping: when that key is present, its block is judged first.
    const std::vector<Case> cases = {
        {"\"InstallConfigStore\" { }", "cannot find \"Steam\" section in config.vdf", false},
        {"\"Steam\" \"CompatToolMapping\"", "malformed CompatToolMapping section", false},
        {"\"Steam\" { \"CompatToolMapping\" { ", "unmatched brace in CompatToolMapping", false},
        {"\"Steam\"", "malformed Steam section", false},
        {"\"Steam\" { {", "unmatched brace in Steam section", false},
    };
    for (const auto& c : cases) {
        FakeSteamRoot fake;
        fake.write_config_vdf(c.text);
        auto r = apply_compat_tool_mapping(fake.config_vdf(), 1, "proton_9", 250);
        ASSERT_FALSE(r.has_value()) << c.error;
        EXPECT_TRUE(r.error().is<qf::core::CoreError::Other>());
        // The whole text is compared, so an Other error shows its message without a prefix, unlike
        // the "I/O error: " of a missing file.
        EXPECT_EQ(r.error().to_string(), c.error);
        EXPECT_EQ(read_text(fake.config_vdf()), c.text);
        EXPECT_FALSE(fs::exists(backup_of(fake)));
    }
}

TEST(VdfText, ToolNamesThatCannotBeWrittenAreRefused) {
    FakeSteamRoot fake;
    const std::string text = FakeSteamRoot::sample_config_vdf(true);
    fake.write_config_vdf(text);
    // The last name is joined from two pieces because "\x01b" would be read as the single
    // character 0x1B.
    for (const std::string& bad : std::vector<std::string>{"a\"b", "a\\b", "a\nb", std::string("a\x01") + "b"}) {
        auto r = apply_compat_tool_mapping(fake.config_vdf(), 1, bad, 250);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().to_string(),
                  "compatibility tool name " + qf::text::debug_quote(bad) + " cannot be written into config.vdf");
    }
    EXPECT_EQ(read_text(fake.config_vdf()), text);
    EXPECT_FALSE(fs::exists(backup_of(fake)));
}

TEST(VdfText, MissingFileIsAnIoError) {
    FakeSteamRoot fake;
    // No config was written into this root, so the path names no file.
    auto r = apply_compat_tool_mapping(fake.config_vdf(), 1, "proton_9", 250);
    ASSERT_FALSE(r.has_value());
    ASSERT_TRUE(r.error().is<qf::core::CoreError::Io>());
    EXPECT_TRUE(r.error().to_string().starts_with("I/O error: No such file or directory"));
}

// Taking an app's entry out leaves the file as it would be without it, byte
// for byte, and a file without it as it was.
TEST(VdfText, RemovesOnlyThatAppsEntry) {
    FakeSteamRoot fake;
    const std::string original = FakeSteamRoot::sample_config_vdf(true, {{123, "proton_7"}, {777, "proton_8"}});
    fake.write_config_vdf(original);
    // True means an entry was taken out; false means there was none, in which case the file is not
    // even rewritten.
    EXPECT_EQ(remove_compat_tool_mapping(fake.config_vdf(), 123), true);
    EXPECT_EQ(read_text(fake.config_vdf()), FakeSteamRoot::sample_config_vdf(true, {{777, "proton_8"}}));
    EXPECT_EQ(read_text(backup_of(fake)), original);
    const auto mtime = fs::last_write_time(fake.config_vdf());
    EXPECT_EQ(remove_compat_tool_mapping(fake.config_vdf(), 123), false);
    EXPECT_EQ(fs::last_write_time(fake.config_vdf()), mtime);

    // This config has no CompatToolMapping block at all, which is also a plain false and not an
    // error.
    const std::string without = FakeSteamRoot::sample_config_vdf(false);
    fake.write_config_vdf(without);
    EXPECT_EQ(remove_compat_tool_mapping(fake.config_vdf(), 777), false);
    EXPECT_EQ(read_text(fake.config_vdf()), without);
}
