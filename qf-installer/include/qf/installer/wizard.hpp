#pragma once

// The wizard's state, owned by the driver on the interface thread.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "qf/blocks/page.hpp"
#include "qf/installer/components.hpp"
#include "qf/installer/pages.hpp"

namespace qf::installer::wizard {

struct WizardState {
    std::string lang;
    std::vector<qf::blocks::page::Page> pages;
    std::vector<pages::Screen> screens;
    components::Model components;
    std::vector<std::string> installed;  // module ids an earlier install wrote
    std::map<std::string, std::string> answers;
    std::size_t screen_index = 0;
    // How many times the driver has repainted the current screen; the
    // driver's own bookkeeping.
    std::size_t repaints = 0;

    // A fresh state for the interface language: nothing built yet.
    static WizardState create(std::string_view lang);
};

}  // namespace qf::installer::wizard
