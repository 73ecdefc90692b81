// The window module's two entry points, looked up by name by the program
// when it opens the wizard's window or the input probe.

#include <filesystem>
#include <optional>
#include <type_traits>

#include "qf/installer/driver/probe.hpp"
#include "qf/installer/driver/run.hpp"
#include "qf/installer/window_module.hpp"

extern "C" {

__attribute__((visibility("default"))) int qf_installer_window_road(const qf::installer::Cli* cli,
                                                                    const std::optional<std::filesystem::path>* pack) {
    return qf::installer::driver::window_road(*cli, *pack);
}

__attribute__((visibility("default"))) int qf_installer_probe_road() { return qf::installer::driver::probe_road(); }

}  // extern "C"

static_assert(std::is_same_v<decltype(&qf_installer_window_road), qf::installer::window_module::WindowEntry>);
static_assert(std::is_same_v<decltype(&qf_installer_probe_road), qf::installer::window_module::ProbeEntry>);
