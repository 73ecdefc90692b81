#pragma once

// The install run's questions and answers under the wizard's names: what the
// run stops to ask about, where the wanted runtime stands, the answers it
// accepts and the interface it asks through.

#include <string>

#include "qf/core/install.hpp"
#include "qf/core/proton.hpp"

namespace qf::installer::interruption {

using qf::core::proton::AlreadyHere;
using qf::core::proton::Missing;
using qf::core::proton::Ready;
using qf::core::proton::Situation;
using qf::core::proton::SteamMissing;
using qf::core::proton::WillInstall;
using qf::core::proton::WrongVersion;

using qf::core::install::question::ChunkCorrupt;
using qf::core::install::question::OutOfSpace;
using qf::core::install::question::RuntimeMissing;
using qf::core::install::question::SteamWontClose;
using qf::core::install::Interruption;

using qf::core::install::answer::Abort;
using qf::core::install::answer::Alternative;
using qf::core::install::answer::Retry;
using qf::core::install::answer::Use;
using qf::core::install::Resolution;

using qf::core::install::Asker;

// Log forms: the variant's name with its named fields.
inline std::string describe(const Interruption& interruption) { return qf::core::install::debug(interruption); }
inline std::string describe(const Resolution& resolution) { return qf::core::install::debug(resolution); }

}  // namespace qf::installer::interruption
