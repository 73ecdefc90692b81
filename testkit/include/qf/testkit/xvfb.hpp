#pragma once

// An X server of a test's own. Xvfb picks a free display number itself
// (-displayfd) and names it once it takes connections, so numbers left
// taken by servers that died are no concern. It is stopped with SIGTERM
// and waited for, so that it takes its lock file and socket with it.

#include <unistd.h>

#include <csignal>
#include <optional>
#include <string>

#include "qf/common/process.hpp"

namespace qf::testkit {

class Xvfb {
public:
    Xvfb() = default;
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    ~Xvfb() { stop(); }

    // Starts the server with one screen of `screen` (WxHxD); false when it
    // cannot be started or names no display.
    bool start(const std::string& screen) {
        auto server = qf::process::Child::spawn(
            qf::process::Command{"Xvfb", {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"}}, true,
            false);
        if (!server) return false;
        server_.emplace(std::move(*server));
        std::string number;
        char c = 0;
        while (::read(server_->stdout_fd(), &c, 1) == 1 && c != '\n') number += c;
        if (number.empty()) {
            stop();
            return false;
        }
        name_ = ":" + number;
        return true;
    }

    void stop() {
        if (!server_) return;
        server_->kill(SIGTERM);
        (void)server_->wait();
        server_.reset();
    }

    // ":N"
    const std::string& name() const { return name_; }

private:
    std::string name_;
    std::optional<qf::process::Child> server_;
};

}  // namespace qf::testkit
