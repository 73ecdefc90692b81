/*
 * Maps an install stage to its translation key and looks up its title in the catalogue for a
 * language code.
 */
#include "qf/installer/stages.hpp"

#include "qf/installer/i18n.hpp"

namespace qf::installer::stages {

std::string_view key(Stage stage) {
    static constexpr std::array<std::string_view, 7> kKeys = {
        "stage.closing-steam", "stage.preparing", "stage.verifying", "stage.unpacking",
        "stage.prefix",        "stage.scripts",   "stage.done",
    };
    // The stage's numeric value is the index, so kKeys must follow the enumerators' order.
    return kKeys[static_cast<std::size_t>(stage)];
}

std::string title_in(Stage stage, std::string_view code) { return i18n::Catalog::load(code).get(key(stage)); }

}  // namespace qf::installer::stages
