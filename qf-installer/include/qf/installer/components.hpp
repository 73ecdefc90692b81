#pragma once

// The components screen's model: the package's modules grouped into
// questions, sensible default ticks, and the selection re-resolved after
// every click, with locked rows and a message when it cannot be installed.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qf/config/module.hpp"
#include "qf/source/module_discovery.hpp"

namespace qf::installer::components {

using qf::config::module::ModuleType;
using qf::source::module_discovery::DiscoveredModule;
using Sizes = std::map<std::string, std::uint64_t>;
using IdSet = std::set<std::string>;

struct Choice {
    std::string id;
    std::string title;
    std::string description;
    std::uint64_t size = 0;
    bool ticked = false;
    bool locked = false;
    bool recommended = false;

    friend bool operator==(const Choice&, const Choice&) = default;
};

struct Group {
    std::string title;
    std::vector<Choice> choices;
    std::string key;  // "group:<type>" for type and named groups, else empty
    bool multi = false;
    bool optional = false;
    bool enabled = true;

    friend bool operator==(const Group&, const Group&) = default;
};

struct Model {
    std::vector<Group> groups;
    std::vector<std::string> active;     // resolver order; empty on refusal
    std::optional<std::string> message;  // why the ticks cannot be installed
    bool steam_work = false;

    friend bool operator==(const Model&, const Model&) = default;
};

// "basegame", "localization", "voiceover", "patch", "proton", "prefix",
// "mod", "fix".
std::string_view type_name(ModuleType type);

// The module's name as its row shows it, and every other screen too: the
// English name in English when the package gives one, else its name.
std::string display_name(const DiscoveredModule& module, bool russian);

Model build(const std::vector<DiscoveredModule>& modules, const Sizes& sizes, bool russian);

Model click(const Model& model, const std::vector<DiscoveredModule>& modules, const Sizes& sizes,
            std::string_view clicked, bool russian);

// The model's own ticks resolved anew (another language, another set of
// modules already on disk), the lone base game kept as a click keeps it.
Model reresolve(const Model& model, const std::vector<DiscoveredModule>& modules, const Sizes& sizes, bool russian);

// resolve_with on a copy of the modules already on disk.
Model resolve(const std::vector<DiscoveredModule>& modules, const Sizes& sizes, const IdSet& ticked, bool russian);

Model resolve_with(const std::vector<DiscoveredModule>& modules, const Sizes& sizes, const IdSet& ticked,
                   bool russian, const IdSet& already_on_disk);

Choice choice(const DiscoveredModule& module, const Sizes& sizes, const IdSet& ticked, const IdSet& auto_added,
              bool locked, bool russian);

// Replaces the process-wide set of module ids already written by an earlier
// install; already_on_disk() copies it.
void remember_installed(const std::vector<std::string>& ids);
IdSet already_on_disk();

// The ids of all ticked choices, groups in order, rows in order.
std::vector<std::string> ticked_choice_ids(const Model& model);

}  // namespace qf::installer::components
