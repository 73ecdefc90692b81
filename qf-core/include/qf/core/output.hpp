#pragma once

// The documents a driving program reads after a run: the dry-run plan, the
// install result and the error document, each a TOML document with
// `schema_version = 1` and one body table, keys in a fixed order and empty
// values left out. `to_toml` only turns a filled record into text.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf::core {

// The class of a failure, written into the error document by its name.
enum class ErrorCode : std::uint8_t {
    ModuleConflict = 0,
    ModuleNotFound = 1,
    ResolverFailure = 2,
    DiskSpaceInsufficient = 3,
    PackCorrupt = 4,
    SteamRunning = 5,
    ProtonUnavailable = 6,
    IoError = 7,
    PluginFailed = 8,
    InvalidFlags = 9,
    InstallerBusy = 10,
    InternalError = 11,
};

inline constexpr std::size_t kErrorCodeCount = 12;

// "MODULE_CONFLICT", ..., "INTERNAL_ERROR".
std::string_view error_code_name(ErrorCode code);
// The member of that exact name.
std::optional<ErrorCode> error_code_from_name(std::string_view name);

// A value the document writer cannot put into TOML.
struct OutputError {
    std::string message;
    std::string to_string() const { return message; }
    friend bool operator==(const OutputError&, const OutputError&) = default;
};

using DocumentText = std::expected<std::string, OutputError>;

inline constexpr std::uint32_t kOutputSchemaVersion = 1;

// ---- dry-run plan -----------------------------------------------------------

struct PlanModule {
    std::string id;
    std::string type;  // module type word
    bool selected = false;
    bool required = false;
    std::uint64_t size_compressed = 0;
    std::uint64_t size_installed = 0;
    std::optional<std::uint64_t> shortcut_appid_predicted;
};

struct PlanShortcut {
    std::string name;
    std::string exe;  // relative to the game folder
    // The app id the install gives it (the full program path and the name).
    std::optional<std::uint64_t> appid_predicted;
};

struct PlanBody {
    std::filesystem::path installdir;
    std::uint64_t total_size_compressed = 0;
    std::uint64_t total_size_installed = 0;
    std::vector<PlanModule> modules;      // written as [] when empty
    std::vector<PlanShortcut> shortcuts;  // left out when empty
};

struct PlanOutput {
    std::uint32_t schema_version = kOutputSchemaVersion;
    PlanBody plan;

    DocumentText to_toml() const;
};

// ---- install result ---------------------------------------------------------

struct InstallModule {
    std::string id;
    std::string status;
    std::optional<std::uint64_t> appid;
    std::optional<std::string> shared_prefix_owner;
};

// A Steam shortcut the run wrote, with the app id it carries.
struct InstallShortcut {
    std::string name;
    std::string exe;  // relative to the game folder
    std::uint64_t appid = 0;
};

struct InstallBody {
    std::string status = "success";
    std::uint64_t duration_seconds = 0;
    std::vector<InstallModule> modules;      // written as [] when empty
    std::vector<InstallShortcut> shortcuts;  // left out when empty
    // What the run could not do and did not fail for (a shortcut that could
    // not be written, ...), in the order it happened; left out when empty.
    std::vector<std::string> warnings;
};

struct InstallOutput {
    std::uint32_t schema_version = kOutputSchemaVersion;
    InstallBody install;

    DocumentText to_toml() const;
};

// ---- error ------------------------------------------------------------------

struct ErrorConflict {
    std::string module;
    std::string conflicts_with;
};

struct ErrorBody {
    ErrorCode code = ErrorCode::InternalError;
    std::string message;
    std::vector<ErrorConflict> conflicts;  // left out when empty
};

struct ErrorOutput {
    std::uint32_t schema_version = kOutputSchemaVersion;
    ErrorBody error;

    DocumentText to_toml() const;
};

}  // namespace qf::core
