#include <string>
#include <vector>

#include "qf/installer/cli_startup.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    return qf::installer::startup::run_main(args);
}
