// The access handle: token cell, login and renewal, headers, addresses and
// folder listings of both server styles.

#include "qf/source/fetched.hpp"

#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "http.hpp"
#include "qf/common/log.hpp"
#include "qf/common/text.hpp"

#ifndef QF_SUBSCRIPTION_APP
// Used only when the build sets no QF_SUBSCRIPTION_APP. An override must also be a string literal
// whose grammatical case fits after "подписку в " in revoked_text.
#define QF_SUBSCRIPTION_APP "приложении подписки"
#endif

namespace qf::source::fetched {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTokenEndpoint = "/api/v2/user/token";

// Returns a view into the caller's text, so that text must outlive the result. With `leading`,
// "/a/b//" becomes "a/b"; without it, "/a/b". A text of slashes alone becomes empty.
std::string_view strip(std::string_view s, bool leading) {
    if (leading) {
        while (!s.empty() && s.front() == '/') s.remove_prefix(1);
    }
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return s;
}

std::string decoding_error(const std::exception& e) {
    return fmt::format("error decoding response body: {}", e.what());
}

// The token endpoint's answer: the "access_token" string, if any.
enum class TokenAnswer { Token, NoToken, NotJson };
// Parse failures come back as NotJson instead of an exception, and only then is `error` written;
// it may be null. Valid JSON that is no object, or whose "access_token" is no string, gives
// NoToken.
std::pair<TokenAnswer, std::string> read_token(const std::string& body, std::string* error) {
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(body);
    } catch (const std::exception& e) {
        if (error) *error = decoding_error(e);
        return {TokenAnswer::NotJson, {}};
    }
    if (j.is_object()) {
        auto it = j.find("access_token");
        if (it != j.end() && it->is_string()) return {TokenAnswer::Token, it->get<std::string>()};
    }
    return {TokenAnswer::NoToken, {}};
}

}  // namespace

// Any other word, empty text included, selects SftpgoStyle, so a mistyped value is not reported.
SourceKind source_kind_from_cli(std::string_view text) {
    const std::string word = qf::text::ascii_lower(qf::text::trim(text));
    if (word == "catalog" || word == "каталог") return SourceKind::CatalogStyle;
    return SourceKind::SftpgoStyle;
}

std::string revoked_text() {
    return std::string("доступ к раздаче отозван — проверьте подписку в ") + QF_SUBSCRIPTION_APP;
}

