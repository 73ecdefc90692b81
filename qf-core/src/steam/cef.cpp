/*
 * Evaluates JavaScript in the Steam client through its debugger, over a plain TCP socket. An HTTP
 * GET of /json lists the debug targets, and a WebSocket to the one titled SharedJSContext takes an
 * expression out and brings its JSON value back. run() drives the whole path through
 * context_path(), contexts() and connect(), with one connection for the list and a new one for the
 * evaluation. A failed exchange comes back as a CefError value, not an exception. The endpoint and
 * clock can be replaced for tests, and available() remembers its last answer for a while; both
 * pieces of shared state sit behind their own mutex.
 */
#include "qf/core/steam/cef.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <random>

#include <fmt/format.h>

#include "qf/common/text.hpp"
#include "qf/core/steam/cef_testing.hpp"
#include "steam/fs_util.hpp"

namespace qf::core::steam::cef {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Milliseconds for one wait: the connect, a single receive or a single send. It does not bound an
// exchange as a whole.
constexpr int kTimeoutMs = 10000;
constexpr auto kMemoLifetime = std::chrono::seconds(10);

// An empty member means the default is in force. Hold mu while touching the other two.
struct Overrides {
    std::mutex mu;
    std::optional<std::string> endpoint;
    std::shared_ptr<qf::Clock> clock;
};

Overrides& overrides() {
    static Overrides o;
    return o;
}

// Returns a copy, so the lock is free again before the caller uses the text.
std::string endpoint() {
    auto& o = overrides();
    std::lock_guard lock(o.mu);
    return o.endpoint ? *o.endpoint : std::string(kEndpoint);
}

std::shared_ptr<qf::Clock> memo_clock() {
    auto& o = overrides();
    std::lock_guard lock(o.mu);
    return o.clock ? o.clock : qf::system_clock();
}

// The last answer of available() with the time it was stored; empty before the first probe and
// after forget_answer().
struct Memo {
    std::mutex mu;
    std::optional<std::pair<std::chrono::steady_clock::time_point, bool>> entry;
};

Memo& memo() {
    static Memo m;
    return m;
}

std::unexpected<CefError> debugger(std::string text) {
    return std::unexpected(CefError::debugger(std::move(text)));
}

// Takes a dotted IPv4 address, a colon and a port. Host names give nullopt, because inet_pton
// parses numbers and looks nothing up.
std::optional<sockaddr_in> parse_endpoint(std::string_view text) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string host(text.substr(0, colon));
    auto port = detail::parse_u64(text.substr(colon + 1));
    // The range check has to come before the cast to 16 bits, where 65536 would turn into 0.
    if (!port || *port > 65535 || text.substr(colon + 1).starts_with('+')) return std::nullopt;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(*port));
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return std::nullopt;
    return addr;
}

// The first matching line with a readable number wins; a matching line whose value does not parse
// is passed over.
std::optional<std::uint64_t> content_length(std::string_view header) {
    for (std::string_view line : detail::lines(header)) {
        const auto colon = line.find(':');
        // The name "content-length" has 14 characters, so its colon sits at index 14 and the value
        // starts at 15. A line without a colon gives npos and drops out here too.
        if (colon != 14) continue;
        if (!qf::text::starts_with_ci_ascii(line, "content-length")) continue;
        if (auto n = detail::parse_u64(qf::text::trim(line.substr(15)))) return n;
    }
    return std::nullopt;
}

std::string first_line(std::string_view header) {
    const auto nl = header.find('\n');
    std::string_view line = header.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return std::string(line);
}

// The first byte is the highest: 0x01 0x2C gives 300. Reading through unsigned char keeps bytes
// above 0x7F from being sign-extended. More than eight bytes would push the first ones out.
std::uint64_t big_endian(std::string_view bytes) {
    std::uint64_t v = 0;
    for (unsigned char c : bytes) v = (v << 8) | c;
    return v;
}

// The replace handler swaps invalid UTF-8 for a replacement character; with the default one dump()
// would throw.
std::string compact(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

// ---- errors and the stream -----------------------------------------------

std::string CefError::to_string() const {
    switch (kind_) {
        case Kind::Unreachable: return fmt::format("отладчик Steam не отвечает на {}", kEndpoint);
        case Kind::NoSharedContext: return "в отладчике Steam нет контекста SharedJSContext";
        case Kind::Debugger: return fmt::format("отладчик Steam: {}", text_);
        case Kind::Refused: return fmt::format("Steam не принял ярлык: {}", text_);
    }
    return {};
}

Stream::~Stream() {
    if (fd_ >= 0) ::close(fd_);
}

Stream& Stream::operator=(Stream&& o) noexcept {
    // Moving a stream onto itself must do nothing: the code below would close the descriptor and
    // then keep its number.
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

// Zero means the peer has closed its side, and callers have to treat it as the end. Fewer than n
// bytes is normal. A receive timeout comes back as an error, while an interrupted call is retried.
qf::IoResult<std::size_t> Stream::read_some(void* buf, std::size_t n) {
    for (;;) {
        const ssize_t got = ::recv(fd_, buf, n, 0);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno == EINTR) continue;
        return std::unexpected(qf::IoError::last_os_error());
    }
}

qf::IoResult<void> Stream::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE
        // could end the process. send() may take just part of the bytes, so the sent prefix is cut
        // off and the loop goes on.
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(qf::IoError::last_os_error());
        }
        if (sent == 0) {
            return std::unexpected(qf::IoError{qf::IoErrorKind::Other, 0, "failed to write whole buffer"});
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
}

