/*
 * Pins the exact text the TOML writer renders for a table built by hand, checks that a parsed
 * document survives being written and read again, and fixes how keys and control characters are
 * quoted.
 */
#include "qf/common/toml_write.hpp"

#include <gtest/gtest.h>

namespace {

namespace out = qf::toml_out;

TEST(TomlWrite, KeepsDeclaredOrderAndOmitsEmpty) {
    out::Table doc;
    doc.set("schema_version", 1);
    doc.table("game").set("id", "g1").set_nonempty("name", "").set_opt("size", std::optional<std::uint64_t>{});
    // Set after the game table, yet expected above its header: a plain key below [game] would
    // belong to that table.
    doc.set("zeta", true);
    doc.push("components").set("id", "base").set("files", std::vector<std::string>{"a", "b"}, true);
    doc.push("components").set("id", "ru \"loc\"");
    // The largest unsigned 64-bit number does not fit a signed TOML integer, so max is expected
    // capped at 9223372036854775807.
    doc.table("install").set("installed_at", std::int64_t{-5}).set("ratio", 0.5).set("max", ~std::uint64_t{0});
    EXPECT_EQ(out::render(doc),
              "schema_version = 1\n"
              "zeta = true\n"
              "\n[game]\n"
              "id = \"g1\"\n"
              "\n[[components]]\n"
              "id = \"base\"\n"
              "files = [\n    \"a\",\n    \"b\",\n]\n"
              "\n[[components]]\n"
              "id = \"ru \\\"loc\\\"\"\n"
              "\n[install]\n"
              "installed_at = -5\n"
              "ratio = 0.5\n"
              "max = 9223372036854775807\n");
}

TEST(TomlWrite, RoundTripsThroughReader) {
    auto doc = qf::toml_in::parse_document(
        "a = 'x\\ty'\n[t]\n\"key with space\" = [1, 2.5, true]\nd = 1979-05-27T07:32:00Z\n"
        "nested = { k = 'v' }\n");
    ASSERT_TRUE(doc);
    out::Table t;
    for (const auto& [k, v] : *doc) t.set(k.str(), out::from_value(qf::toml_in::to_value(v)));
    auto again = qf::toml_in::parse_document(out::render(t));
    ASSERT_TRUE(again) << again.error().to_string() << "\n" << out::render(t);
    // Compares values, not text, since quoting and layout may change on the way.
    EXPECT_EQ(qf::toml_in::to_value(*again), qf::toml_in::to_value(*doc));
}

TEST(TomlWrite, QuotesKeysAndEscapesControls) {
    EXPECT_EQ(out::key_text("plain_key-1"), "plain_key-1");
    EXPECT_EQ(out::key_text("a.b"), "\"a.b\"");
    EXPECT_EQ(out::key_text(""), "\"\"");
    EXPECT_EQ(out::string_text("a\x01\x7f\\"), "\"a\\u0001\\u007F\\\\\"");
}

}  // namespace
