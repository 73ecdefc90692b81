#pragma once

// Runtimes (Proton builds and Steam Linux Runtime containers): their names,
// the ones installed under a Steam root, the runtime situation of an install,
// installing the runtime a package carries, and the install run's
// proton_acquire phase.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qf/common/process.hpp"
#include "qf/core/error.hpp"

namespace qf::core {

// What a phase of the install run reports through besides its log: the run's
// warning list and the optional progress channel. The pipeline fills the two
// senders with `Warning` and `Note` progress events; an empty sender stands
// for a run without a progress channel.
struct PhaseReport {
    std::vector<std::string>* warnings = nullptr;  // appended to; may be null
    std::function<void(const std::string&)> send_warning;
    std::function<void(const std::string&)> send_note;

    // Log line at warn (by the caller), warning list, Warning event.
    void warning(const std::string& text) const;
    // Warning list only.
    void append(const std::string& text) const;
    // Warning event only.
    void warning_event(const std::string& text) const;
    void note(const std::string& text) const;
    // The Russian text when `russian`, else the English one.
    void step_note(bool russian, const std::string& ru, const std::string& en) const;
};

// Registry files per module id, in module order.
using RegFiles = std::vector<std::pair<std::string, std::vector<std::string>>>;

}  // namespace qf::core

namespace qf::core::proton {

// ---- names ---------------------------------------------------------------

// The canonical name of a runtime spelling; nullopt only for blank text.
std::optional<std::string> normalize_name(std::string_view s);
// Steam's app id for the runtimes Steam installs itself.
std::optional<std::uint32_t> steam_appid(std::string_view s);
// The name shown to people ("Proton 9", "Steam Linux Runtime (sniper)").
std::string display_name(std::string_view s);

// ---- installed runtimes ----------------------------------------------------

struct InstalledRuntime {
    std::string name;            // as the caller asked for it
    std::filesystem::path dir;   // the runtime folder
    std::filesystem::path proton;  // dir/"proton", present or not
    std::filesystem::path wine;    // the first wine found, else dir/"dist/bin/wine"
};

struct Ready {};
struct SteamMissing {};
struct WillInstall {};
struct WrongVersion {
    std::vector<std::string> others;
};
struct AlreadyHere {};
struct Missing {
    std::vector<std::string> installed;
};
using Situation = std::variant<Ready, SteamMissing, WillInstall, WrongVersion, AlreadyHere, Missing>;

// "Ready", "WrongVersion { others: [\"a\", \"b\"] }", ...
std::string debug(const Situation& s);

std::vector<std::string> list_installed(const std::filesystem::path& steam_root);
std::optional<std::filesystem::path> find_proton_install_dir(std::string_view name,
                                                             const std::filesystem::path& steam_root);
std::optional<InstalledRuntime> find_installed(std::string_view name,
                                               const std::filesystem::path& steam_root);
bool runtime_complete(const std::filesystem::path& dir);
// True when the runtime is not one Steam provides itself.
bool provider(std::string_view name);
Situation situation(std::string_view wanted, bool carried, const std::vector<std::string>& installed);

// ---- packaged runtime installation ----------------------------------------

// Installs a runtime folder or a .tar.gz/.tar.xz archive under
// steam_root/"compatibilitytools.d"; returns the runtime's folder name.
std::expected<std::string, CoreError> install_bundled(const std::filesystem::path& source,
                                                      const std::filesystem::path& steam_root);
std::expected<std::string, CoreError> extract_tar_gz(const std::filesystem::path& archive,
                                                     const std::filesystem::path& tools_dir);
std::expected<std::string, CoreError> extract_tar_xz(const std::filesystem::path& archive,
                                                     const std::filesystem::path& tools_dir);
// `xz --decompress --stdout <archive>` with its stdout piped to us.
std::expected<qf::process::Child, CoreError> spawn_xz(const std::filesystem::path& archive);
// A name ending in ".tar.gz" or ".tar.xz" (case kept).
bool is_archive_name(std::string_view file_name);
// The first archive at the top of `dir`, else in one of its direct subfolders.
std::optional<std::filesystem::path> archive_inside(const std::filesystem::path& dir);
std::expected<void, CoreError> put_in_place(const std::filesystem::path& staging,
                                            const std::string& name,
                                            const std::filesystem::path& tools_dir);

}  // namespace qf::core::proton

namespace qf::core::install {

// The runtime and prefix prepared by proton_acquire for the later phases.
struct PreparedProton {
    std::string owner;
    std::string owner_exe;  // relative to the install folder, sub-path included
    std::filesystem::path compatdata;
    std::filesystem::path proton;
    std::filesystem::path steam_root;
    RegFiles reg_files;
    // The prefix is the one of the game's entry under an earlier app id,
    // which goes to the new id with the entry: a ready prefix the package's
    // own is laid over.
    bool carried = false;
};

struct ShortcutRef {
    std::string name;
    std::string exe;
};

// What proton_acquire reads of the game description.
struct AcquireGame {
    std::string name;
    std::string exe;
    std::string install_subpath;
    std::string runtime;  // the game's effective runtime word
    std::vector<ShortcutRef> shortcuts;  // in file order
    RegFiles reg_files;
};

// What proton_acquire reads of the install target.
struct AcquireTarget {
    std::filesystem::path install_dir;
    std::string lang;
    std::vector<std::string> chosen;  // chosen module ids, in choice order
    bool prefix_operation = false;    // some chosen operation works in the prefix
    std::optional<std::filesystem::path> steam_root;
    std::optional<std::string> runtime_override;
    std::vector<std::string> subpaths;  // values of the module sub-path map
};

// The proton_acquire phase: a prepared runtime and prefix, nothing when the
// install needs none or cannot have one, or ProtonUnavailable.
std::expected<std::optional<PreparedProton>, CoreError> run_proton_acquire(
    const AcquireGame& game, const AcquireTarget& target,
    const std::optional<std::string>& runtime_name, const PhaseReport& report);

}  // namespace qf::core::install
