// The download engine: one file of the game folder onto the local disk,
// resumed after dropped connections, split over several connections when
// large, with token renewal, back-off and progress.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>

#include <fmt/format.h>

#include "http.hpp"
#include "qf/common/files.hpp"
#include "qf/common/log.hpp"
#include "qf/common/text.hpp"
#include "qf/source/fetched.hpp"
#include "qf/source/lib.hpp"

namespace qf::source::fetched {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t kSplitThreshold = 33554432;  // 32 MiB
constexpr std::uint64_t kPartUnit = 8388608;         // 8 MiB
constexpr std::size_t kPartBuffer = 262144;          // 256 KiB
constexpr int kAttempts = 5;
constexpr std::uint64_t kMiB = 1048576;

std::shared_mutex g_listener_mu;
std::optional<Listener> g_listener;

void report_listener(std::string_view name, std::uint64_t done, std::uint64_t total) {
    std::shared_lock lk(g_listener_mu);
    if (g_listener && *g_listener) (*g_listener)(name, done, total);
}

http::Request request_for(const Access& access, std::string_view name, std::optional<std::string> range) {
    http::Request req;
    req.url = access.link(name);
    for (auto& h : access.headers()) req.secret_headers.push_back(std::move(h));
    req.range = std::move(range);
    return req;
}

// A storage-full condition of a local write.
bool storage_full(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

// The OS error of a failed local write; EIO for a write that took nothing.
int write_errno_of(const IoError& e) { return e.os_errno ? e.os_errno : EIO; }

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { close(); }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

IoError final_error(FetchError kind, std::string_view name) {
    if (kind == FetchError::Stopped) {
        return IoError{IoErrorKind::Interrupted, 0, fmt::format("{}: {}", fetch_error_text(kind), name)};
    }
    if (kind == FetchError::TooLong) {
        IoError e = IoError::invalid_data(fmt::format("{}: {}", fetch_error_text(kind), name));
        e.corrupt_data = true;
        return e;
    }
    return IoError::other(fmt::format("{}: {}", fetch_error_text(kind), name));
}

// Whether the file has a hole before its end: a temporary file whose reader
// punched out what it had read.
bool holed(const fs::path& path, std::uint64_t size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const off_t hole = ::lseek(fd, 0, SEEK_HOLE);
    ::close(fd);
    return hole >= 0 && static_cast<std::uint64_t>(hole) < size;
}

// Syncs and renames a finished temporary file into place.
bool sync_and_rename(const fs::path& temp, const fs::path& target) {
    Fd f(::open(temp.c_str(), O_RDONLY | O_CLOEXEC));
    if (f.fd < 0) return false;
    if (::fsync(f.fd) != 0) return false;
    f.close();
    return ::rename(temp.c_str(), target.c_str()) == 0;
}

// The back-off pause before the next attempt; a stop raised meanwhile ends
// it early (the next request then ends as stopped).
void pause(const http::Client& client, const Access& access, std::chrono::seconds d) {
    Clock& clock = access.clock();
    if (client.stopped()) return;
    if (!client.can_stop()) {
        clock.sleep_for(d);
        return;
    }
    const auto until = clock.now() + d;
    while (!client.stopped()) {
        const auto left = until - clock.now();
        if (left <= std::chrono::steady_clock::duration::zero()) return;
        clock.sleep_for(std::min<std::chrono::steady_clock::duration>(left, 100ms));
    }
}

// ---- single connection ----------------------------------------------------------

// The digest of a single-connection download, taken as its bytes are
// written and kept across its attempts: `state` holds the temporary file's
// first `covered` bytes while `whole` holds.
struct Digesting {
    std::unique_ptr<Sha256> state = std::make_unique<Sha256>();
    std::uint64_t covered = 0;
    bool whole = true;

    void restart() {
        state = std::make_unique<Sha256>();
        covered = 0;
        whole = true;
    }
    // Before a download goes on from the `have` bytes in `temp`: unless
    // they are the ones this download wrote and took already, they are
    // read from the file once. False when they could not be read.
    bool resume(const fs::path& temp, std::uint64_t have) {
        if (whole && covered == have) return true;
        restart();
        auto added = hash_file(*state, temp, have);
        if (!added || *added != have) {
            whole = false;
            return false;
        }
        covered = have;
        return true;
    }
    void add(std::string_view block) {
        state->update(block);
        covered += block.size();
    }
    // The digest of the `size` bytes of the finished file, when they are
    // the ones taken.
    std::optional<std::string> finish(std::uint64_t size) {
        if (!whole || covered != size) return std::nullopt;
        return state->finish_hex();
    }
};

std::expected<std::uint64_t, FetchError> try_once(const http::Client& client, const Access& access,
                                                  const std::string& name, const fs::path& target,
                                                  const Watch& watch, int attempt, bool settle,
                                                  const Reach& reach, std::optional<std::uint64_t> most,
                                                  Digesting* digesting, bool& refused_resume) {
    const fs::path temp = temp_path(target, false);
    refused_resume = false;
    std::uint64_t have = 0;
    struct stat st {};
    if (::stat(temp.c_str(), &st) == 0) have = static_cast<std::uint64_t>(st.st_size);
    // A later attempt of this download resumes from what the earlier ones
    // wrote, holes its reader punched in what it took included: those bytes
    // were this download's and are in its digest already.
    if ((most && have > *most) || (have > 0 && attempt == 1 && holed(temp, have))) {
        // Left longer than the file may be, or read and punched out:
        // nothing of it can be right.
        // Emptied in place, not deleted: a reader may follow this file.
        (void)::truncate(temp.c_str(), 0);
        have = 0;
    }
    // Bytes that cannot be read back into the digest are not resumed from:
    // the download starts over (the file is emptied when the answer opens it).
    if (digesting && have > 0 && !digesting->resume(temp, have)) have = 0;

    Clock& clock = access.clock();
    std::optional<FetchError> kind;
    bool resumed = false;
    Fd file;
    int write_errno = 0;
    std::uint64_t copied = 0;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::optional<std::uint64_t> content_length;
    bool too_long = false;
    auto last = clock.now();

    http::Handlers hs;
    hs.on_head = [&](const http::Head& head) {
        if (head.status == 416 && have > 0) {
            // The range cannot be served (a temporary file as long as the
            // file, or longer): asking again would fail the same way for
            // ever, so the next attempt starts from scratch.
            // Emptied in place, not deleted: a reader may follow this file.
            qf::log::info(kLogTarget, "{}: the share refused to resume — fetching from scratch", name);
            (void)::truncate(temp.c_str(), 0);
            refused_resume = true;
            return false;
        }
        if (head.status >= 400) {
            kind = kind_for_status(head.status);
            return false;
        }
        if (most && head.content_length && *head.content_length + (head.status == 206 ? have : 0) > *most) {
            qf::log::warn(kLogTarget, "{}: the share announces {} bytes, more than the {} it may have — refused",
                          name, *head.content_length + (head.status == 206 ? have : 0), *most);
            kind = FetchError::TooLong;
            return false;
        }
        if (have > 0) {
            if (head.status == 206) {
                resumed = true;
                qf::log::info(kLogTarget, "{}: resuming from {} MB", name, have / kMiB);
            } else {
                qf::log::info(kLogTarget, "{}: the share refused to resume — fetching from scratch", name);
            }
        }
        // Emptied only when it has bytes: ext4 takes a truncation to zero for
        // a file being replaced and writes the whole file out when it is
        // closed, which a temporary file that may be used and deleted before
        // it reaches the disk must not cost (an empty one made for a reader
        // is the usual case).
        const int flags = resumed ? (O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC) : (O_WRONLY | O_CREAT | O_CLOEXEC);
        file.fd = ::open(temp.c_str(), flags, 0666);
        struct stat now {};
        if (file.fd >= 0 && !resumed && (::fstat(file.fd, &now) != 0 || (now.st_size != 0 && ::ftruncate(file.fd, 0) != 0))) {
            file.close();
        }
        if (file.fd < 0) {
            kind = FetchError::Disk;
            return false;
        }
        done = resumed ? have : 0;
        if (digesting && !resumed) digesting->restart();
        if (reach) reach(done);
        content_length = head.content_length;
        total = content_length ? *content_length + done : 0;
        last = clock.now();
        return true;
    };
    // The file is synced before it is renamed: its bytes go out to the disk
    // as they come, so that sync finds little left to write. A download left
    // unsettled stays in memory: it may be used and deleted before it needs
    // to reach the disk at all.
    qf::WriteOut out;
    hs.on_body = [&](std::string_view block) {
        if (most && done + block.size() > *most) {
            // Cut one byte past the most it may have: too long, whatever came next.
            block = block.substr(0, static_cast<std::size_t>(*most + 1 - std::min(done, *most + 1)));
            too_long = true;
        }
        if (auto w = qf::write_all(file.fd, block); !w) {
            write_errno = write_errno_of(w.error());
            if (digesting) digesting->whole = false;  // part of it may be written
            return false;
        }
        if (digesting) digesting->add(block);
        if (settle) out.wrote(file.fd, done, block.size());
        copied += block.size();
        done += block.size();
        if (reach) reach(done);
        if (too_long) return false;
        const auto now = clock.now();
        if (now - last >= 1s) {
            last = now;
            report_listener(name, done, total);
            if (watch) watch(done, total);
        }
        return true;
    };

    const http::Outcome o = client.perform(request_for(access, name, have > 0 ? std::optional(fmt::format("bytes={}-", have)) : std::nullopt), hs);
    if (o.stopped) return std::unexpected(FetchError::Stopped);
    if (refused_resume) return std::unexpected(FetchError::Server);
    if (kind) return std::unexpected(*kind);
    if (too_long) {
        qf::log::warn(kLogTarget, "{}: the share sent more than the {} bytes it may have — cut off", name, *most);
        return std::unexpected(FetchError::TooLong);
    }
    if (!o.head) return std::unexpected(FetchError::Network);
    if (!o.ok) {
        if (file.fd >= 0) (void)::fsync(file.fd);
        const std::string why = write_errno ? IoError::from_errno(write_errno).to_string() : o.error;
        qf::log::warn(kLogTarget, "{}: cut off mid-chunk ({}) — will resume from here", name, why);
        return std::unexpected(write_errno && storage_full(write_errno) ? FetchError::Disk : FetchError::Network);
    }
    if (watch) watch(done, total);
    if (settle && ::fsync(file.fd) != 0) return std::unexpected(FetchError::Disk);
    file.close();
    if (content_length && copied < *content_length) {
        qf::log::warn(kLogTarget, "{}: got {} MB of {} — connection dropped, will resume from here", name,
                      copied / kMiB, *content_length / kMiB);
        return std::unexpected(FetchError::Network);
    }
    if (settle && ::rename(temp.c_str(), target.c_str()) != 0) return std::unexpected(FetchError::Disk);
    if (attempt >= 2) qf::log::info(kLogTarget, "{}: fetched on attempt {}", name, attempt);
    return copied + (resumed ? have : 0);
}

std::expected<std::uint64_t, FetchError> single_loop(const http::Client& client, const Access& access,
                                                     const std::string& name, const fs::path& target,
                                                     const Watch& watch, bool settle, const Reach& reach,
                                                     std::optional<std::uint64_t> most, Digesting* digesting) {
    bool renewed = false;
    bool restarted = false;
    for (int attempt = 1;; ++attempt) {
        const std::string asked_with = access.token();
        bool refused_resume = false;
        auto r = try_once(client, access, name, target, watch, attempt, settle, reach, most, digesting,
                          refused_resume);
        if (r) return r;
        const FetchError k = r.error();
        if (k == FetchError::Stopped) return r;
        if (refused_resume && !restarted) {
            // The range asked for lies past the file's end (a temporary file
            // as long as the file, or longer): no fault of the share, and the
            // file emptied now is fetched from its start at once.
            restarted = true;
            --attempt;
            continue;
        }
        if (k == FetchError::Access && !renewed && attempt <= kAttempts - 1) {
            if (access.renew(client, asked_with)) {
                renewed = true;
                continue;
            }
            return r;
        }
        if (k == FetchError::Gone || k == FetchError::Disk || k == FetchError::Access || k == FetchError::TooLong)
            return r;
        if (attempt == kAttempts) return r;
        const std::uint64_t wait_s = 1ull << (attempt - 1);
        qf::log::warn(kLogTarget, "{}: {} — attempt {} of {}, waiting {} s", name, fetch_error_text(k), attempt,
                      kAttempts, wait_s);
        pause(client, access, std::chrono::seconds(wait_s));
    }
}

// ---- split ------------------------------------------------------------------------

std::expected<std::uint64_t, FetchError> fetch_split(const http::Client& client, const Access& access,
                                                     const std::string& name, const fs::path& target,
                                                     std::uint64_t size, const Watch& watch, bool settle) {
    std::uint64_t n = std::min<std::uint64_t>(size / kPartUnit, access.streams());
    if (n < 1) n = 1;
    const std::uint64_t len = (size + n - 1) / n;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> parts;
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t first = i * len;
        const std::uint64_t end = std::min(size, (i + 1) * len);
        if (first < end) parts.emplace_back(first, end - 1);
    }
    qf::log::info(kLogTarget, "{}: {} MB over {} connections", name, size / kMiB, parts.size());

    const fs::path temp = temp_path(target, true);
    {
        Fd f(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (f.fd < 0) return std::unexpected(FetchError::Disk);
        if (::ftruncate(f.fd, static_cast<off_t>(size)) != 0) return std::unexpected(FetchError::Disk);
    }

    std::atomic<std::uint64_t> counter{0};
    std::mutex mu;
    std::condition_variable cv;
    std::size_t finished = 0;
    std::vector<std::expected<void, FetchError>> results(parts.size());
    std::vector<std::thread> threads;
    std::size_t started = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        try {
            threads.emplace_back([&, i] {
                results[i] = fetch_part(client, access, name, temp, parts[i].first, parts[i].second, counter, settle);
                std::lock_guard lk(mu);
                ++finished;
                cv.notify_all();
            });
            ++started;
        } catch (const std::system_error&) {
            results[i] = std::unexpected(FetchError::Network);  // a part that could not start fails the split
        }
    }
    {
        std::unique_lock lk(mu);
        while (finished < started) {
            cv.wait_for(lk, 250ms, [&] { return finished >= started; });
            lk.unlock();
            const std::uint64_t got = counter.load();
            report_listener(name, got, size);
            if (watch) watch(got, size);
            lk.lock();
        }
    }
    for (auto& t : threads) t.join();
    for (const auto& r : results) {
        if (!r) return std::unexpected(r.error());
    }
    if (settle && !sync_and_rename(temp, target)) return std::unexpected(FetchError::Disk);
    if (watch) watch(size, size);
    return size;
}

}  // namespace

