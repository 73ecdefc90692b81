/*
 * Pins the exact text and error behaviour of the documents that qf::core serializes to TOML, plus
 * the error code names and the CoreError wrapper around verification failures. The output tests
 * fill a plain struct, call to_toml(), and compare the result byte for byte with a golden string,
 * so key order, blank lines and omitted keys all count as part of the format. Failure tests push
 * in values TOML cannot represent and expect an error result instead of text. Each test builds its
 * own objects and shares only one constant, so order does not matter.
 */
#include "qf/core/output.hpp"

#include <cerrno>

#include <gtest/gtest.h>

#include <limits>

#include <toml++/toml.h>

#include "qf/core/error.hpp"

namespace qf::core {
namespace {

// TOML integers are signed 64-bit, so this is the largest size that can be written. It is held as
// unsigned so that kI64Max + 1 is a well-defined value just past the limit rather than a signed
// overflow.
constexpr std::uint64_t kI64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// The list position is the numeric value of the enum, so inserting or reordering an enumerator
// breaks this test even if its name is right. For example, index 9 must give INVALID_FLAGS, and
// that name must give 9 back.
TEST(ErrorCodeTest, TwelveNamesInOrderAndBack) {
    const std::vector<std::string_view> names = {
        "MODULE_CONFLICT", "MODULE_NOT_FOUND", "RESOLVER_FAILURE", "DISK_SPACE_INSUFFICIENT",
        "PACK_CORRUPT",    "STEAM_RUNNING",    "PROTON_UNAVAILABLE", "IO_ERROR",
        "PLUGIN_FAILED",   "INVALID_FLAGS",    "INSTALLER_BUSY",   "INTERNAL_ERROR"};
    // A new code without a matching entry here stops the test before the loop.
    ASSERT_EQ(names.size(), kErrorCodeCount);
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(error_code_name(static_cast<ErrorCode>(i)), names[i]);
        EXPECT_EQ(error_code_from_name(names[i]), static_cast<ErrorCode>(i));
    }
    // Lookup is case-sensitive, and an unknown name yields nullopt rather than a fallback code.
    EXPECT_EQ(error_code_from_name("invalid_flags"), std::nullopt);
    EXPECT_EQ(static_cast<int>(ErrorCode::InvalidFlags), 9);
}

TEST(PlanOutputTest, FullPlanGolden) {
    PlanOutput doc;
    // Non-ASCII letters must come out as they are, while the double quotes must be escaped with a
    // backslash.
    doc.plan.installdir = "/games/Мир \"один\"";
    doc.plan.total_size_compressed = 1000;
    doc.plan.total_size_installed = 4000;
    // The first module has a predicted appid and the second has none, so the golden text shows the
    // key written once and left out once. 2868372581 is above 2147483647, so it would not survive
    // a signed 32-bit integer.
    doc.plan.modules = {
        {"game.base", "basegame", true, true, 900, 3600, 2868372581u},
        {"game.ru", "localization", false, false, 100, 400, std::nullopt},
    };
    doc.plan.shortcuts = {{"Game", "bin/game.exe", 3123456789u}, {"Editor", "bin/edit.exe", std::nullopt}};
    auto text = doc.to_toml();
    // Stops here on failure, since the lines below dereference the result.
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text,
              "schema_version = 1\n"
              "\n"
              "[plan]\n"
              "installdir = \"/games/Мир \\\"один\\\"\"\n"
              "total_size_compressed = 1000\n"
              "total_size_installed = 4000\n"
              "\n"
              "[[plan.modules]]\n"
              "id = \"game.base\"\n"
              "type = \"basegame\"\n"
              "selected = true\n"
              "required = true\n"
              "size_compressed = 900\n"
              "size_installed = 3600\n"
              "shortcut_appid_predicted = 2868372581\n"
              "\n"
              "[[plan.modules]]\n"
              "id = \"game.ru\"\n"
              "type = \"localization\"\n"
              "selected = false\n"
              "required = false\n"
              "size_compressed = 100\n"
              "size_installed = 400\n"
              "\n"
              "[[plan.shortcuts]]\n"
              "name = \"Game\"\n"
              "exe = \"bin/game.exe\"\n"
              "appid_predicted = 3123456789\n"
              "\n"
              "[[plan.shortcuts]]\n"
              "name = \"Editor\"\n"
              "exe = \"bin/edit.exe\"\n");
    // A conforming reader sees the same structure.
    auto parsed = toml::parse(*text);
    // Parsing back shows that the appid is a plain integer, not a string, and that the escaped
    // path decodes to the original text.
    EXPECT_EQ(parsed["plan"]["modules"][0]["shortcut_appid_predicted"].value<std::int64_t>(), 2868372581);
    EXPECT_EQ(parsed["plan"]["installdir"].value<std::string>(), "/games/Мир \"один\"");
}

