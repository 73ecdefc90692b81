/*
 * Keeps a record of which units of an install are finished, so that an interrupted run can be
 * taken up again. A Ledger comes from `fresh` or `read`; `finished` adds units to it and, when a
 * checkpoint is due, makes their writes durable first and then writes the TOML file. That order is
 * the central rule: the file on disk must not name a unit whose data could still be lost. A
 * checkpoint runs on the calling thread or as one background job, whose outcome `reap` collects.
 * Until then its bytes count as `flushing_`, and later ones as `pending_`.
 */
#include "qf/core/resume.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <map>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "qf/common/files.hpp"
#include "qf/common/io_error.hpp"
#include "qf/common/log.hpp"
#include "qf/common/paths.hpp"
#include "qf/common/text.hpp"
#include "qf/common/toml_read.hpp"
#include "qf/common/toml_write.hpp"
#include "qf/core/preflight.hpp"
#include "qf/library/atomic.hpp"
#include "qf/source/lib.hpp"

namespace qf::core::resume {

namespace fs = std::filesystem;
namespace tr = qf::toml_in;

namespace {

// The stored form of the ledger.
struct Stored {
    std::uint32_t schema_version = kSchemaVersion;
    std::string game_id;
    std::string package;
    std::uint64_t total = 0;
    std::uint64_t bytes = 0;
    std::vector<std::string> done;
    // Whole seconds since the epoch, as `render` writes and `read` converts back; absent when the
    // ledger has no start time.
    std::optional<std::int64_t> started;
};

// The test subtracts instead of adding, so it cannot wrap itself: with a two below the maximum and
// b = 5, 5 > 2 holds and the result is the maximum.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// A duration with one decimal in its largest fitting unit: "1.3s", "850.2ms".
std::string one_decimal(std::chrono::nanoseconds d) {
    // The unit is picked from the unrounded count: 1,340,000,000 ns reaches 1e9 and prints as
    // "1.3s", while 850,200,000 ns falls to the next branch and prints as "850.2ms".
    const auto ns = static_cast<double>(d.count());
    if (ns >= 1e9) return fmt::format("{:.1f}s", ns / 1e9);
    if (ns >= 1e6) return fmt::format("{:.1f}ms", ns / 1e6);
    if (ns >= 1e3) return fmt::format("{:.1f}µs", ns / 1e3);
    return fmt::format("{:.1f}ns", ns);
}

std::shared_ptr<Clock> or_system(std::shared_ptr<Clock> c) { return c ? std::move(c) : qf::system_clock(); }

// Flushes the whole file system that holds the folder, not just the folder, and returns 0 or the
// error number.
int sync_folder(const fs::path& install_dir) {
    int fd = ::open(install_dir.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
    if (fd < 0) return errno;
    int err = 0;
    // Saved before the close, which may overwrite errno.
    if (::syncfs(fd) != 0) err = errno;
    ::close(fd);
    return err;
}

// Syncs the file or folder `rel` below `install_dir` ("" the folder itself),
// reached without passing through a symbolic link.
int sync_beneath(const fs::path& install_dir, const std::string& rel) {
    auto fd = qf::open_beneath(install_dir, rel);
    if (!fd) {
        if (fd.error().os_errno != 0) return fd.error().os_errno;
        return fd.error().kind == qf::IoErrorKind::InvalidInput ? EINVAL : ELOOP;  // no relative path; a link
    }
    const int err = ::fsync(*fd) != 0 ? errno : 0;
    ::close(*fd);
    return err;
}

// Syncs each of `files` and the folders holding them down to the game
// folder itself, each once, on up to kSyncThreads threads: 0, or the first
// error number (after which no more are begun). All of them have ended when
// it returns.
int sync_files(const Ledger::SyncPath& sync, const fs::path& install_dir, const std::vector<std::string>& files,
               std::string& failed) {
    std::vector<std::string> paths;
    {
        // The set removes duplicates, so a folder shared by many files is synced once.
        std::set<std::string> all;
        for (const auto& f : files) {
            all.insert(f);
            // Walks up to the empty path, which stands for the game folder. "a/b/x" adds itself,
            // "a/b", "a" and "". A following "a/b/y" adds itself and stops at "a/b", because the
            // folders above that went in along with it.
            for (fs::path p = fs::path(f).parent_path();; p = p.parent_path()) {
                if (!all.insert(p.generic_string()).second) break;  // and so are the folders holding it
                if (p.empty()) break;
            }
        }
        paths.assign(all.begin(), all.end());
    }
    // Also guards the subtraction below, which would wrap around for an empty list.
    if (paths.empty()) return 0;
    std::atomic<std::size_t> next{0};
    std::atomic<int> first_error{0};
    auto work = [&] {
        // `fetch_add` gives every index to one thread alone. The error is looked at before an
        // index is taken, so a failure stops new work while syncs already under way run to their
        // end.
        for (std::size_t i; first_error.load() == 0 && (i = next.fetch_add(1)) < paths.size();) {
            const int err = sync ? sync(install_dir, paths[i]) : sync_beneath(install_dir, paths[i]);
            int none = 0;
            // The exchange succeeds for one thread, the first to replace 0, so `failed` has a
            // single writer and needs no lock. It is read after the joins.
            if (err != 0 && first_error.compare_exchange_strong(none, err)) failed = paths[i];
        }
    };
    std::vector<std::thread> helpers;
    // One less than the number of workers, because the calling thread works too: three paths need
    // at most two helpers.
    const std::size_t want = std::min(kSyncThreads, paths.size()) - 1;
    for (std::size_t t = 0; t < want; ++t) {
        // An exception leaving this function would destroy threads that are still joinable, which
        // ends the process.
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer threads: the rest is synced by those there are
        }
    }
    work();
    // The helpers use this function's locals by reference, so it must not return before they have
    // ended.
    for (auto& h : helpers) h.join();
    return first_error.load();
}

// Makes the pending units' writes durable, `files` synced (with their
// folders) or, none given, the file system holding `install_dir` flushed,
// and logs the outcome.
bool flushed(const Ledger::Flush& flush, const Ledger::SyncPath& sync, Clock& clock, const fs::path& install_dir,
             std::uint64_t bytes, const std::vector<std::string>& files) {
    const auto t0 = clock.now();
    std::string failed;
    // An empty list means "flush everything", not "nothing to do". The caller's `flush` takes the
    // place of `syncfs` in that case alone; listed files go through `sync_files` even when a
    // `flush` is set.
    const int err = !files.empty() ? sync_files(sync, install_dir, files, failed)
                    : flush        ? flush(install_dir)
                                   : sync_folder(install_dir);
    if (err != 0) {
        // `failed` is empty both after a whole flush and when the game folder itself could not be
        // synced; the game folder is the right name to log in either case.
        qf::log::warn(kLogTarget, "[resume] cannot sync {}: {}",
                      qf::text::from_utf8_lossy((failed.empty() ? install_dir : install_dir / failed).native()),
                      qf::IoError::from_errno(err).to_string());
        return false;
    }
    if (files.empty())
        qf::log::info(kLogTarget, "[resume] synced {} in {}", qf::core::preflight::format_bytes(bytes),
                      one_decimal(clock.now() - t0));
    else
        qf::log::info(kLogTarget, "[resume] synced {} in {} ({} file(s) listed)", qf::core::preflight::format_bytes(bytes),
                      one_decimal(clock.now() - t0), files.size());
    return true;
}

// Failures here are logged and not returned, so a ledger that cannot be written does not stop the
// install.
void store(const fs::path& path, const std::string& text) {
    if (path.empty() || !path.has_parent_path()) return;
    const fs::path folder = path.parent_path();
    std::error_code ec;
    // Makes the game folder, not the ledger's own folder. The error code is not looked at, because
    // a missing folder shows up when it is opened next.
    fs::create_directories(folder.parent_path(), ec);
    // The ledger's folder is opened without following a link planted in the
    // game folder, and the file is written relative to it.
    auto dir = qf::open_folder_beneath(folder.parent_path(), folder.filename());
    if (!dir) {
        qf::log::warn(kLogTarget, "[resume] cannot make {}: {}", folder.string(), dir.error().to_string());
        return;
    }
    auto w = qf::library::atomic::write_atomic_at(*dir, path.filename().string(), text);
    ::close(*dir);
    if (!w) qf::log::warn(kLogTarget, "[resume] cannot write {}: {}", path.string(), w.error().to_string());
}

// The key names must match those `Ledger::render` sets, or `read` would not get back what was
// saved. The table is static and so built once, at the first call.
const tr::Record<Stored>& toml_record(std::type_identity<Stored>) {
    static const tr::Record<Stored> r{"Ledger",
                                      {tr::defaulted("schema_version", &Stored::schema_version),
                                       tr::defaulted("game_id", &Stored::game_id),
                                       tr::defaulted("package", &Stored::package),
                                       tr::defaulted("total", &Stored::total),
                                       tr::defaulted("bytes", &Stored::bytes),
                                       tr::defaulted("done", &Stored::done),
                                       tr::optional("started", &Stored::started)}};
    return r;
}

}  // namespace

// The ids are sorted, so their order does not change the digest, though duplicates still count.
// The newline after each id keeps the borders visible: {"ab", "c"} hashes "ab\nc\n" and {"a",
// "bc"} hashes "a\nbc\n", which would otherwise be the same bytes.
std::string package_digest(std::vector<std::string> chunk_ids) {
    std::sort(chunk_ids.begin(), chunk_ids.end());
    qf::source::Sha256 sha;
    for (const auto& id : chunk_ids) {
        sha.update(id);
        sha.update("\n");
    }
    return sha.finish_hex();
}

// The file must stay exactly two levels below the game folder: the checkpoint methods recover the
// game folder by taking the parent of `path_` twice.
fs::path ledger_path(const fs::path& install_dir) { return install_dir / ".quenfax" / "partial.toml"; }

Ledger::Ledger() = default;

// Touches no file; the ledger first reaches the disk with a checkpoint. `last_` is not set here,
// and while it has no value the next `finished` makes a checkpoint due at once.
Ledger Ledger::fresh(const fs::path& install_dir, std::string game_id, std::string package, std::uint64_t total,
                     std::shared_ptr<Clock> clock) {
    Ledger l;
    l.path_ = ledger_path(install_dir);
    l.game_id = std::move(game_id);
    l.package = std::move(package);
    l.total = total;
    l.clock_ = or_system(std::move(clock));
    return l;
}

// Returns nullopt whether the ledger is missing, unreadable, reached through a link or of another
// schema, so a caller cannot tell these apart and has nothing to resume in any of them.
std::optional<Ledger> Ledger::read(const fs::path& install_dir, std::shared_ptr<Clock> clock) {
    const fs::path path = ledger_path(install_dir);
    if (!qf::check_no_links(install_dir, path.parent_path().filename())) return std::nullopt;
    // Opened from the game folder without following a link, and bounded.
    auto read = qf::read_text_file_beneath(install_dir, path.lexically_relative(install_dir), qf::kMaxDescriptionSize);
    if (!read) return std::nullopt;
    std::string text = std::move(*read);

    auto parsed = tr::parse<Stored>(text);
    if (!parsed) {
        qf::log::warn(kLogTarget, "[resume] {} is unreadable: {}", path.string(), parsed.error().to_string());
        return std::nullopt;
    }
    if (parsed->schema_version != kSchemaVersion) {
        qf::log::warn(kLogTarget, "[resume] {} has schema {}, which this installer does not know", path.string(),
                      parsed->schema_version);
        return std::nullopt;
    }
    Ledger l;
    l.path_ = path;
    l.game_id = std::move(parsed->game_id);
    l.package = std::move(parsed->package);
    l.total = parsed->total;
    l.bytes = parsed->bytes;
    // Keys repeated in the file merge here, while `bytes` is taken as stored and not recomputed.
    l.done.insert(parsed->done.begin(), parsed->done.end());
    l.schema_version = parsed->schema_version;
    if (parsed->started) l.started = std::chrono::system_clock::time_point(std::chrono::seconds(*parsed->started));
    l.clock_ = or_system(std::move(clock));
    return l;
}

void Ledger::clear(const fs::path& install_dir) {
    const fs::path path = ledger_path(install_dir);
    // Removed only from a real folder of the game folder: a ".quenfax" that
    // is a link leads elsewhere, and nothing there is ours to remove.
    const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return;
    const int gone = ::unlinkat(dir, path.filename().c_str(), 0);
    // Saved before the close, which may overwrite errno.
    const int err = errno;
    ::close(dir);
    if (gone == 0) {
        qf::log::info(kLogTarget, "[resume] ledger cleared");
    } else if (err != ENOENT) {
        qf::log::warn(kLogTarget, "[resume] cannot remove {}: {}", path.string(), qf::IoError::from_errno(err).to_string());
    }
}

namespace {

// Whether a plain file stands at `rel` below the open folder `root`,
// reached without a link.
bool plain_file_at(int root, const fs::path& install_dir, const std::string& rel) {
    // Zeroed because openat2 rejects a non-zero `mode` when no file is being created.
    open_how how{};
    // O_PATH is enough for `fstat` and needs no read permission on the file itself.
    how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    int fd;
    do {
        fd = static_cast<int>(::syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how));
    } while (fd < 0 && errno == EINTR);
    // ENOSYS means the kernel has no openat2, and EPERM is a usual answer of sandbox filters that
    // block it. Both fall back to `open_beneath`; other errors count as "no such file".
    if (fd < 0 && (errno == ENOSYS || errno == EPERM)) {
        auto opened = qf::open_beneath(install_dir, rel);
        fd = opened ? *opened : -1;
    }
    if (fd < 0) return false;
    struct stat st {};
    const bool plain = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return plain;
}

}  // namespace

