#pragma once

// What the install asks the person running it, the answers it accepts, and
// the interface through which it asks.

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "qf/core/proton.hpp"

namespace qf::installer::interruption {

// Where the wanted runtime stands.
using qf::core::proton::AlreadyHere;
using qf::core::proton::Missing;
using qf::core::proton::Ready;
using qf::core::proton::Situation;
using qf::core::proton::SteamMissing;
using qf::core::proton::WillInstall;
using qf::core::proton::WrongVersion;

// What the install stops to ask about.
struct OutOfSpace {
    std::filesystem::path path;  // the folder being written
    std::uint64_t free = 0;
    std::uint64_t needed = 0;
};
struct ChunkCorrupt {
    std::string chunk;
    std::string expected;
    std::string actual;
};
struct SteamWontClose {};
struct RuntimeMissing {
    std::string wanted;
    std::vector<std::string> installed;
    Situation situation;
};
using Interruption = std::variant<OutOfSpace, ChunkCorrupt, SteamWontClose, RuntimeMissing>;

// The answer.
struct Retry {};
struct Alternative {};
struct Use {
    std::string name;  // the runtime to use instead
};
struct Abort {};
using Resolution = std::variant<Retry, Alternative, Use, Abort>;

// Log forms: the variant's name with its named fields.
std::string describe(const Interruption& interruption);
std::string describe(const Resolution& resolution);

// Asks the person; blocks until answered.
class Asker {
public:
    virtual ~Asker() = default;
    virtual Resolution ask(Interruption interruption) = 0;
};

}  // namespace qf::installer::interruption
