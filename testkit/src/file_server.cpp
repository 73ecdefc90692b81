#include "qf/testkit/file_server.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <set>
#include <stdexcept>

#include <fmt/format.h>
#include <httplib.h>

namespace qf::testkit {

// Matches none of the special branches, so the request is served normally. It still uses up its
// place in the queue, and it can carry a hold.
Fault Fault::pass() {
    Fault f;
    f.kind = Kind::Pass;
    return f;
}
Fault Fault::status_code(int status) {
    Fault f;
    f.kind = Kind::Status;
    f.status = status;
    return f;
}
// Counts the bytes sent in one response, not a file offset: with a range starting at 100, cut(50)
// lets bytes 100 to 149 through.
Fault Fault::cut(std::uint64_t bytes) {
    Fault f;
    f.kind = Kind::CutAfter;
    f.cut_after = bytes;
    return f;
}
Fault Fault::ignore_range() {
    Fault f;
    f.kind = Kind::IgnoreRange;
    return f;
}
Fault Fault::redirect(std::string location) {
    Fault f;
    f.kind = Kind::Redirect;
    f.location = std::move(location);
    return f;
}
// The wait is made of whole 10 ms steps, so 25 gives two of them; the transfer then fails without
// having sent any of the body.
Fault Fault::stall(std::uint64_t ms) {
    Fault f;
    f.kind = Kind::Stall;
    f.stall_ms = ms;
    return f;
}
// The offset is into the whole file, also for a ranged request, and wraps at its size: 12 in a
// 10-byte file damages byte 2.
Fault Fault::flip(std::uint64_t offset) {
    Fault f;
    f.kind = Kind::Flip;
    f.flip_at = offset;
    return f;
}

// The bytes are held through a shared pointer, so copying the fault out of the queue does not copy
// them.
Fault Fault::swap(std::string bytes) {
    Fault f;
    f.kind = Kind::Swap;
    f.body = std::make_shared<const std::string>(std::move(bytes));
    return f;
}

// Callable only on an rvalue, so it chains straight onto a factory call. The path is compared with
// the normalised request path: it needs a leading slash and no trailing one, as "a/b" would never
// equal "/a/b".
Fault Fault::for_path(std::string server_path) && {
    only_path = std::move(server_path);
    return std::move(*this);
}
// The number is the path's total of arrivals since the server started, the held request included.
// With 2, the first request waits for a second; if two have already come, nothing waits.
Fault Fault::held_until(std::size_t requests) && {
    hold_until = requests;
    return std::move(*this);
}
Fault Fault::held_for(std::uint64_t ms) && {
    hold_ms = ms;
    return std::move(*this);
}

namespace {

// Both words end in a slash and are measured in bytes, not letters: this one is 10 bytes in UTF-8,
// the next 12. The handler cuts that many off the request path.
constexpr std::string_view kFileWord = "/файл/";
constexpr std::string_view kDirWord = "/папка/";
constexpr std::string_view kTokenPath = "/api/v2/user/token";
constexpr std::string_view kFilesPath = "/api/v2/user/files";
constexpr std::string_view kDirsPath = "/api/v2/user/dirs";

std::string json_quote(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += fmt::format("\\u{:04x}", c);
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

// Collects six bits per character and emits a byte whenever eight are there. "TWE=" gives 'M'
// after two characters and 'a' after the third; '=' or another character outside the alphabet ends
// decoding, and leftover bits are dropped.
std::string base64_decode(std::string_view in) {
    auto val = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    int buf = 0;
    int bits = 0;
    for (char c : in) {
        int v = val(c);
        if (v < 0) break;
        buf = (buf << 6) | v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buf >> bits) & 0xff);
        }
    }
    return out;
}

// "/a/b/" -> "/a/b"; "" -> "/".
std::string norm_folder(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    // A path without a leading slash gets one, so "a/b" and "/a/b/" come out the same.
    if (p.empty() || p.front() != '/') p.insert(p.begin(), '/');
    return p;
}

}  // namespace

