#pragma once

// A loopback HTTP server (127.0.0.1, ephemeral port) that writes down every
// request it gets, whatever its method or path, and answers each with a
// 1 x 1 PNG picture: for tests that something never reaches the network.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace qf::testkit {

class ProbeServer {
public:
    ProbeServer();
    ~ProbeServer();
    ProbeServer(const ProbeServer&) = delete;
    ProbeServer& operator=(const ProbeServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port><path>"
    std::string url(std::string_view path) const;
    // "GET /p.png", in arrival order.
    std::vector<std::string> requests() const;

private:
    struct Seen {
        mutable std::mutex mu;
        std::vector<std::string> requests;
    };
    std::unique_ptr<httplib::Server> server_;
    std::shared_ptr<Seen> seen_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace qf::testkit
