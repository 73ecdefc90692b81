/*
 * Performs blocking GET requests with libcurl and walks redirects itself, so that it can decide at
 * each hop which headers still go out. Client::perform loops over hops: each gets a new easy
 * handle and a new Transfer, which the libcurl callbacks fill in and the loop reads once the
 * handle has finished. on_header collects the response head and decides whether a body is wanted,
 * and on_write passes on body bytes only after that decision. The callbacks end a transfer early
 * by returning 0, so perform looks at the Transfer flags before it trusts libcurl's result code.
 * get_text is a wrapper over perform that gathers the body in memory up to a limit.
 */
#include "http.hpp"

#include <algorithm>
#include <cctype>

#include <curl/curl.h>
#include <fmt/format.h>

namespace qf::source::http {

namespace {

constexpr int kMaxHops = 10;  // redirects followed at most

// The size test has to come first: this form of std::equal reads as many characters of b as a has.
// The casts matter too, because tolower is undefined for negative char values.
bool iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Returns a view into the caller's buffer, so the result must not outlive it. CR and LF are
// stripped only at the back, where a header line carries its line ending; a bare "\r\n" therefore
// becomes empty, which on_header uses to detect the end of the headers.
std::string_view trim_ws(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
    friend bool operator==(const Origin&, const Origin&) = default;
};

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Parses `url` (resolved against `base` when given) into its full text and origin.
std::optional<std::pair<std::string, Origin>> parse_url(const std::string* base, const std::string& url) {
    CURLU* h = curl_url();
    if (!h) return std::nullopt;
    std::optional<std::pair<std::string, Origin>> out;
    // Copies one URL part into a std::string and frees libcurl's buffer at once. A missing part
    // gives nullopt.
    auto part = [&](CURLUPart p, unsigned flags) -> std::optional<std::string> {
        char* v = nullptr;
        if (curl_url_get(h, p, &v, flags) != CURLUE_OK || !v) return std::nullopt;
        std::string s = v;
        curl_free(v);
        return s;
    };
    bool ok = true;
    if (base && curl_url_set(h, CURLUPART_URL, base->c_str(), 0) != CURLUE_OK) ok = false;
    if (ok && curl_url_set(h, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) ok = false;
    if (ok) {
        auto full = part(CURLUPART_URL, 0);
        auto scheme = part(CURLUPART_SCHEME, 0);
        auto host = part(CURLUPART_HOST, 0);
        // CURLU_DEFAULT_PORT makes libcurl report the scheme's port when the address names none,
        // for example 443 for https.
        auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
        if (full && scheme && host && port) {
            out.emplace(*full, Origin{lower(*scheme), lower(*host), *port});
        }
    }
    curl_url_cleanup(h);
    return out;
}

// State of one hop, shared by the callbacks through their user pointer. It must stay alive until
// curl_easy_perform returns. The flags record why a callback cut the transfer short, which
// libcurl's result code alone does not tell.
struct Transfer {
    const Handlers* handlers = nullptr;
    const Client* client = nullptr;
    Head head;
    bool in_final = false;      // headers of the final (non-redirect) response are complete
    bool redirect = false;      // a 3xx with a Location: do not read the body
    bool skipped = false;       // on_head declined the body
    bool handler_stopped = false;
    std::optional<std::string> location;

    void reset_head() {
        head = Head{};
        location.reset();
    }
};

// Called by libcurl with one header line at a time; the data is not null-terminated, hence the
// view with an explicit length. Returning anything other than len makes libcurl abort the
// transfer.
size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t len = size * n;
    std::string_view line(data, len);
    if (line.rfind("HTTP/", 0) == 0) {
        // A single hop can deliver several heads, such as "100 Continue" before the real answer.
        // Starting afresh at each status line keeps the earlier head's fields and Location out of
        // the later one.
        t->reset_head();
        // "HTTP/1.1 206 Partial Content"
        auto sp = line.find(' ');
        if (sp != std::string_view::npos) {
            std::string_view rest = line.substr(sp + 1);
            // For "HTTP/1.1 206 Partial Content", code grows 2, 20, 206, i stops at 3, and the
            // trimmed rest, "Partial Content", becomes the reason. Without digits the status stays
            // 0.
            long code = 0;
            size_t i = 0;
            while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i]))) {
                code = code * 10 + (rest[i] - '0');
                ++i;
            }
            t->head.status = code;
            t->head.reason = std::string(trim_ws(rest.substr(i)));
        }
        return len;
    }
    std::string_view trimmed = trim_ws(line);
    if (trimmed.empty()) {
        // End of one response's headers.
        if (t->head.status >= 100 && t->head.status < 200) return len;  // interim answer
        // A 3xx without a Location, such as 304, falls through and is treated as the final
        // response.
        if (t->head.status >= 300 && t->head.status < 400 && t->location) {
            t->redirect = true;
            return 0;  // the redirect's body is not read
        }
        // Must be set before on_head is asked: perform hands out the head only when in_final is
        // true, and that includes a response whose body on_head declines.
        t->in_final = true;
        if (t->handlers->on_head && !t->handlers->on_head(t->head)) {
            t->skipped = true;
            return 0;
        }
        return len;
    }
    auto colon = trimmed.find(':');
    if (colon != std::string_view::npos) {
        std::string name(trim_ws(trimmed.substr(0, colon)));
        std::string value(trim_ws(trimmed.substr(colon + 1)));
        if (iequal(name, "Content-Length")) {
            std::uint64_t v = 0;
            // An empty value or one with a non-digit, such as "12a", leaves content_length as it
            // was; the raw header is still stored below.
            bool digits = !value.empty();
            for (char c : value) {
                if (!std::isdigit(static_cast<unsigned char>(c))) {
                    digits = false;
                    break;
                }
                v = v * 10 + static_cast<std::uint64_t>(c - '0');
            }
            if (digits) t->head.content_length = v;
        } else if (iequal(name, "Location")) {
            // Copied here because value is moved into the header list just below.
            t->location = value;
        }
        t->head.headers.emplace_back(std::move(name), std::move(value));
    }
    return len;
}

