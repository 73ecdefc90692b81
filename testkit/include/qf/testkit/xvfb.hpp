#pragma once

// An X server of a test's own. Xvfb picks a free display number itself
// (-displayfd) and names it once it takes connections, so numbers left
// taken by servers that died are no concern. It runs with -noreset: a bare
// server otherwise starts over each time its last client leaves and drops
// whoever connects meanwhile, and a program that looks at the display with
// a short connection before opening its window would then find nobody
// there. start() returns only once a connection has been taken; a server
// that cannot be reached is left for a fresh one on another number. Its
// standard error goes to a file kept for failure messages. It is stopped
// with SIGTERM and waited for, so that it takes its socket with it.

#include <filesystem>
#include <optional>
#include <string>

#include "qf/common/paths.hpp"
#include "qf/common/process.hpp"

namespace qf::testkit {

// The first file of that name in a folder of $PATH; nullopt when none is.
std::optional<std::filesystem::path> in_path(const std::string& name);

class Xvfb {
public:
    Xvfb() = default;
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    ~Xvfb() { stop(); }

    // Starts the server with one screen of `screen` (WxHxD); false when no
    // server that names a display and takes a connection came up in three
    // tries, failure() then says what each did.
    bool start(const std::string& screen);

    void stop();

    // ":N"
    const std::string& name() const { return name_; }

    // What the running server wrote to its standard error so far.
    std::string log() const;

    // Why the last start() failed: each try with its display and log.
    const std::string& failure() const { return failure_; }

private:
    struct Try {
        std::optional<qf::process::Child> child;
        std::filesystem::path log;
        std::string name;
    };
    Try launch(const std::string& screen);
    static void end(Try& t);

    std::optional<qf::TempDir> logs_;
    int launched_ = 0;
    std::string name_;
    std::string failure_;
    Try server_;
};

}  // namespace qf::testkit
