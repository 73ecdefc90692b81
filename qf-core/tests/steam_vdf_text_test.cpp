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

const std::string kEntry =
    "\t\t\t\t\t\"123\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"name\"\t\t\"proton_9\"\n"
    "\t\t\t\t\t\t\"config\"\t\t\"\"\n\t\t\t\t\t\t\"priority\"\t\t\"250\"\n\t\t\t\t\t}";

fs::path backup_of(const FakeSteamRoot& f) { return f.root() / "config/config.vdf.bak"; }

}  // namespace

TEST(VdfText, SearchHelpers) {
    EXPECT_EQ(find_section("x \"Steam\" {", "Steam"), 2U);
    EXPECT_EQ(find_section("Steam", "Steam"), std::nullopt);
    const std::string t = "a { b { \"}\" } c } d }";
    // Braces inside quotes count like any other.
    EXPECT_EQ(find_matching_brace(t, 0), t.find("} c") );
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
    const auto at = before.find(close);
    const std::string expected = before.substr(0, at + 4) + kEntry + "\n" + before.substr(at + 4);
    EXPECT_EQ(read_text(fake.config_vdf()), expected);
    EXPECT_EQ(read_text(backup_of(fake)), before);
}

TEST(VdfText, ReplacesOnlyThatAppsEntryAndKeepsTheFirstBackup) {
    FakeSteamRoot fake;
    const std::string original = FakeSteamRoot::sample_config_vdf(true, {{123, "proton_7"}, {777, "proton_8"}});
    fake.write_config_vdf(original);
    ASSERT_TRUE(apply_compat_tool_mapping(fake.config_vdf(), 123, "proton_9", 250).has_value());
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
    const std::string text = "\"Steam\"\n{\n\"CompatToolMapping\"\n{\n  \r\n" + kEntry + "   \n}\n}\n";
    fake.write_config_vdf(text);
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
    const auto close = before.find("\t\t\t}\n\t\t}\n");  // the Steam section's brace
    const std::string expected = before.substr(0, close + 3) + "\t\t\t\t\"CompatToolMapping\"\n\t\t\t\t{\n" +
                                 kEntry + "\n\t\t\t\t}\n" + before.substr(close + 3);
    EXPECT_EQ(read_text(fake.config_vdf()), expected);
}

TEST(VdfText, FirstOccurrenceOfTheQuotedIdDecides) {
    FakeSteamRoot fake;
    // "123" stands first as app 5's tool name: the splice runs from that line to the
    // end of the next braced entry.
    const std::string text =
        "\"Steam\"\n{\n\"CompatToolMapping\"\n{\n\"5\"\n{\n\"name\" \"123\"\n}\n"
        "\"123\"\n{\n\"name\" \"old\"\n}\n}\n}\n";
    fake.write_config_vdf(text);
    ASSERT_TRUE(apply_compat_tool_mapping(fake.config_vdf(), 123, "proton_9", 250).has_value());
    EXPECT_EQ(read_text(fake.config_vdf()),
              "\"Steam\"\n{\n\"CompatToolMapping\"\n{\n\"5\"\n{\n" + kEntry + "\n}\n}\n");
}

TEST(VdfText, StructureErrorsLeaveTheFileAlone) {
    struct Case {
        std::string text;
        std::string error;
        bool backup;
    };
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
        EXPECT_EQ(r.error().to_string(), c.error);
        EXPECT_EQ(read_text(fake.config_vdf()), c.text);
        EXPECT_FALSE(fs::exists(backup_of(fake)));
    }
}

TEST(VdfText, ToolNamesThatCannotBeWrittenAreRefused) {
    FakeSteamRoot fake;
    const std::string text = FakeSteamRoot::sample_config_vdf(true);
    fake.write_config_vdf(text);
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
    auto r = apply_compat_tool_mapping(fake.config_vdf(), 1, "proton_9", 250);
    ASSERT_FALSE(r.has_value());
    ASSERT_TRUE(r.error().is<qf::core::CoreError::Io>());
    EXPECT_TRUE(r.error().to_string().starts_with("I/O error: No such file or directory"));
}