// ---- marker and cache ----------------------------------------------------

bool key_present(const fs::path& steam_root) { return detail::is_regular(steam_root / kMarkerName); }

// The marker is an empty file whose presence is what counts. An existing regular file is returned
// before the open, so O_TRUNC does not wipe it and repeated calls change nothing.
qf::IoResult<fs::path> enable_debugging(const fs::path& steam_root) {
    fs::path marker = steam_root / kMarkerName;
    if (detail::is_regular(marker)) return marker;
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(qf::IoError::last_os_error());
    ::close(fd);
    return marker;
}

// True means that the target list could be fetched and parsed, not that SharedJSContext is in it:
// an empty list counts as well. Failures are remembered just like successes.
bool available() {
    auto clock = memo_clock();
    auto& m = memo();
    {
        std::lock_guard lock(m.mu);
        if (m.entry && clock->now() - m.entry->first < kMemoLifetime) return m.entry->second;
    }
    // The probe runs without the lock because it may wait on the network. Two threads can
    // therefore probe at once, and the later one to finish sets the stored answer.
    const bool answer = contexts().has_value();
    std::lock_guard lock(m.mu);
    // The time is read after the probe, so a slow one does not use up the lifetime of its own
    // answer.
    m.entry.emplace(clock->now(), answer);
    return answer;
}

// Makes the next available() probe again instead of repeating an answer up to ten seconds old.
void forget_answer() {
    auto& m = memo();
    std::lock_guard lock(m.mu);
    m.entry.reset();
}

// ---- the exchange --------------------------------------------------------

CefResult<Stream> connect() {
    auto addr = parse_endpoint(endpoint());
    if (!addr) return debugger("не разобрался адрес отладчика");
    // Nonblocking at first, so that connect() returns at once and poll() below can limit the wait.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::unexpected(CefError::unreachable());
    // The stream owns the descriptor from here on, so the early returns below close it.
    Stream stream(fd);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
        if (errno != EINPROGRESS) return std::unexpected(CefError::unreachable());
        pollfd p{fd, POLLOUT, 0};
        int r = 0;
        do {
            r = ::poll(&p, 1, kTimeoutMs);
        } while (r < 0 && errno == EINTR);
        if (r <= 0) return std::unexpected(CefError::unreachable());
        // Writability says that the attempt is over, not that it worked; SO_ERROR holds the
        // outcome.
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            return std::unexpected(CefError::unreachable());
        }
    }
    // Blocking mode must be restored for the timeouts below to mean anything: on a nonblocking
    // socket recv() fails at once when no data is waiting.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    timeval tv{kTimeoutMs / 1000, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return stream;
}

// Reads one byte at a time so as to take nothing beyond the blank line. What follows, a body or
// the first WebSocket frame, stays in the socket for exactly().
CefResult<std::string> read_header(Stream& stream) {
    std::string buf;
    for (;;) {
        if (buf.size() >= 4 && buf.ends_with("\r\n\r\n")) return qf::text::from_utf8_lossy(buf);
        char c = 0;
        auto got = stream.read_some(&c, 1);
        if (!got) return debugger(got.error().to_string());
        if (*got == 0) return debugger("соединение закрылось");
        buf += c;
        // A header passes with at most kHeaderLimit bytes, its closing blank line included.
        if (buf.size() == kHeaderLimit + 1) return debugger("шапка без конца");
    }
}

// Gives n bytes or an error, not a short result. The buffer is allocated up front, so a length
// sent by the peer must be checked against a limit before the call. With n of 0 the socket is not
// touched, which suits empty frames.
CefResult<std::string> exactly(Stream& stream, std::size_t n) {
    std::string buf(n, '\0');
    std::size_t have = 0;
    while (have < n) {
        auto got = stream.read_some(buf.data() + have, n - have);
        if (!got) return debugger(got.error().to_string());
        if (*got == 0) return debugger(qf::IoError::unexpected_eof().to_string());
        have += *got;
    }
    return buf;
}

