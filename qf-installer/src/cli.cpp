// The command line. CLI11 holds the declaration (help layout, the exclusive
// module_filter group, the --gui value check, comma splitting); a pre-pass
// of our own walks the arguments first so that the rules CLI11 does not
// share hold: only full long names, suggestions for a mistyped one, no value
// on a flag, no second occurrence, a value option never swallowing the next
// option, UTF-8 texts and a strict unsigned --fetch-streams.

#include "qf/installer/cli.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <set>

#include <fmt/format.h>

#include "qf/common/text.hpp"

namespace qf::installer {
namespace {

// How an option takes its value: Flag refuses one, Value demands one, OptValue falls back to a
// fixed text when none follows, and List demands one but may occur again, its occurrences adding
// up.
enum class Kind { Flag, Value, OptValue, List };
// Which test parse_cli runs on a value. Path skips the UTF-8 test, while Text, Gui and Count must
// pass it. Count then goes through parse_count, and Gui is left to CLI11's membership check. Any
// is used by flags, which carry no value.
enum class Check { Any, Path, Text, Gui, Count };

// One row of the option table. The views point at string literals, so rows can be kept and handed
// out by pointer without copying text.
struct OptSpec {
    std::string_view name;  // without "--"
    Kind kind;
    std::string_view value_name;
    // Affects the help output only. An option left out keeps whatever the Cli struct starts with,
    // so a change of default has to be made in both places.
    std::string_view default_text;  // shown in help; "" none
    Check check;
    std::string_view help;
    std::vector<std::string_view> long_help;  // extra paragraphs of --help
};

// The single table behind help, the typo tips, the pre-pass and the CLI11 declaration. A new row
// is parsed and listed in the help at once, but its value reaches the caller only after parse_cli
// also copies it into Cli by the same name.
const std::vector<OptSpec>& options() {
    static const std::vector<OptSpec> specs = {
        {"pack", Kind::Value, "PACK", "", Check::Path,
         "Path to the .run package (supplied by self-extract bash header)", {}},
        {"installdir", Kind::Value, "INSTALLDIR", "~/Games/<game>", Check::Path,
         "Where to install the game. Without it, the game gets a folder of its own below ~/Games, named by its "
         "title as the wizard names it",
         {}},
        {"lang", Kind::Value, "LANG", "ru", Check::Text, "Language for plugin messages (ru or en)", {}},
        {"dry-run", Kind::Flag, "", "", Check::Any,
         "Compute the install plan and print/emit it without installing", {}},
        {"modules", Kind::List, "MODULES", "", Check::Text,
         "Comma-separated module IDs to install (only these + their `requires` via the resolver). Mutually "
         "exclusive with `--skip-modules`. Empty list is rejected",
         {}},
        {"skip-modules", Kind::List, "SKIP_MODULES", "", Check::Text,
         "Comma-separated module IDs to skip from the default-selected set. Mutually exclusive with "
         "`--modules`. Cannot skip a required module (basegame, or `requires` of another active module)",
         {}},
        {"events", Kind::Flag, "", "", Check::Any,
         "Also print install progress as `@qf …` event lines (`qf_selfextract::progress`): stage, unpacked "
         "bytes, the start of each chunk with its size. The programs that drive the installer read these "
         "lines instead of picking percentages out of human-facing phrases that change from edit to edit. "
         "The usual lines stay: the log must remain readable by eye",
         {}},
        {"output-toml", Kind::OptValue, "PATH", "", Check::Text,
         "Emit structured TOML output. Without a value, writes to stdout. With a path, writes the document "
         "atomically to that path. In TOML mode, no human-readable output appears on the chosen sink; errors "
         "become Error TOML on the same sink",
         {}},
        {"gui", Kind::OptValue, "GUI", "", Check::Gui,
         "Open the graphical wizard instead of installing from the CLI. Optional value overrides detection: "
         "`auto` (default), `gamepad`, `mouse`, or `keys` for the input probe",
         {}},
        {"fullscreen", Kind::Flag, "", "", Check::Any,
         "Open the wizard fullscreen. The Deck's own layout assumes the whole 1280×800 panel; in desktop mode "
         "a titlebar and panel otherwise eat the bottom bar",
         {}},
        {"demo-blocks", Kind::Flag, "", "", Check::Any, "Show one of every block instead of the wizard's own pages",
         {"Diagnostic, like `--gui keys`: it installs nothing and leads nowhere. Until this existed the only way "
          "to see a block was to read its source."}},
        {"page", Kind::Value, "ID", "", Check::Text, "Open the wizard on a named page instead of the language screen",
         {"Diagnostic, and the same reasoning as `--demo-blocks`: Wayland gives no way to inject a keypress, so "
          "a screen that can only be reached by pressing through the ones before it cannot be reached remotely "
          "at all. Ids come from `pages::BUILT_IN_ORDER`, plus `install` for the install screen, which is not a "
          "page."}},
        {"demo-install", Kind::Flag, "", "", Check::Any, "Use a scripted install that unpacks nothing",
         {"Says what the work is, not where to start: pair it with `--page=install` to land on the install "
          "screen, or leave it alone to walk the whole wizard from the language question with a fake install "
          "waiting at the end. Separating the two is what makes a full walkthrough possible on hardware that "
          "cannot be typed into.",
          "The script runs fast, crawls, then stalls outright — the state the burn front exists to make "
          "visible."}},
        {"demo-fail", Kind::Flag, "", "", Check::Any, "End the scripted install with an error instead of a success",
         {}},
        {"skip-verify", Kind::Flag, "", "", Check::Any,
         "Install without checking the payload's chunks against the sha256 digests the packer recorded for them",
         {"Verification is on by default because the digests exist to be checked and the user who needs the "
          "check is the one who does not know to ask for it. The flag is for the case the default cannot "
          "serve: re-installing a package that was verified minutes ago should not re-hash 30 GB."}},
        {"verify-all", Kind::Flag, "", "", Check::Any,
         "Check every chunk *before* unpacking any of it, rather than from the read the unpack already makes",
         {"This is what the wizard's \"Check files before installing\" box asks for. It buys one thing: nothing "
          "unverified is ever written to disk. It pays a second physical read of the whole payload for it — "
          "minutes on a memory card — which is why it is a choice and not the default."}},
        {"skip-installed", Kind::List, "SKIP_INSTALLED", "", Check::Text,
         "Modules an earlier install of this same version already wrote, and which this run must not write again",
         {"The wizard fills this after asking; on the command line it is a power user's flag. Named rather than "
          "inferred: skipping 20 GB because a folder looks right is a decision, not a guess."}},
        {"update", Kind::Flag, "", "", Check::Any,
         "Update an installed game: modules that have not changed are not downloaded or unpacked again",
         {"A re-release without a version bump — a repacked head, an added translation — used to mean a full "
          "reinstall: a hundred gigabytes for one megabyte. Here the installer reads the installed game's "
          "sidecar and decides what to skip: the sidecar knows each module's chunks (their names are content "
          "hashes); same set, same module. Installs before 2026-10-08 did not record chunks — then a module is "
          "unchanged if all its files are in place."}},
        {"ask", Kind::Value, "ASK", "", Check::Text, "Open one of the wizard's questions straight away",
         {"Diagnostic, and the same reasoning as `--page`: Wayland gives no way to inject a keypress, so a layer "
          "that can only be reached by pressing something cannot be reached remotely at all — and a question "
          "nobody can look at is a question nobody can judge.",
          "`quit` · `stop` · `folder`."}},
        {"depots", Kind::List, "DEPOTS", "", Check::Text,
         "Dependencies allowed to be installed: `DirectX/Jun2010` and the like, comma-separated",
         {"The wizard fills this from the ticks on the \"Ready\" screen; on the command line it is a list typed "
          "by hand. Empty installs nothing: the system outside the game folder is not touched without asking. "
          "`all` means everything that sits beside the game: that is how the launcher calls it on Windows."}},
        {"close-steam", Kind::Flag, "", "", Check::Any,
         "Let the installer close Steam before installing and start it again afterwards",
         {"Shortcuts written into a running client are lost: Steam holds `shortcuts.vdf` in memory and writes "
          "its own copy over ours when it exits. So an install with Steam up either has this permission or "
          "refuses. In the wizard this is the checkbox on the summary screen; without it the Install button "
          "does not light."}},
        {"fetch-url", Kind::Value, "FETCH_URL", "", Check::Text,
         "Streaming: where to fetch chunks that are not on disk from",
         {"The launcher puts only the module manifests beside the head — they are small — and the chunks "
          "arrive one by one as the installer reaches them, deleted right after unpacking. Without this the "
          "whole game has to be downloaded first, and it sits on disk twice: downloaded and unpacked."}},
        {"fetch-path", Kind::Value, "FETCH_PATH", "", Check::Text,
         "The game's folder on the file server: `public/Some_Game_12GB`", {}},
        {"fetch-style", Kind::Value, "FETCH_STYLE", "sftpgo", Check::Text,
         "What is on the other end: `sftpgo` (the file server, default) or `catalog` (the catalogue serves "
         "files with our key)",
         {}},
        {"fetch-token", Kind::Value, "FETCH_TOKEN", "", Check::Text,
         "Access token for the file server. The password is not passed here: it is exchanged for a token where "
         "it already lives",
         {}},
        {"fetch-head", Kind::Value, "FETCH_HEAD", "", Check::Text,
         "Fetch the package head (`<name>.run`) and the module manifests from the file server instead of "
         "expecting them on disk. Needs `--fetch-url`, `--fetch-path` and a login (`--fetch-user` + "
         "`QF_FETCH_PASS`) or `--fetch-token`. The head goes into `--cache`, and from there it works like "
         "`--pack`: chunks arrive as needed",
         {"This is how the companion launcher and plugin call the installer: the user's account login is enough "
          "for them, and dealing with the file server is the installer's job."}},
        {"cache", Kind::Value, "CACHE", "", Check::Path,
         "Where `--fetch-head` puts the head and manifests. Defaults to `<data>/quenfax/cache/<game folder>`", {}},
        {"fetch-user", Kind::Value, "FETCH_USER", "", Check::Text,
         "File-server login — to get a new token when the old one expires mid-install. The password does not go "
         "here: it comes in the `QF_FETCH_PASS` variable, because anyone looking at the process list can see "
         "the command line",
         {}},
        {"fetch-streams", Kind::Value, "FETCH_STREAMS", "1", Check::Count,
         "Connections one big chunk may use at once (1 = one, as before). Some providers cap each connection; "
         "several ranges at once add up",
         {}},
    };
    return specs;
}

// Exact match on the full name, so an abbreviation such as "--mod" is not found and ends as an
// unknown argument. The pointer stays valid for the whole run because the table is a
// function-local static that is never changed.
const OptSpec* find_option(std::string_view name) {
    for (const auto& o : options())
        if (o.name == name) return &o;
    return nullptr;
}

constexpr std::string_view kLongAbout =
    "qf-installer CLI surface.\n\n"
    "`--modules` and `--skip-modules` are mutually exclusive (their option group `module_filter` is declared "
    "with CLI11's `require_option(0, 1)`: at most one of them). `--dry-run` is compatible with both "
    "`--output-toml` and human output.";
constexpr std::string_view kShortAbout = "QuenFax game installer";

// The name shown in usage and help is the last part of the path the program was started by:
// "/tmp/Game.run" gives "Game.run". An empty argument list, or a path with no last part, falls
// back to kCommandName.
std::string program_name(const std::vector<std::string>& args) {
    if (args.empty()) return std::string(kCommandName);
    std::string p = std::filesystem::path(args.front()).filename().string();
    return p.empty() ? std::string(kCommandName) : p;
}

std::string usage_tail(std::string_view program) {
    return fmt::format("\nUsage: {} [OPTIONS]\n\nFor more information, try '--help'.\n", program);
}

// Puts every refusal into one layout: the error line, an optional tip, then the usage tail. It
// only builds the value; the caller still has to return it as unexpected.
ParseFailure fail(ParseFailure::Kind kind, std::string_view problem, std::string_view program,
                  std::string_view tip = {}) {
    std::string msg = fmt::format("error: {}\n", problem);
    if (!tip.empty()) msg += fmt::format("\n  tip: {}\n", tip);
    msg += usage_tail(program);
    return ParseFailure{kind, std::move(msg)};
}

// Levenshtein distance over bytes, with two rows instead of a full table. While row i is being
// filled, prev[j] is the cost of turning the first i-1 bytes of a into the first j bytes of b.
// Example: "pak" against "pack" gives 1, for the one inserted letter.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
    // Row 0: reaching j bytes from an empty text takes j insertions.
    for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        cur[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Taking the diagonal costs nothing when the two bytes are equal and 1 when one
            // replaces the other.
            const std::size_t sub = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, sub});
        }
        // The finished row becomes prev, and the old one is overwritten in the next round. This is
        // why the result is read from prev, which also holds the right answer when a is empty and
        // the loop never runs.
        std::swap(prev, cur);
    }
    return prev[b.size()];
}

