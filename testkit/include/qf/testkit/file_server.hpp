#pragma once

// A file server on 127.0.0.1 (ephemeral port) for tests, speaking both
// styles the package source talks to at once:
//
//   GET /api/v2/user/token              Basic login, {"access_token": ...}
//   GET /api/v2/user/files?path=/p      a file, "Authorization: Bearer <token>"
//   GET /api/v2/user/dirs?path=/p       a listing [{name, size, mode, last_modified}]
//   GET /файл/<p>?key=<token>           a file, catalogue style
//   GET /папка/<p>?key=<token>          a listing [{name, size, папка}]
//
// Files live in memory under absolute server paths ("/public/Game/a.zst").
// Range requests are answered with 206. Faults can be queued: each file or
// listing request takes the next queued fault, if any.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace qf::testkit {

// What the server saw of one request.
struct SeenRequest {
    std::string path;           // decoded request path
    std::string path_param;     // the "path" query parameter (SFTPGo style)
    std::string key;            // the "key" query parameter (catalogue style)
    std::string range;          // the Range header, empty when absent
    std::string authorization;  // the Authorization header, empty when absent
    std::string qfi_token;      // the X-QFI-Token header, empty when absent
    int status = 0;             // the status answered
};

struct Fault {
    enum class Kind { Pass, Status, CutAfter, IgnoreRange, Redirect, Stall, Flip, Swap };
    Kind kind = Kind::Status;
    int status = 500;
    std::uint64_t cut_after = 0;  // bytes of the body sent before the connection drops
    std::string location;         // redirect target
    std::uint64_t stall_ms = 0;   // how long a stalled answer waits
    std::uint64_t flip_at = 0;    // the file byte a damaged answer changes
    std::shared_ptr<const std::string> body;  // what a swapped answer sends instead of the file
    // When set, the fault waits for a request of this server path
    // ("/public/Game/a.zst"); other requests pass it by.
    std::string only_path;
    // When set, the answer waits (10 s at most) until the server has had
    // this many requests of the fault's path, counted from its start: a
    // way to make parallel requests all arrive before any is answered.
    std::size_t hold_until = 0;
    // When set, the answer waits this long after its request came.
    std::uint64_t hold_ms = 0;

    // Nothing happens: the request is answered normally (a place holder in the queue).
    static Fault pass();
    static Fault status_code(int status);
    // The full length is announced, then the body stops after `bytes`.
    static Fault cut(std::uint64_t bytes);
    // Answers 200 with the whole file although a Range was asked for.
    static Fault ignore_range();
    // Answers 302 with this Location.
    static Fault redirect(std::string location);
    // Sends headers, waits (or until the server stops) and drops the connection.
    static Fault stall(std::uint64_t ms = 10000);
    // Answers the file with the byte at `offset` (modulo its length) changed.
    static Fault flip(std::uint64_t offset);
    // Answers these bytes in place of the file (a body someone put in its way).
    static Fault swap(std::string bytes);
    // The same fault, for requests of one server path only.
    Fault for_path(std::string server_path) &&;
    // The same fault, answered once `requests` requests of its path came.
    Fault held_until(std::size_t requests) &&;
    // The same fault, answered `ms` after its request came.
    Fault held_for(std::uint64_t ms) &&;
};

class FileServer {
public:
    FileServer();
    ~FileServer();
    FileServer(const FileServer&) = delete;
    FileServer& operator=(const FileServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string base_url() const;

    // Stores a file under its absolute server path; folders are implied.
    // Each store gives the file a modification time later than any before,
    // which the SFTPGo-style listing shows (the catalogue's shows none).
    void put_file(const std::string& server_path, std::string content);
    void put_file(const std::string& server_path, std::shared_ptr<const std::string> content);
    void remove_file(const std::string& server_path);
    // Answers listings of `folder` (absolute, no trailing "/") with this
    // JSON text instead of the one built from the stored files.
    void set_listing(const std::string& folder, std::string json);
    // Listings of `folder` are built from the stored files again.
    void clear_listing(const std::string& folder);

    // Logins of this user and password hand out the queued tokens in order
    // (the last one again once the queue is used up); each handed-out token
    // becomes accepted.
    void add_user(std::string user, std::string password);
    void queue_tokens(std::vector<std::string> tokens);
    // Successful logins answer this body instead (nullopt: the normal answer).
    void set_login_answer(std::optional<std::string> body);
    void accept_token(const std::string& token);
    void revoke_token(const std::string& token);

    void push_fault(Fault fault);
    // Every ranged file request is answered 200 with the whole file.
    void ignore_range_always(bool on);
    // Hides Content-Length (chunked answers) for file bodies.
    void hide_length(bool on);

    std::vector<SeenRequest> requests() const;
    // How many requests of this server path came since the server started,
    // answered or not (requests() lists a request once it was answered).
    std::size_t arrivals(const std::string& server_path) const;
    std::size_t logins() const;
    void clear_requests();

    struct Impl;

private:
    std::unique_ptr<httplib::Server> server_;
    std::shared_ptr<Impl> impl_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace qf::testkit
