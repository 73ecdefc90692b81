#pragma once

// A small blocking HTTP/1.1 client over libcurl for the file server.
//
// A Client is one set of options (time-outs, a stop flag); every request
// runs on an easy handle of its own, so one Client may serve several threads.
// Redirects are followed here, not by libcurl: at most 10 hops, http and
// https only, never from https to http; the credential headers and Basic
// login go only while scheme, host and port stay those of the first address,
// the Range header goes on every hop. TLS peers are always verified, and
// error texts never carry an address or libcurl's error buffer.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qf::source::http {

using Header = std::pair<std::string, std::string>;
using StopFlag = std::shared_ptr<const std::atomic<bool>>;

struct Request {
    std::string url;
    // Headers that carry credentials: dropped once a redirect leaves the origin.
    std::vector<Header> secret_headers;
    // Basic login (user, password): dropped with the secret headers.
    std::optional<std::pair<std::string, std::string>> basic;
    // "bytes=..." without the header name; sent on every hop.
    std::optional<std::string> range;
};

struct Head {
    long status = 0;
    std::string reason;                         // the status line's reason phrase
    std::vector<Header> headers;                // of the final response
    std::optional<std::uint64_t> content_length;

    // The last value of a header (name compared ignoring ASCII case).
    std::optional<std::string> header(std::string_view name) const;
    // "HTTP status 404 Not Found"
    std::string status_error() const;
};

// What to do with a response: on_head sees the final response before its
// body; false skips the body (not a failure). on_body returns false to stop
// the transfer (the handler keeps its own reason).
struct Handlers {
    std::function<bool(const Head&)> on_head;
    std::function<bool(std::string_view)> on_body;
};

struct Outcome {
    std::optional<Head> head;     // set once the final response's head arrived
    bool ok = false;              // the transfer ended normally (or on_head skipped the body)
    bool handler_stopped = false; // on_body asked to stop
    bool stopped = false;         // the stop flag was raised
    std::string error;            // the client's error text when !ok
};

class Client {
public:
    // Whole-request time-out (all hops together) and connect time-out;
    // zero means none. A raised `stop` or `also_stop` ends a request.
    Client(std::chrono::seconds total, std::chrono::seconds connect, StopFlag stop = {}, StopFlag also_stop = {});

    // A transfer that moves fewer than `bytes` bytes a second for `time`
    // ends as a failed transfer (a dropped connection); zero: no such limit.
    Client& with_low_speed(std::uint64_t bytes, std::chrono::seconds time) {
        low_speed_bytes_ = bytes;
        low_speed_time_ = time;
        return *this;
    }

    Outcome perform(const Request& req, const Handlers& handlers) const;

    // The whole body (at most `limit` bytes) with the head, or the client's
    // error when no complete response arrived.
    struct Text {
        Head head;
        std::string body;
    };
    std::expected<Text, std::string> get_text(const Request& req, std::size_t limit = 64u << 20) const;

    bool can_stop() const { return stop_ || also_stop_; }
    // One of the stop flags is raised.
    bool stopped() const {
        return (stop_ && stop_->load()) || (also_stop_ && also_stop_->load());
    }

private:
    std::chrono::seconds total_;
    std::chrono::seconds connect_;
    StopFlag stop_;
    StopFlag also_stop_;
    std::uint64_t low_speed_bytes_ = 0;
    std::chrono::seconds low_speed_time_{0};
};

// RFC 7617 value: "Basic " + base64(user ":" password).
std::string basic_value(std::string_view user, std::string_view password);

}  // namespace qf::source::http
