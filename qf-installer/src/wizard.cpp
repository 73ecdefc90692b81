/*
 * Builds a WizardState whose lang is set from the caller's text.
 */
#include "qf/installer/wizard.hpp"

namespace qf::installer::wizard {

WizardState WizardState::create(std::string_view lang) {
    WizardState state;
    state.lang = std::string(lang);
    return state;
}

}  // namespace qf::installer::wizard
