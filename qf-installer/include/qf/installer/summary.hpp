#pragma once

// Figures of the opened package for the wizard's screens: bytes per module
// from the archive maps, what the default selection writes, and the
// redistributables it carries.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qf/source/module_discovery.hpp"
#include "qf/source/selection.hpp"

namespace qf::installer::summary {

using qf::source::module_discovery::DiscoveredModule;

struct ModuleSummary {
    std::string id;
    std::string name;
    std::string kind;  // the module type name
    std::uint64_t bytes = 0;

    friend bool operator==(const ModuleSummary&, const ModuleSummary&) = default;
};

struct PackageSummary {
    std::vector<ModuleSummary> modules;     // the default selection, resolver order
    std::vector<DiscoveredModule> discovered;
    std::vector<std::string> depots;        // below "_CommonRedist/", sorted, unique
    std::uint64_t needed = 0;               // sum of `modules` bytes (saturating)
    std::map<std::string, std::uint64_t> sizes;  // every discovered module
    std::string runtime;                    // what the package was built for

    // The summary of a package's modules; the resolver's refusal when its
    // default selection cannot be installed.
    static std::expected<PackageSummary, qf::source::modular_run::ResolverError> from_modules(
        std::vector<DiscoveredModule> discovered, std::string runtime);
};

// Sum of size_decompressed over the archive map's chunks (saturating); 0
// when it cannot be read or parsed. An empty name is "manifest.toml".
std::uint64_t module_bytes(const std::filesystem::path& folder, std::string_view manifest);

// The relative paths of the archive map's files, sorted; empty on failure.
std::vector<std::string> module_paths(const std::filesystem::path& folder, std::string_view manifest);

// The folder paths below "_CommonRedist/" that hold an installscript.vdf.
std::vector<std::string> depots_in(const std::vector<std::string>& paths);

// Builds the summary of a package's modules into the calling thread's slot;
// the slot is left empty (and a warning logged) when the default selection
// is refused. Returns whether a summary was stored.
bool publish(std::vector<DiscoveredModule> discovered, std::string runtime);

// The calling thread's summary slot.
void set_package(std::shared_ptr<const PackageSummary> summary);
std::shared_ptr<const PackageSummary> package();

// `needed` of the current summary unless there is none or it is 0.
std::uint64_t needed_bytes(std::uint64_t fallback);
std::vector<std::string> depots();

// a + b, held at the largest value instead of wrapping.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

}  // namespace qf::installer::summary