std::string_view fetch_error_text(FetchError kind) {
    switch (kind) {
        case FetchError::Network: return "раздача не отвечает — проверьте интернет";
        case FetchError::Access: return "раздача не приняла доступ — он мог смениться";
        case FetchError::Gone: return "игра сейчас недоступна на раздаче — её закрыли или пакет обновился";
        case FetchError::Server: return "раздача отвечает ошибкой";
        case FetchError::Disk: return "не записалось на диск — возможно, кончилось место";
        case FetchError::Stopped: return "загрузка остановлена";
        case FetchError::TooLong: return "раздача прислала больше, чем записано в пакете";
    }
    return "раздача отвечает ошибкой";
}

FetchError kind_for_status(long status) {
    static constexpr FetchError kTable[10] = {
        FetchError::Access, FetchError::Server, FetchError::Access, FetchError::Gone,   FetchError::Server,
        FetchError::Server, FetchError::Server, FetchError::Server, FetchError::Server, FetchError::Gone,
    };
    if (status >= 401 && status <= 410) return kTable[status - 401];
    return FetchError::Server;
}

fs::path temp_path(const fs::path& target, bool split) {
    fs::path p = target;
    p.replace_extension(split ? "части" : "часть");
    return p;
}

void listen(std::optional<Listener> listener) {
    std::unique_lock lk(g_listener_mu);
    g_listener = std::move(listener);
}

