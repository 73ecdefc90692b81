/*
 * Checks how a module.toml text becomes a ModuleConfig: which inputs are refused, with what kind
 * of error and what words, and which values a good one yields. Small helpers put TOML fragments
 * around one valid module, so a case carries little more than the part it is about. Three tables
 * feed parameterised suites: texts that read but break a rule, texts that must pass, and texts the
 * reader itself refuses. That split shows in the error kind, Validation for a broken rule and Toml
 * for a wrong shape. The later tests cover defaults, array forms, files, module ids, operation
 * names and regex groups, some of them on objects built by hand.
 */
#include "qf/config/module.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "qf/common/paths.hpp"
#include "qf/config/regex.hpp"

namespace {

using namespace qf::config::module;
using qf::config::ConfigError;

// A module that passes every rule; cases append to or replace parts of it.
std::string doc(std::string_view module_keys, std::string_view rest = "",
                std::string_view schema = "schema_version = 1\n") {
    // TOML fixes this order: a key written after a table header belongs to that table. The schema
    // line therefore stands above [module], and rest has to open with a header of its own or its
    // keys would land in [module]. With the default schema the part before [module] is 19 bytes
    // long, which the cases that cut it off with substr(19) count on.
    return std::string(schema) + "[module]\n" + std::string(module_keys) + "\n" + std::string(rest);
}
// There is no newline at the end, so callers can pass it to doc() as it is or append "\ncreated =
// ..." to the same table. The self-reference cases and many messages repeat the id game.base, so a
// change here has to be made there too.
constexpr std::string_view kModule = "id = 'game.base'\nname = 'Base'\ntype = 'basegame'\nversion = '1.0'";
std::string ok_with(std::string_view rest) { return doc(kModule, rest); }
// The id is placed in a TOML literal string, where backslashes need no escaping but a single quote
// would end the value early. The other keys are valid, which leaves the id as the one thing a rule
// can object to.
std::string module_id(std::string_view id) {
    return doc("id = '" + std::string(id) + "'\nname = 'B'\ntype = 'mod'\nversion = '1'");
}
// The body holds the keys of a single operation, one per line and without a header. As the module
// around it is valid, an error can only come from that operation.
std::string op(std::string_view body) { return ok_with("[[operations]]\n" + std::string(body) + "\n"); }

// ---------------------------------------------------------------------------
// Validation: each rule, in order, with its whole message.

struct Rule {
    // Becomes part of the test's name, so GoogleTest needs it to be unique within the table and
    // made of letters, digits and underscores.
    const char* name;
    // Has to get past the TOML reader: a missing key or a wrong type would give a Toml error and
    // fail the kind check before the message is compared.
    std::string text;
    std::string message;  // after "validation error: "
};

// Carries no state of its own. The suite is registered under the instantiation prefix as
// Module/ModuleRules, which keeps it apart from the plain ModuleRules test below, since GoogleTest
// refuses two fixture classes in one suite.
class ModuleRules : public ::testing::TestWithParam<Rule> {};
// A case shows as its name in test listings.
void PrintTo(const Rule& c, std::ostream* os) { *os << c.name; }

// The whole message is compared, so a row that breaks several rules also pins which of them is
// reported first.
TEST_P(ModuleRules, FailWithTheirMessage) {
    const Rule& c = GetParam();
    auto r = ModuleConfig::from_str(c.text);
    // Stops the test when the text was accepted, because there is then no error for the next lines
    // to read.
    ASSERT_FALSE(r) << "accepted although it breaks a rule";
    ASSERT_EQ(r.error().kind(), ConfigError::Kind::Validation) << r.error().to_string();
    EXPECT_EQ(r.error().to_string(), "validation error: " + c.message);
}

// Has to be defined above the tables. Objects like these are initialised in the order of their
// definition within a source file, so a row placed earlier would use a string not yet constructed.
// The text leaves the [shortcut] table open, so rows can add keys such as merge = true directly
// after it.
const std::string kSc = "[shortcut]\nname = 'Tool'\nexe = 'tool.exe'\n";

const Rule kRules[] = {
    // 1: the schema version comes first, whatever else is wrong.
    {"r1_schema_2", doc("id = 'Bad'\nname = ''\ntype = 'mod'\nversion = ''", "", "schema_version = 2\n"),
     "module.toml schema_version 2 not supported (this installer accepts 1)"},
    // 2, 3: the module id.
    {"r2_upper", module_id("Game.Base"),
     "module.id \"Game.Base\" is not a valid module ID (expected lowercase [a-z0-9][a-z0-9_-]* segments "
     "separated by '.')"},
    {"r2_double_dot", module_id("game..base"),
     "module.id \"game..base\" is not a valid module ID (expected lowercase [a-z0-9][a-z0-9_-]* segments "
     "separated by '.')"},
    {"r2_leading_dot", module_id(".base"),
     "module.id \".base\" is not a valid module ID (expected lowercase [a-z0-9][a-z0-9_-]* segments "
     "separated by '.')"},
    {"r2_trailing_dot", module_id("game.base."),
     "module.id \"game.base.\" is not a valid module ID (expected lowercase [a-z0-9][a-z0-9_-]* segments "
     "separated by '.')"},
    {"r2_underscore_first", module_id("game._base"),
     "module.id \"game._base\" is not a valid module ID (expected lowercase [a-z0-9][a-z0-9_-]* segments "
     "separated by '.')"},
    {"r2_non_ascii", module_id("game.bäse"),
     "module.id \"game.bäse\" is not a valid module ID (expected lowercase [a-z0-9][a-z0-9_-]* segments "
     "separated by '.')"},
    {"r2_empty", module_id(""),
     "module.id \"\" is not a valid module ID (expected lowercase [a-z0-9][a-z0-9_-]* segments "
     "separated by '.')"},
    {"r3_no_dot", module_id("game"), "module.id \"game\" must be in <game_id>.<module_id> form (missing '.')"},
    // 4, 5: blank name and version.
    {"r4_name_blanks", doc("id = 'g.b'\nname = '   '\ntype = 'mod'\nversion = ''"), "module.name must not be empty"},
    {"r5_version_tab", doc("id = 'g.b'\nname = 'B'\ntype = 'mod'\nversion = \"\\t\""),
     "module.version must not be empty"},
    // 6: the date's form.
    {"r6_leading_blank", doc(std::string(kModule) + "\ncreated = ' 2024-01-05'"),
     "module.created \" 2024-01-05\" is not an ISO 8601 date (YYYY-MM-DD)"},
    {"r6_four_parts", doc(std::string(kModule) + "\ncreated = '2024-01-05-'"),
     "module.created \"2024-01-05-\" is not an ISO 8601 date (YYYY-MM-DD)"},
    {"r6_short_month", doc(std::string(kModule) + "\ncreated = '2024-1-05'"),
     "module.created \"2024-1-05\" is not an ISO 8601 date (YYYY-MM-DD)"},
    {"r6_short_year", doc(std::string(kModule) + "\ncreated = '24-01-05'"),
     "module.created \"24-01-05\" is not an ISO 8601 date (YYYY-MM-DD)"},
    {"r6_blanks", doc(std::string(kModule) + "\ncreated = '  '"),
     "module.created \"  \" is not an ISO 8601 date (YYYY-MM-DD)"},
    // 7-10: references; every entry of both lists is checked before the own id.
    {"r7_second_entry_upper", ok_with("[compat]\nrequires = ['game.base', 'game.lang', 'Game.X']\n"),
     "compat.requires entry \"Game.X\" is not a valid module ID"},
    {"r8_conflicts_bad", ok_with("[compat]\nrequires = ['game.base']\nconflicts_with = ['a b']\n"),
     "compat.conflicts_with entry \"a b\" is not a valid module ID"},
    {"r9_requires_self", ok_with("[compat]\nrequires = ['game.lang', 'game.base']\n"),
     "module \"game.base\" cannot require itself"},
    {"r10_conflicts_self", ok_with("[compat]\nconflicts_with = ['game.base']\n"),
     "module \"game.base\" cannot conflict with itself"},
    // 11: a merged base-game shortcut needs a choice group.
    {"r11_merge_without_group", ok_with(kSc + "merge = true\n[display]\ngroup = ' '\n"),
     "module \"game.base\": shortcut.merge кладёт файлы в корень игры, поэтому модуль обязан стоять в группе "
     "выбора — добавь [display].group, иначе две сборки перепишут друг друга"},
    // 12: operations (path forms, then what the kind needs, then the target).
    {"r12_target_backslash", op("type = 'remove'\ntarget = 'C:\\games'"),
     "operation remove:C:\\games: target \"C:\\\\games\" must be a relative path inside the module or the "
     "target root, with forward slashes and no '..'"},
    {"r12_target_dots", op("type = 'remove'\ntarget = 'file..bak'"),
     "operation remove:file..bak: target \"file..bak\" must be a relative path inside the module or the "
     "target root, with forward slashes and no '..'"},
    {"r12_target_absolute", op("id = 'fix-cfg'\ntype = 'remove'\ntarget = '/etc/x'"),
     "operation fix-cfg: target \"/etc/x\" must be a relative path inside the module or the target root, "
     "with forward slashes and no '..'"},
    {"r12_source_dots", op("type = 'copy'\ntarget = 'a'\nsource = 'a\\..\\b'"),
     "operation copy:a: source \"a\\\\..\\\\b\" must be a relative path inside the module or the target "
     "root, with forward slashes and no '..'"},
    {"r12_copy_no_source_before_target", op("type = 'copy'\ntarget = ''"),
     "operation copy:: copy needs a source"},
    {"r12_extract_blank_source", op("type = 'extract'\ntarget = 'x'\nsource = ' '"),
     "operation extract:x: extract needs a source"},
    {"r12_rename_no_source", op("type = 'rename'\ntarget = 'x'"), "operation rename:x: rename needs a source"},
    {"r12_replace_nothing", op("type = 'replace'\ntarget = 'a.ini'"),
     "operation replace:a.ini: replace needs something to find"},
    {"r12_remove_blank_id_empty_target", op("id = '  '\ntype = 'remove'\ntarget = ''"),
     "operation remove:: target must not be empty"},
    {"r12_remove_named", op("id = 'fix-cfg'\ntype = 'remove'\ntarget = ' '"),
     "operation fix-cfg: target must not be empty"},
    // 12: never the root itself, never the installer's own folder.
    {"r12_remove_the_game_folder", op("type = 'remove'\ntarget = './/.'"),
     "operation remove:.//.: target \".//.\" names the install folder itself, not a path inside it"},
    {"r12_remove_the_prefix_root", op("type = 'remove'\nwhere = 'prefix'\ntarget = '.'"),
     "operation remove:.: target \".\" names the prefix's drive C itself, not a path inside it"},
    {"r12_edit_the_record", op("type = 'replace'\ntarget = './.quenfax/install.toml'\nfind = 'a'"),
     "operation replace:./.quenfax/install.toml: target \"./.quenfax/install.toml\" lies in the installer's own "
     "folder .quenfax"},
    {"r12_copy_from_the_game_folder", op("type = 'copy'\ntarget = 'all'\nsource = './'"),
     "operation copy:all: source \"./\" names the install folder itself, not a path inside it"},
    {"r12_move_the_ledger", op("type = 'rename'\ntarget = 'x'\nsource = '.quenfax/partial.toml'"),
     "operation rename:x: source \".quenfax/partial.toml\" lies in the installer's own folder .quenfax"},
    {"r12_rename_onto_the_game_folder", op("type = 'rename'\ntarget = '.'\nsource = 'x'"),
     "operation rename:.: target \".\" names the install folder itself, not a path inside it"},
    {"r12_replace_in_the_game_folder", op("type = 'replace'\ntarget = './'\nfind = 'a'"),
     "operation replace:./: target \"./\" names the install folder itself, not a path inside it"},
    {"r12_extract_into_the_installer_folder", op("type = 'extract'\ntarget = './.quenfax'\nsource = 'p.tar'"),
     "operation extract:./.quenfax: target \"./.quenfax\" lies in the installer's own folder .quenfax"},
    {"r12_extract_the_game_folder", op("type = 'extract'\ntarget = '.'\nsource = '.'"),
     "operation extract:.: source \".\" names the install folder itself, not a path inside it"},
    {"r12_second_operation", ok_with("[[operations]]\ntype = 'remove'\ntarget = 'ok'\n"
                                     "[[operations]]\nid = 'two'\ntype = 'copy'\ntarget = 'b'\n"),
     "operation two: copy needs a source"},
    // 13, 14: content paths.
    {"r13_reg_absolute", ok_with("[content]\nreg_files = ['ok.reg', '/x.reg']\n"),
     "content.reg_files entry \"/x.reg\" must be a relative path inside the module folder (no '..' or "
     "leading '/')"},
    {"r14_manifest_dots", ok_with("[content]\nmanifest = 'a/../m.toml'\n"),
     "content.manifest \"a/../m.toml\" must be relative inside the module folder"},
    {"r14_manifest_absolute", ok_with("[content]\nmanifest = '/m.toml'\n"),
     "content.manifest \"/m.toml\" must be relative inside the module folder"},
    // 15: the shortcut.
    {"r15b_empty_section", ok_with("[shortcut]\n"),
     "module \"game.base\" shortcut.name must not be empty when [shortcut] is present"},
    {"r15c_exe_blank", ok_with("[shortcut]\nname = 'T'\nexe = ' '\n"),
     "module \"game.base\" shortcut.exe must not be empty when [shortcut] is present"},
    {"r15d_exe_dots", ok_with("[shortcut]\nname = 'T'\nexe = '../t.exe'\n"),
     "module \"game.base\" shortcut.exe \"../t.exe\" must be a relative path inside the module folder (no "
     "'..' or leading '/')"},
    {"r15d_exe_quote", ok_with("[shortcut]\nname = 'T'\nexe = 'bin/game.sh\"; touch /tmp/x; \"'\n"),
     "module \"game.base\" shortcut.exe \"bin/game.sh\\\"; touch /tmp/x; \\\"\" holds a double quote or a control "
     "character, which a Steam shortcut cannot hold"},
    {"r15d_exe_control", ok_with("[shortcut]\nname = 'T'\nexe = \"bin/\\u001b[1mt.sh\\r\"\n"),
     "module \"game.base\" shortcut.exe \"bin/\\u{1b}[1mt.sh\\r\" holds a double quote or a control character, "
     "which a Steam shortcut cannot hold"},
    {"r15d_exe_bidi", ok_with("[shortcut]\nname = 'T'\nexe = \"bin/\\u202Eexe.sh\"\n"),
     "module \"game.base\" shortcut.exe \"bin/\\u{202e}exe.sh\" holds a double quote or a control character, "
     "which a Steam shortcut cannot hold"},
    {"r15b_name_nul", ok_with("[shortcut]\nname = \"T\\u0000x\"\nexe = 't.sh'\n"),
     "module \"game.base\" shortcut.name \"T\\0x\" holds a NUL character, which a Steam shortcut cannot hold"},
    {"r15e_owner_empty", ok_with(kSc + "shared_prefix_owner = ''\n"),
     "module \"game.base\" shortcut.shared_prefix_owner \"\" is not a valid module ID"},
    {"r15f_owner_self", ok_with(kSc + "shared_prefix_owner = 'game.base'\n"),
     "module \"game.base\" shortcut.shared_prefix_owner cannot reference itself"},
    {"r15g_prefix_empty", ok_with(kSc + "prefix = ''\n"),
     "module \"game.base\" shortcut.prefix must not be empty when given                          (leave it "
     "out to share the game's prefix)"},
    {"r15h_icon_absolute", ok_with(kSc + "icon = '/i.png'\n"),
     "module \"game.base\" shortcut.icon \"/i.png\" must be a relative path inside the module folder (no "
     "'..' or leading '/')"},
};

// The lambda names each test after its row, as in
// Module/ModuleRules.FailWithTheirMessage/r2_upper, so a single row can be picked with a test
// filter.
INSTANTIATE_TEST_SUITE_P(Module, ModuleRules, ::testing::ValuesIn(kRules),
                         [](const auto& info) { return std::string(info.param.name); });

// The end of this message is the regex engine's own wording, which a fixed string would tie to one
// release of the engine. The test pins the text up to the last colon and compares the remainder
// with what check_regex says about the same pattern.
TEST(ModuleRules, InvalidRegexGivesTheEngineText) {
    auto r = ModuleConfig::from_str(op("type = 'replace'\ntarget = 'a.ini'\nfind = '('\nregex = true"));
    ASSERT_FALSE(r);
    const std::string prefix = "validation error: operation replace:a.ini: \"(\" is not a valid regex: ";
    const std::string text = r.error().to_string();
    // With a start position of 0, rfind can match only at the front, so this is a starts-with
    // test. It has to hold before the substr below, which would throw if the text were shorter
    // than the prefix.
    ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
    EXPECT_GT(text.size(), prefix.size());  // the engine's own words follow
    EXPECT_EQ(text.substr(prefix.size()), qf::config::check_regex("(").error());
}

// A text that must both read and validate. No expected values are kept, so a row proves acceptance
// and says nothing about how its fields were stored.
struct Passing {
    const char* name;
    std::string text;
};

class ModulePasses : public ::testing::TestWithParam<Passing> {};
// A case shows as its name in test listings.
void PrintTo(const Passing& c, std::ostream* os) { *os << c.name; }

TEST_P(ModulePasses, Accepted) {
    auto r = ModuleConfig::from_str(GetParam().text);
    // The streamed part is evaluated only when the check fails, so error() is not called on an
    // accepted config.
    EXPECT_TRUE(r) << r.error().to_string();
}

// Several rows are the near side of a refusal in kRules. Rule 11 needs merge = true, type basegame
// and a blank group together, and merge_on_mod, merge_false and merge_with_group each take away
// one of the three. The date 2024-13-45 passes because its parts have the right lengths and the
// ranges of month and day are not checked. C:/games passes where C:\games fails, and '(' is fine
// as find text while regex is not set.
const Passing kPassing[] = {
    {"id_with_digits_and_marks", module_id("7days.base_2-x")},
    {"name_with_blanks_around", doc("id = 'g.b'\nname = ' B '\ntype = 'mod'\nversion = '1'")},
    {"created_empty", doc(std::string(kModule) + "\ncreated = ''")},
    {"created_unchecked_values", doc(std::string(kModule) + "\ncreated = '2024-13-45'")},
    {"merge_on_mod", doc("id = 'g.m'\nname = 'M'\ntype = 'mod'\nversion = '1'", kSc + "merge = true\n")},
    {"merge_false", ok_with(kSc + "merge = false\n")},
    {"shortcut_texts_with_blanks_backslashes_and_letters",
     ok_with("[shortcut]\nname = \"Игра \\t «2»\"\nexe = 'Game Folder/bin\\игра 2.exe'\n")},
    {"merge_with_group", ok_with(kSc + "merge = true\n[display]\ngroup = 'builds'\n")},
    {"drive_letter_forward_slash", op("type = 'remove'\ntarget = 'C:/games'")},
    {"replace_blank_find", op("type = 'replace'\ntarget = 'a.ini'\nfind = ' '")},
    {"paren_without_regex", op("type = 'replace'\ntarget = 'a.ini'\nfind = '('")},
    {"named_group_regex",
     op("type = 'replace'\ntarget = 'a.ini'\nfind = '(?<key>[a-z]+)=(?<v>\\d+)'\nregex = true")},
    {"blank_then_slash", op("type = 'remove'\ntarget = ' /x'")},
    // A copy or an extract writes into the root itself: its target is the folder receiving the files.
    {"extract_into_the_game_folder", op("type = 'extract'\ntarget = '.'\nsource = 'patch.tar.zst'")},
    {"copy_into_the_game_folder", op("type = 'copy'\ntarget = './'\nsource = 'patch'")},
    {"extract_into_the_prefix_root", op("type = 'extract'\nwhere = 'prefix'\ntarget = '.'\nsource = 'p.tar'")},
    {"manifest_backslash", ok_with("[content]\nmanifest = 'sub\\m.toml'\n")},
    {"icon_empty", ok_with(kSc + "icon = ''\n")},
    {"owner_other", ok_with(kSc + "shared_prefix_owner = 'game.tools'\n")},
    {"shortcut_without_prefix", ok_with(kSc)},
};

// The prefix Module is used again; the full names still differ because the suite names do.
INSTANTIATE_TEST_SUITE_P(Module, ModulePasses, ::testing::ValuesIn(kPassing),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Reading faults

struct ReadFault {
    const char* name;
    std::string text;
    // Searched for inside the error text rather than compared with all of it, so the reader's
    // wording around it is left open.
    const char* message;  // part of the TOML reader's text
};

class ModuleReadFaults : public ::testing::TestWithParam<ReadFault> {};
// A case shows as its name in test listings.
void PrintTo(const ReadFault& c, std::ostream* os) { *os << c.name; }

// The kind matters as much as the words: Validation here would mean that the reader had let the
// value through and a later rule caught it.
TEST_P(ModuleReadFaults, AreTomlErrors) {
    const ReadFault& c = GetParam();
    auto r = ModuleConfig::from_str(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ConfigError::Kind::Toml) << r.error().to_string();
    EXPECT_NE(r.error().to_string().find(c.message), std::string::npos) << r.error().to_string();
}

// The order 2147483648 is one above the largest i32. A type may be a string or a table with
// exactly one key, so {} and { mod = {}, fix = {} } fail on the count and { mod = 1 } on its
// value. The keys proton and runtime fill the same field, hence the duplicate. Sections given as
// plain values stand above [module], where they are still top-level keys, and substr(19) drops the
// schema line of doc() so that it is not there twice.
const ReadFault kReadFaults[] = {
    {"empty_file", "", "missing field `schema_version`"},
    {"only_schema", "schema_version = 1\n", "missing field `module`"},
    {"schema_negative", doc(kModule, "", "schema_version = -1\n"), "expected u32"},
    {"schema_float", doc(kModule, "", "schema_version = 1.0\n"), "expected u32"},
    {"schema_quoted", doc(kModule, "", "schema_version = '1'\n"), "expected u32"},
    {"type_and_version_missing", doc("id = 'g.b'\nname = 'B'"), "missing field `type`"},
    {"type_capital", doc("id = 'g.b'\nname = 'B'\ntype = 'Mod'\nversion = '1'"),
     "unknown variant `Mod`, expected one of `basegame`, `localization`, `voiceover`, `patch`, `proton`, "
     "`prefix`, `mod`, `fix`"},
    {"type_table_empty", doc("id = 'g.b'\nname = 'B'\ntype = {}\nversion = '1'"), "wanted exactly 1 element"},
    {"type_table_two", doc("id = 'g.b'\nname = 'B'\ntype = { mod = {}, fix = {} }\nversion = '1'"),
     "wanted exactly 1 element"},
    {"type_table_integer_value", doc("id = 'g.b'\nname = 'B'\ntype = { mod = 1 }\nversion = '1'"), "unit variant"},
    {"type_integer", doc("id = 'g.b'\nname = 'B'\ntype = 3\nversion = '1'"), "wanted string or table"},
    {"order_too_large", doc(std::string(kModule) + "\norder = 2147483648"), "expected i32"},
    {"created_bare_date", doc(std::string(kModule) + "\ncreated = 2024-01-05"), "expected a string"},
    {"requires_text", ok_with("[compat]\nrequires = 'game.x'\n"), "expected a sequence"},
    {"requires_mixed", ok_with("[compat]\nrequires = ['game.x', 1]\n"), "expected a string"},
    {"module_two_strings", "schema_version = 1\nmodule = ['g.b', 'B']\n",
     "invalid length 2, expected struct ModuleSection with 8 elements"},
    {"second_module_table", ok_with("[module]\nid = 'x.y'\n"), ""},
    {"id_twice", doc(std::string(kModule) + "\nid = 'g.c'"), ""},
    {"compat_as_text", "schema_version = 1\ncompat = 'x'\n[module]\nid = 'g.b'\n", "expected struct CompatSection"},
    {"display_as_number", "schema_version = 1\ndisplay = 1\n" + doc(kModule).substr(19),
     "expected struct DisplaySection"},
    {"launch_as_bool", "schema_version = 1\nlaunch = true\n" + doc(kModule).substr(19),
     "expected struct ModuleLaunchSection"},
    {"content_as_text", "schema_version = 1\ncontent = 'x'\n" + doc(kModule).substr(19),
     "expected struct ContentSection"},
    {"shortcut_as_text", "schema_version = 1\nshortcut = 'x'\n" + doc(kModule).substr(19),
     "expected struct ShortcutSection"},
    {"selected_by_default_text", ok_with("[display]\nselected_by_default = 'yes'\n"), "expected a boolean"},
    {"runtime_and_proton", ok_with(kSc + "runtime = 'a'\nproton = 'b'\n"), "duplicate field `runtime`"},
    {"operations_single_table", ok_with("[operations]\ntype = 'remove'\ntarget = 'x'\n"),
     "expected a sequence"},
    {"operation_no_type_no_target", op("id = 'x'"), "missing field `type`"},
    {"operation_no_target", op("type = 'remove'"), "missing field `target`"},
    {"operation_type_capital", op("type = 'Copy'\ntarget = 'x'"),
     "unknown variant `Copy`, expected one of `copy`, `remove`, `replace`, `extract`, `rename`"},
    {"operation_type_move", op("type = 'move'\ntarget = 'x'"), "unknown variant `move`"},
    {"operation_where_capital", op("type = 'remove'\ntarget = 'x'\nwhere = 'Prefix'"),
     "unknown variant `Prefix`, expected `install` or `prefix`"},
    {"operation_where_bool", op("type = 'remove'\ntarget = 'x'\nwhere = true"), "wanted string or table"},
    {"operation_backup_text", op("type = 'remove'\ntarget = 'x'\nbackup = 'no'"), "expected a boolean"},
    {"operation_as_text", "schema_version = 1\noperations = ['x']\n" + doc(kModule).substr(19),
     "expected struct Operation"},
};

INSTANTIATE_TEST_SUITE_P(Module, ModuleReadFaults, ::testing::ValuesIn(kReadFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Values, defaults and array forms

TEST(ModuleConfig, MinimalModuleTakesEveryDefault) {
    // Only the four keys in kModule are given, so the checks on other fields below look at
    // defaults.
    auto r = ModuleConfig::from_str(doc(kModule));
    ASSERT_TRUE(r) << r.error().to_string();
    const ModuleConfig& m = *r;
    EXPECT_EQ(m.module.type, ModuleType::Basegame);
    EXPECT_EQ(m.module.author, "");
    EXPECT_EQ(m.module.created, "");
    EXPECT_EQ(m.module.order, 0);
    // On by default, like an operation's backup flag; a module has to write false to turn it off.
    EXPECT_TRUE(m.module.needs_steam_closed);
    // Compares what the reader fills in with a section constructed in C++. The two sets of
    // defaults have to agree, and a default changed on one side only would fail here.
    EXPECT_EQ(m.compat, CompatSection{});
    EXPECT_EQ(m.compat.platform, Platform::Any);
    EXPECT_EQ(m.display, DisplaySection{});
    EXPECT_EQ(m.launch, ModuleLaunchSection{});
    EXPECT_EQ(m.content, ContentSection{});
    // A missing shortcut is a state of its own, not a section full of defaults: a bare [shortcut]
    // header counts as present and is refused for its name.
    EXPECT_FALSE(m.shortcut);
    EXPECT_TRUE(m.operations.empty());

    // A bare [compat] header must give the same config as no header at all.
    auto empty_compat = ModuleConfig::from_str(ok_with("[compat]\n"));
    ASSERT_TRUE(empty_compat);
    EXPECT_EQ(*empty_compat, m);
    // The operations key has to come before [module] to stay at the top level. The schema line is
    // written out here, so substr(19) removes the one doc() adds.
    auto empty_ops = ModuleConfig::from_str("schema_version = 1\noperations = []\n" + doc(kModule).substr(19));
    ASSERT_TRUE(empty_ops) << empty_ops.error().to_string();
    EXPECT_EQ(*empty_ops, m);
}

// EF BB BF is the byte order mark in UTF-8. It is tried through from_str and through from_file,
// and both must give the same config as the unmarked text.
TEST(ModuleConfig, ByteOrderMarkIsSkipped) {
    const std::string text = doc(kModule, "[display]\ngroup = 'g'\n");
    auto plain = ModuleConfig::from_str(text);
    auto marked = ModuleConfig::from_str("\xEF\xBB\xBF" + text);
    ASSERT_TRUE(plain && marked) << (marked ? "" : marked.error().to_string());
    EXPECT_EQ(*marked, *plain);

    qf::TempDir dir("qf-module-test");
    const auto path = dir.path() / "module.toml";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before from_file opens it. A named stream could still hold the text in its buffer.
    std::ofstream(path) << "\xEF\xBB\xBF" << text;
    auto from_file = ModuleConfig::from_file(path);
    ASSERT_TRUE(from_file) << from_file.error().to_string();
    EXPECT_EQ(*from_file, *plain);
}

TEST(ModuleConfig, FromFileIoErrors) {
    qf::TempDir dir("qf-module-test");
    // Nothing has been written to the directory yet, so the file does not exist.
    auto missing = ModuleConfig::from_file(dir.path() / "module.toml");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ConfigError::Kind::Io);
    const auto bad = dir.path() / "bad.toml";
    // The byte FF cannot occur in UTF-8. The file also has no [module] table, which would be a
    // Toml error, so the I/O text expected below shows that the encoding is checked first.
    std::ofstream(bad) << "schema_version = 1 # \xFF\n";
    auto not_utf8 = ModuleConfig::from_file(bad);
    ASSERT_FALSE(not_utf8);
    EXPECT_EQ(not_utf8.error().to_string(), "I/O error: stream did not contain valid UTF-8");
}

// Mixes arrays, inline tables, ordinary tables and unknown keys in one document. Array elements
// fill fields by position: the first operation reads as id, type, where, target and source, and
// the other five of its ten fields take their defaults. The keys without a header come first
// because TOML would otherwise count them as part of [module] or [shortcut].
TEST(ModuleConfig, SectionsAndForms) {
    auto r = ModuleConfig::from_str(
        "schema_version = 1\n"
        "compat = ['Game', '1.2', ['game.lang']]\n"
        "launch = ['-opt', '', '', 'ignored']\n"
        "display = { name_en = 'Base', group = ' g ', Group = 'ignored', recommended = true }\n"
        "operations = [['', 'copy', 'prefix', 'drive_c/x', 'src'], { type = { remove = [] }, target = 't', sourse = 'x' }]\n"
        "extra_table = { any = [1, 2] }\n"
        "[module]\nid = 'game.base.extra'\nname = 'B'\ntype = { fix = [] }\nversion = '1'\norder = -3\n"
        "needs_steam_closed = false\nunknown = 1\n"
        "[shortcut]\nname = 'T'\nexe = 'bin/t.exe'\nproton = 'GE'\nmerge = false\nprefix = 'own'\n");
    ASSERT_TRUE(r) << r.error().to_string();
    const ModuleConfig& m = *r;
    // In the table form the single key names the variant, and the empty array is accepted as its
    // empty content.
    EXPECT_EQ(m.module.type, ModuleType::Fix);
    EXPECT_EQ(m.module.order, -3);
    EXPECT_FALSE(m.module.needs_steam_closed);
    // The first array element lands here and the inner list, the third, in requires_. The array
    // ends before conflicts_with and platform, which keep their defaults.
    EXPECT_EQ(m.compat.target_game, "Game");
    EXPECT_EQ(m.compat.requires_, std::vector<std::string>{"game.lang"});
    EXPECT_TRUE(m.compat.conflicts_with.empty());
    EXPECT_EQ(m.compat.platform, Platform::Any);
    // The section has three fields and the array four elements; the surplus one is dropped without
    // an error.
    EXPECT_EQ(m.launch, (ModuleLaunchSection{"-opt", "", ""}));
    // Key names are case-sensitive, so Group is an unknown key that neither overwrites this value
    // nor counts as a duplicate.
    EXPECT_EQ(m.display.group, " g ");  // stored with its blanks
    EXPECT_TRUE(m.display.recommended);
    ASSERT_EQ(m.operations.size(), 2u);
    EXPECT_EQ(m.operations[0].type, OperationKind::Copy);
    EXPECT_EQ(m.operations[0].where, OperationRoot::Prefix);
    EXPECT_EQ(m.operations[0].target, "drive_c/x");
    // The array stops before this field, so true is its default.
    EXPECT_TRUE(m.operations[0].backup);
    EXPECT_EQ(m.operations[1].type, OperationKind::Remove);
    EXPECT_EQ(m.operations[1].source, "");  // the misspelt key is skipped
    EXPECT_EQ(m.operations[1].where, OperationRoot::Install);
    EXPECT_FALSE(m.operations[1].regex || m.operations[1].required);
    ASSERT_TRUE(m.shortcut);
    // Written as proton in the text, which the reader takes as another name for runtime.
    EXPECT_EQ(m.shortcut->runtime, "GE");
    EXPECT_EQ(m.shortcut->prefix, "own");
    // The id is cut at its first dot, so game.base.extra gives game and base.extra, and the local
    // part may hold dots itself.
    EXPECT_EQ(m.game_id(), "game");
    EXPECT_EQ(m.local_id(), "base.extra");
    // The offset 5 skips "game" and its dot. As the view points into module.id, it holds only
    // while the config lives and its id is left unchanged.
    EXPECT_EQ(m.local_id().data(), m.module.id.data() + 5);  // a view, not a copy
}

// An array may stop early as long as the fields it leaves out have defaults; leaving out a
// required one is a reading error.
TEST(ModuleConfig, ArrayFormsAndTheirMinimumLengths) {
    struct Case {
        const char* name;
        std::string text;
        const char* error;  // nullptr: must read
    };
    // The [module] table alone, for documents that write their own schema line and put further
    // top-level keys above the table.
    const std::string tail = doc(kModule).substr(19);
    // The number in the message is the index of the first required field that is missing, not the
    // length of the array. ['id', 'copy'] has two elements but reports 3: where, at index 2, has a
    // default, and target, at index 3, has none. ['id'] stops short of type and reports 1.
    const Case cases[] = {
        {"module_four", "schema_version = 1\nmodule = ['g.b', 'B', 'mod', '1']\n", nullptr},
        {"module_three", "schema_version = 1\nmodule = ['g.b', 'B', 'mod']\n",
         "invalid length 3, expected struct ModuleSection with 8 elements"},
        {"compat_empty", "schema_version = 1\ncompat = []\n" + tail, nullptr},
        {"display_empty", "schema_version = 1\ndisplay = []\n" + tail, nullptr},
        {"content_one", "schema_version = 1\ncontent = ['m.toml']\n" + tail, nullptr},
        {"shortcut_two", "schema_version = 1\nshortcut = ['T', 't.exe']\n" + tail, nullptr},
        {"operation_one", "schema_version = 1\noperations = [['id']]\n" + tail,
         "invalid length 1, expected struct Operation with 10 elements"},
        {"operation_two", "schema_version = 1\noperations = [['id', 'copy']]\n" + tail,
         "invalid length 3, expected struct Operation with 10 elements"},
        {"operation_three", "schema_version = 1\noperations = [['id', 'remove', 'install']]\n" + tail,
         "invalid length 3, expected struct Operation with 10 elements"},
        {"operation_four", "schema_version = 1\noperations = [['id', 'remove', 'install', 't']]\n" + tail,
         nullptr},
    };
    // A failed ASSERT leaves the whole test, so later cases are not tried, while a failed EXPECT
    // lets the loop go on. The case name in each message tells which row it was.
    for (const Case& c : cases) {
        auto r = ModuleConfig::from_str(c.text);
        if (c.error == nullptr) {
            EXPECT_TRUE(r) << c.name << ": " << r.error().to_string();
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().kind(), ConfigError::Kind::Toml) << c.name;
            EXPECT_NE(r.error().to_string().find(c.error), std::string::npos)
                << c.name << ": " << r.error().to_string();
        }
    }
    // The table shows only that this text is accepted, so it is read again to look at the values.
    // The fields after exe must equal the defaults of ShortcutSection.
    auto sc = ModuleConfig::from_str("schema_version = 1\nshortcut = ['T', 't.exe']\n" + tail);
    ASSERT_TRUE(sc);
    EXPECT_EQ(*sc->shortcut, (ShortcutSection{"T", "t.exe"}));
}

// ---------------------------------------------------------------------------
// Small functions

TEST(ModuleIds, IsValidModuleId) {
    // Each part between dots has to begin with a lowercase letter or a digit; - and _ may follow
    // and may also end it, as in g-.x_. One part is enough here, so game passes, although from_str
    // goes on to refuse an id without a dot.
    for (const char* good : {"game", "7days.base_2-x", "a.b.c", "0", "g-.x_"})
        EXPECT_TRUE(is_valid_module_id(good)) << good;
    // Bytes outside ASCII are refused as well: \xD0\xB1 is a single Cyrillic letter in UTF-8.
    for (const char* bad : {"", ".", "a.", ".a", "a..b", "A", "a.B", "_a", "-a", "a b", "a/b", "é", "a.\xD0\xB1"})
        EXPECT_FALSE(is_valid_module_id(bad)) << bad;
}

TEST(ModuleIds, GameAndLocalIdWithoutDot) {
    // Built by hand, since from_str would refuse this id for its missing dot. The whole id then
    // counts as the local part.
    ModuleConfig m;
    m.module.id = "game";
    EXPECT_EQ(m.game_id(), "");
    EXPECT_EQ(m.local_id(), "game");
}

// This is the name that validation messages print after the word "operation". It is the id if that
// holds more than blanks, and otherwise the kind and the target joined by a colon.
TEST(Operations, NameFromIdOrKindAndTarget) {
    Operation o;
    o.type = OperationKind::Copy;
    o.target = "bin/game.exe";
    EXPECT_EQ(o.name(), "copy:bin/game.exe");
    o.id = " \t";
    EXPECT_EQ(o.name(), "copy:bin/game.exe");
    // Blanks only decide whether an id counts as given; they are not trimmed from one that does.
    o.id = " fix ";
    EXPECT_EQ(o.name(), " fix ");  // as written
    o.id.clear();
    o.type = OperationKind::Replace;
    o.target = "";
    EXPECT_EQ(o.name(), "replace:");
}

// The id, name and version of this config are never set, so the check has to depend on the
// operations alone and can be called apart from from_str.
TEST(Operations, ValidateOperationsAlone) {
    ModuleConfig m;
    // Designated initialisers must follow the order in which the members are declared. Members
    // left out keep their defaults, so regex is off here.
    m.operations.push_back(Operation{.id = "ok", .type = OperationKind::Remove, .target = "x"});
    EXPECT_TRUE(m.validate_operations());
    // The pattern a[ opens a character class and never closes it. That is an error only with regex
    // = true, since find is plain text otherwise.
    m.operations.push_back(Operation{.type = OperationKind::Replace, .target = "cfg.ini", .find = "a[", .regex = true});
    // The whole list is checked again. The first operation still passes, so the error has to name
    // the second, which has no id and is called by its kind and target.
    auto r = m.validate_operations();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().to_string().find("operation replace:cfg.ini: \"a[\" is not a valid regex: "),
              std::string::npos)
        << r.error().to_string();
}

// Covers the rewriting of (?<name> to (?P<name>, which must leave the rest of the pattern as it
// is, and then what check_regex accepts.
TEST(Regex, NamedGroupsAreTranslated) {
    struct Case {
        const char* in;
        const char* out;
    };
    // In []a(?<b>](?<c>d) the first ] directly follows the opening bracket and is a member of the
    // class, which ends at the second ]. Only (?<c> is therefore a group. The brackets of
    // [:alpha:] likewise do not end the class around them. Look-behind also starts with (?<, and
    // the = or ! that follows tells it from a name.
    const Case cases[] = {
        {"(?<year>\\d{4})-(?<m>\\d\\d)", "(?P<year>\\d{4})-(?P<m>\\d\\d)"},
        {"(?P<k>x)", "(?P<k>x)"},
        {"\\(?<x>", "\\(?<x>"},             // an escaped parenthesis is no group
        {"[(?<x>]", "[(?<x>]"},             // nor is a character class
        {"[]a(?<b>](?<c>d)", "[]a(?<b>](?P<c>d)"},
        {"[[:alpha:]](?<n>z)", "[[:alpha:]](?P<n>z)"},
        {"(?<=a)b", "(?<=a)b"},             // look-behind is left as written
        {"(?<!a)b", "(?<!a)b"},
        {"plain", "plain"},
    };
    for (const Case& c : cases) EXPECT_EQ(qf::config::to_re2_syntax(c.in), c.out) << c.in;
    // The (?<name> form can be passed to check_regex directly, without a call to to_re2_syntax
    // first.
    EXPECT_TRUE(qf::config::check_regex("(?<name>[a-z]+)\\s*=\\s*(?<v>.*)"));
    EXPECT_TRUE(qf::config::check_regex("Привет|мир"));
    EXPECT_FALSE(qf::config::check_regex("(?<=a)b"));  // the engine has no look-behind
    // A closing parenthesis with no opening one is an error too, not a literal character.
    EXPECT_FALSE(qf::config::check_regex("a)"));
}

}  // namespace
