#pragma once

// The file server: the access handle (token, login and its renewal, request
// headers, download addresses, folder listings) for both server styles, the
// download engine (resume, split ranges, retries, progress) and the download
// of a package head with its module description files.
//
// Secrets stay secret: the token, the password and the Authorization header
// never reach a log line or an error text, no text shows a request address
// (catalogue addresses carry the key), credentials are not sent on a redirect
// to another origin, and TLS peers are always verified.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qf/common/clock.hpp"
#include "qf/common/io_error.hpp"

namespace qf::source::http {
class Client;
}

namespace qf::source::fetched {

inline constexpr std::string_view kLogTarget = "qf_source::fetched";

// The server style.
enum class SourceKind : std::uint8_t {
    SftpgoStyle = 0,  // SFTPGo-style REST server (default)
    CatalogStyle = 1, // the catalogue server
};

// The --fetch-style text: "catalog" or "каталог" (surrounding white space
// removed, ASCII letters lower-cased) gives CatalogStyle, anything else
// SftpgoStyle.
SourceKind source_kind_from_cli(std::string_view text);

using StopFlag = std::shared_ptr<const std::atomic<bool>>;

// The slowest a download may go: fewer than `bytes` bytes a second for
// `time` counts as a dropped connection (resumed like one).
struct LowSpeed {
    std::uint64_t bytes = 0;
    std::chrono::seconds time{0};
};
inline constexpr LowSpeed kLowSpeed{1024, std::chrono::seconds(60)};
// What a delivery's chunks being fetched at once may weigh, compressed,
// before it starts another prefetch: the temporary files they fill, on the
// disk and in its cache.
inline constexpr std::uint64_t kWindowBytes = 256ull << 20;

// The login kept for renewing an expired token.
struct Renewal {
    std::string user;
    std::string password;
};

// One element of a folder listing.
struct Entry {
    std::string name;
    std::uint64_t size = 0;
    bool is_dir = false;
    // The element's modification time as the listing gives it ("last_modified",
    // kept as written), empty when it gives none: compared, never parsed.
    std::string modified;

    friend bool operator==(const Entry&, const Entry&) = default;
};

// The handle through which the package source talks to a file server.
// Copies share one token cell, so a token renewed through any copy is seen
// by all of them at once.
class Access {
public:
    // No renewal, one stream, the system clock.
    static Access fresh(std::string url, std::string path, std::string token, SourceKind style);
    // 0 becomes 1, above 8 becomes 8.
    Access with_streams(unsigned streams) &&;
    Access with_renewal(Renewal renewal) &&;
    // The clock of back-off pauses, progress throttling and delivery polls.
    Access with_clock(std::shared_ptr<Clock> clock) &&;
    // The caller's stop (the user's): once raised, every request made
    // through this access ends as a stopped download.
    Access with_stop(StopFlag stop) &&;
    // The low-speed limit of downloads (kLowSpeed unless set; tests).
    Access with_low_speed(LowSpeed limit) &&;
    // The compressed bytes of the chunks a delivery fetches at once, beyond
    // which it starts no prefetch (kWindowBytes unless set; tests).
    Access with_window_bytes(std::uint64_t bytes) &&;

    const std::string& url() const { return url_; }
    const std::string& path() const { return path_; }
    bool has_renewal() const { return renewal_.has_value(); }
    unsigned streams() const { return streams_; }
    SourceKind style() const { return style_; }
    Clock& clock() const { return *clock_; }
    const StopFlag& stop() const { return stop_; }
    LowSpeed low_speed() const { return low_speed_; }
    std::uint64_t window_bytes() const { return window_bytes_; }

    // A copy of the current token.
    std::string token() const;
    // Exactly one (name, value) pair carrying the current token.
    std::vector<std::pair<std::string, std::string>> headers() const;
    // The download address of a file of the game folder.
    std::string link(std::string_view name) const;
    // The elements of a sub-folder of the game folder (empty: the game
    // folder itself), in the server's order. A refused token is renewed once.
    IoResult<std::vector<Entry>> list(std::string_view sub) const;
    // After a request made with the token `refused` was refused: logs in
    // again with the renewal login through the caller's client, unless
    // another request already put a different token in place. True when the
    // token now in place differs from `refused` (requests running at once
    // share one renewal, even when the share answers both logins with the
    // same token). Never fails otherwise.
    bool renew(const http::Client& client, std::string_view refused) const;

    // `url` without trailing "/"; `path` without leading and trailing "/".
    std::string base() const;
    std::string folder() const;

private:
    Access() = default;