// The declared name closest to `name`, when it is close enough to be a typo.
std::optional<std::string_view> similar_option(std::string_view name) {
    std::optional<std::string_view> best;
    std::size_t best_d = std::numeric_limits<std::size_t>::max();
    std::vector<std::string_view> names;
    for (const auto& o : options()) names.push_back(o.name);
    // These two are declared through CLI11's own help and version calls and have no row in the
    // table, so they are added by hand to be suggested as well.
    names.push_back("help");
    names.push_back("version");
    for (auto n : names) {
        const std::size_t d = edit_distance(name, n);
        // The strict comparison keeps the earlier name on a tie, so the order of the table decides
        // between equally close options.
        if (d < best_d) {
            best_d = d;
            best = n;
        }
    }
    // About one edit per three typed bytes is allowed, and at least one. "modles" has 6 bytes and
    // a limit of 2, so "modules" at distance 1 is offered. "x" has a limit of 1, and no declared
    // name is that close, so it gets no tip.
    const std::size_t limit = std::max<std::size_t>(1, std::max(name.size(), std::size_t{3}) / 3);
    if (best && best_d <= limit) return best;
    return std::nullopt;
}

// The spelling used in error messages, in help notation: "--events", "--gui [<GUI>]", "--pack
// <PACK>". Square brackets mark a value that may be left out.
std::string shown(const OptSpec& o) {
    if (o.kind == Kind::Flag) return fmt::format("--{}", o.name);
    if (o.kind == Kind::OptValue) return fmt::format("--{} [<{}>]", o.name, o.value_name);
    return fmt::format("--{} <{}>", o.name, o.value_name);
}

