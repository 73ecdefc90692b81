#pragma once

// The input probe of --gui keys: a full-screen window that lists every key,
// button and click reaching the program, newest first. The window itself
// comes from a factory, so the driver runs on any window that offers these
// few operations.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qf/installer/driver/run.hpp"

namespace qf::installer::driver {

class ProbeWindow {
public:
    virtual ~ProbeWindow() = default;
    virtual void set_fullscreen() = 0;
    // The window's `probe-lines`, replaced whole.
    virtual void set_probe_lines(const std::vector<std::string>& lines) = 0;
    // The window's `logged` callback: the name of each input that arrived.
    virtual void on_logged(std::function<void(const std::string&)> handler) = 0;
    // Shows the window and runs its event loop until it is closed.
    virtual std::expected<void, std::string> run() = 0;
};

using ProbeFactory = std::function<std::expected<std::unique_ptr<ProbeWindow>, std::string>()>;

inline constexpr std::size_t kProbeLines = 14;

// One reported input: logged as "probe: <text>" and put on top of the
// list, which keeps the newest 14.
void probe_logged(std::vector<std::string>& lines, const std::string& text);

// Errors: "failed to create the probe window", "probe event loop failed".
std::expected<void, RunError> run_probe(const ProbeFactory& make_window);

// The probe window of the program (Qt; the application is created when
// there is none, after the display has been tried).
std::expected<std::unique_ptr<ProbeWindow>, std::string> make_qt_probe();

// The program's probe road: run_probe on the Qt probe window, its error
// printed as "Error: <context>: <cause>" on standard error; the exit status.
int probe_road();

}  // namespace qf::installer::driver