// mu guards each field but `stopping`. next_fault() and listing() expect the caller to hold it,
// while record(), handle_token() and serve_file() take it themselves and must be called without
// it, as the mutex is not recursive.
struct FileServer::Impl {
    mutable std::mutex mu;
    std::condition_variable arrived;              // a file or folder request came
    std::map<std::string, std::size_t> arrivals;  // by path
    // Shared pointers let a response that is still being sent keep its content after the file is
    // replaced or removed.
    std::map<std::string, std::shared_ptr<const std::string>> files;
    // Each file's modification time as the SFTPGo-style listing gives it:
    // every store of a file makes it later than any before.
    std::map<std::string, std::string> stamps;
    std::uint64_t stores = 0;
    // Answers set by hand, by normalised folder; they take precedence over the listing built from
    // `files`.
    std::map<std::string, std::string> listings;
    std::map<std::string, std::string> users;
    std::deque<std::string> token_queue;
    // Given out again once the queue has run dry: after tokens t1 and t2 are queued, three logins
    // get t1, t2, t2.
    std::string last_token;
    std::set<std::string> accepted;
    std::deque<Fault> faults;
    std::optional<std::string> login_answer;
    bool ignore_range = false;
    bool hide_length = false;
    std::vector<SeenRequest> seen;
    std::size_t logins = 0;
    // Atomic because a stalled transfer polls it without holding mu.
    std::atomic<bool> stopping{false};

    // Takes the oldest fault that fits and removes it, so each one acts once. Faults for other
    // paths keep their place: with one for "/a" and then one for any path queued, a request for
    // "/b" gets the second.
    std::optional<Fault> next_fault(const std::string& target) {
        for (auto it = faults.begin(); it != faults.end(); ++it) {
            if (it->only_path.empty() || it->only_path == target) {
                Fault f = *it;
                faults.erase(it);
                return f;
            }
        }
        return std::nullopt;
    }

    void record(SeenRequest s) {
        std::lock_guard lk(mu);
        seen.push_back(std::move(s));
    }

    void handle(const httplib::Request& req, httplib::Response& res);
    void handle_token(const httplib::Request& req, httplib::Response& res, SeenRequest& seen_req);
    void serve_file(const std::string& path, const httplib::Request& req, httplib::Response& res,
                    std::optional<Fault> fault);
    std::optional<std::string> listing(const std::string& folder, bool catalog);
};

// Fills in the status of `s` but leaves recording to the caller, since record() needs the mutex
// that is held here to the end.
void FileServer::Impl::handle_token(const httplib::Request& req, httplib::Response& res, SeenRequest& s) {
    std::lock_guard lk(mu);
    // Refused logins count too.
    ++logins;
    const std::string auth = req.get_header_value("Authorization");
    bool ok = false;
    if (auth.rfind("Basic ", 0) == 0) {
        const std::string pair = base64_decode(auth.substr(6));
        // Split at the first colon, so a password may itself contain colons: "u:a:b" is user "u"
        // with password "a:b".
        const auto colon = pair.find(':');
        if (colon != std::string::npos) {
            auto it = users.find(pair.substr(0, colon));
            ok = it != users.end() && it->second == pair.substr(colon + 1);
        }
    }
    if (!ok) {
        res.status = 401;
        res.set_content("{\"error\":\"bad credentials\"}", "application/json");
        s.status = 401;
        return;
    }
    // The fixed answer replaces only a successful login; no token is taken from the queue or added
    // to the accepted ones.
    if (login_answer) {
        res.status = 200;
        res.set_content(*login_answer, "application/json");
        s.status = 200;
        return;
    }
    std::string token = last_token;
    if (!token_queue.empty()) {
        token = token_queue.front();
        token_queue.pop_front();
        last_token = token;
    }
    // Tokens issued earlier stay accepted until revoked, and a revoked token becomes valid again
    // if a login hands it out once more.
    accepted.insert(token);
    res.status = 200;
    res.set_content(fmt::format("{{\"access_token\":{},\"expires_at\":\"2099-01-01T00:00:00Z\"}}", json_quote(token)),
                    "application/json");
    s.status = 200;
}