// With no tables to emit, modules becomes an explicit empty array inside [plan], whereas an empty
// shortcuts list leaves no key at all. Readers can therefore count on modules being present.
TEST(PlanOutputTest, EmptyPlanHasEmptyModulesAndNoShortcuts) {
    PlanOutput doc;
    doc.plan.installdir = "/g";
    auto text = doc.to_toml();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              "schema_version = 1\n"
              "\n"
              "[plan]\n"
              "installdir = \"/g\"\n"
              "total_size_compressed = 0\n"
              "total_size_installed = 0\n"
              "modules = []\n");
}

TEST(PlanOutputTest, RefusesWhatTomlCannotHold) {
    PlanOutput doc;
    doc.plan.installdir = "/g";
    doc.plan.total_size_installed = kI64Max;
    EXPECT_TRUE(doc.to_toml());  // the largest signed value still fits

    // One past the limit must fail the whole document instead of wrapping to a negative number.
    doc.plan.total_size_installed = kI64Max + 1;
    auto big = doc.to_toml();
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().message, "out-of-range value for u64 type");

    // Reset to a valid size so that only the appid below can cause the failure. This shows that
    // the range check covers optional integers inside modules too.
    doc.plan.total_size_installed = 0;
    doc.plan.modules = {{"a", "mod", true, false, 0, 0, std::numeric_limits<std::uint64_t>::max()}};
    EXPECT_FALSE(doc.to_toml());

    doc.plan.modules.clear();
    // The bytes 0xFF and 0xFE never occur in valid UTF-8. A path is refused rather than repaired,
    // since a substituted character would name a different directory.
    doc.plan.installdir = std::filesystem::path(std::string("/g/\xff\xfe"));
    auto bad = doc.to_toml();
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(), "path contains invalid UTF-8 characters");
}

TEST(InstallOutputTest, GoldenWithAndWithoutOptionalKeys) {
    InstallOutput doc;
    doc.install.duration_seconds = 42;
    // The three entries cover an appid alone, an appid with a shared prefix owner, and neither, so
    // each optional key is seen both present and absent.
    doc.install.modules = {
        {"game.base", "installed", 2868372581u, std::nullopt},
        {"game.editor", "installed", 3000000000u, std::string("game.base")},
        {"game.ru", "installed", std::nullopt, std::nullopt},
    };
    doc.install.shortcuts = {{"Game \"One\"", "bin/game.exe", 2868372581u}, {"Editor", "editor/ed.exe", 3000000000u}};
    auto text = doc.to_toml();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              "schema_version = 1\n"
              "\n"
              "[install]\n"
              "status = \"success\"\n"
              "duration_seconds = 42\n"
              "\n"
              "[[install.modules]]\n"
              "id = \"game.base\"\n"
              "status = \"installed\"\n"
              "appid = 2868372581\n"
              "\n"
              "[[install.modules]]\n"
              "id = \"game.editor\"\n"
              "status = \"installed\"\n"
              "appid = 3000000000\n"
              "shared_prefix_owner = \"game.base\"\n"
              "\n"
              "[[install.modules]]\n"
              "id = \"game.ru\"\n"
              "status = \"installed\"\n"
              "\n"
              "[[install.shortcuts]]\n"
              "name = \"Game \\\"One\\\"\"\n"
              "exe = \"bin/game.exe\"\n"
              "appid = 2868372581\n"
              "\n"
              "[[install.shortcuts]]\n"
              "name = \"Editor\"\n"
              "exe = \"editor/ed.exe\"\n"
              "appid = 3000000000\n");

    // Nothing is set here, so the text also fixes the defaults: status is "success" and the
    // duration is 0. As in a plan, empty modules are written and empty shortcuts are dropped.
    InstallOutput empty;
    EXPECT_EQ(empty.to_toml().value(),
              "schema_version = 1\n\n[install]\nstatus = \"success\"\nduration_seconds = 0\nmodules = []\n");

    // The duration has the same signed 64-bit limit as the sizes.
    empty.install.duration_seconds = kI64Max + 1;
    EXPECT_FALSE(empty.to_toml());
}