CefResult<std::vector<json>> contexts() {
    auto stream = connect();
    if (!stream) return std::unexpected(stream.error());
    const std::string host = endpoint();
    const std::string request =
        fmt::format("GET /json HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n\r\n", host);
    if (auto w = stream->write_all(request); !w) return debugger(w.error().to_string());
    auto header = read_header(*stream);
    if (!header) return std::unexpected(header.error());
    // The length is the sole way the end of the body is found, so a reply without it cannot be
    // read.
    auto length = content_length(*header);
    if (!length) return debugger("ответ без Content-Length");
    if (*length > kMaxBody) return debugger(fmt::format("ответ длиннее {} байт: {}", kMaxBody, *length));
    auto body = exactly(*stream, static_cast<std::size_t>(*length));
    if (!body) return std::unexpected(body.error());
    const std::string text = qf::text::from_utf8_lossy(*body);
    // Text before the first bracket is skipped, but text after the list is not: the parser wants
    // the input to end there and throws, which becomes an error below.
    const auto open = text.find('[');
    if (open == std::string::npos) return debugger("ответ без списка");
    json list;
    try {
        list = json::parse(std::string_view(text).substr(open));
    } catch (const json::exception& e) {
        return debugger(e.what());
    }
    std::vector<json> out;
    if (list.is_array()) {
        for (auto& e : list) out.push_back(std::move(e));
    }
    return out;
}

// The first target with the right title decides. If its id is missing or not a string, that is an
// error and the search does not go on to later targets.
CefResult<std::string> context_path() {
    auto list = contexts();
    if (!list) return std::unexpected(list.error());
    for (const json& target : *list) {
        if (!target.is_object()) continue;
        auto title = target.find("title");
        if (title == target.end() || !title->is_string() || *title != "SharedJSContext") continue;
        auto id = target.find("id");
        if (id == target.end() || !id->is_string()) return debugger("у контекста нет id");
        return "/devtools/page/" + id->get<std::string>();
    }
    return std::unexpected(CefError::no_shared_context());
}

// Gives the value of the expression as JSON. An exception in the script becomes a refused error,
// while transport and protocol trouble becomes one of the other kinds. With awaitPromise the
// debugger answers after an async expression has settled, and the receive timeout runs meanwhile,
// so a script has to finish within about ten silent seconds.
CefResult<json> run(std::string_view expression) {
    auto path = context_path();
    if (!path) return std::unexpected(path.error());
    auto stream = connect();
    if (!stream) return std::unexpected(stream.error());

    // The handshake asks for 16 random bytes in base64, which makes 24 characters.
    const std::string key = to_base64(random16());
    const std::string handshake = fmt::format(
        "GET {} HTTP/1.1\r\nHost: {}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: {}\r\nSec-WebSocket-Version: 13\r\n\r\n",
        *path, endpoint(), key);
    if (auto w = stream->write_all(handshake); !w) return debugger(w.error().to_string());
    auto header = read_header(*stream);
    if (!header) return std::unexpected(header.error());
    if (header->size() < 12 || !header->starts_with("HTTP/1.1 101")) {
        return debugger("рукопожатие не вышло: " + first_line(*header));
    }

    const json command = {
        {"id", 1},
        {"method", "Runtime.evaluate"},
        {"params", {{"awaitPromise", true}, {"expression", std::string(expression)}, {"returnByValue", true}}},
    };
    const std::string payload = compact(command);
    std::string frame;
    // The final-frame bit 0x80 plus opcode 1 for text: the command travels as a single frame.
    frame += static_cast<char>(0x81);
    const std::size_t n = payload.size();
    // The length takes one of three forms, with bit 0x80 announcing the mask. 100 bytes give 0xE4;
    // 300 bytes give 0xFE 0x01 0x2C; above 65535 comes 0xFF and eight bytes, highest first.
    if (n <= 125) {
        frame += static_cast<char>(0x80 | n);
    } else if (n <= 65535) {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>((n >> 8) & 0xFF);
        frame += static_cast<char>(n & 0xFF);
    } else {
        frame += static_cast<char>(0x80 | 127);
        for (int i = 7; i >= 0; --i) frame += static_cast<char>((static_cast<std::uint64_t>(n) >> (8 * i)) & 0xFF);
    }
    // Client frames must be masked. Four of the sixteen random bytes serve as the mask; they go
    // out in clear, and the XOR starts after them at the payload.
    const auto mask = random16();
    frame.append(reinterpret_cast<const char*>(mask.data()), 4);
    const std::size_t start = frame.size();
    frame += payload;
    for (std::size_t i = 0; i < n; ++i) frame[start + i] = static_cast<char>(frame[start + i] ^ mask[i % 4]);
    if (auto w = stream->write_all(frame); !w) return debugger(w.error().to_string());

    for (;;) {
        auto head = exactly(*stream, 2);
        if (!head) return std::unexpected(head.error());
        const int opcode = static_cast<unsigned char>((*head)[0]) & 0x0F;
        // Values up to 125 are the length itself; 126 means that two more bytes hold it, and 127
        // eight.
        std::uint64_t length = static_cast<unsigned char>((*head)[1]) & 0x7F;
        if (length == 126 || length == 127) {
            auto ext = exactly(*stream, length == 126 ? 2 : 8);
            if (!ext) return std::unexpected(ext.error());
            length = big_endian(*ext);
        }
        // Eight bytes can announce an enormous size, so the limit comes before exactly()
        // allocates.
        if (length > kMaxFrame) return debugger(fmt::format("кадр длиннее {} байт: {}", kMaxFrame, length));
        // The body is read before the opcode is judged: left in the stream, the bytes of a skipped
        // frame would be taken for the next header.
        auto body = exactly(*stream, static_cast<std::size_t>(length));
        if (!body) return std::unexpected(body.error());
        if (opcode == 8) return debugger("отладчик закрыл соединение");
        if (opcode != 1) continue;

        json reply;
        try {
            reply = json::parse(qf::text::from_utf8_lossy(*body));
        } catch (const json::exception& e) {
            return debugger(e.what());
        }
        if (!reply.is_object()) continue;
        auto id = reply.find("id");
        // Matches the id of the one command sent on this connection. Messages without it, such as
        // events, are passed over.
        if (id == reply.end() || !id->is_number_unsigned() || id->get<std::uint64_t>() != 1) continue;
        if (auto err = reply.find("error"); err != reply.end()) return debugger(compact(*err));
        static const json::json_pointer kDetails("/result/exceptionDetails");
        static const json::json_pointer kDetailsText("/result/exceptionDetails/text");
        static const json::json_pointer kValue("/result/result/value");
        // This has to come before the value: for a script that does throw 5, the reply can hold
        // both the exception details and a value of 5.
        if (reply.contains(kDetails)) {
            if (reply.contains(kDetailsText) && reply.at(kDetailsText).is_string()) {
                return std::unexpected(CefError::refused(reply.at(kDetailsText).get<std::string>()));
            }
            return std::unexpected(CefError::refused("исключение в SteamClient"));
        }
        // An expression that yields undefined has no value field, and the caller gets null.
        if (reply.contains(kValue)) return reply.at(kValue);
        return json(nullptr);
    }
}

