#pragma once

// The road's documents, filled from its own rows and turned into text by
// the result-document writer of the install pipeline.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qf/common/io_error.hpp"
#include "qf/installer/cli_output.hpp"

namespace qf::installer::docs {

struct PlanModuleRow {
    std::string id;
    std::string type;
    bool selected = false;
    bool required = false;
    std::uint64_t size_compressed = 0;
    std::uint64_t size_installed = 0;
    std::optional<std::uint64_t> shortcut_appid_predicted;
};
struct PlanShortcutRow {
    std::string name;
    std::string exe;
};
struct Plan {
    std::string installdir;
    std::uint64_t total_size_compressed = 0;
    std::uint64_t total_size_installed = 0;
    std::vector<PlanModuleRow> modules;
    std::vector<PlanShortcutRow> shortcuts;
};

struct InstallModuleRow {
    std::string id;
    std::string status;
    std::optional<std::uint64_t> appid;
    std::optional<std::string> shared_prefix_owner;
};
struct Install {
    std::uint64_t duration_seconds = 0;
    std::vector<InstallModuleRow> modules;
};

std::expected<std::string, std::string> plan_toml(const Plan& plan);
std::expected<std::string, std::string> install_toml(const Install& result);

// The error document with schema version 1; nothing with no sink.
qf::IoResult<void> emit_error(const OutputMode& sink, std::string_view code, const std::string& message,
                              const std::vector<std::pair<std::string, std::string>>& conflicts);

}  // namespace qf::installer::docs