std::expected<std::optional<std::uint64_t>, FetchError> ranged_size(const http::Client& client,
                                                                    const Access& access, std::string_view name) {
    http::Handlers hs;
    hs.on_head = [](const http::Head&) { return false; };  // the body is not read
    const http::Outcome o = client.perform(request_for(access, name, "bytes=0-0"), hs);
    if (o.stopped) return std::unexpected(FetchError::Stopped);
    if (!o.head) return std::unexpected(FetchError::Network);
    if (o.head->status >= 400) return std::unexpected(kind_for_status(o.head->status));
    if (o.head->status != 206) return std::optional<std::uint64_t>{};
    const auto range = o.head->header("Content-Range");
    if (!range) return std::optional<std::uint64_t>{};
    for (unsigned char c : *range) {
        if (!(c == '\t' || (c >= 0x20 && c < 0x7f))) return std::optional<std::uint64_t>{};
    }
    const auto slash = range->rfind('/');
    if (slash == std::string::npos) return std::optional<std::uint64_t>{};
    std::string_view tail = std::string_view(*range).substr(slash + 1);
    while (!tail.empty() && (tail.front() == ' ' || tail.front() == '\t')) tail.remove_prefix(1);
    while (!tail.empty() && (tail.back() == ' ' || tail.back() == '\t')) tail.remove_suffix(1);
    if (!tail.empty() && tail.front() == '+') tail.remove_prefix(1);
    if (tail.empty()) return std::optional<std::uint64_t>{};
    std::uint64_t v = 0;
    for (char c : tail) {
        if (c < '0' || c > '9') return std::optional<std::uint64_t>{};
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        if (v > (UINT64_MAX - d) / 10) return std::optional<std::uint64_t>{};
        v = v * 10 + d;
    }
    return std::optional<std::uint64_t>{v};
}

