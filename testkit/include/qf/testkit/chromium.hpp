#pragma once

// Headless Chromium for tests that talk to a browser's DevTools endpoint:
// it opens one local page, listens on an ephemeral loopback port and is
// stopped (SIGTERM, then reaped) when the handle goes away.
//
// steam_client_stub_page() is a page titled "SharedJSContext" standing in for
// the Steam client: it defines the client objects the client scripts call,
// records each call in window.calls and keeps a model of the client's library
// (window.library, window.details) that the calls change as the client's
// do; window.reset() clears both and answers true. window.makeCollection(name,
// ids[, "list"]) adds a user collection holding the given app ids (as an
// array of overviews with "list", else a map by app id). window.refusals
// maps a call's name to "ignore" or "throw" for a client that refuses it.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qf/common/paths.hpp"
#include "qf/common/process.hpp"

namespace qf::testkit {

// The installed chromium-headless-shell binary, if any.
std::optional<std::filesystem::path> chromium_binary();

// The Steam client stand-in described above.
std::string_view steam_client_stub_page();

class HeadlessChromium {
public:
    // Answers whether the page behind the endpoint ("127.0.0.1:<port>") is
    // loaded and answering; asked repeatedly until it says true.
    using ReadyProbe = std::function<bool(const std::string& endpoint)>;

    // Starts Chromium on page_html and waits for its DevTools port and for
    // ready. Null, with the reason in why, when Chromium is missing, does not
    // start, writes no port or the page never becomes ready.
    static std::unique_ptr<HeadlessChromium> start(std::string_view page_html, const ReadyProbe& ready,
                                                   std::string& why);
    ~HeadlessChromium();
    HeadlessChromium(const HeadlessChromium&) = delete;
    HeadlessChromium& operator=(const HeadlessChromium&) = delete;

    const std::string& endpoint() const { return endpoint_; }

private:
    HeadlessChromium();
    qf::TempDir dir_;
    std::optional<qf::process::Child> child_;
    std::string endpoint_;
};

}  // namespace qf::testkit
