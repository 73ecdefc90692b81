#pragma once

// Finds the module folders of a package: beside the head file, or in the
// sibling folder named like the head without its extension.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "qf/config/module.hpp"

namespace qf::source::module_discovery {

// One module folder found for a package.
struct DiscoveredModule {
    qf::config::module::ModuleConfig config;
    std::filesystem::path dir;  // the folder that holds the module.toml
    // 0: beside the head (or below); 1: in the sibling folder (or below).
    // The lower number wins a duplicate.
    std::uint8_t priority = 0;

    const std::string& id() const { return config.module.id; }

    friend bool operator==(const DiscoveredModule&, const DiscoveredModule&) = default;
};

// A non-fatal finding of discovery or of opening a package.
struct DiscoveryWarning {
    std::filesystem::path path;
    std::string message;  // English

    friend bool operator==(const DiscoveryWarning&, const DiscoveryWarning&) = default;
};

struct DiscoveryResult {
    std::vector<DiscoveredModule> modules;   // in order of first discovery
    std::vector<DiscoveryWarning> warnings;  // in the order found
};

// Never fails: every problem becomes a warning or is passed over. A
// module.toml is found in each search root and down to `max_depth` folder
// levels below it; hidden folders are never entered.
DiscoveryResult discover_modules(const std::filesystem::path& head, unsigned max_depth);

}  // namespace qf::source::module_discovery