size_t on_write(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t len = size * n;
    if (!t->in_final) return len;  // nothing of a redirect's body
    // Without an on_body handler the bytes are read and dropped, and the transfer still runs to
    // its end.
    if (t->handlers->on_body && !t->handlers->on_body(std::string_view(data, len))) {
        t->handler_stopped = true;
        return 0;
    }
    return len;
}

// A nonzero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK, which perform
// reports as stopped.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    return t->client->stopped() ? 1 : 0;
}

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::optional<std::string> Head::header(std::string_view name) const {
    std::optional<std::string> out;
    for (const auto& [k, v] : headers) {
        // No early exit, so that a later duplicate overwrites an earlier one.
        if (iequal(k, name)) out = v;
    }
    return out;
}

std::string Head::status_error() const {
    if (reason.empty()) return fmt::format("HTTP status {}", status);
    return fmt::format("HTTP status {} {}", status, reason);
}

// Encodes three bytes as four characters of 6 bits each. User "a" and password "b" give "a:b",
// bytes 61 3a 62 in hex, so the indexes are 24, 19, 41, 34 and the result is "Basic YTpi". The
// colon is added even when both parts are empty, so there is at least one byte to encode.
std::string basic_value(std::string_view user, std::string_view password) {
    std::string in;
    in.reserve(user.size() + password.size() + 1);
    in.append(user);
    in.push_back(':');
    in.append(password);
    std::string out = "Basic ";
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                           static_cast<unsigned char>(in[i + 2]);
        out += kB64[(v >> 18) & 63];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += kB64[v & 63];
    }
    // One byte left over: its 8 bits fill two characters, the second padded with zero bits, and
    // "==" completes the group. "a:" alone would leave two bytes and end in a single "=", as
    // "YTo=".
    if (i + 1 == in.size()) {
        const unsigned v = static_cast<unsigned char>(in[i]) << 16;
        out += kB64[(v >> 18) & 63];
        out += kB64[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
        out += kB64[(v >> 18) & 63];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

Client::Client(std::chrono::seconds total, std::chrono::seconds connect, StopFlag stop, StopFlag also_stop)
    : total_(total), connect_(connect), stop_(std::move(stop)), also_stop_(std::move(also_stop)) {}

Outcome Client::perform(const Request& req, const Handlers& handlers) const {
    Outcome out;
    const auto start = std::chrono::steady_clock::now();
    auto first = parse_url(nullptr, req.url);
    if (!first) {
        out.error = "invalid address";
        return out;
    }
    if (first->second.scheme != "http" && first->second.scheme != "https") {
        out.error = "unsupported address scheme";
        return out;
    }
    // origin stays fixed as the reference for sending credentials, while current moves with each
    // hop and serves the https to http check.
    const Origin origin = first->second;
    std::string url = first->first;
    Origin current = origin;
    bool same_origin = true;

    for (int hop = 0;; ++hop) {
        if (stopped()) {
            out.stopped = true;
            out.error = "stopped";
            return out;
        }
        long remaining_ms = 0;
        // The limit covers all hops, so each one gets only what is left: with 30 s in total and 12
        // s used, the next hop has 18000 ms. Returning at zero or below also matters because
        // remaining_ms == 0 means "no limit" further down.
        if (total_.count() > 0) {
            const auto used =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            remaining_ms = static_cast<long>(std::chrono::milliseconds(total_).count() - used.count());
            if (remaining_ms <= 0) {
                out.error = curl_easy_strerror(CURLE_OPERATION_TIMEDOUT);
                return out;
            }
        }

        CURL* h = curl_easy_init();
        if (!h) {
            out.error = "cannot create an HTTP handle";
            return out;
        }
        Transfer t;
        t.handlers = &handlers;
        t.client = this;

        curl_slist* list = nullptr;
        if (same_origin) {
            for (const auto& [k, v] : req.secret_headers) {
                // curl_slist_append copies the string, so the temporary may go away. The list
                // itself is not copied by the handle and may be freed only after the transfer.
                list = curl_slist_append(list, fmt::format("{}: {}", k, v).c_str());
            }
            if (req.basic) {
                list = curl_slist_append(
                    list, fmt::format("Authorization: {}", basic_value(req.basic->first, req.basic->second)).c_str());
            }
        }
        if (req.range) list = curl_slist_append(list, fmt::format("Range: {}", *req.range).c_str());

        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        // Keeps libcurl from using signals for its time-outs, which would not suit a process with
        // several threads.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024L);
        curl_easy_setopt(h, CURLOPT_USERAGENT, "quenfax-installer");
        if (list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
        if (remaining_ms > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, remaining_ms);
        if (connect_.count() > 0) curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connect_.count()));
        if (low_speed_bytes_ > 0 && low_speed_time_.count() > 0) {
            curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(low_speed_bytes_));
            curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(low_speed_time_.count()));
        }
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_write);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
        if (stop_ || also_stop_) {
            // libcurl calls the progress function only when NOPROGRESS is off, so both are set
            // together, and only if there is a flag to watch.
            curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
            curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
        }

        const CURLcode rc = curl_easy_perform(h);
        curl_easy_cleanup(h);
        curl_slist_free_all(list);

        // Tested before rc, because on_header aborted this transfer on purpose and rc holds an
        // error. t.location is set whenever redirect is.
        if (t.redirect) {
            // hop counts from 0, so the tenth redirect, seen at hop 9, is followed, and one seen
            // at hop 10 is refused.
            if (hop >= kMaxHops) {
                out.error = "too many redirects";
                return out;
            }
            auto next = parse_url(&url, *t.location);
            if (!next) {
                out.error = "redirect to an invalid address";
                return out;
            }
            const Origin& o = next->second;
            if (o.scheme != "http" && o.scheme != "https") {
                out.error = "redirect to an unsupported scheme";
                return out;
            }
            if (current.scheme == "https" && o.scheme == "http") {
                out.error = "redirect from https to http refused";
                return out;
            }
            // Compared with the first address, not the previous hop, and never set back to true: a
            // chain from A to B and back to A continues without credentials.
            if (!(o == origin)) same_origin = false;
            current = o;
            url = next->first;
            continue;
        }

        // A head that was cut off before its closing blank line is not handed out.
        if (t.in_final) out.head = std::move(t.head);
        // When on_head declines the body, rc is an error caused by the callback's 0, so skipped
        // has to count as success. The HTTP status plays no part here: a 404 that arrives whole is
        // ok too.
        if (rc == CURLE_OK || t.skipped) {
            out.ok = true;
            return out;
        }
        out.handler_stopped = t.handler_stopped;
        out.stopped = rc == CURLE_ABORTED_BY_CALLBACK;
        out.error = out.stopped ? "stopped" : curl_easy_strerror(rc);
        return out;
    }
}

std::expected<Client::Text, std::string> Client::get_text(const Request& req, std::size_t limit) const {
    std::string body;
    bool too_large = false;
    Handlers hs;
    hs.on_body = [&](std::string_view b) {
        // Checked before appending, so body never grows past limit; a body of exactly limit bytes
        // is accepted.
        if (body.size() + b.size() > limit) {
            too_large = true;
            return false;
        }
        body.append(b);
        return true;
    };
    Outcome o = perform(req, hs);
    // Comes first because stopping from on_body also makes perform fail, with a general libcurl
    // text that would hide the real reason.
    if (too_large) return std::unexpected(std::string("response body too large"));
    if (!o.ok || !o.head) return std::unexpected(o.error.empty() ? std::string("no response") : o.error);
    return Text{std::move(*o.head), std::move(body)};
}

}  // namespace qf::source::http
