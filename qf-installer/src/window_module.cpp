#include "qf/installer/window_module.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <expected>
#include <system_error>

#include <fmt/format.h>

#include "qf/common/log.hpp"
#include "qf/installer/cli_startup.hpp"

namespace qf::installer::window_module {

namespace {

struct Entries {
    WindowEntry window = nullptr;
    ProbeEntry probe = nullptr;
};

// The module's file: next to the running program.
std::filesystem::path beside_program(const std::string& file_name) {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::path(file_name);
    return self.parent_path() / file_name;
}

// Loads the module and finds both entries; the error names the file.
std::expected<Entries, std::string> load(const std::filesystem::path& file) {
    // Bound now, so a missing symbol is an error here and not a crash later;
    // the program's own symbols (which it exports) serve the module's
    // references to the libraries both carry. Never closed: the window's
    // objects and threads may outlive the road's return.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        return std::unexpected(fmt::format("the window module {} could not be loaded: {}", file.string(),
                                           why ? why : "unknown error"));
    }
    Entries entries;
    entries.window = reinterpret_cast<WindowEntry>(dlsym(handle, kWindowEntry));
    entries.probe = reinterpret_cast<ProbeEntry>(dlsym(handle, kProbeEntry));
    if (!entries.window || !entries.probe) {
        dlclose(handle);
        return std::unexpected(fmt::format("the window module {} lacks its entry points", file.string()));
    }
    return entries;
}

std::expected<Entries, std::string> load_beside(const std::string& file_name) {
    auto entries = load(beside_program(file_name));
    if (!entries) {
        qf::log::error("qf_installer::window", "window: {}", entries.error());
        std::fprintf(stderr, "Error: cannot open the installer window: %s\n", entries.error().c_str());
    }
    return entries;
}

}  // namespace

void set_roads(const std::string& file_name) {
    startup::set_window_road([file_name](const Cli& cli, const std::optional<std::filesystem::path>& pack) {
        auto entries = load_beside(file_name);
        return entries ? entries->window(&cli, &pack) : 1;
    });
    startup::set_probe_road([file_name] {
        auto entries = load_beside(file_name);
        return entries ? entries->probe() : 1;
    });
}

}  // namespace qf::installer::window_module