// Takes back units whose files are no longer in place, so that they are done again, and returns
// how many. It checks that a plain file exists, not what it contains, and changes the ledger in
// memory without saving it.
std::size_t Ledger::keep_waiting(const fs::path& install_dir, const std::vector<UnitFile>& files) {
    if (done.empty()) return 0;
    const int root = ::open(install_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::map<std::string, std::uint64_t, std::less<>> gone;
    for (const auto& f : files) {
        // A unit with several missing files is entered once, so its bytes are subtracted once.
        // With 100 bytes done and two files missing from a 30-byte unit, 70 remain, not 40.
        if (!done.contains(f.key) || gone.contains(f.key)) continue;
        // When the game folder cannot be opened, every finished unit that appears in `files`
        // counts as gone.
        if (root < 0 || !plain_file_at(root, install_dir, f.path)) gone.emplace(f.key, f.unit_bytes);
    }
    if (root >= 0) ::close(root);
    for (const auto& [key, unit_bytes] : gone) {
        done.erase(key);
        // Held at zero, because the stored total may be smaller than the sizes passed in and an
        // unsigned difference would wrap.
        bytes = bytes > unit_bytes ? bytes - unit_bytes : 0;
    }
    return gone.size();
}

// The source is left with no pending bytes and no job, so its destructor does not write a
// checkpoint for work that now belongs here. A running job can change hands because it works on
// its own copies and holds no pointer to the ledger.
Ledger::Ledger(Ledger&& other) noexcept
    : game_id(std::move(other.game_id)),
      package(std::move(other.package)),
      total(other.total),
      bytes(other.bytes),
      done(std::move(other.done)),
      schema_version(other.schema_version),
      started(other.started),
      path_(std::move(other.path_)),
      last_(other.last_),
      pending_(std::exchange(other.pending_, 0)),
      clock_(std::move(other.clock_)),
      flush_(std::move(other.flush_)),
      sync_path_(std::move(other.sync_path_)),
      files_(std::move(other.files_)),
      whole_(std::exchange(other.whole_, false)),
      prefer_file_syncs_(other.prefer_file_syncs_),
      background_(std::exchange(other.background_, false)),
      job_(std::move(other.job_)),
      flushing_(std::exchange(other.flushing_, 0)) {}

Ledger& Ledger::operator=(Ledger&& other) noexcept {
    if (this != &other) {
        // This ledger's own work is settled before its fields are overwritten; the order matters,
        // since a failed job puts its bytes back into `pending_`.
        reap(true);
        if (pending_ != 0) checkpoint();
        game_id = std::move(other.game_id);
        package = std::move(other.package);
        total = other.total;
        bytes = other.bytes;
        done = std::move(other.done);
        schema_version = other.schema_version;
        started = other.started;
        path_ = std::move(other.path_);
        last_ = other.last_;
        pending_ = std::exchange(other.pending_, 0);
        clock_ = std::move(other.clock_);
        flush_ = std::move(other.flush_);
        sync_path_ = std::move(other.sync_path_);
        files_ = std::move(other.files_);
        whole_ = std::exchange(other.whole_, false);
        prefer_file_syncs_ = other.prefer_file_syncs_;
        background_ = std::exchange(other.background_, false);
        job_ = std::move(other.job_);
        flushing_ = std::exchange(other.flushing_, 0);
    }
    return *this;
}

// Collects the job first: if its flush failed, its bytes are pending again and the checkpoint
// below makes one more attempt.
Ledger::~Ledger() {
    reap(true);
    if (pending_ != 0) checkpoint();
}

// Bytes in a running flush are included, since they are not known to be durable until `reap` has
// seen the result.
std::uint64_t Ledger::pending() const { return saturating_add(pending_, flushing_); }

// A background job holds its own copy, so a change made while one runs applies from the next flush
// on.
void Ledger::set_flush(Flush flush) { flush_ = std::move(flush); }

void Ledger::set_sync_path(SyncPath sync) { sync_path_ = std::move(sync); }

void Ledger::note_files(std::vector<std::string> files) {
    // A whole flush already covers these files.
    if (whole_) return;
    // Past the limit the list is dropped altogether, not cut short: a partial list would leave
    // some files unsynced while their unit is recorded as done.
    if (files_.size() + files.size() > file_list_limit()) {
        whole_ = true;
        files_.clear();
        return;
    }
    for (auto& f : files) files_.push_back(std::move(f));
}

void Ledger::flush_in_background(bool on) {
    // Waits for the running job, so that its result is counted before checkpoints move back to the
    // calling thread.
    if (!on) reap(true);
    background_ = on;
}

// Does nothing without a job or, unless `wait` is set, while it still runs. `get` leaves `job_`
// invalid, which is how the other methods see that a new flush may begin. If a job over 100 bytes
// fails while 30 more are pending, `pending_` becomes 130.
void Ledger::reap(bool wait) {
    if (!job_.valid() || (!wait && job_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)) return;
    if (const auto ended = job_.get()) {
        last_ = *ended;
    } else {
        // Not durable: counted again, and the next `finished` tries again,
        // with the file system flushed whole (what the failed one held is
        // no longer listed).
        pending_ = saturating_add(pending_, flushing_);
        whole_ = true;
        files_.clear();
    }
    flushing_ = 0;
}

// Must be called with no job outstanding: assigning to `job_` would drop the earlier result before
// `reap` had seen it.
void Ledger::begin_checkpoint() {
    if (!clock_) clock_ = qf::system_clock();
    const fs::path install_dir = path_.parent_path().parent_path();
    if (install_dir.empty()) {
        checkpoint();
        return;
    }
    // What the checkpoint saves is rendered before its flush begins.
    std::vector<std::string> files = whole_ ? std::vector<std::string>{} : files_;
    try {
        // Everything is captured by value, so units finished during the flush are not in the saved
        // text; they wait for the next checkpoint. The job yields its end time, or nothing if the
        // flush failed.
        job_ = std::async(std::launch::async, [flush = flush_, sync = sync_path_, clock = clock_, install_dir,
                                               path = path_, text = render(), bytes = pending_,
                                               files = std::move(files)] {
            std::optional<std::chrono::steady_clock::time_point> ended;
            if (flushed(flush, sync, *clock, install_dir, bytes, files)) {
                store(path, text);
                ended = clock->now();
            }
            return ended;
        });
    } catch (const std::system_error&) {
        checkpoint();  // no thread to be had: flush here
        return;
    }
    // Done once the job has started: the failure path above needs `pending_` intact.
    flushing_ = std::exchange(pending_, 0);
    files_.clear();
    whole_ = false;
}

void Ledger::finished(const std::string& key, std::uint64_t unit_bytes) {
    // What the unit wrote is not listed: its checkpoint flushes the file
    // system whole.
    if (!done.contains(key)) {
        // Set before the call below, so that this unit's unknown files cannot go unsynced behind a
        // list from other units.
        whole_ = true;
        files_.clear();
    }
    finished(key, unit_bytes, std::vector<std::string>{});
}

// A key counts once; repeating it leaves the totals alone but can still set off a checkpoint that
// is due.
void Ledger::finished(const std::string& key, std::uint64_t unit_bytes, std::vector<std::string> files) {
    if (done.insert(key).second) {
        bytes = saturating_add(bytes, unit_bytes);
        pending_ = saturating_add(pending_, unit_bytes);
        note_files(std::move(files));
    }
    if (background_) {
        reap(false);
        if (job_.valid()) return;  // one flush at a time: what comes now waits for the next
    }
    Clock& clock = *or_system(clock_);
    if (pending_ > kPendingLimit || !last_ || clock.now() - *last_ >= kCheckpointEvery) {
        if (background_) begin_checkpoint();
        else checkpoint();
    }
}

// Waits for a background job first, which also keeps that job from writing its older text over the
// newer one saved here.
void Ledger::checkpoint() {
    reap(true);
    if (!clock_) clock_ = qf::system_clock();
    const fs::path install_dir = path_.parent_path().parent_path();
    // Syncing file by file holds up the caller here, so a list longer than `kCallerSyncLimit` is
    // replaced by one whole flush.
    const bool listed = !whole_ && files_.size() <= kCallerSyncLimit;
    // Without a game folder there is nothing to flush. On failure the method returns before
    // saving: the ledger on disk stays as it was, and `pending_` keeps its bytes for the next
    // attempt.
    if (!install_dir.empty() &&
        !flushed(flush_, sync_path_, *clock_, install_dir, pending_, listed ? files_ : std::vector<std::string>{})) {
        whole_ = true;  // tried again whole
        files_.clear();
        return;
    }
    pending_ = 0;
    files_.clear();
    whole_ = false;
    last_ = clock_->now();
    save();
}

std::string Ledger::render() const {
    qf::toml_out::Table doc;
    doc.set("schema_version", schema_version);
    doc.set("game_id", game_id);
    doc.set("package", package);
    doc.set("total", total);
    doc.set("bytes", bytes);
    std::vector<std::string> keys(done.begin(), done.end());
    doc.set("done", keys, keys.size() >= 2);
    if (started) {
        // `floor` rounds towards the past on both sides of the epoch: 1.9 s gives 1 and -0.5 s
        // gives -1, where a plain cast would give 0.
        const auto seconds = std::chrono::floor<std::chrono::seconds>(started->time_since_epoch()).count();
        doc.set("started", static_cast<std::int64_t>(seconds));
    }
    return qf::toml_out::render(doc);
}

// Syncs none of the units' files itself; `checkpoint` calls it after a successful flush.
void Ledger::save() const {
    if (path_.empty() || !path_.has_parent_path()) return;
    store(path_, render());
}

}  // namespace qf::core::resume