// Folders are not stored; they exist through the paths of the files below them. A folder with no
// file under it and no answer set by hand gives nullopt, which the caller turns into 404.
std::optional<std::string> FileServer::Impl::listing(const std::string& folder, bool catalog) {
    if (auto it = listings.find(folder); it != listings.end()) return it->second;
    // The closing slash keeps "/ab/x" from being taken as part of folder "/a"; the root already
    // ends in one.
    const std::string prefix = folder == "/" ? "/" : folder + "/";
    struct Item {
        std::string name;
        std::uint64_t size;
        bool dir;
        std::string stamp;
    };
    std::vector<Item> items;
    std::set<std::string> dirs;
    bool any = false;
    for (const auto& [path, content] : files) {
        if (path.rfind(prefix, 0) != 0) continue;
        any = true;
        const std::string rest = path.substr(prefix.size());
        const auto slash = rest.find('/');
        if (slash == std::string::npos) {
            const auto stamp = stamps.find(path);
            items.push_back({rest, content->size(), false, stamp == stamps.end() ? std::string() : stamp->second});
        } else {
            const std::string d = rest.substr(0, slash);
            // Each direct subfolder is listed once, however many files lie below it. For "/a" with
            // "/a/b/y", "/a/b/z" and "/a/x" the items are folder b and file x.
            if (dirs.insert(d).second) items.push_back({d, 0, true, {}});
        }
    }
    if (!any) return std::nullopt;
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ",";
        const auto& it = items[i];
        // The two front ends name their fields differently: the catalog marks folders with a
        // boolean, the API with the mode, and only the API shows a modification time, which
        // folders lack.
        if (catalog) {
            out += fmt::format("{{\"name\":{},\"size\":{},\"папка\":{}}}", json_quote(it.name), it.size,
                               it.dir ? "true" : "false");
        } else {
            out += fmt::format("{{\"name\":{},\"size\":{},\"mode\":{}", json_quote(it.name), it.size,
                               it.dir ? 2147484141u : 420u);
            if (!it.stamp.empty()) out += fmt::format(",\"last_modified\":{}", json_quote(it.stamp));
            out += "}";
        }
    }
    out += "]";
    return out;
}

