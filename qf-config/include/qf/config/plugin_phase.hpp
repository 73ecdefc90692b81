#pragma once

// The plugin phases of an install. The game file's plugin references and a
// plugin's own plugin.toml name the same six phases, and the plugin host
// compares phases of both origins, so both use this one enumeration
// (reachable as game::PluginPhase and plugin::PluginPhase).

#include <cstdint>
#include <string_view>
#include <type_traits>

#include "qf/common/toml_read.hpp"

namespace qf::config {

enum class PluginPhase : std::uint8_t {
    PreInstall,            // "pre_install"
    PostUnpack,            // "post_unpack"
    PostPrefixSetup,       // "post_prefix_setup"
    PostRegImport,         // "post_reg_import"
    PostSteamIntegration,  // "post_steam_integration"
    PostAll,               // "post_all"
};

std::string_view word(PluginPhase phase);

const qf::toml_in::Words<PluginPhase>& toml_words(std::type_identity<PluginPhase>);

}  // namespace qf::config
