#include <string>
#include <vector>

#include <curl/curl.h>

#include "qf/installer/cli_startup.hpp"
#include "qf/installer/driver/run.hpp"
#include "qf/installer/driver/probe.hpp"

int main(int argc, char** argv) {
    // libcurl's global state is set up once, before any thread exists.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::vector<std::string> args(argv, argv + argc);
    qf::installer::startup::set_window_road(qf::installer::driver::window_road);
    qf::installer::startup::set_probe_road(qf::installer::driver::probe_road);
    const int status = qf::installer::startup::run_main(args);
    curl_global_cleanup();
    return status;
}