// "+5" and "5" give 5; a sign "-", a fraction, blanks, hex, empty or out of
// range are refused with the number parser's reason.
std::expected<std::uint64_t, std::string> parse_count(std::string_view v) {
    std::string_view digits = v;
    // Only one plus sign is dropped, so "++5" still fails at the digit test, and a lone "+" is
    // reported as an empty string.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::unexpected("cannot parse integer from empty string");
    // from_chars stops quietly at the first character it cannot use, so "5x" would yield 5.
    // Testing every character first refuses such text as a whole.
    for (char c : digits)
        if (c < '0' || c > '9') return std::unexpected("invalid digit found in string");
    std::uint64_t out = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    // The largest accepted value is 18446744073709551615; one more no longer fits 64 bits and gets
    // its own message.
    if (ec == std::errc::result_out_of_range) return std::unexpected("number too large to fit in target type");
    if (ec != std::errc() || p != digits.data() + digits.size())
        return std::unexpected("invalid digit found in string");
    return out;
}

// The declaration handed to CLI11; `long_help` picks the help texts.
struct Declared {
    // Owns the options that opts points to. Those pointers stay good when Declared is returned or
    // moved, because the App itself stays put on the heap, but they must not be used after app is
    // gone.
    std::unique_ptr<CLI::App> app;
    std::map<std::string, CLI::Option*, std::less<>> opts;
};

