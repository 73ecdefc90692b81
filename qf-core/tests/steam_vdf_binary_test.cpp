/*
 * Checks the binary VDF reader and writer byte for byte, then the editing of Steam's shortcut list
 * that is built on them. Bytes are read into a Root of nested Dict values, changed by
 * upsert_shortcut or remove_shortcuts, and written back with the names of each dict in byte order.
 * add_shortcuts does the whole round on a profile's file. Expected bytes are spelled out by hand
 * with std::string literals, which keep the embedded NULs.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "qf/core/steam/vdf_binary.hpp"
#include "qf/testkit/steam_root.hpp"

namespace fs = std::filesystem;
using namespace qf::core::steam::vdf_binary;
using qf::testkit::FakeSteamRoot;

namespace {

using namespace std::string_literals;

// One shortcuts.vdf built by hand from the format: tag, name, NUL, content.
const std::string kFixture =
    "\x00"s "shortcuts\x00"s
        "\x00"s "0\x00"s
            "\x02"s "appid\x00"s "\x01\x00\x00\x80"s
            "\x01"s "AppName\x00"s "Game\x00"s
            "\x00"s "tags\x00"s
                "\x01"s "0\x00"s "Fav\x00"s
            "\x08"s
        "\x08"s
    "\x08"s
    "\x08"s;

// The tree that kFixture must read as. The id bytes 01 00 00 80 are little-endian, giving
// 0x80000001. The order of names in these initializers does not matter.
Root fixture_tree() {
    Dict tags{{"0", VdfValue("Fav")}};
    Dict entry{{"appid", VdfValue::from_u32(0x80000001U)}, {"AppName", VdfValue("Game")},
               {"tags", VdfValue(tags)}};
    return Root{{"shortcuts", VdfValue(Dict{{"0", VdfValue(entry)}})}};
}

}  // namespace

TEST(VdfBinary, FixtureReadsAndWritesByteExact) {
    auto root = read_bytes(kFixture);
    ASSERT_TRUE(root.has_value()) << root.error().to_string();
    EXPECT_EQ(*root, fixture_tree());
    const auto& entry = *root->at("shortcuts").dict()->at("0").dict();
    // Ids are held as signed 32-bit values, so 0x80000001 shows as 2147483649 - 4294967296 =
    // -2147483647. The cast on the next line gets the unsigned id back.
    EXPECT_EQ(*entry.at("appid").int32(), -2147483647);
    EXPECT_EQ(static_cast<std::uint32_t>(*entry.at("appid").int32()), 2147483649U);
    // Names are written in byte order: "AppName" before "appid".
    const std::string expected =
        "\x00"s "shortcuts\x00"s "\x00"s "0\x00"s
        "\x01"s "AppName\x00"s "Game\x00"s
        "\x02"s "appid\x00"s "\x01\x00\x00\x80"s
        "\x00"s "tags\x00"s "\x01"s "0\x00"s "Fav\x00"s "\x08"s
        "\x08"s "\x08"s "\x08"s;
    auto bytes = to_bytes(*root);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, expected);
    // The bytes written differ from the fixture in order, yet must read back as an equal tree.
    EXPECT_EQ(*read_bytes(*bytes), *root);
}

TEST(VdfBinary, ReadingEdgeCases) {
    // A missing final 0x08, and anything after it, are fine.
    EXPECT_EQ(*read_bytes(kFixture.substr(0, kFixture.size() - 1)), fixture_tree());
    EXPECT_EQ(*read_bytes(kFixture + "garbage"), fixture_tree());
    // No input at all is an empty root, not an early end of file.
    EXPECT_TRUE(read_bytes("")->empty());
    // Later duplicates replace earlier ones.
    auto dup = read_bytes("\x00"s "a\x00"s "\x01"s "k\x00"s "one\x00"s "\x01"s "k\x00"s "two\x00"s "\x08"s "\x08"s);
    ASSERT_TRUE(dup.has_value());
    EXPECT_EQ(*dup->at("a").dict()->at("k").string(), "two");
}

TEST(VdfBinary, ReadingErrors) {
    struct Case {
        const char* what;
        std::string bytes;
        qf::IoErrorKind kind;
        // Left empty when only the kind of error is checked.
        std::string text;
    };
    // The root takes nothing but dicts, so tag 0x01 fails there though it is valid inside one.
    // Running out of input is forgiven at the root, but inside a dict, a text or a four-byte
    // integer it is UnexpectedEof.
    const std::vector<Case> cases = {
        {"root tag", "\x01"s "x\x00"s, qf::IoErrorKind::InvalidData, "expected dict tag at root, got 0x01"},
        {"unknown tag", "\x00"s "a\x00"s "\x07"s "k\x00"s, qf::IoErrorKind::InvalidData, "unknown VDF tag 0x07"},
        {"dict without end", "\x00"s "a\x00"s "\x01"s "k\x00"s "v\x00"s, qf::IoErrorKind::UnexpectedEof,
         "failed to fill whole buffer"},
        {"text without NUL", "\x00"s "a\x00"s "\x01"s "k\x00"s "v", qf::IoErrorKind::UnexpectedEof,
         "failed to fill whole buffer"},
        {"int cut short", "\x00"s "a\x00"s "\x02"s "k\x00"s "\x01\x02"s, qf::IoErrorKind::UnexpectedEof,
         "failed to fill whole buffer"},
        {"bad utf-8 name", "\x00"s "a\xff\x00"s "\x08"s, qf::IoErrorKind::InvalidData, ""},
    };
    for (const auto& c : cases) {
        auto r = read_bytes(c.bytes);
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_EQ(r.error().kind, c.kind) << c.what;
        if (!c.text.empty()) {
            EXPECT_EQ(r.error().to_string(), c.text) << c.what;
        }
    }
}

TEST(VdfBinary, NestingIsBounded) {
    auto nested = [](int levels) {
        std::string b = "\x00"s "r\x00"s;
        // Starts at 1 because "r" is already the first level: nested(3) gives r, d, d and three
        // end tags. The end tag of the root is left out, which the reader allows.
        for (int i = 1; i < levels; ++i) b += "\x00"s "d\x00"s;
        for (int i = 0; i < levels; ++i) b += "\x08"s;
        return b;
    };
    // The limit itself is still accepted; one level more is InvalidData.
    EXPECT_TRUE(read_bytes(nested(kMaxDepth)).has_value());
    auto deep = read_bytes(nested(kMaxDepth + 1));
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error().kind, qf::IoErrorKind::InvalidData);
    EXPECT_FALSE(read_bytes(nested(100000)).has_value());  // no stack overflow
}

TEST(VdfBinary, WriterRefusesNul) {
    // Content to tell whether a refused write leaves anything behind.
    std::string buf = "keep";
    EXPECT_FALSE(write_value(buf, "a\0b"s, VdfValue("x")).has_value());
    // NUL ends names and texts in this format, so one inside would cut the data short. Here the
    // bad text sits inside a dict, and even so no part of that dict may reach the buffer.
    EXPECT_FALSE(write_value(buf, "k", VdfValue(Dict{{"n", VdfValue("a\0b"s)}})).has_value());
    EXPECT_EQ(buf, "keep");
}

TEST(VdfBinary, LargeListsComeOutInNameOrder) {
    Dict list;
    // Runs up to 10 to get a two-digit name: in text order "10" falls between "1" and "2", so the
    // stored order is not the numeric one.
    for (int i = 0; i <= 10; ++i) list.emplace(std::to_string(i), VdfValue(Dict{}));
    auto bytes = to_bytes(Root{{"shortcuts", VdfValue(list)}});
    ASSERT_TRUE(bytes.has_value());
    std::string order;
    for (std::size_t i = 0; i + 2 < bytes->size(); ++i) {
        // Each entry is an empty dict: tag 0, its name, NUL, end tag 8. No other text begins with
        // a digit, so a NUL followed by a digit marks an entry's name.
        if ((*bytes)[i] == '\x00' && (*bytes)[i + 1] >= '0' && (*bytes)[i + 1] <= '9') {
            std::size_t end = bytes->find('\x00', i + 1);
            order += bytes->substr(i + 1, end - i - 1) + ",";
            // Jumps to the NUL that ends the name, so it is not taken for a tag.
            i = end;
        }
    }
    EXPECT_EQ(order, "0,1,10,2,3,4,5,6,7,8,9,");
}

TEST(VdfBinaryFile, MissingFileWritesTheEmptyDocument) {
    FakeSteamRoot fake;
    const fs::path file = fake.add_profile(7) / "config/shortcuts.vdf";
    // A missing file reads as a root holding an empty "shortcuts" dict. Of the two 0x08 written
    // below, the first closes that dict and the second the root. An empty file, by contrast, has
    // no "shortcuts" at all.
    auto root = read_file(file);
    ASSERT_TRUE(root.has_value());
    ASSERT_TRUE(write_file(file, *root).has_value());
    EXPECT_EQ(qf::testkit::read_text(file), "\x00"s "shortcuts\x00"s "\x08\x08"s);
    // An empty existing file is an empty root.
    qf::testkit::write_text(file, "");
    EXPECT_TRUE(read_file(file)->empty());
}

TEST(VdfBinaryFile, ShortcutsWrittenIntoTheProfile) {
    FakeSteamRoot fake;
    const fs::path profile = fake.profile(42);  // config folder made by add_shortcuts
    // The values are positional: name, program, launch options, start folder, app id, icon,
    // collection.
    ShortcutFields game{"Game", "/games/x/game.exe", "-fast", "/games/x", 0x9000000AU, "", "QuenFax"};
    auto keys = add_shortcuts(profile, {game});
    ASSERT_TRUE(keys.has_value()) << keys.error().to_string();
    EXPECT_EQ(*keys, std::vector<std::string>{"0"});
    const std::string expected =
        "\x00"s "shortcuts\x00"s "\x00"s "0\x00"s
        "\x01"s "AppName\x00"s "Game\x00"s
        "\x01"s "Exe\x00"s "\"/games/x/game.exe\"\x00"s
        "\x02"s "IsHidden\x00"s "\x00\x00\x00\x00"s
        "\x01"s "LaunchOptions\x00"s "-fast\x00"s
        "\x01"s "StartDir\x00"s "/games/x\x00"s
        "\x02"s "appid\x00"s "\x0a\x00\x00\x90"s
        "\x01"s "icon\x00"s "\x00"s
        "\x00"s "tags\x00"s "\x01"s "0\x00"s "QuenFax\x00"s "\x08"s
        "\x08"s "\x08"s "\x08"s;
    // The program is stored in quotes but the start folder is not. The empty icon is still
    // written, the collection becomes the first tag, and 0x9000000A is stored as 0A 00 00 90.
    EXPECT_EQ(qf::testkit::read_text(fake.shortcuts_vdf(42)), expected);

    // Same name again: replaced whole under its key; another name: next key.
    ShortcutFields again = game;
    again.collection.clear();
    again.icon = "/grid/icon.png";
    ShortcutFields other{"Other", "/o", "", "/", 1, "", ""};
    keys = add_shortcuts(profile, {again, other});
    ASSERT_TRUE(keys.has_value());
    // Keys come back in the order of the shortcuts passed in.
    EXPECT_EQ(*keys, (std::vector<std::string>{"0", "1"}));
    auto root = read_file(fake.shortcuts_vdf(42));
    const Dict& list = *root->at("shortcuts").dict();
    ASSERT_EQ(list.size(), 2U);
    // Clearing the collection takes the old tags away; they are not carried over the way keys
    // unknown to the installer are.
    EXPECT_FALSE(list.at("0").dict()->contains("tags"));
    EXPECT_EQ(*list.at("0").dict()->at("icon").string(), "/grid/icon.png");
}

TEST(VdfBinaryFile, KeyChoiceNeverOverwritesAnotherShortcut) {
    Dict list{{"0", VdfValue(Dict{})}, {"2", VdfValue(Dict{{"AppName", VdfValue("B")}})},
              {"extra", VdfValue(Dict{})}};
    Root root{{"shortcuts", VdfValue(list)}};
    // Three entries, but "3" is free: the count is used.
    EXPECT_EQ(upsert_shortcut(root, shortcut_entry({"C", "/c"})), "3");
    // Four entries now, "4" free again; take a root where the count is taken.
    Root taken{{"shortcuts", VdfValue(Dict{{"1", VdfValue(Dict{})}, {"3", VdfValue(Dict{})}, {"2", VdfValue(Dict{})}})}};
    // The count, 3, is taken, so a free lower number is used. That fills the gap, and with four
    // entries the count works again for the next one.
    EXPECT_EQ(upsert_shortcut(taken, shortcut_entry({"D", "/d"})), "0");
    EXPECT_EQ(upsert_shortcut(taken, shortcut_entry({"E", "/e"})), "4");
    // A name alone is no match: another game's "B" stays.
    EXPECT_EQ(upsert_shortcut(root, shortcut_entry({"B", "/b2"})), "4");
    // Three at the start, plus C and the second B, which got an entry of its own.
    EXPECT_EQ(root.at("shortcuts").dict()->size(), 5U);
}

// Which earlier entry a new one replaces, and what of it stays.
TEST(VdfBinaryFile, AnEntryIsReplacedOnlyByItsOwnShortcut) {
    // The id the new entry carries, the one its shortcut may have had before, and one of an
    // unrelated game.
    const std::uint32_t kNew = 0x80000010U, kBefore = 0x80000020U, kOther = 0x80000030U;
    auto entry = [](std::string name, std::string exe, std::uint32_t id, std::string options = "") {
        Dict d = *shortcut_entry({name, exe, options, "/g", id, "", ""}).dict();
        // A key that shortcut_entry does not write, used to see that a replacement keeps it.
        d.emplace("LastPlayTime", VdfValue(std::int32_t{1700}));
        return d;
    };
    struct Case {
        std::string name;
        Dict old;
        // What the caller knows from before: the shortcut's earlier id, ids of the game's other
        // shortcuts, and the launch options last written.
        Reuse reuse;
        std::string written;  // the new entry's launch options
        bool replaced;
        std::string options;  // the replaced entry's launch options after
    };
    // An entry is matched by the new id, by the earlier id, or by the same program unless its id
    // is listed in others; the name alone never does it. On a match, held options that differ from
    // the ones last written are the user's and stay. Held "-old" with "-old" written before
    // becomes "-new". If the earlier options are unknown, new non-empty ones win, and empty ones
    // leave the old in place.
    const std::vector<Case> cases = {
        {"another game's entry of the same name", entry("Tool", "/other/tool.sh", kOther), {}, "", false, ""},
        {"the same app id", entry("Tool", "/g/tool.sh", kNew), {}, "-new", true, "-new"},
        {"the id the shortcut had before, another name and program", entry("Old Tool", "/g/old.sh", kBefore),
         {.earlier = kBefore}, "-new", true, "-new"},
        {"the same program under another name", entry("Old Tool", "/g/tool.sh", kBefore), {}, "-new", true, "-new"},
        {"the same program, but another shortcut's of the game", entry("Old Tool", "/g/tool.sh", kBefore),
         {.others = {kBefore}}, "-new", false, ""},
        {"the user's options kept, none written", entry("Tool", "/g/tool.sh", kNew, "MYOPT=1 %command%"), {}, "",
         true, "MYOPT=1 %command%"},
        {"the user's options kept over the new ones", entry("Tool", "/g/tool.sh", kNew, "MYOPT=1 %command%"),
         {.written_options = "-old"}, "-new", true, "MYOPT=1 %command%"},
        {"the options written before take the new ones", entry("Tool", "/g/tool.sh", kNew, "-old"),
         {.written_options = "-old"}, "-new", true, "-new"},
        {"unknown options, new ones written", entry("Tool", "/g/tool.sh", kNew, "-old"), {}, "-new", true, "-new"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dict old = c.old;
        old.emplace("Devkit", VdfValue(std::int32_t{1}));
        // Shares only its name with the new shortcut, and sits at key 0 so that a search by name
        // would meet it first.
        const Dict stranger = entry("Tool", "/elsewhere/tool.sh", kOther);
        Root root{{"shortcuts", VdfValue(Dict{{"0", VdfValue(stranger)}, {"1", VdfValue(old)}})}};
        const auto key = upsert_shortcut(root, shortcut_entry({"Tool", "/g/tool.sh", c.written, "/g", kNew, "", ""}),
                                         c.reuse);
        const Dict& list = *root.at("shortcuts").dict();
        EXPECT_EQ(*list.at("0").dict(), stranger) << "another game's entry stays";
        if (c.replaced) {
            EXPECT_EQ(key, "1");
            ASSERT_EQ(list.size(), 2U);
            const Dict& got = *list.at("1").dict();
            EXPECT_EQ(*got.at("AppName").string(), "Tool");
            EXPECT_EQ(*got.at("Exe").string(), "\"/g/tool.sh\"");
            EXPECT_EQ(entry_appid(got), kNew);
            EXPECT_EQ(*got.at("LaunchOptions").string(), c.options);
            EXPECT_EQ(*got.at("LastPlayTime").int32(), 1700) << "keys the installer does not write stay";
            EXPECT_EQ(*got.at("Devkit").int32(), 1);
        } else {
            // Two entries are there already, so the new one gets the count as its key and the old
            // one must stay unchanged.
            EXPECT_EQ(key, "2");
            ASSERT_EQ(list.size(), 3U);
            EXPECT_EQ(*list.at("1").dict(), old);
        }
    }
}

// The user's launch options follow the installer's prefix only where they
// name the one it wrote last; the rest of the user's text stays as it is.
TEST(VdfBinaryFile, TheUsersOptionsFollowTheInstallersPrefixOnly) {
    // The options for the new prefix, while the next line holds those written last time. Only the
    // path in the assignment differs.
    const std::string now = "STEAM_COMPAT_DATA_PATH=\"/c/2\" %command%";
    const std::string written = "STEAM_COMPAT_DATA_PATH=\"/c/1\" %command%";
    struct Case {
        std::string name;
        std::string held;
        std::optional<std::string> written;
        std::string after;
    };
    // Paths are compared without their quotes, so the unquoted /c/1 matches as well and comes out
    // as "/c/2" in quotes. An assignment naming another path is the user's own and stays, and so
    // does everything when nothing is known to have been written before. The unterminated
    // quotation gets its closing quote on replacement.
    const std::vector<Case> cases = {
        {"an option added", "STEAM_COMPAT_DATA_PATH=\"/c/1\" %command% -toolopt", written,
         "STEAM_COMPAT_DATA_PATH=\"/c/2\" %command% -toolopt"},
        {"unquoted, after a variable", "A=1 STEAM_COMPAT_DATA_PATH=/c/1 %command%", written,
         "A=1 STEAM_COMPAT_DATA_PATH=\"/c/2\" %command%"},
        {"two assignments, one the user's", "STEAM_COMPAT_DATA_PATH=/mine STEAM_COMPAT_DATA_PATH=\"/c/1\" %command%",
         written, "STEAM_COMPAT_DATA_PATH=/mine STEAM_COMPAT_DATA_PATH=\"/c/2\" %command%"},
        {"a prefix of the user's", "STEAM_COMPAT_DATA_PATH=\"/mine\" %command%", written,
         "STEAM_COMPAT_DATA_PATH=\"/mine\" %command%"},
        {"no assignment left", "%command% -toolopt", written, "%command% -toolopt"},
        {"nothing written before", "STEAM_COMPAT_DATA_PATH=\"/c/1\" %command%", std::nullopt,
         "STEAM_COMPAT_DATA_PATH=\"/c/1\" %command%"},
        {"the prefix did not move", "STEAM_COMPAT_DATA_PATH=\"/c/2\" -x %command%", now,
         "STEAM_COMPAT_DATA_PATH=\"/c/2\" -x %command%"},
        {"an unterminated quotation, read to the end", "STEAM_COMPAT_DATA_PATH=\"/c/1", written,
         "STEAM_COMPAT_DATA_PATH=\"/c/2\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(follow_prefix(c.held, now, c.written), c.after);
    }
}

TEST(VdfBinaryFile, RemovingShortcutsTakesOnlyTheNamedIds) {
    Dict a{{"appid", VdfValue::from_u32(0x80000001U)}}, b{{"appid", VdfValue::from_u32(0x80000002U)}}, none{};
    Root root{{"shortcuts", VdfValue(Dict{{"0", VdfValue(a)}, {"1", VdfValue(b)}, {"2", VdfValue(none)}})}};
    // The result counts entries removed, not ids asked for: 0x80000009 matches none, so it is 1.
    EXPECT_EQ(remove_shortcuts(root, {0x80000002U, 0x80000009U}), 1U);
    const Dict& list = *root.at("shortcuts").dict();
    // The entry without an id survives, and the keys are not renumbered. The gap left at "1" is
    // the kind that key choice has to cope with.
    EXPECT_EQ(list.size(), 2U);
    EXPECT_TRUE(list.contains("0"));
    EXPECT_TRUE(list.contains("2"));
    // A "shortcuts" value that is text has no entries to remove, so the count is 0.
    Root odd{{"shortcuts", VdfValue("odd")}};
    EXPECT_EQ(remove_shortcuts(odd, {0x80000001U}), 0U);
}

TEST(VdfBinaryFile, ShortcutsThatIsNotADictStaysAsRead) {
    Root root{{"shortcuts", VdfValue("odd")}};
    // Refuses with nullopt rather than replacing a value it does not understand, and the next
    // check shows the root is untouched.
    EXPECT_EQ(upsert_shortcut(root, shortcut_entry({"A", "/a"})), std::nullopt);
    EXPECT_EQ(root, (Root{{"shortcuts", VdfValue("odd")}}));
    Root other{{"other", VdfValue(Dict{})}};
    // When "shortcuts" is absent it is created, next to what the root already held.
    EXPECT_EQ(upsert_shortcut(other, shortcut_entry({"A", "/a"})), "0");
    EXPECT_TRUE(other.contains("other"));
}
