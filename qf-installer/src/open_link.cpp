/*
 * Decides which addresses may be handed to the desktop's opener and starts it through a launcher
 * given by the caller. The finish step's open_url takes web addresses only, while open_in_browser
 * also takes Steam install addresses, as tile_may_open judges them. A refused address does not
 * reach the launcher, and a failed start ends as a warning in the log, so callers get no result to
 * act on.
 */
#include "qf/installer/open_link.hpp"

#include <charconv>

#include <fmt/format.h>

#include "qf/common/log.hpp"
#include "qf/common/process.hpp"
#include "qf/common/text.hpp"

namespace qf::installer::open_link {

namespace {

constexpr std::string_view kTarget = "qf_installer::gui";
constexpr std::string_view kSteamInstall = "steam://install/";

}  // namespace

qf::IoResult<void> launch_xdg_open(const std::string& address) {
    qf::process::Command c;
    c.program = std::string(kOpener);
    c.args = {address};
    return qf::process::spawn_detached(c);
}

bool is_web_address(std::string_view address) {
    return address.starts_with("https://") || address.starts_with("http://");
}

std::string steam_install_address(std::uint32_t app_id) { return fmt::format("{}{}", kSteamInstall, app_id); }

bool tile_may_open(std::string_view address) {
    if (is_web_address(address)) return true;
    if (!address.starts_with(kSteamInstall)) return false;
    const std::string_view id = address.substr(kSteamInstall.size());
    if (id.empty() || id.front() == '+' || id.front() == '-') return false;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), value);
    // Both tests are needed: the error code catches 4294967296, which is out of range, and the end
    // pointer catches "480/x", where parsing succeeds but stops at the slash.
    return ec == std::errc() && end == id.data() + id.size();
}

void open_url(std::string_view address, const Launcher& launch) {
    if (!is_web_address(address)) {
        qf::log::warn(kTarget, "finish: refusing to open {}", qf::text::debug_quote(address));
        return;
    }
    if (auto started = launch(std::string(address)); started) {
        qf::log::info(kTarget, "finish: opened {} ({})", address, kOpener);
    } else {
        qf::log::warn(kTarget, "finish: could not open {} via {}: {}", address, kOpener, started.error().to_string());
    }
}

void open_in_browser(std::string_view address, const Launcher& launch) {
    if (!tile_may_open(address)) {
        qf::log::warn(kTarget, "refusing to open {}", qf::text::debug_quote(address));
        return;
    }
    if (auto started = launch(std::string(address)); started) {
        qf::log::info(kTarget, "opened {}", address);
    } else {
        qf::log::warn(kTarget, "could not open {}: {}", address, started.error().to_string());
    }
}

}  // namespace qf::installer::open_link
