#include <csignal>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // A closed pipe to a child must fail a write, not end the test run.
    std::signal(SIGPIPE, SIG_IGN);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
