/*
 * Feeds argument lists to parse_cli and checks both ways it can end: a filled Cli, or a
 * ParseFailure with a kind, a message and an exit code. Accepted lists are compared field by field
 * with the Cli they give. Refused ones sit in a table that one parameterized test walks, each
 * expecting status 2 and a piece of the message. Help and version requests also come back as
 * failures, but with status 0 and the text to print as their message.
 */
#include <gtest/gtest.h>

#include "qf/installer/cli.hpp"

namespace qf::installer {
namespace {

using K = ParseFailure::Kind;

// Puts a program path in front, as argv has it, so the tests list just the arguments after it. The
// list is taken by value, so the insertion leaves a table row's own args as they were.
std::expected<Cli, ParseFailure> parse(std::vector<std::string> rest) {
    rest.insert(rest.begin(), "/usr/bin/qf-installer");
    return parse_cli(rest);
}

TEST(CliParse, DefaultsWithoutArguments) {
    auto cli = parse({});
    // error() may be read only when no value is held; gtest evaluates the streamed part just when
    // the assertion fails, so this is valid.
    ASSERT_TRUE(cli.has_value()) << cli.error().message;
    // Equality with Cli{} alone would still hold if a default in Cli changed, so the lines below
    // pin the values themselves.
    EXPECT_EQ(*cli, Cli{});
    EXPECT_EQ(cli->installdir, std::nullopt);  // the game's own folder below ~/Games
    EXPECT_EQ(cli->lang, "ru");
    EXPECT_EQ(cli->fetch_style, "sftpgo");
    EXPECT_EQ(cli->fetch_streams, 1u);
    EXPECT_FALSE(cli->pack || cli->output_toml || cli->gui || cli->fetch_head);
}

TEST(CliParse, ValuesListsAndOptionalValues) {
    // --modules comes twice: the first value is split at its comma, the second is appended, giving
    // a.b, a.c, a.d. Other options given twice are refused, as the table below shows for --lang.
    auto cli = parse({"--pack", "/x/g.run", "--installdir=/games", "--modules", "a.b,a.c", "--modules=a.d",
                      "--output-toml", "--dry-run", "--gui", "--lang=de", "--depots=all", "--fetch-streams=+5"});
    ASSERT_TRUE(cli.has_value()) << cli.error().message;
    EXPECT_EQ(cli->pack, std::filesystem::path("/x/g.run"));
    EXPECT_EQ(cli->installdir, "/games");
    EXPECT_EQ(cli->modules, (std::vector<std::string>{"a.b", "a.c", "a.d"}));
    EXPECT_EQ(cli->output_toml, "-");  // bare, the next option is taken as well
    EXPECT_TRUE(cli->dry_run);
    // --gui without a value means Auto; the --lang=de after it is still read as an option.
    EXPECT_EQ(cli->gui, GuiMode::Auto);
    EXPECT_EQ(cli->lang, "de");
    EXPECT_EQ(cli->depots, std::vector<std::string>{"all"});
    // A leading plus sign is accepted, so "+5" reads as 5.
    EXPECT_EQ(cli->fetch_streams, 5u);

    EXPECT_EQ(parse({"--output-toml", "out.toml"})->output_toml, "out.toml");
    EXPECT_EQ(parse({"--output-toml=out.toml"})->output_toml, "out.toml");
    EXPECT_EQ(parse({"--output-toml"})->output_toml, "-");
    EXPECT_EQ(parse({"--gui", "keys"})->gui, GuiMode::Keys);
    EXPECT_EQ(parse({"--fetch-streams", "0"})->fetch_streams, 0u);
    // 18446744073709551615 is 2^64 - 1, the largest 64-bit value; one more is refused as too large
    // in the table below.
    EXPECT_EQ(parse({"--fetch-streams=18446744073709551615"})->fetch_streams, UINT64_MAX);
    // An empty value never takes the next argument as its value.
    auto empty = parse({"--modules=", "--dry-run", "--lang=", "--events"});
    ASSERT_TRUE(empty.has_value()) << empty.error().message;
    // An empty value gives a list with one empty id, not an empty list, so it stays distinct from
    // the option being absent.
    EXPECT_EQ(empty->modules, std::vector<std::string>{""});
    EXPECT_TRUE(empty->dry_run && empty->events);
    EXPECT_EQ(empty->lang, "");
    // Paths keep their bytes; texts must be UTF-8.
    EXPECT_EQ(parse({"--pack=\xff.run"})->pack, std::filesystem::path("\xff.run"));
}

struct Refusal {
    std::string name;  // the case's test name
    std::vector<std::string> args;
    K kind;
    // A piece the message must contain, not the whole of it, so the wording around it may change.
    std::string in_message;
};

// Holds no state of its own; it gives the table and the test body a common suite name.
class CliRefusals : public ::testing::TestWithParam<Refusal> {};
// A case shows as its name in test listings.
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

TEST_P(CliRefusals, RefusedWithStatusTwo) {
    const Refusal& r = GetParam();
    auto cli = parse(r.args);
    // Has to stop the test here, since the checks below read error(), which is valid only when no
    // value is held.
    ASSERT_FALSE(cli.has_value());
    EXPECT_EQ(cli.error().kind, r.kind) << cli.error().message;
    EXPECT_EQ(cli.error().exit_code(), 2);
    EXPECT_NE(cli.error().message.find(r.in_message), std::string::npos) << cli.error().message;
    // Whatever the kind of refusal, the message also carries the usage line and points to --help.
    EXPECT_NE(cli.error().message.find("Usage: qf-installer [OPTIONS]"), std::string::npos);
    EXPECT_NE(cli.error().message.find("--help"), std::string::npos);
}

// Pairs of rows mark the borders between kinds. "--fetch-streams=-1" is InvalidValue, because the
// value is attached and then fails as a number, while "--fetch-streams", "-1" is MissingValue,
// because an argument starting with a dash is not taken as the value. An empty string as the next
// argument is taken, and then refused as a folder name. The names become gtest test names, so they
// must be unique and use letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Table, CliRefusals,
    ::testing::Values(
        Refusal{"misspelt_long_option", {"--instaldir", "/x"}, K::UnknownArgument, "'--installdir'"},
        Refusal{"positional_argument", {"game.run"}, K::UnknownArgument, "unexpected argument 'game.run'"},
        Refusal{"unknown_short_option", {"-d"}, K::UnknownArgument, "'-d'"},
        Refusal{"prefix_of_an_option", {"--dry"}, K::UnknownArgument, "unexpected argument '--dry'"},
        Refusal{"flag_twice", {"--dry-run", "--dry-run"}, K::Repeated, "cannot be used multiple times"},
        Refusal{"option_twice_both_forms", {"--lang", "en", "--lang=ru"}, K::Repeated, "cannot be used multiple times"},
        Refusal{"flag_with_value", {"--dry-run=true"}, K::FlagWithValue, "unexpected value 'true'"},
        Refusal{"value_missing_at_the_end", {"--fetch-head"}, K::MissingValue, "a value is required for '--fetch-head"},
        Refusal{"empty_install_folder", {"--installdir=", "--dry-run"}, K::InvalidValue,
                "invalid value '' for '--installdir <INSTALLDIR>': the install folder must be named"},
        Refusal{"empty_install_folder_as_next_argument", {"--installdir", ""}, K::InvalidValue,
                "the install folder must be named"},
        Refusal{"value_missing_before_a_flag", {"--installdir", "--dry-run"}, K::MissingValue, "a value is required for '--installdir"},
        Refusal{"negative_number_inline", {"--fetch-streams=-1"}, K::InvalidValue, "invalid digit"},
        Refusal{"negative_number_as_next_argument", {"--fetch-streams", "-1"}, K::MissingValue, "--fetch-streams"},
        Refusal{"hexadecimal_number", {"--fetch-streams=0x10"}, K::InvalidValue, "invalid digit"},
        Refusal{"fractional_number", {"--fetch-streams=1.5"}, K::InvalidValue, "invalid digit"},
        Refusal{"empty_number", {"--fetch-streams="}, K::InvalidValue, "empty string"},
        Refusal{"number_too_large", {"--fetch-streams=18446744073709551616"}, K::InvalidValue, "too large"},
        Refusal{"unknown_gui_mode", {"--gui=Mouse"}, K::InvalidValue, "gamepad"},
        Refusal{"value_not_utf8", {"--fetch-url=\xff"}, K::InvalidValue, "UTF-8"},
        Refusal{"modules_with_skip_modules", {"--modules=a.b", "--skip-modules=a.c"}, K::Conflict, "--skip-modules"}),
    [](const auto& info) { return info.param.name; });

TEST(CliParse, HelpAndVersion) {
    auto h = parse({"-h"});
    ASSERT_FALSE(h.has_value());
    EXPECT_EQ(h.error().kind, K::Help);
    EXPECT_EQ(h.error().exit_code(), 0);
    EXPECT_NE(h.error().message.find("QuenFax game installer"), std::string::npos);
    // The short help leaves out the long explanations; this phrase stands for them and must appear
    // with --help below.
    EXPECT_EQ(h.error().message.find("re-hash 30 GB"), std::string::npos);

    // --help takes effect even after another valid option.
    auto l = parse({"--dry-run", "--help"});
    ASSERT_FALSE(l.has_value());
    EXPECT_EQ(l.error().kind, K::Help);
    for (std::string_view s : {"qf-installer CLI surface.", "re-hash 30 GB", "~/Games", "sftpgo", "module_filter",
                               "--fetch-streams", "Diagnostic: name every key"})
        EXPECT_NE(l.error().message.find(s), std::string::npos) << s;

    auto v = parse({"-V"});
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().kind, K::Version);
    // Compared whole, newline included, so a change of the version number has to be made here as
    // well.
    EXPECT_EQ(v.error().message, "qf-installer 0.1.0-alpha.15\n");
    EXPECT_EQ(v.error().exit_code(), 0);
}

// Guards the value semantics of Cli: a list changed in a copy must not show in the source.
TEST(CliParse, CopiesAreIndependent) {
    auto cli = parse({"--modules=a.b"});
    ASSERT_TRUE(cli);
    Cli copy = *cli;
    copy.modules.push_back("a.c");
    EXPECT_EQ(cli->modules.size(), 1u);
}

}  // namespace
}  // namespace qf::installer
