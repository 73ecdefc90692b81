#pragma once

// Facts about the machine the installer runs on.

#include <filesystem>

namespace qf::core::host {

struct Host {
    // $HOME/Games, else $USERPROFILE/Games, else the relative "Games".
    static std::filesystem::path default_installdir();
};

}  // namespace qf::core::host
