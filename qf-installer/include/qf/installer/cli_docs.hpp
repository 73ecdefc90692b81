#pragma once

// The road's documents: the plan, the install result and the error, filled
// here and turned into text by the result-document writer.

#include <string>
#include <utility>
#include <vector>

#include "qf/common/io_error.hpp"
#include "qf/core/output.hpp"
#include "qf/installer/cli_output.hpp"

namespace qf::installer::docs {

using Plan = qf::core::PlanBody;
using PlanModuleRow = qf::core::PlanModule;
using PlanShortcutRow = qf::core::PlanShortcut;
using Install = qf::core::InstallBody;
using InstallModuleRow = qf::core::InstallModule;
using InstallShortcutRow = qf::core::InstallShortcut;

qf::core::DocumentText plan_toml(const Plan& plan);
qf::core::DocumentText install_toml(const Install& result);

// The error document with schema version 1; nothing with no sink.
qf::IoResult<void> emit_error(const OutputMode& sink, qf::core::ErrorCode code, const std::string& message,
                              const std::vector<std::pair<std::string, std::string>>& conflicts);

}  // namespace qf::installer::docs
