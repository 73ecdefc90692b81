// The input probe driver.

#include "qf/installer/driver/probe.hpp"

#include "qf/common/log.hpp"

namespace qf::installer::driver {

// Runs a fullscreen window until its event loop ends, putting each text it logs at the front of a
// shared list and handing the window that list again.
void probe_logged(std::vector<std::string>& lines, const std::string& text) {
    qf::log::info(kLogTarget, "probe: {}", text);
    lines.insert(lines.begin(), text);
    // New text enters at the front, so cutting the tail drops the oldest.
    if (lines.size() > kProbeLines) lines.resize(kProbeLines);
}

std::expected<void, RunError> run_probe(const ProbeFactory& make_window) {
    auto made = make_window();
    if (!made) return std::unexpected(RunError{"failed to create the probe window", made.error()});
    ProbeWindow& window = **made;
    window.set_fullscreen();
    auto lines = std::make_shared<std::vector<std::string>>();
    window.set_probe_lines(*lines);
    // The window is captured by reference, so this callback must not outlive it.
    window.on_logged([&window, lines](const std::string& text) {
        probe_logged(*lines, text);
        window.set_probe_lines(*lines);
    });
    if (auto ran = window.run(); !ran) return std::unexpected(RunError{"probe event loop failed", ran.error()});
    return {};
}

}  // namespace qf::installer::driver
