#pragma once

// The Wine prefix of a game's compatibility-data folder: readiness, creation
// with the runtime's wineboot, drive-letter links, a prefix the package
// carries, and the install run's prefix_setup phase.

#include <expected>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "qf/common/process.hpp"
#include "qf/core/error.hpp"
#include "qf/core/proton.hpp"

namespace qf::core::prefix {

inline constexpr std::string_view kIncompleteMarker = "quenfax-prefix-incomplete";
inline constexpr std::string_view kFromPackageMarker = "quenfax-prefix-from-package";

struct Packaged {
    std::filesystem::path archive;
};
struct Wineboot {
    std::vector<std::string> reg_files;
};
struct Nothing {};
using PrefixSource = std::variant<Packaged, Wineboot, Nothing>;

// "pfx" is a folder and the incomplete marker is absent.
bool prefix_ready(const std::filesystem::path& compatdata);

// `<proton> run wineboot --init` for the prefix under compatdata.
std::expected<void, CoreError> wineboot_init(const std::filesystem::path& proton,
                                             const std::filesystem::path& compatdata,
                                             const std::filesystem::path& steam_root);

// Adds dosdevices/c: and z: when dosdevices is missing; only logs problems.
void complete_drives(const std::filesystem::path& pfx);

// Copies a folder tree. Symbolic links are copied as links, never descended.
std::expected<void, CoreError> copy_dir_recursive(const std::filesystem::path& src,
                                                  const std::filesystem::path& dst,
                                                  bool overwrite);

PrefixSource detect_prefix_source(const std::filesystem::path& root,
                                  const std::vector<std::string>& subdirs,
                                  const std::vector<std::string>& reg_files);

// Unpacks a packaged prefix (gzip tar, paths relative to compatdata); no entry
// lands outside compatdata.
std::expected<void, CoreError> extract_bundled_prefix(const std::filesystem::path& archive,
                                                      const std::filesystem::path& compatdata);

// Runs a Wine tool (or a runtime launcher) to its end. Its standard output is
// copied to our standard error, so that a document we print on standard
// output stays whole; its standard error is ours.
qf::IoResult<qf::process::ExitStatus> run_wine_tool(const qf::process::Command& cmd);

}  // namespace qf::core::prefix

namespace qf::core::install {

// What prefix_setup reads of the install target.
struct PrefixTarget {
    std::filesystem::path install_dir;
    std::string lang;
    std::vector<std::string> subpaths;  // values of the module sub-path map
};

// The prefix_setup phase; never fails, every problem becomes a warning.
void run_prefix_setup(std::size_t shortcut_count, const PrefixTarget& target,
                      const PreparedProton& prepared, const PhaseReport& report);

}  // namespace qf::core::install