// Builds a fresh CLI11 app from the table on each call. render_help uses it for its text and
// parse_cli for its occurrence counts and the remaining checks, so both see the same options.
Declared declare(bool long_help) {
    Declared d;
    d.app = std::make_unique<CLI::App>(std::string(long_help ? kLongAbout : kShortAbout),
                                       std::string(kCommandName));
    auto& app = *d.app;
    app.set_help_flag("-h,--help", "Print help (see more with '--help')");
    app.set_version_flag("-V,--version", std::string(kVersion), "Print version");
    app.allow_extras(false);
    auto* filter = app.add_option_group("module_filter");
    // At most one option of the group may be used. CLI11 enforces this while parsing, and
    // parse_cli turns the resulting error into a Conflict.
    filter->require_option(0, 1);
    for (const auto& o : options()) {
        std::string help(o.help);
        // The accepted values are listed from gui_modes(), the same source the membership check
        // below uses, so help and check cannot drift apart.
        if (o.name == "gui") {
            help += "\nPossible values:";
            for (const auto& g : gui_modes()) help += fmt::format("\n- {}: {}", g.name, g.help);
        }
        if (long_help && !o.long_help.empty()) {
            // The short texts in the table end without a full stop. One is added here only when
            // paragraphs follow, so a new row with long help should leave it off too.
            help += ".";
            for (auto p : o.long_help) help += fmt::format("\n\n{}", p);
        }
        // Only the two mutually exclusive options go into the group. Any other option placed there
        // would count towards its limit of one.
        CLI::App& into = (o.name == "modules" || o.name == "skip-modules") ? *filter : app;
        CLI::Option* opt = nullptr;
        const std::string flag = fmt::format("--{}", o.name);
        if (o.kind == Kind::Flag) {
            opt = into.add_flag(flag);
            opt->description(help);
        } else {
            // No variable is bound to the option: CLI11 only records that it occurred, and
            // parse_cli keeps the real text on its own.
            opt = into.add_option(flag);
            opt->description(help);
            opt->type_name(std::string(o.value_name));
            // Sets the text printed in the help and assigns nothing to the parsed result.
            if (!o.default_text.empty()) opt->default_str(std::string(o.default_text));
            if (o.kind == Kind::List) {
                opt->delimiter(',');
                // The pre-pass passes on one argument per occurrence of a list, so CLI11 has to
                // accept many of them. The wide range in expected() below serves the same end.
                opt->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
                opt->expected(1, 1 << 30);
            } else {
                opt->expected(1);
            }
            if (o.check == Check::Gui) {
                std::vector<std::string> names;
                for (const auto& g : gui_modes()) names.emplace_back(g.name);
                // The comparison is case-sensitive: "mouse" passes and "Mouse" is refused.
                opt->check(CLI::IsMember(names));
            }
        }
        d.opts.emplace(std::string(o.name), opt);
    }
    return d;
}

}  // namespace

