// The debugger exchange against a small scripted loopback server.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "qf/common/clock.hpp"
#include "qf/core/steam/cef.hpp"
#include "qf/core/steam/cef_testing.hpp"
#include "qf/testkit/steam_root.hpp"

namespace fs = std::filesystem;
using namespace qf::core::steam;
using cef::CefError;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Loops because send may take only part of the buffer. MSG_NOSIGNAL turns a write to a closed
// connection into an error return instead of a SIGPIPE that would end the test process; the rest
// of the data is then dropped, which suits cases where the client hangs up early.
void send_all(int fd, std::string_view b) {
    while (!b.empty()) {
        const ssize_t n = ::send(fd, b.data(), b.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        b.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Reads exactly n bytes, however the stream splits them. Returns false when the peer closes or an
// error comes first, and then `out` still has size n with zeros after the bytes received. With n
// of 0 it succeeds without touching the socket.
bool recv_exact(int fd, std::string& out, std::size_t n) {
    out.assign(n, '\0');
    std::size_t have = 0;
    while (have < n) {
        const ssize_t got = ::recv(fd, out.data() + have, n - have, 0);
        if (got <= 0) return false;
        have += static_cast<std::size_t>(got);
    }
    return true;
}

// Takes one byte at a time so that it stops right after the blank line. A larger read could
// swallow the start of the WebSocket frame that follows a handshake, and read_client_frame would
// then begin in the middle of it. If the peer closes early, the partial text is returned.
std::string read_request(int fd) {
    std::string buf;
    char c = 0;
    while (!buf.ends_with("\r\n\r\n") && ::recv(fd, &c, 1, 0) == 1) buf += c;
    return buf;
}

struct ClientFrame {
    // The raw first header byte, final flag and opcode together: 0x81 is a complete text message.
    unsigned char first = 0;
    int length_form = 0;  // 7, 16 or 64 bits
    bool masked = false;
    std::string payload;
};

// Parses one client frame: two header bytes, an optional longer length, four mask bytes, then the
// payload, which is returned unmasked. The mask is read unconditionally because the protocol
// obliges clients to send one; `masked` keeps the header bit so that a test can check it. Gives
// nullopt if the stream ends at any point.
std::optional<ClientFrame> read_client_frame(int fd) {
    std::string h;
    if (!recv_exact(fd, h, 2)) return std::nullopt;
    ClientFrame f;
    f.first = static_cast<unsigned char>(h[0]);
    f.masked = (static_cast<unsigned char>(h[1]) & 0x80) != 0;
    std::uint64_t len = static_cast<unsigned char>(h[1]) & 0x7F;
    f.length_form = 7;
    // Lengths up to 125 sit in the header byte itself. The value 126 announces a 2-byte length and
    // 127 an 8-byte one.
    if (len >= 126) {
        std::string ext;
        if (!recv_exact(fd, ext, len == 126 ? 2 : 8)) return std::nullopt;
        f.length_form = len == 126 ? 16 : 64;
        len = 0;
        // The length is sent high byte first: the bytes 01 00 give (1 << 8) | 0 = 256. The
        // cast-free loop variable must be unsigned, or bytes from 0x80 up would be sign-extended
        // into the length.
        for (unsigned char c : ext) len = (len << 8) | c;
    }
    std::string mask;
    if (!recv_exact(fd, mask, 4) || !recv_exact(fd, f.payload, len)) return std::nullopt;
    for (std::size_t i = 0; i < f.payload.size(); ++i) f.payload[i] = static_cast<char>(f.payload[i] ^ mask[i % 4]);
    return f;
}

// Builds one final, unmasked frame, as a server must send it. The opcodes used in the tests are 1
// for text, 2 for binary, 8 for close and 9 for ping. The shortest length form that fits is
// chosen: 125 bytes use one length byte, 126 bytes give 126, 0, 126, and 65536 bytes take the
// 8-byte form.
std::string server_frame(int opcode, std::string_view payload) {
    std::string f;
    f += static_cast<char>(0x80 | opcode);
    const std::size_t n = payload.size();
    if (n <= 125) {
        f += static_cast<char>(n);
    } else if (n <= 65535) {
        f += static_cast<char>(126);
        f += static_cast<char>(n >> 8);
        f += static_cast<char>(n & 0xFF);
    } else {
        f += static_cast<char>(127);
        // Widened to 64 bits first, since shifting a narrower size_t by 56 would be undefined.
        for (int i = 7; i >= 0; --i) f += static_cast<char>((static_cast<std::uint64_t>(n) >> (8 * i)) & 0xFF);
    }
    f += payload;
    return f;
}

// A non-empty length_line replaces the whole Content-Length header, which lets a case send an odd
// spelling or a length that does not match the body.
std::string http_reply(std::string_view body, std::string_view length_line = "") {
    const std::string len = length_line.empty() ? fmt::format("Content-Length: {}", body.size()) : std::string(length_line);
    return fmt::format("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n{}\r\n\r\n{}", len, body);
}

// The id ends up in the path of the debugger socket, /devtools/page/ABC, which the handshake test
// checks.
const std::string kListing = R"([{"id":"ABC","title":"SharedJSContext","type":"page"}])";

// Serves connections one at a time on its own thread.
class LoopbackServer {
public:
    using Handler = std::function<void(int fd)>;

    // The zeroed address leaves the port at 0, so the system picks a free one and getsockname
    // reads it back. The socket listens before the thread starts and before the endpoint is
    // published, so a client that connects at once is queued rather than refused.
    explicit LoopbackServer(Handler h) : handler_(std::move(h)) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listen_fd_, 8);
        socklen_t len = sizeof addr;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { loop(); });
        cef::testing::set_endpoint(endpoint());
    }
    // The thread has to be joined before the socket is closed, because loop() still polls it. The
    // join also waits for a running handler, so a handler that never returns would hang the test
    // here.
    ~LoopbackServer() {
        stop_ = true;
        thread_.join();
        ::close(listen_fd_);
        cef::testing::set_endpoint(std::nullopt);
    }
    std::string endpoint() const { return fmt::format("127.0.0.1:{}", port_); }
    int connections() const { return connections_; }

private:
    void loop() {
        while (!stop_) {
            pollfd p{listen_fd_, POLLIN, 0};
            // The 50 ms limit lets the loop notice stop_ even when nobody connects.
            if (::poll(&p, 1, 50) <= 0) continue;
            const int fd = ::accept(listen_fd_, nullptr, nullptr);
            if (fd < 0) continue;
            // Counted before the handler replies, so a client that has its answer is already
            // included. The counter is atomic because the test thread reads it.
            ++connections_;
            // Runs on the server thread. The connection closes as soon as the handler returns,
            // which is how tests produce a stream that ends early.
            handler_(fd);
            ::close(fd);
        }
    }
    Handler handler_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// A debugger that lists kListing and answers each evaluation through `reply`
// (given the decoded command) with the frames it returns.
LoopbackServer::Handler debugger(std::function<std::vector<std::string>(const ClientFrame&)> reply,
                                 std::string listing = kListing) {
    // Copies both arguments, since the handler outlives this call. Listing and evaluation arrive
    // on separate connections, and the request line decides which one this is.
    return [reply, listing](int fd) {
        const std::string req = read_request(fd);
        if (req.starts_with("GET /json ")) {
            send_all(fd, http_reply(listing));
            return;
        }
        send_all(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n");
        // One command is read per connection; after the reply frames the connection closes.
        auto frame = read_client_frame(fd);
        if (!frame) return;
        for (const auto& out : reply(*frame)) send_all(fd, out);
    };
}

// Wraps a value the way Runtime.evaluate reports it, as result.result.value. The id has to be 1,
// the one the client puts in its command, or the reply would be skipped as belonging to another
// call.
std::string value_reply(const json& value) {
    return server_frame(1, json{{"id", 1}, {"result", {{"result", {{"type", "object"}, {"value", value}}}}}}.dump());
}

class CefLoopback : public ::testing::Test {
protected:
    // available() remembers its last answer, so without this an answer from an earlier test would
    // decide this one.
    void SetUp() override { cef::forget_answer(); }
    void TearDown() override {
        cef::forget_answer();
        cef::testing::set_clock(nullptr);
    }
};

}  // namespace

TEST(CefHelpers, Base64StringLiteralsAndNonces) {
    // The lengths cover each padding case: "f" ends in two signs, "fo" in one, "foo" in none. The
    // bytes FF FE split into 63, 63 and 56, giving "//4=", which also shows that bytes above 0x7F
    // are handled as unsigned.
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="}};
    for (const auto& [in, out] : vectors) EXPECT_EQ(cef::to_base64(std::string_view(in)), out);
    EXPECT_EQ(cef::as_string("a\"b\\c\nd\x01é"), "\"a\\\"b\\\\c\\nd\\u0001é\"");
    // 16 bytes make six groups of three, the last one padded, and so 6 * 4 = 24 characters. The
    // handshake test cuts the key out by this length.
    EXPECT_EQ(cef::to_base64(cef::random16()).size(), 24U);
    EXPECT_NE(cef::random16(), cef::random16());
}

TEST(CefMarker, CreatedOnceAndFolderRefused) {
    qf::testkit::FakeSteamRoot fake;
    EXPECT_FALSE(cef::key_present(fake.root()));
    auto made = cef::enable_debugging(fake.root());
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(*made, fake.root() / ".cef-enable-remote-debugging");
    EXPECT_TRUE(cef::key_present(fake.root()));
    // Content put into the marker shows that a second call leaves an existing file alone instead
    // of recreating it.
    qf::testkit::write_text(*made, "keep");
    EXPECT_TRUE(cef::enable_debugging(fake.root()).has_value());
    EXPECT_EQ(qf::testkit::read_text(*made), "keep");
    qf::testkit::FakeSteamRoot other;
    // A folder of the marker's name neither counts as the marker nor can be turned into it, so
    // enabling has to report failure.
    fs::create_directories(other.root() / ".cef-enable-remote-debugging");
    EXPECT_FALSE(cef::key_present(other.root()));
    EXPECT_FALSE(cef::enable_debugging(other.root()).has_value());
}

TEST_F(CefLoopback, NothingListeningIsUnreachableAndCachedFalse) {
    auto clock = std::make_shared<qf::ManualClock>();
    cef::testing::set_clock(clock);
    std::uint16_t port = 0;
    {
        LoopbackServer probe([](int) {});
        port = static_cast<std::uint16_t>(std::stoi(probe.endpoint().substr(10)));
    }
    // Must come after the block, because the probe's destructor resets the endpoint.
    cef::testing::set_endpoint(fmt::format("127.0.0.1:{}", port));
    auto list = cef::contexts();
    ASSERT_FALSE(list.has_value());
    EXPECT_EQ(list.error(), CefError::unreachable());
    EXPECT_EQ(list.error().to_string(), "отладчик Steam не отвечает на 127.0.0.1:8080");
    EXPECT_FALSE(cef::available());

    // Constructing the server also moves the endpoint to it, so from here a fresh query would
    // succeed; a false answer can only come from the cache.
    LoopbackServer server(debugger([](const ClientFrame&) { return std::vector<std::string>{}; }));
    EXPECT_FALSE(cef::available());  // still the cached answer
    EXPECT_EQ(server.connections(), 0);
    // Ten seconds on the manual clock are enough for the cached false to expire, without any real
    // waiting.
    clock->advance(10s);
    EXPECT_TRUE(cef::available());
    EXPECT_EQ(server.connections(), 1);
    EXPECT_TRUE(cef::available());
    cef::forget_answer();
    EXPECT_TRUE(cef::available());
    // Two connections in total: one after the clock moved and one after forget_answer(). The call
    // between them was answered from the cache.
    EXPECT_EQ(server.connections(), 2);
}

TEST_F(CefLoopback, ListingReplies) {
    struct Case {
        const char* what;
        std::string reply;
        std::optional<std::string> error;  // Debugger text, or nullopt for success
    };
    // Text before the first bracket is skipped, so this body still parses as a list.
    const std::string body = R"(junk [{"title":"x","id":"1"}])";
    // The limits are tested at their edges. 16777217 is one byte over the 16 MiB cap and is
    // refused from the header alone. The 43 taken from 8192 is the rest of that header: 17 for the
    // status line, 3 for "X: ", 2 for its line end, 17 for the length line and 4 for the closing
    // line ends, so the whole is exactly 8192 bytes and still accepted.
    const std::vector<Case> cases = {
        {"length in capitals, padded", http_reply(body, fmt::format("CONTENT-LENGTH:  {} ", body.size())), std::nullopt},
        {"space before the colon", http_reply(body, fmt::format("Content-Length : {}", body.size())),
         "ответ без Content-Length"},
        {"no list", http_reply("{}"), "ответ без списка"},
        {"cut short", http_reply(body, "Content-Length: 999"), "failed to fill whole buffer"},
        {"over the cap", http_reply(body, "Content-Length: 16777217"), "ответ длиннее 16777216 байт: 16777217"},
        {"closed in the header", "HTTP/1.1 200 OK\r\n", "соединение закрылось"},
        {"header of 8192 bytes", "HTTP/1.1 200 OK\r\nX: " + std::string(8192 - 43, 'a') + "\r\nContent-Length: 2\r\n\r\n[]",
         std::nullopt},
        {"header without end", "HTTP/1.1 200 OK\r\nX: " + std::string(9000, 'a'), "шапка без конца"},
    };
    for (const auto& c : cases) {
        // A new server for each case, destroyed at the end of the iteration, so each reply is read
        // from its own connection and endpoint.
        LoopbackServer server([&](int fd) {
            read_request(fd);
            send_all(fd, c.reply);
        });
        auto list = cef::contexts();
        if (!c.error) {
            EXPECT_TRUE(list.has_value()) << c.what << ": " << list.error().to_string();
        } else {
            ASSERT_FALSE(list.has_value()) << c.what;
            EXPECT_EQ(list.error(), CefError::debugger(*c.error)) << c.what;
        }
    }
    // Anything after the array is a JSON error.
    LoopbackServer trailing([&](int fd) {
        read_request(fd);
        send_all(fd, http_reply("[] x"));
    });
    auto list = cef::contexts();
    ASSERT_FALSE(list.has_value());
    EXPECT_EQ(list.error().kind(), CefError::Kind::Debugger);
    // Only a fragment is compared, because the rest of the text is the JSON library's own wording.
    EXPECT_NE(list.error().detail().find("parse error"), std::string::npos);
}

TEST_F(CefLoopback, RequestIsExact) {
    std::string request;
    LoopbackServer server([&](int fd) {
        // Stored before the reply goes out, so it is complete once contexts() returns.
        request = read_request(fd);
        send_all(fd, http_reply("[]"));
    });
    ASSERT_TRUE(cef::contexts().has_value());
    EXPECT_EQ(request, fmt::format("GET /json HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n\r\n", server.endpoint()));
}

TEST_F(CefLoopback, SharedContextIsNeeded) {
    // The reply function is left empty, and calling it would throw: run() has to give up after the
    // listing without sending a command. The bare 5 in the list must be passed over rather than
    // break the search.
    LoopbackServer none(debugger({}, R"([{"title":"Steam","id":"1"}, 5])"));
    // A readable listing is enough to be available; the shared context is needed only when
    // something is evaluated.
    EXPECT_TRUE(cef::available());
    auto r = cef::run("1");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), CefError::no_shared_context());
    EXPECT_EQ(r.error().to_string(), "в отладчике Steam нет контекста SharedJSContext");
}