std::expected<void, FetchError> fetch_part(const http::Client& client, const Access& access, std::string_view name,
                                           const fs::path& temp, std::uint64_t first, std::uint64_t last,
                                           std::atomic<std::uint64_t>& counter, bool write_out) {
    std::uint64_t written = 0;
    bool renewed = false;
    for (int attempt = 1;; ++attempt) {
        const std::string token_before = access.token();
        std::optional<FetchError> kind;
        Fd file;
        int write_errno = 0;
        std::string buffered;

        http::Handlers hs;
        hs.on_head = [&](const http::Head& head) {
            if (head.status >= 400) {
                kind = kind_for_status(head.status);
                return false;
            }
            if (head.status != 206) {
                kind = FetchError::Server;
                return false;
            }
            file.fd = ::open(temp.c_str(), O_WRONLY | O_CLOEXEC);
            if (file.fd < 0) {
                kind = FetchError::Disk;
                return false;
            }
            buffered.reserve(kPartBuffer);
            return true;
        };
        // Bytes are gathered into one 256 KiB buffer and written at their
        // place in the file; nothing beyond the part's last byte is kept.
        qf::WriteOut out;
        auto flush = [&] {
            if (buffered.empty()) return true;
            if (auto w = qf::pwrite_all(file.fd, buffered, first + written); !w) {
                write_errno = write_errno_of(w.error());
                return false;
            }
            if (write_out) out.wrote(file.fd, first + written, buffered.size());
            written += buffered.size();
            counter.fetch_add(buffered.size());
            buffered.clear();
            return true;
        };
        hs.on_body = [&](std::string_view block) {
            while (!block.empty()) {
                const std::uint64_t left = last + 1 - (first + written) - buffered.size();
                if (left == 0) return false;  // the part is complete
                const std::size_t take = static_cast<std::size_t>(
                    std::min<std::uint64_t>({block.size(), left, kPartBuffer - buffered.size()}));
                buffered.append(block.substr(0, take));
                block.remove_prefix(take);
                if (buffered.size() == kPartBuffer || first + written + buffered.size() > last) {
                    if (!flush()) return false;
                }
            }
            return true;
        };

        const http::Outcome o = client.perform(
            request_for(access, name, fmt::format("bytes={}-{}", first + written, last)), hs);
        if (file.fd >= 0 && !write_errno) {
            if (!flush()) kind = FetchError::Disk;
        }
        if (write_errno) kind = FetchError::Disk;
        if (first + written > last) return {};
        if (o.stopped) return std::unexpected(FetchError::Stopped);
        const FetchError k = kind ? *kind : FetchError::Network;

        if (k == FetchError::Access && attempt < kAttempts) {
            if (access.token() != token_before) continue;  // another part renewed it
            if (renewed) return std::unexpected(k);
            renewed = true;
            if (access.renew(client, token_before)) continue;
            return std::unexpected(k);
        }
        if ((k == FetchError::Network || k == FetchError::Server) && attempt < kAttempts) {
            pause(client, access, std::chrono::seconds(1ull << (attempt - 1)));
            continue;
        }
        return std::unexpected(k);
    }
}