// The one place that ties a GuiMode to its name and help text. It feeds the help, the check on
// --gui, the conversion in parse_cli and gui_mode_name(), so a new mode needs a row here and the
// array size raised with it.
const std::array<GuiModeInfo, 4>& gui_modes() {
    static const std::array<GuiModeInfo, 4> modes = {{
        {GuiMode::Auto, "auto",
         "Detect the device and the session and pick for the user. The right default: hardware identity is "
         "knowable, so asking would be a question with a known answer"},
        {GuiMode::Gamepad, "gamepad", "Deck / Steam Machine: full-screen questions, button glyphs"},
        {GuiMode::Mouse, "mouse", "Desktop window: popups, radio rows, hover"},
        {GuiMode::Keys, "keys", "Diagnostic: name every key as it arrives, close nothing"},
    }};
    return modes;
}

std::string_view gui_mode_name(GuiMode mode) {
    for (const auto& g : gui_modes())
        if (g.mode == mode) return g.name;
    // Reached only for a value that has no row in the table.
    return "auto";
}

// Help and version requests travel as failures because they end parsing, yet they are a success
// for the shell and give 0. Every real refusal gives 2.
int ParseFailure::exit_code() const { return (kind == Kind::Help || kind == Kind::Version) ? 0 : 2; }

