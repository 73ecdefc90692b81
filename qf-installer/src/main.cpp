#include <cstdio>

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    std::puts("Usage: qf-installer [OPTIONS]");
    return 0;
}