namespace {

// The download of `name` into its temporary sibling; with `settle`, synced
// and renamed to `target`. The size, and whether it went through the split
// download's temporary file. With `digesting`, a single-connection download
// is hashed there as it comes.
IoResult<std::pair<std::uint64_t, bool>> fetch_into(const Access& access, std::string_view name,
                                                    const fs::path& target, const Watch& watch, StopFlag stop,
                                                    bool settle, const Reach& reach = {},
                                                    std::optional<std::uint64_t> most = std::nullopt,
                                                    Digesting* digesting = nullptr) {
    const std::string sname(name);
    if (const fs::path parent = target.parent_path(); !parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return std::unexpected(IoError::from_errno(ec.value()));
    }
    http::Client client(1800s, 30s, std::move(stop), access.stop());
    client.with_low_speed(access.low_speed().bytes, access.low_speed().time);

    if (access.streams() >= 2 && !reach) {
        const std::string asked_with = access.token();
        auto probe = ranged_size(client, access, sname);
        if (!probe && probe.error() == FetchError::Access && access.renew(client, asked_with)) {
            probe = ranged_size(client, access, sname);
        }
        std::optional<FetchError> fallback;
        if (!probe) {
            if (probe.error() == FetchError::Stopped) return std::unexpected(final_error(FetchError::Stopped, sname));
            fallback = probe.error();
        } else if (*probe && most && **probe > *most) {
            qf::log::warn(kLogTarget, "{}: the share announces {} bytes, more than the {} it may have — refused",
                          sname, **probe, *most);
            return std::unexpected(final_error(FetchError::TooLong, sname));
        } else if (*probe && **probe >= kSplitThreshold) {
            auto r = fetch_split(client, access, sname, target, **probe, watch, settle);
            if (r) return std::pair(*r, true);
            if (r.error() == FetchError::Stopped) {
                std::error_code ec;
                fs::remove(temp_path(target, true), ec);
                return std::unexpected(final_error(FetchError::Stopped, sname));
            }
            fallback = r.error();
        }
        if (fallback) {
            std::error_code ec;
            fs::remove(temp_path(target, true), ec);
            qf::log::warn(kLogTarget, "{}: split download failed ({}) — one connection", sname,
                          fetch_error_text(*fallback));
        }
    }
    auto r = single_loop(client, access, sname, target, watch, settle, reach, most, digesting);
    if (!r && r.error() == FetchError::Disk) {
        // Not the disk's fault: the folder went away under the download.
        if (auto gone = folder_gone(target, sname)) return std::unexpected(std::move(*gone));
    }
    if (!r) return std::unexpected(final_error(r.error(), sname));
    return std::pair(*r, false);
}

}  // namespace