    struct TokenCell {
        mutable std::shared_mutex mu;
        std::string text;
    };

    std::string url_;
    std::string path_;
    std::optional<Renewal> renewal_;
    std::shared_ptr<TokenCell> token_;
    unsigned streams_ = 1;
    SourceKind style_ = SourceKind::SftpgoStyle;
    std::shared_ptr<Clock> clock_;
    StopFlag stop_;
    LowSpeed low_speed_ = kLowSpeed;
    std::uint64_t window_bytes_ = kWindowBytes;
};

// Exchanges a user and password for an access token (SFTPGo-style token
// endpoint). A 401 is PermissionDenied with the subscription text; every
// other failure is Other.
IoResult<std::string> take_token(std::string_view url, std::string_view user, std::string_view password);

// Percent-encodes every byte but ASCII letters, digits and "-./_~".
std::string urlencode(std::string_view text);

// The login's 401 text: "доступ к раздаче отозван — проверьте подписку в <app>".
std::string revoked_text();

// ---- download engine ----------------------------------------------------------

// Why one download attempt failed.
enum class FetchError : std::uint8_t {
    Network = 0,  // no response, or a body that broke off or ended early
    Access = 1,   // 401 or 403
    Gone = 2,     // 404 or 410
    Server = 3,   // any other status of 400 or above; a ranged part answered without 206
    Disk = 4,     // a local file could not be made, sized, written, synced or renamed
    Stopped = 5,  // the caller's stop flag was raised
    TooLong = 6,  // more bytes than the most the caller allows (damaged data)
};

std::string_view fetch_error_text(FetchError kind);
// The kind of a status of 400 or above.
FetchError kind_for_status(long status);

using Watch = std::function<void(std::uint64_t done, std::uint64_t total)>;
using Listener = std::function<void(std::string_view name, std::uint64_t done, std::uint64_t total)>;

// Downloads one file of the game folder to `target` through a temporary
// sibling ("часть", resumable; "части" for a split), renamed into place once
// complete and synced. Returns the file's size. Final failures are Other
// "<kind text>: <name>" (Interrupted for a raised stop flag); the failure to
// create the target's folder passes through unchanged.
IoResult<std::uint64_t> fetch_watching(const Access& access, std::string_view name,
                                       const std::filesystem::path& target, const Watch& watch,
                                       StopFlag stop = {});
IoResult<std::uint64_t> fetch(const Access& access, std::string_view name, const std::filesystem::path& target,
                              StopFlag stop = {});

// A download left whole in its temporary sibling `temp`, neither synced nor
// renamed (nor handed to the disk as it came): nothing is under the
// target's name yet; the caller syncs and renames it, or deletes it. A run
// that dies before that leaves only the temporary file, which the next
// download resumes from and checks like any other.
// With `hash`, `sha256` is the digest of the whole file, taken as its bytes
// came (a resumed download's earlier bytes read once from the file when the
// resume starts); nullopt without, and for a split download, whose parts
// come out of order.
struct Unsettled {
    std::filesystem::path temp;
    std::uint64_t size = 0;
    std::optional<std::string> sha256;
};
// With `reach`, told how many leading bytes of the temporary file are
// written each time that changes (fewer again when the download starts
// over); such a download always takes one connection.
using Reach = std::function<void(std::uint64_t bytes)>;
// With `most`, the file may be no longer than that: an announced length
// above it is refused before any byte is written, and a body that goes on
// is cut one byte past it; either ends the download at once as TooLong
// (invalid data, corrupt_data set), its temporary file left for the caller
// to delete.
IoResult<Unsettled> fetch_unsettled(const Access& access, std::string_view name,
                                    const std::filesystem::path& target, StopFlag stop = {},
                                    const Reach& reach = {}, std::optional<std::uint64_t> most = std::nullopt,
                                    bool hash = false);

// Replaces the process-wide download listener; nullopt clears it. The
// listener may be called from several threads at once.
void listen(std::optional<Listener> listener);

// The file's size from a "bytes=0-0" probe; nullopt when the server gave none.
std::expected<std::optional<std::uint64_t>, FetchError> ranged_size(const http::Client& client,
                                                                    const Access& access, std::string_view name);

// Fetches bytes first..last (inclusive) into the pre-sized temporary file,
// adding every written byte to `counter`; retries and renews as a part does.
// With `write_out`, the written bytes are handed to the disk as they come.
std::expected<void, FetchError> fetch_part(const http::Client& client, const Access& access, std::string_view name,
                                           const std::filesystem::path& temp, std::uint64_t first,
                                           std::uint64_t last, std::atomic<std::uint64_t>& counter,
                                           bool write_out = true);

// When the folder of `file` (a download of `name`, or its temporary file)
// is no longer there, someone removed it under the download: the error
// that names the outermost folder gone. nullopt while the folder stands.
std::optional<IoError> folder_gone(const std::filesystem::path& file, std::string_view name);

// The temporary sibling of a target: its extension replaced by (or, without
// one, completed with) "часть", or "части" for a split download.
std::filesystem::path temp_path(const std::filesystem::path& target, bool split);

// ---- package head -------------------------------------------------------------

using HeadProgress = std::function<void(std::uint64_t done, std::uint64_t total, std::string_view name)>;

// How the cache folder keeps the book of what the head downloads put into
// it (".qf-cache.toml" in it).
struct CacheKeeping {
    // Replaces a whole file so that a crash leaves it old or new.
    std::function<IoResult<void>(const std::filesystem::path&, std::string_view)> write;
    // The folder is the installer's own, or was made by this run: without a
    // book, all it holds is taken as the cache's.
    bool own_folder = false;
    // Refusals worded in Russian, else in English.
    bool ru = true;
};

// Brings the head file `head_name` and the ".toml" files of the module
// folders of the game folder into `cache`, keeping their places; returns
// the head's path there. Module folders are found where discovery finds
// them beside a head: in the game folder and below it, and in the head's
// sibling folder ("demo/" for "demo.run") and below it. What the cache
// holds there is then the share's: a module folder the cache once put there
// that the share no longer lists is removed whole, and so is a ".toml" file
// it fetched into a listed module folder that the share no longer lists
// (the cache may have held another release, or another package under the
// same folder name). Only what the cache's book names is removed or written
// over: anything else in the folder, links included, stays as it is, and a
// download that would write over or through it (a file or module folder
// where one of the share's goes, a link on the way) is refused, naming it.
// A head already in the cache is reused only when it is known to be the
// listed one: the listing gives it a modification time, and the record kept
// beside it (".<head>.listed") holds that time, the listed (non-zero) size
// and the digest its bytes still have; otherwise it is fetched again, a
// partial download of it resumed only when made for that same time and
// size. The ".toml" files are always fetched anew. Listed names that are
// not a single plain path component are skipped with a warning, hidden
// ones passed over: the cache's own files (".qf-cache.toml",
// ".qf-cache.lock", ".<head>.listed") never come from the share, and a head
// named like one of them is refused. The caller
// holds the folder (CacheHold) for as long as it uses what is in it.
IoResult<std::filesystem::path> download_head(const Access& access, std::string_view head_name,
                                              const std::filesystem::path& cache, const HeadProgress& progress,
                                              const CacheKeeping& keeping);

// One run's hold on a cache folder, from before its head download changes
// anything there until the run no longer reads or fetches into it: an
// exclusive lock on ".qf-cache.lock" in the folder, which names the holding
// process. Another installer using the same folder (another user's too) is
// refused at once, never waited for. A lock file with another name (a hard
// link) or one that is no regular file is refused, never written.
class CacheHold {
public:
    struct Refusal {
        bool busy = false;  // another process holds the folder
        IoError error;
    };
    // Makes the folder when it is missing, then takes the lock; refusals
    // worded in Russian with `ru`, else in English.
    static std::expected<CacheHold, Refusal> take(const std::filesystem::path& cache, bool ru);

    CacheHold(CacheHold&& other) noexcept
        : fd_(other.fd_), made_(other.made_), made_lock_(other.made_lock_), cache_(std::move(other.cache_)) {
        other.fd_ = -1;
    }
    CacheHold& operator=(CacheHold&&) = delete;
    CacheHold(const CacheHold&) = delete;
    ~CacheHold();

    // Whether this take made the folder.
    bool made_folder() const { return made_; }

    // Lets go of a folder the run put nothing into (it holds no book of the
    // cache's): the lock file this take made is removed, and the folder
    // too when this take made it and it is empty, so that a folder of the
    // user's is left as it was found.
    void leave_unused();

private:
    CacheHold(int fd, bool made, bool made_lock, std::filesystem::path cache)
        : fd_(fd), made_(made), made_lock_(made_lock), cache_(std::move(cache)) {}
    int fd_ = -1;
    bool made_ = false;
    bool made_lock_ = false;
    std::filesystem::path cache_;
};

}  // namespace qf::source::fetched