TEST_F(CefLoopback, SharedContextWithoutId) {
    // An id that is a number and not a string is treated as no id.
    LoopbackServer server(debugger({}, R"([{"title":"SharedJSContext","id":7}])"));
    EXPECT_EQ(cef::context_path().error(), CefError::debugger("у контекста нет id"));
}

TEST_F(CefLoopback, HandshakeAndCommandFrame) {
    std::string handshake;
    std::vector<ClientFrame> frames;
    LoopbackServer server([&](int fd) {
        const std::string req = read_request(fd);
        if (req.starts_with("GET /json ")) {
            send_all(fd, http_reply(kListing));
            return;
        }
        handshake = req;
        send_all(fd, "HTTP/1.1 101 Switching Protocols\r\n\r\n");
        auto f = read_client_frame(fd);
        if (!f) return;
        frames.push_back(*f);
        // Answers with the size of the unmasked payload, so comparing it with `total` shows that
        // the whole command arrived.
        send_all(fd, value_reply(static_cast<std::uint64_t>(f->payload.size())));
    });
    // The command wraps the expression in 104 bytes of JSON.
    for (std::size_t total : {125U, 126U, 65535U, 65536U}) {
        // The four totals sit on both sides of each switch in length form. For 125 the expression
        // is 125 - 104 = 21 characters, the count expected in the payload below.
        auto r = cef::run(std::string(total - 104, 'x'));
        ASSERT_TRUE(r.has_value()) << r.error().to_string();
        EXPECT_EQ(*r, total);
    }
    ASSERT_EQ(frames.size(), 4U);
    EXPECT_EQ(frames[0].length_form, 7);
    EXPECT_EQ(frames[1].length_form, 16);
    EXPECT_EQ(frames[2].length_form, 16);
    EXPECT_EQ(frames[3].length_form, 64);
    for (const auto& f : frames) {
        EXPECT_EQ(f.first, 0x81);
        EXPECT_TRUE(f.masked);
    }
    // The params appear in alphabetical order because the JSON library sorts object keys; a change
    // in the wrapping text would also shift the 104 above.
    EXPECT_EQ(frames[0].payload, R"({"id":1,"method":"Runtime.evaluate","params":{"awaitPromise":true,"expression":")" +
                                     std::string(21, 'x') + R"(","returnByValue":true}})");
    // The key is random, so it is cut from the request and put into the expected text. 19 is the
    // length of "Sec-WebSocket-Key: ". The handshake kept is that of the last run, since each run
    // overwrites it.
    const auto key_at = handshake.find("Sec-WebSocket-Key: ") + 19;
    const std::string key = handshake.substr(key_at, 24);
    EXPECT_EQ(handshake, fmt::format("GET /devtools/page/ABC HTTP/1.1\r\nHost: {}\r\nUpgrade: websocket\r\n"
                                     "Connection: Upgrade\r\nSec-WebSocket-Key: {}\r\nSec-WebSocket-Version: 13\r\n\r\n",
                                     server.endpoint(), key));
}

