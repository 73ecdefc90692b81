/*
 * Runs a local HTTP server that answers every request with the same small picture and notes its
 * method and path. The constructor binds a free port and starts a listening thread, the handler
 * fills a list under a mutex, and requests() returns a copy of it under the same lock.
 */
#include "qf/testkit/probe_server.hpp"

#include <httplib.h>

#include <chrono>
#include <stdexcept>

namespace qf::testkit {

namespace {

// A transparent 1 x 1 PNG.
constexpr unsigned char kPicture[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
    0x0a, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x01, 0x0d, 0x0a, 0x2d,
    0xb4, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

}  // namespace

ProbeServer::ProbeServer() : server_(std::make_unique<httplib::Server>()), seen_(std::make_shared<Seen>()) {
    auto seen = seen_;
    server_->set_pre_routing_handler([seen](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lk(seen->mu);
            seen->requests.push_back(req.method + " " + req.path);
        }
        res.set_content(reinterpret_cast<const char*>(kPicture), sizeof kPicture, "image/png");
        return httplib::Server::HandlerResponse::Handled;
    });
    // Binding before the thread starts makes the port known to url() as soon as the constructor
    // returns.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("probe server: cannot bind 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ProbeServer::~ProbeServer() {
    // stop() makes listen_after_bind return, so the join can finish; destroying a thread that is
    // still joinable would end the program.
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string ProbeServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> ProbeServer::requests() const {
    std::lock_guard lk(seen_->mu);
    return seen_->requests;
}

}  // namespace qf::testkit
