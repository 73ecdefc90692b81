/*
 * Runs the collection functions against a fake Steam root on disk and reads the stored JSON back.
 * Most tests follow one path: add a profile, write a file of [key, entry] pairs, call an add,
 * remove or replace function, then parse the file and compare it with what went in. An entry keeps
 * its collection as JSON text inside a string, so the helpers encode and decode that inner layer.
 * A manual clock set to one fixed instant makes the stamp on a rewritten entry predictable, which
 * also tells rewritten entries from untouched ones.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "qf/core/steam/collections.hpp"
#include "qf/testkit/steam_root.hpp"

namespace fs = std::filesystem;
using namespace qf::core::steam::collections;
using nlohmann::json;
using qf::testkit::FakeSteamRoot;
using qf::testkit::read_text;
using qf::testkit::write_text;

namespace {

// Chosen so both time fields have known values: the timestamp is 1700000042 and the version text
// is 1700000042 - 1700000000 = "42".
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1700000042));

// Builds one element in the on-disk shape. The collection goes through dump() because the file
// holds it as a string, not as a nested object. Timestamp 1 and version "1" differ from what kNow
// produces, so an entry that still has them was not restamped.
json record(std::string key, const json& value) {
    return json::array({key, {{"key", key}, {"timestamp", 1}, {"value", value.dump()}, {"version", "1"}}});
}

// Undoes the inner encoding of record(). The element must have a string "value": indexing a const
// json object with an absent key is undefined, so entries without one, such as the hidden one
// below, have to be compared whole.
json value_of(const json& element) { return json::parse(element[1]["value"].get<std::string>()); }

}  // namespace

TEST(Collections, IdAndVersionText) {
    // The version counts seconds from 1700000000, so that instant itself gives "0".
    EXPECT_EQ(version_text(1700000000), "0");
    EXPECT_EQ(version_text(1700000042), "42");
    const std::string id = new_collection_id(kNow, 4242);
    EXPECT_EQ(id.size(), 17U);
    EXPECT_TRUE(id.starts_with("uc-"));
    // The search starts at 3 to step over "uc-", whose hyphen is outside the allowed alphabet. The
    // 17 characters are those 3 plus 14 from the hash.
    EXPECT_EQ(id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", 3),
              std::string::npos);
    // Reference values: SipHash-1-3 with zero keys (as CPython's bytes hash
    // computes it) over the time in nanoseconds and the pid, little-endian.
    EXPECT_EQ(id, "uc-VB6A6E3NHdvBJn");
    EXPECT_EQ(new_collection_id(std::chrono::system_clock::time_point{}, 0), "uc-wCAxVeMHeTCHr4");
    EXPECT_EQ(new_collection_id(std::chrono::system_clock::time_point(-std::chrono::seconds(5)), 0),
              "uc-wCAxVeMHeTCHr4");  // before the epoch counts as 0
    // Same instant, next pid: the pid has to take part in the hash, or two processes starting
    // together would get the same id.
    EXPECT_NE(new_collection_id(kNow, 4243), id);
}

TEST(Collections, NewFileHoldsOneCollection) {
    FakeSteamRoot fake;
    const fs::path profile = fake.add_profile(5);
    qf::ManualClock clock(kNow);
    // The app id is above 2147483647, so it would turn negative if it passed through a signed
    // 32-bit integer on its way to the file.
    ASSERT_TRUE(add_to_collection(profile, "QuenFax", 3039052226U, clock).has_value());
    const std::string text = read_text(fake.collections_file(5));
    // The file ends right at the closing bracket, without a newline.
    EXPECT_NE(text.back(), '\n');
    const json doc = json::parse(text);
    ASSERT_EQ(doc.size(), 1U);
    const std::string key = doc[0][0];
    EXPECT_TRUE(key.starts_with("user-collections.uc-"));
    EXPECT_EQ(doc[0][1]["key"], key);
    EXPECT_EQ(doc[0][1]["timestamp"], 1700000042);
    EXPECT_EQ(doc[0][1]["version"], "42");
    const json v = value_of(doc[0]);
    // substr(17) drops "user-collections.", which is 17 characters long, and leaves the "uc-..."
    // id. The id in the key and the one inside the value must agree.
    EXPECT_EQ(v, (json{{"added", {3039052226U}}, {"id", key.substr(17)}, {"name", "QuenFax"}, {"removed", json::array()}}));
    // Compact value with members in byte order.
    EXPECT_EQ(doc[0][1]["value"].get<std::string>(),
              R"({"added":[3039052226],"id":")" + key.substr(17) + R"(","name":"QuenFax","removed":[]})");
    // The outer document is indented by two spaces while the inner value stays compact. Comparing
    // with dump(2) also pins the member order, since nlohmann's default object type sorts its
    // keys.
    EXPECT_EQ(text, doc.dump(2));
}

TEST(Collections, ExistingCollectionGetsTheAppOnce) {
    FakeSteamRoot fake;
    const fs::path profile = fake.add_profile(5);
    // Five neighbours that a lookup by name must tell apart: an entry without a value, a key
    // outside the collections, two collections of the same name, and one whose name differs in
    // case alone.
    json doc = json::array({
        json::array({"user-collections.hidden", {{"key", "user-collections.hidden"}, {"timestamp", 1}, {"is_deleted", true}, {"version", "3"}}}),
        json::array({"showcases", {{"zeta", 1}, {"alpha", 2}}}),
        record("user-collections.uc-first", {{"id", "uc-first"}, {"name", "QuenFax"}, {"added", {1}}, {"removed", json::array()}}),
        record("user-collections.uc-second", {{"id", "uc-second"}, {"name", "QuenFax"}, {"added", json::array()}}),
        record("user-collections.", {{"name", "quenfax"}}),
    });
    write_text(fake.collections_file(5), doc.dump());
    qf::ManualClock clock(kNow);
    ASSERT_TRUE(add_to_collection(profile, "QuenFax", 7, clock).has_value());
    // The second identical call checks that adding is idempotent: [1] becomes [1, 7], not [1, 7,
    // 7].
    ASSERT_TRUE(add_to_collection(profile, "QuenFax", 7, clock).has_value());
    const json after = json::parse(read_text(fake.collections_file(5)));
    ASSERT_EQ(after.size(), 5U);
    EXPECT_EQ(value_of(after[2])["added"], json({1, 7}));
    EXPECT_EQ(value_of(after[2])["id"], "uc-first");
    EXPECT_EQ(after[2][1]["timestamp"], 1700000042);
    EXPECT_EQ(after[2][1]["version"], "42");
    EXPECT_EQ(value_of(after[3])["added"], json::array());  // only the first of that name
    EXPECT_EQ(after[1], doc[1]);                              // others carried over
    EXPECT_EQ(after[0], doc[0]);
}

TEST(Collections, KeyExactlyThePrefixQualifiesAndCaseMatters) {
    FakeSteamRoot fake;
    const fs::path profile = fake.add_profile(5);
    // The key has nothing after the prefix and the value has no "added" list. The entry still
    // counts as a collection, and the list is created on the first add.
    write_text(fake.collections_file(5), json::array({record("user-collections.", {{"name", "quenfax"}})}).dump());
    qf::ManualClock clock(kNow);
    ASSERT_TRUE(add_to_collection(profile, "quenfax", 1, clock).has_value());
    // "QuenFax" does not match "quenfax", so a second collection is appended after the first
    // instead of app 2 joining it.
    ASSERT_TRUE(add_to_collection(profile, "QuenFax", 2, clock).has_value());
    const json after = json::parse(read_text(fake.collections_file(5)));
    ASSERT_EQ(after.size(), 2U);
    EXPECT_EQ(value_of(after[0])["added"], json({1}));
    EXPECT_EQ(value_of(after[1])["name"], "QuenFax");
}

TEST(Collections, BrokenValueIsPassedOverAndCorruptFileRefused) {
    FakeSteamRoot fake;
    const fs::path profile = fake.add_profile(5);
    // The outer file is valid JSON and just the inner string is not. Such an entry cannot be
    // matched by name, so it is left in place and a new collection is appended, giving two
    // elements.
    json doc = json::array({json::array({"user-collections.uc-x",
                                         {{"key", "user-collections.uc-x"}, {"value", "{not json"}}})});
    write_text(fake.collections_file(5), doc.dump());
    ASSERT_TRUE(add_to_collection(profile, "A", 1).has_value());
    EXPECT_EQ(json::parse(read_text(fake.collections_file(5))).size(), 2U);

    // Valid JSON of the wrong shape: the top level must be an array. The call fails before
    // writing, so the user's file keeps its exact bytes.
    write_text(fake.collections_file(5), "{\"not\": \"an array\"}");
    auto r = add_to_collection(profile, "A", 1);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is<qf::core::CoreError::Other>());
    EXPECT_TRUE(r.error().to_string().starts_with("corrupt cloud-storage-namespace-1.json in " + profile.string() + ": "));
    EXPECT_EQ(read_text(fake.collections_file(5)), "{\"not\": \"an array\"}");

    // A lone 0xff byte is not valid UTF-8. This is reported as an I/O error, unlike the malformed
    // document above, which is an Other error with a message.
    write_text(fake.collections_file(5), "\xff");
    r = add_to_collection(profile, "A", 1);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is<qf::core::CoreError::Io>());
}

TEST(Collections, ARemovedAppLeavesEveryCollectionAndNothingElseChanges) {
    FakeSteamRoot fake;
    const fs::path profile = fake.add_profile(5);
    qf::ManualClock clock(kNow);
    // No file: nothing to do, none made.
    ASSERT_TRUE(remove_from_collections(profile, 7, clock).has_value());
    EXPECT_FALSE(fs::exists(fake.collections_file(5)));

    json doc = json::array({
        json::array({"showcases", {{"zeta", 1}}}),
        record("user-collections.uc-first", {{"id", "uc-first"}, {"name", "QuenFax"}, {"added", {1, 7}}}),
        record("user-collections.uc-mine", {{"id", "uc-mine"}, {"name", "Mine"}, {"added", {7, 9}}}),
        record("user-collections.uc-other", {{"id", "uc-other"}, {"name", "Other"}, {"added", {9}}}),
    });
    write_text(fake.collections_file(5), doc.dump());
    ASSERT_TRUE(remove_from_collections(profile, 7, clock).has_value());
    const json after = json::parse(read_text(fake.collections_file(5)));
    ASSERT_EQ(after.size(), 4U);
    // App 7 leaves both lists that had it, whatever the collection's name: [1, 7] becomes [1] and
    // [7, 9] becomes [9].
    EXPECT_EQ(value_of(after[1])["added"], json({1}));
    EXPECT_EQ(value_of(after[2])["added"], json({9}));
    EXPECT_EQ(after[1][1]["version"], "42");
    EXPECT_EQ(after[0], doc[0]);
    EXPECT_EQ(after[3], doc[3]);  // not listing it: untouched

    // Listed nowhere: the file is not rewritten.
    const std::string before = read_text(fake.collections_file(5));
    ASSERT_TRUE(remove_from_collections(profile, 12345, clock).has_value());
    EXPECT_EQ(read_text(fake.collections_file(5)), before);
    // Removal refuses an unparsable file too; it does not treat it as one with no collections,
    // although an absent file counts as success.
    write_text(fake.collections_file(5), "{broken");
    EXPECT_FALSE(remove_from_collections(profile, 7, clock).has_value());
}

// A shortcut that got a new app id: the new id takes the old one's place in
// every collection that lists the old one, once, where it stood.
TEST(Collections, ANewAppIdTakesTheOldOnesPlaceOnce) {
    FakeSteamRoot fake;
    const fs::path profile = fake.add_profile(5);
    qf::ManualClock clock(kNow);
    const json doc = json::array({
        record("user-collections.uc-first", {{"id", "uc-first"}, {"name", "Favorites"}, {"added", {1, 7, 3}}}),
        record("user-collections.uc-both", {{"id", "uc-both"}, {"name", "Both"}, {"added", {8, 7}}}),
        record("user-collections.uc-other", {{"id", "uc-other"}, {"name", "Other"}, {"added", {9}}}),
    });
    write_text(fake.collections_file(5), doc.dump());
    ASSERT_TRUE(replace_in_collections(profile, 7, 8, clock).has_value());
    const json after = json::parse(read_text(fake.collections_file(5)));
    ASSERT_EQ(after.size(), 3U);
    // The new id goes in at the old one's index, so the order the user sees is kept: [1, 7, 3]
    // becomes [1, 8, 3].
    EXPECT_EQ(value_of(after[0])["added"], json({1, 8, 3}));
    // The list was [8, 7] and already had the new id. A plain substitution would give [8, 8], so
    // the old id is dropped instead.
    EXPECT_EQ(value_of(after[1])["added"], json({8}));
    EXPECT_EQ(after[0][1]["version"], "42");
    // Still has timestamp 1 and version "1", because a collection without the old id is not
    // restamped.
    EXPECT_EQ(after[2], doc[2]);
}
