/*
 * Holds the one table of plugin phase spellings, used to list the accepted words and to turn a
 * phase back into its word.
 */
#include "qf/config/plugin_phase.hpp"

namespace qf::config {

const qf::toml_in::Words<PluginPhase>& toml_words(std::type_identity<PluginPhase>) {
    static const qf::toml_in::Words<PluginPhase> w{
        "PluginPhase",
        {{"pre_install", PluginPhase::PreInstall},
         {"post_unpack", PluginPhase::PostUnpack},
         {"post_prefix_setup", PluginPhase::PostPrefixSetup},
         {"post_reg_import", PluginPhase::PostRegImport},
         {"post_steam_integration", PluginPhase::PostSteamIntegration},
         {"post_all", PluginPhase::PostAll}}};
    return w;
}

std::string_view word(PluginPhase phase) {
    for (const auto& [w, p] : toml_words(std::type_identity<PluginPhase>{}).words)
        if (p == phase) return w;
    // An empty view means the phase has no row in the table.
    return {};
}

}  // namespace qf::config
