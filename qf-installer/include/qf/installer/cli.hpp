#pragma once

// The installer's command line: one record field per option, and the parse
// that fills it from the process arguments.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf::installer {

inline constexpr std::string_view kCommandName = "qf-installer";
inline constexpr std::string_view kVersion = "0.1.0-alpha.15";
// The folder that holds a game's own folder when no --installdir is given.
inline constexpr std::string_view kDefaultInstallBase = "~/Games";

enum class GuiMode : std::uint8_t { Auto, Gamepad, Mouse, Keys };

struct GuiModeInfo {
    GuiMode mode;
    std::string_view name;
    std::string_view help;
};

// The four values in declaration order, with their names and help texts.
const std::array<GuiModeInfo, 4>& gui_modes();
std::string_view gui_mode_name(GuiMode mode);

struct Cli {
    std::optional<std::filesystem::path> pack;
    // Absent: the game's own folder below kDefaultInstallBase.
    std::optional<std::filesystem::path> installdir;
    std::string lang = "ru";
    bool dry_run = false;
    std::vector<std::string> modules;
    std::vector<std::string> skip_modules;
    bool events = false;
    std::optional<std::string> output_toml;
    std::optional<GuiMode> gui;
    bool fullscreen = false;
    bool demo_blocks = false;
    std::optional<std::string> page;
    bool demo_install = false;
    bool demo_fail = false;
    bool skip_verify = false;
    bool verify_all = false;
    std::vector<std::string> skip_installed;
    bool update = false;
    std::optional<std::string> ask;
    std::vector<std::string> depots;
    bool close_steam = false;
    std::optional<std::string> fetch_url;
    std::optional<std::string> fetch_path;
    std::string fetch_style = "sftpgo";
    std::optional<std::string> fetch_token;
    std::optional<std::string> fetch_head;
    std::optional<std::filesystem::path> cache;
    std::optional<std::string> fetch_user;
    std::uint64_t fetch_streams = 1;

    friend bool operator==(const Cli&, const Cli&) = default;
};

// Why parsing stopped without a record.
struct ParseFailure {
    enum class Kind {
        Help,             // -h / --help
        Version,          // -V / --version
        UnknownArgument,  // not a declared option (positionals and short forms too)
        MissingValue,     // an option that takes a value has none
        InvalidValue,     // a value failed its check
        Repeated,         // a flag or single-valued option given twice
        FlagWithValue,    // "--flag=value"
        Conflict,         // --modules with --skip-modules
        MissingArgument,  // a defaulted field without a value
    };
    Kind kind = Kind::UnknownArgument;
    // The rendered text: help or version text, or for a failure a line
    // naming the problem, the usage line and a pointer to --help.
    std::string message;

    // 0 for help and version, 2 for every failure.
    int exit_code() const;
    std::string to_string() const { return message; }
};

// Whether a word that follows an option taking a value is the next option
// rather than that value: it begins with "-" and is not "-" itself.
inline bool is_option_word(std::string_view word) { return word.size() > 1 && word.front() == '-'; }

// Parses the process arguments (the first one names the program).
std::expected<Cli, ParseFailure> parse_cli(const std::vector<std::string>& args);

// The help text: long (--help) or short (-h).
std::string render_help(bool long_help, std::string_view program = kCommandName);

}  // namespace qf::installer
