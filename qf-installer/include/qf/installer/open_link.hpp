#pragma once

// Handing an address to the desktop's opener (`xdg-open`, started and not
// waited for): the finish screen's note targets and link tiles, and the
// runtime row's Steam install link.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "qf/common/io_error.hpp"

namespace qf::installer::open_link {

inline constexpr std::string_view kOpener = "xdg-open";

// Starts the opener with the address; the real one runs `xdg-open` detached.
using Launcher = std::function<qf::IoResult<void>(const std::string& address)>;
qf::IoResult<void> launch_xdg_open(const std::string& address);

// Begins with "https://" or "http://" (lower case).
bool is_web_address(std::string_view address);

// "steam://install/<id>"
std::string steam_install_address(std::uint32_t app_id);

// What a link tile may open: a web address, or the Steam install link of an
// app id. Anything else (a local file, another scheme) is refused.
bool tile_may_open(std::string_view address);

// A note's target: web addresses only. Logs "finish: opened <a> (xdg-open)",
// "finish: could not open <a> via xdg-open: <why>" or, refused,
// "finish: refusing to open <quoted a>".
void open_url(std::string_view address, const Launcher& launch = launch_xdg_open);

// A link tile or the runtime row: addresses that `tile_may_open`. Logs
// "opened <a>", "could not open <a>: <why>" or "refusing to open <quoted a>".
void open_in_browser(std::string_view address, const Launcher& launch = launch_xdg_open);

}  // namespace qf::installer::open_link
