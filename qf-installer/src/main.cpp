#include <malloc.h>

#include <string>
#include <vector>

#include <curl/curl.h>

#include "qf/installer/cli_startup.hpp"
#include "qf/installer/window_module.hpp"

int main(int argc, char** argv) {
    // The unpack workers each hold a decoder window and read buffers for
    // one chunk at a time. Buffers this large are mapped on their own and
    // handed back when freed; left to its default, the allocator raises
    // that bound after the first free and keeps every worker's buffers in
    // its per-thread heaps for the rest of the run.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    // libcurl's global state is set up once, before any thread exists.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::vector<std::string> args(argv, argv + argc);
    qf::installer::window_module::set_roads(QF_WINDOW_MODULE);
    const int status = qf::installer::startup::run_main(args);
    curl_global_cleanup();
    return status;
}