void FileServer::Impl::serve_file(const std::string& path, const httplib::Request& req, httplib::Response& res,
                                  std::optional<Fault> fault) {
    std::shared_ptr<const std::string> content;
    bool ignore = false;
    bool hide = false;
    {
        // The lock covers just the lookup and the copying of the flags. The bytes go out without
        // it, so a slow transfer does not hold up other requests.
        std::lock_guard lk(mu);
        auto it = files.find(path);
        if (it != files.end()) content = it->second;
        ignore = ignore_range;
        hide = hide_length;
    }
    if (!content) {
        res.status = 404;
        res.set_content("not found", "text/plain");
        return;
    }
    if (fault && fault->kind == Fault::Kind::Flip && !content->empty()) {
        // The damage is done on a copy, as the stored content is shared with later requests. The
        // size stays the same, and XOR with a nonzero value changes the byte whatever it was.
        auto damaged = std::make_shared<std::string>(*content);
        (*damaged)[fault->flip_at % damaged->size()] ^= 0x5a;
        content = std::move(damaged);
    }
    // Swapped before the range checks, so that the range, the total size and the 416 test all go
    // by the replacement.
    if (fault && fault->kind == Fault::Kind::Swap && fault->body) content = fault->body;
    if (ignore || (fault && fault->kind == Fault::Kind::IgnoreRange)) {
        // The request object is ours (made by the server loop); dropping its
        // ranges makes the answer a plain 200 with the whole file.
        const_cast<httplib::Request&>(req).ranges.clear();
    }
    if (req.ranges.size() == 1 && req.ranges[0].first >= 0 &&
        static_cast<std::uint64_t>(req.ranges[0].first) >= content->size()) {
        // A range that starts past the end cannot be satisfied.
        res.status = 416;
        res.set_header("Content-Range", fmt::format("bytes */{}", content->size()));
        res.set_content("", "text/plain");
        return;
    }
    const bool cut = fault && fault->kind == Fault::Kind::CutAfter;
    const bool stall = fault && fault->kind == Fault::Kind::Stall;
    const std::uint64_t cut_after = cut ? fault->cut_after : 0;
    const std::uint64_t stall_ms = stall ? fault->stall_ms : 0;
    // The provider is called several times for one response and its captures are const, so the
    // running count lives behind a shared pointer.
    auto sent = std::make_shared<std::uint64_t>(0);
    auto* stopping_flag = &stopping;
    // Answered here in full, so a cut or a stall has no effect on an empty file.
    if (content->empty()) {
        res.status = 200;
        res.set_content("", "application/octet-stream");
        return;
    }
    // Only the status is chosen here; the server library picks the bytes of the range by the
    // offsets it passes to the provider below.
    res.status = req.ranges.empty() ? 200 : 206;
    // Chunked encoding sends no Content-Length. A cut or stall goes to the provider below instead,
    // where the client is told a length that it then does not receive.
    if (hide && !cut && !stall) {
        auto pos = std::make_shared<std::size_t>(0);
        res.set_chunked_content_provider("application/octet-stream",
                                         [content, pos](std::size_t, httplib::DataSink& sink) {
                                             if (*pos >= content->size()) {
                                                 sink.done();
                                                 return true;
                                             }
                                             // Pieces of at most 1 MiB: 2.5 MiB goes out as 1, 1
                                             // and 0.5, and a further call reports the end.
                                             const std::size_t n = std::min<std::size_t>(1 << 20, content->size() - *pos);
                                             sink.write(content->data() + *pos, n);
                                             *pos += n;
                                             return true;
                                         });
        return;
    }
    res.set_content_provider(
        content->size(), "application/octet-stream",
        [content, cut, stall, cut_after, stall_ms, sent, stopping_flag](std::size_t off, std::size_t len,
                                                              httplib::DataSink& sink) {
            if (stall) {
                // Sleeping in short steps lets the destructor's stop flag end a long stall within
                // about 10 ms.
                for (std::uint64_t i = 0; i < stall_ms / 10 && !stopping_flag->load(); ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                // Returning false makes the library give up the response and close the connection.
                return false;
            }
            std::size_t n = std::min<std::size_t>(len, 1 << 20);
            if (cut) {
                if (*sent >= cut_after) return false;
                // Trims the last piece to hit the limit exactly: with cut_after 3 and 10 bytes
                // asked for, 3 are sent and the next call fails. A limit at or above the body's
                // length lets the transfer finish.
                n = static_cast<std::size_t>(std::min<std::uint64_t>(n, cut_after - *sent));
            }
            if (!sink.write(content->data() + off, n)) return false;
            *sent += n;
            return true;
        });
}

// Sorts the request by path, then authorises, applies a fault and answers. Each route through it
// ends in one record() call, made with the mutex released.
void FileServer::Impl::handle(const httplib::Request& req, httplib::Response& res) {
    SeenRequest s;
    s.path = req.path;
    s.path_param = req.get_param_value("path");
    s.key = req.get_param_value("key");
    s.range = req.get_header_value("Range");
    s.authorization = req.get_header_value("Authorization");
    s.qfi_token = req.get_header_value("X-QFI-Token");

    // Logins bypass the arrival counts and the fault queue.
    if (req.path == kTokenPath) {
        handle_token(req, res, s);
        record(std::move(s));
        return;
    }

    enum class What { File, Dir, None } what = What::None;
    bool catalog = false;
    std::string target;
    // GCC 12 at -O3 takes the inlined string concatenation for an
    // overlapping copy (a known false -Wrestrict report); nothing overlaps.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    if (req.path == kFilesPath || req.path == kDirsPath) {
        what = req.path == kFilesPath ? What::File : What::Dir;
        target = s.path_param;
    } else if (req.path.rfind(kFileWord, 0) == 0) {
        what = What::File;
        catalog = true;
        // The word's own closing slash was cut off with it and is put back as the leading one:
        // "/файл/a/b" becomes "/a/b".
        target = "/" + req.path.substr(kFileWord.size());
    } else if (req.path.rfind(kDirWord, 0) == 0) {
        what = What::Dir;
        catalog = true;
        target = "/" + req.path.substr(kDirWord.size());
    }
#pragma GCC diagnostic pop
    if (what == What::None) {
        res.status = 404;
        s.status = 404;
        record(std::move(s));
        return;
    }

    std::optional<Fault> fault;
    bool authorised = false;
    {
        // A unique_lock because the waits below must release the mutex; otherwise the requests a
        // held one is waiting for could not be counted.
        std::unique_lock lk(mu);
        if (catalog) {
            authorised = accepted.count(s.key) > 0;
        } else if (s.authorization.rfind("Bearer ", 0) == 0) {
            authorised = accepted.count(s.authorization.substr(7)) > 0;
        }
        const std::string path = norm_folder(target);
        // Counted before the token is judged, so refused requests also release those held for a
        // number of arrivals.
        ++arrivals[path];
        arrived.notify_all();
        // A request with a bad token leaves the queue untouched, so the fault is still there for
        // the retry after a new login.
        if (authorised) fault = next_fault(path);
        if (fault && fault->hold_until > 0) {
            // After 10 seconds the request goes on even if the others never came, so a wrong count
            // slows a test but does not hang it.
            arrived.wait_for(lk, std::chrono::seconds(10),
                             [&] { return arrivals[path] >= fault->hold_until || stopping.load(); });
        }
        // New arrivals wake this wait too, but its condition looks only at `stopping`, so the full
        // time is still served. With both holds set, this one starts after the other ends.
        if (fault && fault->hold_ms > 0)
            arrived.wait_for(lk, std::chrono::milliseconds(fault->hold_ms), [&] { return stopping.load(); });
    }
    if (!authorised) {
        res.status = 401;
        res.set_content("{\"error\":\"token\"}", "application/json");
    } else if (fault && fault->kind == Fault::Kind::Status) {
        res.status = fault->status;
        res.set_content("fault", "text/plain");
    } else if (fault && fault->kind == Fault::Kind::Redirect) {
        res.status = 302;
        res.set_header("Location", fault->location);
    } else if (what == What::Dir) {
        std::optional<std::string> body;
        {
            // Taken again because the first lock ended with the holds; a listing thus shows the
            // files as they are after any wait.
            std::lock_guard lk(mu);
            body = listing(norm_folder(target), catalog);
        }
        if (body) {
            res.status = 200;
            res.set_content(*body, "application/json");
        } else {
            res.status = 404;
            res.set_content("no such folder", "text/plain");
        }
    } else {
        serve_file(target, req, res, fault);
    }
    // The body is sent after the handler returns, so a transfer that is later cut or stalled is
    // still recorded as 200 or 206.
    s.status = res.status;
    record(std::move(s));
}

