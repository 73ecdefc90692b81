/*
 * Picks the default games folder: under HOME, else under USERPROFILE, else a "Games" relative to
 * the working directory.
 */
#include "qf/core/host.hpp"

#include <cstdlib>

namespace qf::core::host {

std::filesystem::path Host::default_installdir() {
    if (const char* home = std::getenv("HOME")) return std::filesystem::path(home) / "Games";
    if (const char* profile = std::getenv("USERPROFILE")) return std::filesystem::path(profile) / "Games";
    return "Games";
}

}  // namespace qf::core::host