TEST(ErrorOutputTest, GoldenTexts) {
    ErrorOutput plain;
    // An empty conflict list adds nothing to the text, not even an empty array.
    plain.error = {ErrorCode::InvalidFlags, "--modules and --skip cannot be used together", {}};
    EXPECT_EQ(plain.to_toml().value(),
              "schema_version = 1\n"
              "\n"
              "[error]\n"
              "code = \"INVALID_FLAGS\"\n"
              "message = \"--modules and --skip cannot be used together\"\n");

    ErrorOutput conflict;
    // Each pair becomes one [[error.conflicts]] table, first element under module and second under
    // conflicts_with. The quotes in the message also exercise escaping.
    conflict.error = {ErrorCode::ModuleConflict,
                      "module \"a.x\" conflicts with \"a.y\"; both cannot be active at the same time",
                      {{"a.x", "a.y"}}};
    EXPECT_EQ(conflict.to_toml().value(),
              "schema_version = 1\n"
              "\n"
              "[error]\n"
              "code = \"MODULE_CONFLICT\"\n"
              "message = \"module \\\"a.x\\\" conflicts with \\\"a.y\\\"; both cannot be active at the same time\"\n"
              "\n"
              "[[error.conflicts]]\n"
              "module = \"a.x\"\n"
              "conflicts_with = \"a.y\"\n");
}

// Unlike a path, an error message is never worth losing over a bad byte, so serialization
// succeeds. The line break survives a round trip, and the stray 0xFF comes back as EF BF BD, the
// UTF-8 form of the replacement character U+FFFD.
TEST(ErrorOutputTest, MessageWithLineBreaksAndStrayBytesStaysValidToml) {
    ErrorOutput doc;
    doc.error = {ErrorCode::IoError, std::string("line one\nline two \xff"), {}};
    auto text = doc.to_toml();
    ASSERT_TRUE(text);
    auto parsed = toml::parse(*text);
    EXPECT_EQ(parsed["error"]["message"].value<std::string>(), "line one\nline two \xEF\xBF\xBD");
}

TEST(CoreErrorPackCorruptTest, ShowsTheCheckTextAloneAndItsCause) {
    namespace v = qf::source::verify;
    const v::VerifyError corrupt(v::ChunkCorrupt{"c1", "game.base", "/p/c1", "aa", "bb"});
    const CoreError e = CoreError::pack_corrupt(corrupt);
    // The user-facing text is passed through with no prefix; only debug() adds the PackCorrupt
    // wrapper.
    EXPECT_EQ(e.to_string(), corrupt.to_string());
    EXPECT_EQ(e.debug(), "PackCorrupt(" + corrupt.debug() + ")");
    EXPECT_FALSE(e.cause().has_value());
    // Ties the check to the position of the alternative in the variant, so reordering the
    // alternatives fails here.
    EXPECT_EQ(e.variant().index(), 5u);

    // This failure carries an operating system error, so cause() must expose it with its errno
    // intact, while the corrupt chunk above has no cause to report.
    const CoreError unreadable =
        CoreError::pack_corrupt(v::VerifyError(v::ChunkUnreadable{"c2", "m", "/p/c2", qf::IoError::from_errno(EIO)}));
    ASSERT_TRUE(unreadable.cause().has_value());
    EXPECT_EQ(unreadable.cause()->os_errno, EIO);
}

}  // namespace
}  // namespace qf::core