FileServer::FileServer() : server_(std::make_unique<httplib::Server>()), impl_(std::make_shared<Impl>()) {
    // The route holds its own reference to the state rather than a pointer to the FileServer.
    auto impl = impl_;
    // Held and stalled requests each occupy a thread, so the pool needs room for the requests they
    // wait for. The server takes ownership of the pool.
    server_->new_task_queue = [] { return new httplib::ThreadPool(24); };
    server_->set_keep_alive_max_count(100);
    server_->set_tcp_nodelay(true);
    server_->Get(".*", [impl](const httplib::Request& req, httplib::Response& res) {
        impl->handle(req, res);
        // An error or a redirect is never a ranged answer: left with its
        // ranges, the server library would cut the short error text to the
        // asked range and send 416 in place of the status set here.
        if (res.status >= 300) const_cast<httplib::Request&>(req).ranges.clear();
    });
    // Binding happens before the thread starts, so the port is known and a failure can be thrown
    // from the constructor.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("file server: cannot bind 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FileServer::~FileServer() {
    {
        // The flag is set under the mutex so that a waiter cannot check it, find it false and then
        // miss the wake-up. Held requests have to be released before the join, which waits for the
        // server to finish its work.
        std::lock_guard lk(impl_->mu);
        impl_->stopping = true;
    }
    impl_->arrived.notify_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string FileServer::base_url() const { return fmt::format("http://127.0.0.1:{}", port_); }

void FileServer::put_file(const std::string& server_path, std::string content) {
    put_file(server_path, std::make_shared<const std::string>(std::move(content)));
}
// Shares the caller's buffer without copying. The path is stored as given, so it needs its leading
// slash to be found through the catalog, whose targets start with one.
void FileServer::put_file(const std::string& server_path, std::shared_ptr<const std::string> content) {
    std::lock_guard lk(impl_->mu);
    impl_->files[server_path] = std::move(content);
    // A millisecond later than the store before: 2026-01-01T00:00:00.000Z on.
    const std::uint64_t ms = impl_->stores++;
    // Splits the store count as milliseconds: the first store is 00:00:00.000, number 61001
    // counted from zero is 00:01:01.001, and 86400000 rolls over to 2 January.
    impl_->stamps[server_path] = fmt::format("2026-01-{:02}T{:02}:{:02}:{:02}.{:03}Z", 1 + ms / 86400000,
                                             ms / 3600000 % 24, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
}
// The store counter is not turned back, so a file stored again gets a later time than it had
// before.
void FileServer::remove_file(const std::string& server_path) {
    std::lock_guard lk(impl_->mu);
    impl_->files.erase(server_path);
    impl_->stamps.erase(server_path);
}
// The text is sent unchanged through both front ends, even for a folder that holds no files.
void FileServer::set_listing(const std::string& folder, std::string json) {
    std::lock_guard lk(impl_->mu);
    impl_->listings[norm_folder(folder)] = std::move(json);
}
void FileServer::clear_listing(const std::string& folder) {
    std::lock_guard lk(impl_->mu);
    impl_->listings.erase(norm_folder(folder));
}
void FileServer::add_user(std::string user, std::string password) {
    std::lock_guard lk(impl_->mu);
    impl_->users[std::move(user)] = std::move(password);
}
void FileServer::queue_tokens(std::vector<std::string> tokens) {
    std::lock_guard lk(impl_->mu);
    for (auto& t : tokens) impl_->token_queue.push_back(std::move(t));
}
void FileServer::set_login_answer(std::optional<std::string> body) {
    std::lock_guard lk(impl_->mu);
    impl_->login_answer = std::move(body);
}
// Makes a token valid without a login.
void FileServer::accept_token(const std::string& token) {
    std::lock_guard lk(impl_->mu);
    impl_->accepted.insert(token);
}
void FileServer::revoke_token(const std::string& token) {
    std::lock_guard lk(impl_->mu);
    impl_->accepted.erase(token);
}
void FileServer::push_fault(Fault fault) {
    std::lock_guard lk(impl_->mu);
    impl_->faults.push_back(std::move(fault));
}
void FileServer::ignore_range_always(bool on) {
    std::lock_guard lk(impl_->mu);
    impl_->ignore_range = on;
}
void FileServer::hide_length(bool on) {
    std::lock_guard lk(impl_->mu);
    impl_->hide_length = on;
}
std::vector<SeenRequest> FileServer::requests() const {
    std::lock_guard lk(impl_->mu);
    return impl_->seen;
}
// Counts from the server's start, refused requests included; clear_requests() does not reset it.
// It uses find() so that asking about an unknown path adds no entry.
std::size_t FileServer::arrivals(const std::string& server_path) const {
    std::lock_guard lk(impl_->mu);
    auto it = impl_->arrivals.find(norm_folder(server_path));
    return it == impl_->arrivals.end() ? 0 : it->second;
}
std::size_t FileServer::logins() const {
    std::lock_guard lk(impl_->mu);
    return impl_->logins;
}
void FileServer::clear_requests() {
    std::lock_guard lk(impl_->mu);
    impl_->seen.clear();
}

}  // namespace qf::testkit
