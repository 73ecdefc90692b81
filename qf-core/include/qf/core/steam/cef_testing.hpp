#pragma once

// Test-only overrides of the debugger connection: another loopback endpoint
// and a hand-driven clock for the answer cache. Production code never calls
// these.

#include <memory>
#include <optional>
#include <string>

#include "qf/common/clock.hpp"

namespace qf::core::steam::cef::testing {

// "127.0.0.1:<port>" used for connecting and Host headers; nullopt restores
// the fixed endpoint. Error texts keep naming the fixed endpoint.
void set_endpoint(std::optional<std::string> endpoint);

// The clock of the answer cache; nullptr restores the system clock.
void set_clock(std::shared_ptr<qf::Clock> clock);

}  // namespace qf::core::steam::cef::testing
