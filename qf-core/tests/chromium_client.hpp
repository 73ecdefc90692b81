// Headless Chromium showing the client stand-in page, with the debugger
// exchange pointed at it; shared by the suites that talk to the client.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "qf/core/steam/cef.hpp"
#include "qf/core/steam/cef_testing.hpp"
#include "qf/testkit/chromium.hpp"
#include "qf/testkit/steam_root.hpp"

namespace qf::core::steam::test {

// Null (with `why` set) when the browser cannot be started here.
inline std::unique_ptr<qf::testkit::HeadlessChromium> start_client(std::string& why) {
    auto c = qf::testkit::HeadlessChromium::start(
        qf::testkit::steam_client_stub_page(),
        [](const std::string& endpoint) {
            cef::testing::set_endpoint(endpoint);
            auto r = cef::run("typeof window.reset === 'function'");
            return r && *r == nlohmann::json(true);
        },
        why);
    if (!c) cef::testing::set_endpoint(std::nullopt);
    return c;
}

}  // namespace qf::core::steam::test
