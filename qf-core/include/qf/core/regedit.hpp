#pragma once

// Import of a package's registry files into the game's Wine prefix: the
// Windows paths inside are moved to where the game now lives (Z:\...), then
// the runtime's regedit imports the file; and the post_prefix_setup phase
// that imports the chosen components' files.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qf/core/error.hpp"
#include "qf/core/proton.hpp"
#include "qf/core/text.hpp"

namespace qf::core::regedit {

struct RegImportReport {
    std::uint64_t paths_rewritten = 0;
    std::int32_t exit_code = 0;
    text::Encoding encoding = text::Encoding::Utf8;
};

struct RegImport {
    std::filesystem::path proton;
    std::filesystem::path compatdata;
    std::filesystem::path steam_root;
    std::filesystem::path reg_file;
    std::filesystem::path install_dir;
    std::string exe;   // relative to install_dir, sub-path included
    std::string name;  // the owner's display name
};

// The most bytes a package's registry file may hold: a larger one is
// damaged data, refused before it is imported.
inline constexpr std::uint64_t kMaxRegFileSize = 256ull << 20;  // 256 MiB

std::expected<RegImportReport, CoreError> import_reg_file(const RegImport& in);

// The path rewrite alone: the new text and the number of paths rewritten.
std::pair<std::string, std::uint64_t> rewrite_paths(std::string_view text,
                                                    const std::filesystem::path& install_dir,
                                                    std::string_view exe, std::string_view name);

// "Z:" followed by the path's text with "/" turned into "\".
std::string to_windows_path(const std::filesystem::path& p);

struct DriveSplit {
    std::string drive;  // "c:", "Z:" or empty
    std::vector<std::string> components;
    friend bool operator==(const DriveSplit&, const DriveSplit&) = default;
};
DriveSplit split_drive(std::string_view s);
std::string join_drive(std::string_view drive, const std::vector<std::string>& components);

}  // namespace qf::core::regedit

namespace qf::core::install {

// What post_prefix_setup reads of the install target.
struct RegTarget {
    std::filesystem::path install_dir;
    std::vector<std::string> chosen;  // chosen component ids, in order
};

// Imports the registry files of the chosen components and deletes each one
// imported; never fails, problems become warnings.
void run_reg_import(const RegTarget& target, const PreparedProton& prepared, const PhaseReport& report);

}  // namespace qf::core::install