// Sets the program name after declaring, so the usage line shows the name the caller passes
// instead of kCommandName.
std::string render_help(bool long_help, std::string_view program) {
    auto d = declare(long_help);
    d.app->name(std::string(program));
    return d.app->help();
}

// Works in three steps: the pre-pass checks the arguments and collects the real values in given,
// CLI11 parses a simplified copy to catch what is left, and the Cli is filled from both. args
// includes the program name at index 0. The function returns at the first problem, so a failure
// never comes with a half-filled Cli.
std::expected<Cli, ParseFailure> parse_cli(const std::vector<std::string>& args) {
    using K = ParseFailure::Kind;
    const std::string program = program_name(args);

    // Pre-pass: every argument in order; the first problem (or help and
    // version request) decides. The result is one "--name=value" or "--flag"
    // per occurrence, for CLI11 to fill.
    std::vector<std::string> canonical;
    // The real texts, keyed by option name, in command-line order. Lists may hold several entries,
    // the other options at most one.
    std::map<std::string, std::vector<std::string>, std::less<>> given;  // values per occurrence
    // The views refer to names in the static table, not to the arguments, so they remain valid
    // throughout the loop.
    std::set<std::string_view> seen;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // "-h" gives the short texts and "--help" the long ones. The return is immediate: a
        // mistake before it is reported instead, and anything after it is not looked at.
        if (a == "-h" || a == "--help") return std::unexpected(ParseFailure{K::Help, render_help(a == "--help", program)});
        if (a == "-V" || a == "--version")
            return std::unexpected(ParseFailure{K::Version, fmt::format("{} {}\n", kCommandName, kVersion)});
        // There are no positional arguments and no other short options, so a bare word, "-x" and a
        // lone "--" are all refused here.
        if (!a.starts_with("--") || a == "--") {
            return std::unexpected(fail(K::UnknownArgument, fmt::format("unexpected argument '{}' found",
                                                                        text::from_utf8_lossy(a)),
                                        program));
        }
        const std::size_t eq = a.find('=');
        // Cuts out the name between the dashes and the first equals sign. For "--lang=en" eq is 6,
        // and four characters from position 2 give "lang". Without an equals sign the rest of the
        // argument is the name.
        const std::string_view name = std::string_view(a).substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        const OptSpec* o = find_option(name);
        if (!o) {
            std::string tip;
            if (auto s = similar_option(name)) tip = fmt::format("a similar argument exists: '--{}'", *s);
            return std::unexpected(fail(K::UnknownArgument,
                                        fmt::format("unexpected argument '--{}' found", text::from_utf8_lossy(name)),
                                        program, tip));
        }
        // insert() reports false when the name is already there, which marks a second occurrence.
        // Lists are exempt because their occurrences are joined later.
        if (o->kind != Kind::List && !seen.insert(o->name).second) {
            return std::unexpected(fail(K::Repeated,
                                        fmt::format("the argument '{}' cannot be used multiple times", shown(*o)),
                                        program));
        }
        std::optional<std::string> value;
        if (eq != std::string::npos) {
            if (o->kind == Kind::Flag) {
                return std::unexpected(fail(K::FlagWithValue,
                                            fmt::format("unexpected value '{}' for '--{}' found; no more were expected",
                                                        text::from_utf8_lossy(a.substr(eq + 1)), o->name),
                                            program));
            }
            // Only the first equals sign separates, so "--fetch-url=a=b" keeps "a=b". "--lang="
            // gives an empty text, which still counts as a supplied value.
            value = a.substr(eq + 1);
        } else if (o->kind != Kind::Flag) {
            // The next argument is taken only if it does not look like an option. A value that
            // does has to be written with an equals sign.
            const bool next_is_value = i + 1 < args.size() && !is_option_word(args[i + 1]);
            if (next_is_value) {
                // Moving i forward consumes the value; otherwise the next round would read it as
                // an argument of its own and refuse it.
                value = args[++i];
            } else if (o->kind == Kind::OptValue) {
                // The fixed texts for the bare forms: "--gui" behaves exactly like "--gui=auto",
                // and "--output-toml" exactly like "--output-toml=-".
                value = o->name == "gui" ? "auto" : "-";
            } else {
                return std::unexpected(fail(
                    K::MissingValue,
                    fmt::format("a value is required for '{}' but none was supplied", shown(*o)), program));
            }
        }
        if (value) {
            // File names on Linux may hold any bytes, so path options are passed on as given. All
            // other values must be valid UTF-8.
            if (o->check != Check::Path && o->check != Check::Any && !text::is_utf8(*value)) {
                return std::unexpected(
                    fail(K::InvalidValue, "invalid UTF-8 was detected in one or more arguments", program));
            }
            // Without this, "--installdir=" would set an empty path, which differs from leaving
            // the option out: only the latter leaves installdir unset.
            if (o->name == "installdir" && value->empty()) {
                return std::unexpected(fail(K::InvalidValue,
                                            fmt::format("invalid value '' for '{}': the install folder must be named "
                                                        "(leave the option out for the game's own folder below {})",
                                                        shown(*o), kDefaultInstallBase),
                                            program));
            }
            // The number is parsed here just to refuse a bad one with a clear message. The result
            // is dropped and computed again when the Cli is filled.
            if (o->check == Check::Count) {
                auto n = parse_count(*value);
                if (!n) {
                    return std::unexpected(fail(K::InvalidValue,
                                                fmt::format("invalid value '{}' for '{}': {}",
                                                            text::from_utf8_lossy(*value), shown(*o), n.error()),
                                                program));
                }
            }
            given[std::string(o->name)].push_back(*value);
            // CLI11 sees a stand-in value: an empty one would make it take
            // the next argument as the value. Only --gui's value is its check.
            if (o->check == Check::Gui) {
                // An empty mode is swapped for a text that is no mode name, so the membership
                // check refuses it and the message has something to show.
                canonical.push_back(fmt::format("--{}={}", o->name, value->empty() ? "(empty)" : *value));
            } else {
                canonical.push_back(fmt::format("--{}=_", o->name));
            }
        } else {
            canonical.push_back(fmt::format("--{}", o->name));
        }
    }

    // The short texts will do, since this app only parses and its help is not printed.
    auto d = declare(false);
    d.app->name(program);
    // CLI11's vector overload takes the arguments from the back, so they must be handed over in
    // reverse and without the program name.
    std::vector<std::string> reversed(canonical.rbegin(), canonical.rend());
    try {
        d.app->parse(reversed);
    } catch (const CLI::ParseError& e) {
        const std::string what = e.what();
        // The pre-pass has already dealt with unknown names, repeats and values that were not
        // supplied. What is expected to arrive here is a --gui value that is no mode name, or both
        // module options at once.
        K kind = K::InvalidValue;
        // Going over the group's limit raises RequiredError. The search for the group's name in
        // the message is a second way to recognise the same conflict, so renaming the group means
        // changing this text too.
        if (dynamic_cast<const CLI::RequiredError*>(&e) || dynamic_cast<const CLI::ExcludesError*>(&e) ||
            what.find("module_filter") != std::string::npos)
            kind = K::Conflict;
        std::string problem = what;
        if (kind == K::Conflict)
            problem = "the argument '--modules <MODULES>' cannot be used with '--skip-modules <SKIP_MODULES>' (" +
                      what + ")";
        return std::unexpected(fail(kind, problem, program));
    }

    Cli cli;
    // at() throws for a name that was not declared, so each name used below must match its table
    // row exactly.
    auto count = [&](std::string_view n) { return d.opts.at(std::string(n))->count(); };
    // The first entry is the only one, because the pre-pass refuses a repeated option that is not
    // a list. Nothing is returned when the option was left out.
    auto one = [&](std::string_view n) -> std::optional<std::string> {
        auto it = given.find(n);
        if (it == given.end() || it->second.empty()) return std::nullopt;
        return it->second.front();
    };
    // Joins all occurrences in command-line order and splits each at its commas: "--modules a,b
    // --modules c" gives a, b, c. Duplicates are kept. An option left out gives an empty list.
    auto list = [&](std::string_view n) {
        std::vector<std::string> out;
        auto it = given.find(n);
        if (it == given.end()) return out;
        for (const auto& v : it->second)
            for (auto piece : text::split(v, ',')) out.emplace_back(piece);
        return out;
    };
    if (auto v = one("pack")) cli.pack = std::filesystem::path(*v);
    if (auto v = one("installdir")) cli.installdir = std::filesystem::path(*v);
    // Assigned only when given, so the default in Cli survives otherwise. The same holds for the
    // other assignments guarded by an if.
    if (auto v = one("lang")) cli.lang = *v;
    cli.dry_run = count("dry-run") > 0;
    cli.modules = list("modules");
    cli.skip_modules = list("skip-modules");
    cli.events = count("events") > 0;
    // Unset when the option is left out and "-" when it stands without a value, so a caller can
    // tell the two apart.
    cli.output_toml = one("output-toml");
    if (auto v = one("gui")) {
        // CLI11 has already accepted the name, so exactly one row matches.
        for (const auto& g : gui_modes())
            if (g.name == *v) cli.gui = g.mode;
    }
    cli.fullscreen = count("fullscreen") > 0;
    cli.demo_blocks = count("demo-blocks") > 0;
    cli.page = one("page");
    cli.demo_install = count("demo-install") > 0;
    cli.demo_fail = count("demo-fail") > 0;
    cli.skip_verify = count("skip-verify") > 0;
    cli.verify_all = count("verify-all") > 0;
    cli.skip_installed = list("skip-installed");
    cli.update = count("update") > 0;
    cli.ask = one("ask");
    cli.depots = list("depots");
    cli.close_steam = count("close-steam") > 0;
    cli.fetch_url = one("fetch-url");
    cli.fetch_path = one("fetch-path");
    if (auto v = one("fetch-style")) cli.fetch_style = *v;
    cli.fetch_token = one("fetch-token");
    cli.fetch_head = one("fetch-head");
    if (auto v = one("cache")) cli.cache = std::filesystem::path(*v);
    cli.fetch_user = one("fetch-user");
    // Dereferenced without a test because the pre-pass ran the same function on the same text and
    // returned on failure. Dropping the Count check there would make this undefined for a bad
    // number.
    if (auto v = one("fetch-streams")) cli.fetch_streams = *parse_count(*v);
    return cli;
}

}  // namespace qf::installer