TEST_F(CefLoopback, ReplyFrames) {
    struct Case {
        const char* what;
        std::vector<std::string> frames;
        std::expected<json, CefError> expected;
    };
    // The raw frames are built with explicit sizes because they contain zero bytes that would end
    // a plain string. The first announces a 2-byte length but delivers one byte of it. The second
    // declares 0x04000001 = 67108865 bytes, one over the 64 MiB cap, and is refused on the length,
    // as no payload follows.
    const std::vector<Case> cases = {
        {"events, other ids, pings and binary are skipped",
         {server_frame(1, R"({"method":"Runtime.consoleAPICalled"})"), server_frame(9, "ping"), server_frame(2, "bin"),
          server_frame(1, R"({"id":2,"result":{}})"), server_frame(1, R"({"id":1,"result":{"result":{"value":[1,"a"]}}})")},
         json::array({1, "a"})},
        {"no value is null", {server_frame(1, R"({"id":1,"result":{"result":{"type":"undefined"}}})")}, json(nullptr)},
        {"error member", {server_frame(1, R"({"id":1,"error":{"code":-32000,"message":"bad"}})")},
         std::unexpected(CefError::debugger(R"({"code":-32000,"message":"bad"})"))},
        {"exception with text", {server_frame(1, R"({"id":1,"result":{"exceptionDetails":{"text":"Uncaught"}}})")},
         std::unexpected(CefError::refused("Uncaught"))},
        {"exception without text", {server_frame(1, R"({"id":1,"result":{"exceptionDetails":{"text":5}}})")},
         std::unexpected(CefError::refused("исключение в SteamClient"))},
        {"close frame", {server_frame(8, "")}, std::unexpected(CefError::debugger("отладчик закрыл соединение"))},
        {"stream ends", {std::string("\x81\x7e\x00", 3)}, std::unexpected(CefError::debugger("failed to fill whole buffer"))},
        {"frame over the cap", {std::string("\x81\x7f\x00\x00\x00\x00\x04\x00\x00\x01", 10)},
         std::unexpected(CefError::debugger("кадр длиннее 67108864 байт: 67108865"))},
    };
    for (const auto& c : cases) {
        LoopbackServer server(debugger([&](const ClientFrame&) { return c.frames; }));
        auto r = cef::run("1");
        EXPECT_EQ(r, c.expected) << c.what;
    }
    LoopbackServer bad_json(debugger([](const ClientFrame&) { return std::vector<std::string>{server_frame(1, "{nope")}; }));
    auto r = cef::run("1");
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().detail().find("parse error"), std::string::npos);
}

