#include <csignal>

#include <curl/curl.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // A closed pipe to a child must fail a write, not end the test run.
    std::signal(SIGPIPE, SIG_IGN);
    // libcurl's global state is set up once, before any thread starts.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    curl_global_cleanup();
    return rc;
}