// Works byte by byte, so a UTF-8 letter gives one escape per byte: "ф" becomes "%D1%84". '/' is
// kept so that a path stays divided into its folders.
std::string urlencode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Unsigned, because a byte above 127 held in a signed char would be negative and index outside
    // kHex below.
    for (unsigned char c : text) {
        const bool keep = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
                          c == '.' || c == '/' || c == '_' || c == '~';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

Access Access::fresh(std::string url, std::string path, std::string token, SourceKind style) {
    Access a;
    a.url_ = std::move(url);
    a.path_ = std::move(path);
    // The token sits behind a shared pointer, so a renewal made through one holder of the cell is
    // seen by the others.
    a.token_ = std::make_shared<TokenCell>();
    a.token_->text = std::move(token);
    a.streams_ = 1;
    a.style_ = style;
    a.clock_ = system_clock();
    return a;
}

Access Access::with_streams(unsigned streams) && {
    // Kept within 1 to 8: 0 becomes 1, and 12 becomes 8.
    streams_ = streams == 0 ? 1 : (streams > 8 ? 8 : streams);
    return std::move(*this);
}

// Without a renewal set, renew() gives up at once and a 401 stays the caller's error.
Access Access::with_renewal(Renewal renewal) && {
    renewal_ = std::move(renewal);
    return std::move(*this);
}

Access Access::with_clock(std::shared_ptr<Clock> clock) && {
    if (clock) clock_ = std::move(clock);
    return std::move(*this);
}

Access Access::with_stop(StopFlag stop) && {
    stop_ = std::move(stop);
    return std::move(*this);
}

Access Access::with_low_speed(LowSpeed limit) && {
    low_speed_ = limit;
    return std::move(*this);
}

Access Access::with_window_bytes(std::uint64_t bytes) && {
    window_bytes_ = bytes;
    return std::move(*this);
}

// Hands out a copy taken under the shared lock, since renew() may replace the text as soon as the
// lock is released.
std::string Access::token() const {
    std::shared_lock lk(token_->mu);
    return token_->text;
}

std::string Access::base() const { return std::string(strip(url_, false)); }
std::string Access::folder() const { return std::string(strip(path_, true)); }

std::vector<std::pair<std::string, std::string>> Access::headers() const {
    if (style_ == SourceKind::CatalogStyle) return {{"X-QFI-Token", token()}};
    return {{"Authorization", "Bearer " + token()}};
}

// The catalogue's link carries the token of this moment, so one built before a renewal keeps the
// old key and has to be built again. The other style leaves the token to headers().
std::string Access::link(std::string_view name) const {
    const std::string p = folder() + "/" + std::string(name);
    if (style_ == SourceKind::CatalogStyle) {
        return base() + "/файл/" + urlencode(p) + "?key=" + urlencode(token());
    }
    return base() + "/api/v2/user/files?path=" + urlencode("/" + p);
}

// `refused` is the token the server turned down. True means the cell now holds a different one,
// whoever fetched it, so repeating the request makes sense. No lock is held during the download,
// so two threads may both ask for a token.
bool Access::renew(const http::Client& client, std::string_view refused) const {
    if (!renewal_) return false;
    if (token() != refused) return true;  // renewed meanwhile
    http::Request req;
    req.url = base() + std::string(kTokenEndpoint);
    req.basic = std::make_pair(renewal_->user, renewal_->password);
    auto r = client.get_text(req, 1u << 20);
    if (!r || r->head.status >= 400) {
        qf::log::warn(kLogTarget, "access expired, and getting a new one failed");
        return false;
    }
    auto [answer, fresh_token] = read_token(r->body, nullptr);
    if (answer == TokenAnswer::NotJson) {
        qf::log::warn(kLogTarget, "access expired, and getting a new one failed");
        return false;
    }
    if (answer == TokenAnswer::NoToken) return false;
    {
        std::unique_lock lk(token_->mu);
        // Compares the cell directly, as token() would lock the mutex this thread already holds.
        // If the server hands back the refused token "t1" while the cell still holds "t1", the
        // result is false and no retry follows; if another thread has stored "t2" meanwhile, it is
        // true.
        if (fresh_token == refused || fresh_token == token_->text) return token_->text != refused;
        token_->text = std::move(fresh_token);
    }
    qf::log::info(kLogTarget, "share access renewed");
    return true;
}

IoResult<std::vector<Entry>> Access::list(std::string_view sub) const {
    const http::Client client(60s, 0s, stop_);
    std::string p = folder();
    const std::string_view s = strip(sub, true);
    // GCC 12 at -O3 takes the inlined string concatenation for an
    // overlapping copy (a known false -Wrestrict report); nothing overlaps.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    if (!sub.empty()) p += "/" + std::string(s);
#pragma GCC diagnostic pop

    // The address is made anew for each request: the catalogue's carries
    // the current key.
    auto address = [&] {
        if (style_ == SourceKind::CatalogStyle) {
            return base() + "/папка/" + urlencode(p) + "?key=" + urlencode(token());
        }
        return base() + "/api/v2/user/dirs?path=" + urlencode("/" + p);
    };
    auto request = [&] {
        http::Request req;
        req.url = address();
        for (auto& h : headers()) req.secret_headers.push_back(std::move(h));
        return client.get_text(req);
    };

    // Read before the request: taken after a 401, it could be a token another thread has just
    // renewed, and renew() would then replace a good one.
    const std::string asked_with = token();
    auto r = request();
    if (!r) return std::unexpected(IoError::other(r.error()));
    // One retry at most; a second 401 falls through to the status check below.
    if (r->head.status == 401 && renew(client, asked_with)) {
        r = request();
        if (!r) return std::unexpected(IoError::other(r.error()));
    }
    if (r->head.status >= 400) return std::unexpected(IoError::other(r->head.status_error()));

    nlohmann::json j;
    try {
        j = nlohmann::json::parse(r->body);
    } catch (const std::exception& e) {
        return std::unexpected(IoError::other(decoding_error(e)));
    }
    if (!j.is_array()) {
        return std::unexpected(IoError::other("error decoding response body: expected a JSON array"));
    }
    std::vector<Entry> out;
    for (const auto& el : j) {
        // An element that is no object or has no text name is skipped alone; the rest of the
        // listing still counts.
        if (!el.is_object()) continue;
        auto name = el.find("name");
        if (name == el.end() || !name->is_string()) continue;
        Entry e;
        e.name = name->get<std::string>();
        if (auto size = el.find("size"); size != el.end()) {
            if (size->is_number_unsigned()) {
                e.size = size->get<std::uint64_t>();
            } else if (size->is_number_integer() && size->get<std::int64_t>() >= 0) {
                e.size = static_cast<std::uint64_t>(size->get<std::int64_t>());
            }
        }
        // Only a true value settles it; false or a non-boolean leaves the decision to "mode".
        if (auto dir = el.find("папка"); dir != el.end() && dir->is_boolean() && dir->get<bool>()) {
            e.is_dir = true;
        } else if (auto mode = el.find("mode"); mode != el.end()) {
            std::uint64_t m = 0;
            bool have = false;
            if (mode->is_number_unsigned()) {
                m = mode->get<std::uint64_t>();
                have = true;
            } else if (mode->is_number_integer() && mode->get<std::int64_t>() >= 0) {
                m = static_cast<std::uint64_t>(mode->get<std::int64_t>());
                have = true;
            }
            // Tests bit 31 alone: 2147484141 (0x800001ED) marks a folder, 420 does not. A missing
            // or negative mode never does.
            e.is_dir = have && (m & 0x80000000ull) != 0;
        }
        if (auto when = el.find("last_modified"); when != el.end()) {
            // Text is kept as it came and an integer becomes its decimal digits, so readers of
            // `modified` must expect both forms.
            if (when->is_string()) e.modified = when->get<std::string>();
            else if (when->is_number_integer()) e.modified = when->dump();
        }
        out.push_back(std::move(e));
    }
    return out;
}

IoResult<std::string> take_token(std::string_view url, std::string_view user, std::string_view password) {
    const http::Client client(30s, 0s);
    http::Request req;
    req.url = std::string(strip(url, false)) + std::string(kTokenEndpoint);
    req.basic = std::make_pair(std::string(user), std::string(password));

    std::string body;
    http::Handlers hs;
    hs.on_head = [](const http::Head& h) { return h.status < 400; };  // a refusal's body is not read
    hs.on_body = [&](std::string_view b) {
        // Checked before appending, so the body never grows past 1048576 bytes; exactly that many
        // is still accepted.
        if (body.size() + b.size() > (1u << 20)) return false;
        body.append(b);
        return true;
    };
    const http::Outcome o = client.perform(req, hs);
    if (!o.head) return std::unexpected(IoError::other(o.error));
    // The status is looked at before `ok`, because on_head itself stops a refused transfer, and
    // that stop would otherwise be reported as a body too large.
    if (o.head->status == 401) return std::unexpected(IoError{IoErrorKind::PermissionDenied, 0, revoked_text()});
    if (o.head->status >= 400) return std::unexpected(IoError::other(o.head->status_error()));
    // Statuses from 400 up have returned by now, so a handler that stopped the transfer here can
    // only be on_body at its size limit.
    if (!o.ok) return std::unexpected(IoError::other(o.handler_stopped ? "response body too large" : o.error));

    std::string error;
    auto [answer, token] = read_token(body, &error);
    if (answer == TokenAnswer::NotJson) return std::unexpected(IoError::other(error));
    if (answer == TokenAnswer::NoToken) return std::unexpected(IoError::other("раздача не выдала токен"));
    return token;
}

}  // namespace qf::source::fetched