TEST_F(CefLoopback, RefusedUpgrade) {
    LoopbackServer server([](int fd) {
        const std::string req = read_request(fd);
        // Only the status line of the refusal reaches the error text; the X header is left out.
        send_all(fd, req.starts_with("GET /json ") ? http_reply(kListing) : "HTTP/1.1 400 Bad Request\r\nX: y\r\n\r\n");
    });
    EXPECT_EQ(cef::run("1").error(), CefError::debugger("рукопожатие не вышло: HTTP/1.1 400 Bad Request"));
}

TEST_F(CefLoopback, ScriptReplies) {
    // Captured by reference, so assigning it changes what the server replies next. It must be set
    // before the call that is to receive it.
    json answer;
    LoopbackServer server(debugger([&](const ClientFrame&) { return std::vector<std::string>{value_reply(answer)}; }));
    const cef::SteamShortcut s{"Game", "/g/game", "/g", "", std::nullopt, false};
    struct Case {
        json reply;
        std::expected<cef::Registration, CefError> expected;
    };
    // Success needs a boolean true in "ok" and an appid that fits 32 bits: 3000000000 passes,
    // 4294967296 is 2^32 and does not. A "why" beside a true "ok" does not turn it into a failure,
    // and the string "yes" counts as a refusal without a reason.
    const std::vector<Case> cases = {
        {{{"ok", true}, {"appid", 3000000000U}, {"why", "setter failed"}}, cef::Registration{3000000000U}},
        {{{"ok", true}}, std::unexpected(CefError::refused("Steam не вернул appid"))},
        {{{"ok", true}, {"appid", 4294967296ULL}}, std::unexpected(CefError::refused("Steam не вернул appid"))},
        {{{"ok", false}, {"why", "AddShortcut вернул пусто"}}, std::unexpected(CefError::refused("AddShortcut вернул пусто"))},
        {{{"ok", "yes"}}, std::unexpected(CefError::refused("без объяснения"))},
        {json::array({1}), std::unexpected(CefError::refused("непонятный ответ: [1]"))},
    };
    for (const auto& c : cases) {
        answer = c.reply;
        EXPECT_EQ(cef::register_shortcut(s), c.expected) << c.reply.dump();
    }
    answer = {{"ok", false}};
    EXPECT_EQ(cef::install_app(10), std::unexpected(CefError::refused("no explanation")));
    // The options are read back: a reply that does not say they took is a refusal.
    EXPECT_EQ(cef::set_launch_options(10, "x"), std::unexpected(CefError::refused("без объяснения")));
    answer = {{"ok", true}};
    EXPECT_TRUE(cef::set_launch_options(10, "x").has_value());
    answer = {{"ok", false}};
    qf::testkit::FakeSteamRoot fake;
    // One image exists and the other does not, so the missing logo is reported from the local read
    // while the capsule gets as far as the client.
    qf::testkit::write_text(fake.home() / "m/capsule.png", "c");
    grid::Artwork art{{{"logo", fake.home() / "m/missing.png"}, {"capsule", fake.home() / "m/capsule.png"}}};
    EXPECT_EQ(cef::format_entry(10, art, "QuenFax"),
              (std::vector<std::string>{"logo: файл не прочитался",
                                        "коллекция: Steam не принял ярлык: не вышло"}));
    EXPECT_TRUE(cef::format_entry(10, art, "").size() == 1);
}

TEST_F(CefLoopback, SilentPeerEndsWithTheReadTimeOut) {
    // Declared before the server so that it outlives the thread whose handler polls it.
    std::atomic<bool> done{false};
    LoopbackServer server(debugger([&](const ClientFrame&) {
        while (!done) std::this_thread::sleep_for(20ms);  // never answers
        return std::vector<std::string>{};
    }));
    const auto start = std::chrono::steady_clock::now();
    auto r = cef::run("new Promise(() => {})");
    // Releases the handler before any assertion can leave the test; otherwise the server's
    // destructor would wait for it forever.
    done = true;
    ASSERT_FALSE(r.has_value());
    // EAGAIN is what a blocking read reports when its socket timeout expires.
    EXPECT_EQ(r.error(), CefError::debugger(qf::IoError::from_errno(EAGAIN).to_string()));
    // Measured on the real clock, so this test truly waits. The bound of 9 s shows that the client
    // did not give up early, with some slack for the timer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 9s);
}