// ---- small routines ------------------------------------------------------

std::array<std::uint8_t, 16> random16() {
    // getrandom() may deliver fewer bytes than asked, hence the offset. An interrupted call is
    // tried again; on another error random_device fills what is left, which also ends the loop.
    std::array<std::uint8_t, 16> out{};
    std::size_t have = 0;
    while (have < out.size()) {
        const ssize_t got = ::getrandom(out.data() + have, out.size() - have, 0);
        if (got > 0) {
            have += static_cast<std::size_t>(got);
        } else if (got < 0 && errno != EINTR) {
            std::random_device rd;
            for (; have < out.size(); ++have) out[have] = static_cast<std::uint8_t>(rd());
        }
    }
    return out;
}

// Three bytes make a 24-bit number that is cut into four 6-bit indexes: "Man" is 0x4D616E and
// becomes "TWFu". The reserve rounds up to whole groups, so 16 bytes give (16 + 2) / 3 * 4 = 24.
std::string to_base64(std::span<const std::uint8_t> bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // The leftover bytes are padded with zero bits and the group is filled with equals signs: "M"
    // becomes "TQ==" and "Ma" becomes "TWE=".
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t v = bytes[i] << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string to_base64(std::string_view bytes) {
    return to_base64(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                   bytes.size()));
}

// Gives a quoted JSON literal, which is also a JavaScript one. Text must go through here before it
// is spliced into a script: a quote or newline comes out escaped and cannot end the literal early.
std::string as_string(std::string_view text) { return compact(json(std::string(text))); }

namespace testing {

// nullopt brings the default back. The answer remembered by available() stays, so forget_answer()
// is needed for the new endpoint to be probed at once.
void set_endpoint(std::optional<std::string> ep) {
    auto& o = overrides();
    std::lock_guard lock(o.mu);
    o.endpoint = std::move(ep);
}

// Null brings the system clock back. available() takes its clock once at the start, so a change
// counts from the next call.
void set_clock(std::shared_ptr<qf::Clock> clock) {
    auto& o = overrides();
    std::lock_guard lock(o.mu);
    o.clock = std::move(clock);
}

}  // namespace testing

}  // namespace qf::core::steam::cef