std::optional<IoError> folder_gone(const fs::path& file, std::string_view name) {
    fs::path gone = file.parent_path();
    std::error_code ec;
    if (gone.empty() || fs::exists(gone, ec) || ec) return std::nullopt;
    while (gone.has_parent_path() && gone.parent_path() != gone && !fs::exists(gone.parent_path(), ec) && !ec)
        gone = gone.parent_path();
    return IoError{IoErrorKind::NotFound, ENOENT,
                   fmt::format("папки {} больше нет: её убрали, пока качался {}",
                               qf::text::debug_quote(qf::text::from_utf8_lossy(gone.native())), name)};
}

IoResult<std::uint64_t> fetch_watching(const Access& access, std::string_view name, const fs::path& target,
                                       const Watch& watch, StopFlag stop) {
    auto r = fetch_into(access, name, target, watch, std::move(stop), true);
    if (!r) return std::unexpected(r.error());
    return r->first;
}

IoResult<Unsettled> fetch_unsettled(const Access& access, std::string_view name, const fs::path& target,
                                    StopFlag stop, const Reach& reach, std::optional<std::uint64_t> most,
                                    bool hash) {
    Digesting digesting;
    auto r = fetch_into(access, name, target, Watch{}, std::move(stop), false, reach, most,
                        hash ? &digesting : nullptr);
    if (!r) return std::unexpected(r.error());
    std::optional<std::string> sha256;
    if (hash && !r->second) sha256 = digesting.finish(r->first);
    return Unsettled{temp_path(target, r->second), r->first, std::move(sha256)};
}

IoResult<std::uint64_t> fetch(const Access& access, std::string_view name, const fs::path& target, StopFlag stop) {
    return fetch_watching(access, name, target, Watch{}, std::move(stop));
}

}  // namespace qf::source::fetched
