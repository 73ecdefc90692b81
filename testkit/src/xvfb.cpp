#include "qf/testkit/xvfb.hpp"

#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "qf/common/files.hpp"

namespace qf::testkit {
namespace fs = std::filesystem;

std::optional<fs::path> in_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    const std::string rest = path;
    std::size_t start = 0;
    while (start <= rest.size()) {
        const auto cut = rest.find(':', start);
        const auto dir = rest.substr(start, cut == std::string::npos ? std::string::npos : cut - start);
        if (!dir.empty() && fs::exists(fs::path(dir) / name)) return fs::path(dir) / name;
        if (cut == std::string::npos) break;
        start = cut + 1;
    }
    return std::nullopt;
}

namespace {

// The server names its display within this long even on a loaded machine.
constexpr int kNameWaitMs = 60'000;

std::string log_of(const fs::path& file) {
    if (file.empty()) return {};
    auto text = qf::read_text_file(file, 64 * 1024);
    return text ? *text : std::string();
}

// The line the server writes once it listens; empty when it ends (or stays
// silent) without one.
std::string read_number(int fd) {
    std::string number;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kNameWaitMs) != 1) return {};
        char c = 0;
        if (::read(fd, &c, 1) != 1) return {};
        if (c == '\n') return number;
        number += c;
    }
}

// Connected as the program will: an empty text when the server took it.
std::string connect_problem(const std::string& name) {
    xcb_connection_t* c = xcb_connect(name.c_str(), nullptr);
    const int problem = xcb_connection_has_error(c);
    xcb_disconnect(c);
    return problem == 0 ? std::string() : fmt::format("a connection to {} failed (xcb error {})", name, problem);
}

}  // namespace

Xvfb::Try Xvfb::launch(const std::string& screen) {
    if (!logs_) logs_.emplace("qf-xvfb");
    Try t;
    t.log = logs_->path() / fmt::format("xvfb-{}.log", ++launched_);
    // Through the shell only for the redirection; the server replaces it.
    // The preload the sanitised tests carry (Mesa's driver) is theirs, not
    // the server's.
    qf::process::Command cmd{"/bin/sh",
                             {"-c", "exec Xvfb \"$@\" 2>\"$0\"", t.log.string(), "-displayfd", "1", "-screen", "0",
                              screen, "-nolisten", "tcp", "-noreset"}};
    cmd.env = {{"LD_PRELOAD", std::nullopt}};
    auto child = qf::process::Child::spawn(cmd, true, false);
    if (!child) {
        failure_ += fmt::format("try {}: Xvfb could not be started: {}\n", launched_, child.error().to_string());
        return t;
    }
    t.child.emplace(std::move(*child));
    const std::string number = read_number(t.child->stdout_fd());
    std::string problem;
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
        problem = number.empty() ? "it named no display" : "it named no display but \"" + number + "\"";
    } else {
        t.name = ":" + number;
        problem = connect_problem(t.name);
    }
    if (!problem.empty()) {
        failure_ += fmt::format("try {}: {}; its standard error:\n{}\n", launched_, problem, log_of(t.log));
        t.name.clear();
    }
    return t;
}

void Xvfb::end(Try& t) {
    if (!t.child) return;
    t.child->kill(SIGTERM);
    (void)t.child->wait();
    t.child.reset();
}

bool Xvfb::start(const std::string& screen) {
    stop();
    failure_.clear();
    // A server that could not be reached is stopped only once the next one
    // has its number, so that one takes another.
    Try failed;
    for (int i = 0; i < 3; ++i) {
        Try t = launch(screen);
        end(failed);
        if (!t.name.empty()) {
            server_ = std::move(t);
            name_ = server_.name;
            return true;
        }
        failed = std::move(t);
    }
    end(failed);
    return false;
}

void Xvfb::stop() {
    end(server_);
    name_.clear();
}

std::string Xvfb::log() const { return log_of(server_.log); }

}  // namespace qf::testkit
