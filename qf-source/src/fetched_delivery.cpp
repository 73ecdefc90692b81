#include "qf/source/fetched_delivery.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "qf/common/log.hpp"
#include "qf/common/text.hpp"
#include "qf/source/modular_run.hpp"

namespace qf::source::fetched {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// This process's hold on the temporary files of one chunk's downloads: the
// single download's temporary file, open and locked (flock) from the claim
// until the download is settled, so that another installer streaming into
// the same package folder (another user's, with a lock of its own) never
// writes, empties, reads or deletes it meanwhile: it waits for the chunk
// instead. The file under the name is the one locked (looked at again after
// the lock is taken: a holder that deleted it leaves its waiter an inode
// without a name). Let go when its last holder ends; a file it left empty
// (made for the lock alone) goes then.
struct TempClaim {
    fs::path temp;
    int fd = -1;
    ~TempClaim() {
        struct stat mine {}, named {};
        if (::fstat(fd, &mine) == 0 && ::stat(temp.c_str(), &named) == 0 && mine.st_ino == named.st_ino &&
            mine.st_dev == named.st_dev && named.st_size == 0)
            ::unlink(temp.c_str());
        ::close(fd);
    }
};

namespace {

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// Claims the downloads of the chunk whose single download's temporary file
// is `temp`, making that file (and its folder) when absent. nullptr with
// `busy` set: another process holds it. nullptr otherwise: the file cannot
// be made (the download then fails as it would have); a file system without
// locks gives a claim that holds nothing.
std::shared_ptr<TempClaim> claim_temp(const fs::path& temp, bool& busy) {
    busy = false;
    std::error_code ec;
    fs::create_directories(temp.parent_path(), ec);
    for (int tries = 0; tries < 8; ++tries) {
        int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        // Another user's file: locked all the same, to learn whether it is
        // being fetched; left over, it makes way for one of this process.
        const bool foreign = fd < 0 && errno == EACCES;
        if (foreign) fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return nullptr;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            ::close(fd);
            busy = true;
            return nullptr;
        }
        if (foreign) {
            const bool gone = ::unlink(temp.c_str()) == 0;
            ::close(fd);
            if (!gone) return nullptr;
            continue;
        }
        struct stat mine {}, named {};
        if (::fstat(fd, &mine) == 0 && ::stat(temp.c_str(), &named) == 0 && mine.st_ino == named.st_ino &&
            mine.st_dev == named.st_dev) {
            auto claim = std::make_shared<TempClaim>();
            claim->temp = temp;
            claim->fd = fd;
            return claim;
        }
        ::close(fd);  // deleted or replaced by its last holder: the name's file is taken
    }
    return nullptr;
}

void take_out(modular_run::InFlight& set, const ChunkId& id) {
    {
        std::lock_guard lk(set.mutex);
        set.ids.erase(id);
    }
    set.ended.notify_all();
}

// Deletes what downloads of the chunk file `path` left beside it, whole or
// split; failures are ignored.
void remove_temps(const fs::path& path) {
    std::error_code ec;
    fs::remove(temp_path(path, false), ec);
    fs::remove(temp_path(path, true), ec);
}

// The SHA-256 of a file's bytes, as lower-case hexadecimal digits.
IoResult<std::string> file_digest(const fs::path& path) {
    Sha256 state;
    if (auto r = hash_file(state, path); !r) return std::unexpected(r.error());
    return state.finish_hex();
}

// A temporary file an earlier download left as long as its chunk file: no
// byte of it is left to fetch, so it is the chunk when it matches the
// chunk's digest and is emptied (in place: a reader may follow it) to be
// fetched anew otherwise, or when there is no digest to hold it to.
std::optional<Unsettled> leftover(const std::string& name, const fs::path& path,
                                  const std::optional<std::string>& digest, std::optional<std::uint64_t> most) {
    const fs::path temp = temp_path(path, false);
    struct stat st {};
    if (!most || *most == 0 || ::stat(temp.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) != *most)
        return std::nullopt;
    if (digest) {
        auto got = file_digest(temp);
        if (got && digest_equal(*got, *digest)) {
            qf::log::info(kStreamLogTarget, "[stream] {} was left whole by an earlier run — taken", name);
            return Unsettled{temp, *most, std::move(*got)};
        }
    }
    qf::log::info(kStreamLogTarget, "[stream] {} was left by an earlier run {} — fetching it anew", name,
                  digest ? "and does not match its recorded digest" : "with no digest to check it against");
    (void)::truncate(temp.c_str(), 0);
    return std::nullopt;
}

// Fetches a chunk file into its temporary sibling and, when a digest is
// given, checks the bytes that came (hashed as they were received; a split
// download, which has no such digest, is read back): a download that does not match, or
// that is longer than the chunk file's recorded size, is deleted, so it is
// never taken for the chunk, and fetched again until `attempts` downloads
// were made. The last such download is damaged data; `earlier` damaged
// downloads of the chunk came before this call. What is returned is the
// whole, checked temporary file, not yet synced nor renamed.
IoResult<Unsettled> fetch_checked(const Access& access, const std::string& name, const fs::path& path,
                                  const std::optional<std::string>& digest, std::optional<std::uint64_t> most,
                                  const StopFlag& stop, int attempts, int earlier = 0, const Reach& reach = {}) {
    std::string actual;
    bool too_long = false;
    if (auto left = leftover(name, path, digest, most)) {
        if (reach) reach(left->size);
        return std::move(*left);
    }
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        auto r = fetch_unsettled(access, name, path, stop, reach, most, digest.has_value());
        if (!r && r.error().corrupt_data) {
            // Longer than the chunk file: cut off, and gone.
            remove_temps(path);
            too_long = true;
            if (attempt < attempts)
                qf::log::warn(kStreamLogTarget, "[stream] {} came longer than its {} bytes — fetching it again", name,
                              *most);
            continue;
        }
        if (!r) return std::unexpected(r.error());
        too_long = false;
        if (!digest) return r;
        auto got = r->sha256 ? IoResult<std::string>(*r->sha256) : file_digest(r->temp);
        if (!got) {
            std::error_code ec;
            fs::remove(r->temp, ec);
            if (got.error().kind == IoErrorKind::NotFound) return std::unexpected(removed_under_reader(r->temp));
            return std::unexpected(got.error());
        }
        if (digest_equal(*got, *digest)) return r;
        actual = std::move(*got);
        std::error_code ec;
        fs::remove(r->temp, ec);
        if (attempt < attempts)
            qf::log::warn(kStreamLogTarget, "[stream] {} came damaged (sha256 {}) — fetching it again", name, actual);
    }
    if (too_long) {
        IoError e = IoError::invalid_data(fmt::format(
            "the fetched chunk file {} is corrupt: the package records {} bytes, the download brought more "
            "(fetched {} time(s), the damaged download was deleted)",
            name, most.value_or(0), earlier + attempts));
        e.corrupt_data = true;
        return std::unexpected(std::move(e));
    }
    IoError e = IoError::invalid_data(fmt::format(
        "the fetched chunk file {} is corrupt: the package records sha256 {}, the downloaded bytes hash to {} "
        "(fetched {} time(s), the damaged download was deleted)",
        name, *digest, actual, earlier + attempts));
    e.corrupt_data = true;
    return std::unexpected(std::move(e));
}

// Opens the temporary file `temp` for a reader under `once`: the first
// reader that reads it once punches out what it has read; any other shares
// it, so nothing is punched from then on. nullopt when a reader punched it
// already (its bytes are not whole).
template <typename Opener>
std::optional<IoResult<FileReader>> open_temp(const Opener& open, const fs::path& temp,
                                              const std::shared_ptr<ReadOnce>& once, bool& opened, bool single_use) {
    const bool first = single_use && !opened;
    if (!first && !once->share()) return std::nullopt;
    auto file = open(temp);
    if (!file) return file;
    opened = true;
    if (first) file->punch_behind(temp, once);
    return file;
}

std::mutex g_gate_mu;
std::optional<SettleGate> g_gate;

bool gate_open(const fs::path& path) {
    std::lock_guard lk(g_gate_mu);
    return !g_gate || !*g_gate || (*g_gate)(path);
}

// How long a checked chunk nobody has used yet stays in memory only, under
// its temporary name, before it is synced and renamed into place.
constexpr auto kHold = 10s;

// Settles a checked temporary file: a chunk used up within kHold (or before
// the delivery ends or is told to settle now) is deleted without ever being
// synced, its bytes most likely never written to the disk; one still unused
// then is synced and renamed to the chunk file's name (deleted when the sync
// or rename fails, or when a reader punched it). Either way the chunk leaves
// `pending`. A file dropped from `pending` by another (`once` no longer
// there) was deleted by it and is not touched.
template <typename Pendings, typename Used>
void settle_pending(modular_run::InFlight& set, Pendings& pending, Used& used, const fs::path& path,
                    const fs::path& temp, const std::shared_ptr<ReadOnce>& once, const std::atomic<bool>& stop,
                    const std::atomic<bool>& now, Clock& clock) {
    bool use_up = false;
    auto mine = [&](auto it) { return it != pending.end() && it->second.once == once; };
    {
        std::unique_lock lk(set.mutex);
        // The hold is read on the access's clock; the wait wakes at least
        // every 100 ms to look at it (a test's clock moves without a signal).
        const auto until = clock.now() + kHold;
        auto used_up = [&] {
            auto it = pending.find(path);
            return !mine(it) || it->second.used || used.contains(path);
        };
        auto over = [&] { return used_up() || stop.load() || now.load(); };
        while (!over()) {
            const auto left = until - clock.now();
            if (left <= std::chrono::steady_clock::duration::zero()) break;
            set.ended.wait_for(lk, std::min<std::chrono::steady_clock::duration>(left, 100ms), over);
        }
        use_up = used_up();
    }
    bool synced = false;
    // Kept only whole: from here on its reader punches no more.
    const bool whole = !use_up && once->share();
    if (whole) {
        const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            synced = ::fsync(fd) == 0;
            ::close(fd);
        }
    }
    if (!gate_open(path)) {
        std::lock_guard lk(set.mutex);
        if (mine(pending.find(path))) pending.erase(path);
        set.ended.notify_all();
        return;
    }
    {
        std::lock_guard lk(set.mutex);
        auto it = pending.find(path);
        if (!mine(it)) {
            set.ended.notify_all();
            return;
        }
        bool drop = it->second.used || used.contains(path) || !synced;
        if (!drop && ::rename(temp.c_str(), path.c_str()) != 0) drop = true;
        if (drop) {
            if (!synced && whole)
                qf::log::warn(kStreamLogTarget, "[stream] a fetched chunk could not be synced — not kept");
            std::error_code ec;
            fs::remove(temp, ec);
        }
        pending.erase(path);
    }
    set.ended.notify_all();
}

}  // namespace

Delivery::Delivery(Access access, fs::path root, std::shared_ptr<modular_run::InFlight> in_flight)
    : access_(std::move(access)),
      root_(std::move(root)),
      in_flight_(std::move(in_flight)),
      stop_(std::make_shared<std::atomic<bool>>(false)) {}

Delivery::~Delivery() {
    stop_->store(true);
    in_flight_->ended.notify_all();
    std::lock_guard lk(workers_mu_);
    for (auto& w : workers_) {
        if (w.thread.joinable()) w.thread.join();
    }
    workers_.clear();
}

void Delivery::join_prefetches() const {
    settle_now_->store(true);
    in_flight_->ended.notify_all();
    std::list<Worker> all;
    {
        std::lock_guard lk(workers_mu_);
        all.splice(all.end(), workers_);
    }
    for (auto& w : all) {
        if (w.thread.joinable()) w.thread.join();
    }
}

void Delivery::reap() const {
    std::list<Worker> finished;
    {
        std::lock_guard lk(workers_mu_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            auto next = std::next(it);
            if (it->done->load()) finished.splice(finished.end(), workers_, it);
            it = next;
        }
    }
    for (auto& w : finished) {
        if (w.thread.joinable()) w.thread.join();
    }
}

std::optional<IoResult<OpenedChunk>> Delivery::open_present(const fs::path& path, const Opener& open,
                                                            bool single_use) const {
    auto it = pending_->find(path);
    // Read once and punched: gone, and fetched anew (its settle finds it
    // dropped and leaves the name alone).
    auto drop = [&] {
        std::error_code ec;
        fs::remove(it->second.temp, ec);
        pending_->erase(it);
        checked_->erase(path);
        in_flight_->ended.notify_all();
        return std::nullopt;
    };
    if (it != pending_->end() && it->second.once->punched()) return drop();
    if (it != pending_->end()) {
        if (it->second.used) {
            // Used up while it was synced, asked for again: kept after all.
            it->second.used = false;
            std::lock_guard lk(used_->mutex);
            used_->paths.erase(path);
        }
        auto file = open_temp(open, it->second.temp, it->second.once, it->second.opened, single_use);
        if (!file) return drop();  // punched just now by its reader
        if (!*file && file->error().kind == IoErrorKind::NotFound)
            return IoResult<OpenedChunk>(std::unexpected(removed_under_reader(it->second.temp)));
        if (!*file) return IoResult<OpenedChunk>(std::unexpected(file->error()));
        return IoResult<OpenedChunk>(OpenedChunk{path, std::move(**file), checked_->contains(path)});
    }
    if (!is_file(path)) return std::nullopt;
    auto file = open(path);
    if (!file && file.error().kind == IoErrorKind::NotFound) {
        // Used up and deleted by another installer just now: absent.
        checked_->erase(path);
        return std::nullopt;
    }
    if (!file) return IoResult<OpenedChunk>(std::unexpected(file.error()));
    return IoResult<OpenedChunk>(OpenedChunk{path, std::move(*file), checked_->contains(path)});
}

void Delivery::start_settle(fs::path path, fs::path temp, std::shared_ptr<ReadOnce> once,
                            std::shared_ptr<TempClaim> claim) const {
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto job = [access = access_, set = in_flight_, pending = pending_, used = used_, stop = stop_,
                now = settle_now_, path, temp, once, claim, done] {
        settle_pending(*set, *pending, *used, path, temp, once, *stop, *now, access.clock());
        done->store(true);
    };
    if (!spawn(job, std::move(done))) job();  // no thread: synced here
}

bool Delivery::spawn(const std::function<void()>& job, std::shared_ptr<std::atomic<bool>> done) const {
    try {
        std::thread t(job);
        std::lock_guard lk(workers_mu_);
        workers_.push_back(Worker{std::move(t), std::move(done)});
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

IoResult<OpenedChunk> Delivery::ensure(const ChunkId& id, const PathOf& path_of, const Order& order,
                                       const DigestOf& digest_of, const SizeOf& size_of, const Opener& open,
                                       bool follow, bool single_use, const Wanted& wanted) const {
    auto path = path_of(id);
    if (!path) return std::unexpected(path.error());

    // The chunks after this one start coming now, beside this one's fetch.
    feed_next(id, path_of, order, digest_of, size_of, wanted);

    const std::optional<std::string> digest = digest_of(id);
    auto name = modular_run::relative(root_, *path);
    if (!name) return std::unexpected(name.error());
    // The chunk is claimed, unless another thread is fetching it (a
    // prefetch, another unit): then this one waits for that to end and
    // looks again, or, following, reads it as it comes. Looking and claiming
    // are one step under the lock, so two threads never fetch one chunk into
    // its one temporary file. The other fetch is over only when it gives up
    // its claim: its file is checked and either pending (being synced) or in
    // place by then. Another installer fetching it into the same package
    // folder is waited for the same way, by its hold on the temporary file.
    std::shared_ptr<Growth> growth;
    std::shared_ptr<ReadOnce> coming_once;
    std::shared_ptr<TempClaim> claim;
    // Another installer's hold is waited for while its file changes; one
    // that writes nothing for three times as long as a download of this one
    // may stay silent before it gives up is hung (or holds the file for
    // some other end), and this install ends, naming the file.
    const auto held_limit = std::max<std::chrono::steady_clock::duration>(3 * access_.low_speed().time,
                                                                          std::chrono::seconds(3));
    std::optional<std::pair<std::uintmax_t, fs::file_time_type>> held_seen;
    auto held_since = std::chrono::steady_clock::now();
    for (bool told = false;; ) {
        bool pending = false;
        {
            std::lock_guard lk(in_flight_->mutex);
            pending = pending_->contains(*path) || in_flight_->ids.contains(id);
        }
        if (digest && !pending && is_file(*path) && !checked_->contains(*path)) {
            // A chunk file found in place that did not come through this
            // delivery (left by an earlier run, by another installer, or
            // beside the head from the start) is taken only when its bytes
            // match; otherwise it goes and is fetched. One deleted meanwhile
            // is simply absent.
            auto got = file_digest(*path);
            if (got && digest_equal(*got, *digest)) {
                checked_->insert(*path);
            } else if (got || got.error().kind != IoErrorKind::NotFound) {
                qf::log::warn(kStreamLogTarget, "[stream] {} does not match its recorded digest — fetching it anew",
                              *name);
                std::error_code ec;
                fs::remove(*path, ec);
            }
        }
        bool busy = false;
        {
            std::unique_lock lk(in_flight_->mutex);
            while (in_flight_->ids.contains(id)) {
                if (follow) {
                    if (auto coming = open_coming(*path, open, digest.has_value(), single_use))
                        return std::move(*coming);
                }
                in_flight_->ended.wait_for(lk, 200ms);
            }
            if (auto present = open_present(*path, open, single_use)) return std::move(*present);
            claim = claim_temp(temp_path(*path, false), busy);
            if (!busy) {
                // Another installer renames its download into place before
                // it lets go: one that did so since the look above left the
                // claim free and the chunk file there.
                if (auto present = open_present(*path, open, single_use)) {
                    claim.reset();
                    return std::move(*present);
                }
                in_flight_->ids.insert(id);
                if (follow && access_.streams() == 1 && claim) {
                    growth = std::make_shared<Growth>();
                    coming_once = std::make_shared<ReadOnce>();
                    (*coming_)[*path] = Coming{growth, temp_path(*path, false), coming_once};
                }
            }
        }
        if (!busy) break;
        if (stop_->load() || (access_.stop() && access_.stop()->load()))
            return std::unexpected(IoError{IoErrorKind::Interrupted, 0, fmt::format("загрузка остановлена: {}", *name)});
        if (!told)
            qf::log::info(kStreamLogTarget, "[stream] {} is being fetched by another installer — waiting for it",
                          *name);
        told = true;
        const fs::path held = temp_path(*path, false);
        std::error_code size_ec, time_ec;
        const auto size = fs::file_size(held, size_ec);
        const auto written = fs::last_write_time(held, time_ec);
        const auto now = std::chrono::steady_clock::now();
        std::optional<std::pair<std::uintmax_t, fs::file_time_type>> state;
        if (!size_ec && !time_ec) state = std::pair{size, written};
        if (state != held_seen) {
            held_seen = state;
            held_since = now;
        } else if (now - held_since >= held_limit) {
            const auto secs = std::chrono::duration_cast<std::chrono::seconds>(held_limit).count();
            qf::log::warn(kStreamLogTarget, "[stream] {}: the other installer wrote nothing for {} s — giving up",
                          *name, secs);
            return std::unexpected(IoError::other(fmt::format(
                "{}: его загружает другой установщик, но за {} с он ничего не записал в {} — закройте тот "
                "установщик или, когда он завершится, удалите этот файл",
                *name, secs, qf::text::from_utf8_lossy(held.native()))));
        }
        std::this_thread::sleep_for(100ms);
    }
    {
        // Asked for again (a repeated pass): it is needed once more.
        std::lock_guard lk(used_->mutex);
        used_->paths.erase(*path);
    }
    qf::log::info(kStreamLogTarget, "[stream] fetching {}", *name);
    if (growth) {
        // Fetched behind the reader: the bytes are read as they come, and
        // the end of the file is where the download is whole and checked.
        start_coming(id, *name, *path, digest, size_of(id), growth, coming_once, false, claim);
        claim.reset();
        {
            std::lock_guard lk(in_flight_->mutex);
            if (auto coming = open_coming(*path, open, digest.has_value(), single_use)) return std::move(*coming);
            // Over already: checked and pending, or failed.
            if (auto present = open_present(*path, open, single_use)) return std::move(*present);
        }
        // Failed, or failing: its temporary file is gone, and the download
        // still has to take the in-flight lock to give up its claim before
        // it tells `growth`. So the end is awaited without that lock.
        const Growth::Seen seen = growth->wait_beyond(UINT64_MAX);
        if (seen.failure) return std::unexpected(*seen.failure);
        {
            std::lock_guard lk(in_flight_->mutex);
            if (auto present = open_present(*path, open, single_use)) return std::move(*present);
        }
        return std::unexpected(IoError::other(fmt::format("the fetched chunk file {} is gone", *name)));
    }
    auto temp = fetch_checked(access_, *name, *path, digest, size_of(id), stop_, 2, damaged(*path));
    if (!temp) {
        if (temp.error().corrupt_data) {
            std::lock_guard lk(damage_->mutex);
            damage_->counts[*path] += 2;
        }
        claim.reset();  // let go before the chunk is given up
        take_out(*in_flight_, id);
        return std::unexpected(temp.error());
    }
    if (digest) checked_->insert(*path);
    auto file = open(temp->temp);
    auto once = std::make_shared<ReadOnce>();
    if (file && single_use) file->punch_behind(temp->temp, once);
    {
        std::lock_guard lk(in_flight_->mutex);
        if (file) (*pending_)[*path] = Pending{temp->temp, false, once, true};
        in_flight_->ids.erase(id);
    }
    in_flight_->ended.notify_all();
    if (!file) {
        std::error_code ec;
        fs::remove(temp->temp, ec);
        if (auto gone = folder_gone(temp->temp, *name)) return std::unexpected(std::move(*gone));
        if (file.error().kind == IoErrorKind::NotFound) return std::unexpected(removed_under_reader(temp->temp));
        return std::unexpected(file.error());
    }
    start_settle(*path, temp->temp, std::move(once), std::move(claim));
    feed_next(id, path_of, order, digest_of, size_of, wanted);
    return OpenedChunk{*path, std::move(*file), digest.has_value()};
}

std::optional<IoResult<OpenedChunk>> Delivery::open_coming(const fs::path& path, const Opener& open,
                                                           bool checked, bool single_use) const {
    auto it = coming_->find(path);
    if (it == coming_->end()) return std::nullopt;
    // Punched by its reader: awaited, then dropped and fetched anew.
    auto file = open_temp(open, it->second.temp, it->second.once, it->second.opened, single_use);
    if (!file) return std::nullopt;
    // Gone: the download came damaged and is being given up.
    if (!*file && file->error().kind == IoErrorKind::NotFound) return std::nullopt;
    if (!*file) return IoResult<OpenedChunk>(std::unexpected(file->error()));
    (*file)->follow(it->second.growth);
    return IoResult<OpenedChunk>(OpenedChunk{path, std::move(**file), checked});
}

int Delivery::damaged(const fs::path& path) const {
    std::lock_guard lk(damage_->mutex);
    auto it = damage_->counts.find(path);
    return it == damage_->counts.end() ? 0 : it->second;
}

void Delivery::start_coming(const ChunkId& chunk, std::string name, fs::path path, std::optional<std::string> digest,
                            std::optional<std::uint64_t> most, std::shared_ptr<Growth> growth,
                            std::shared_ptr<ReadOnce> once, bool prefetch, std::shared_ptr<TempClaim> claim) const {
    const fs::path path_copy = path;
    const std::shared_ptr<Growth> growth_copy = growth;
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto job = [access = access_, name = std::move(name), path = std::move(path), chunk, digest = std::move(digest),
                most, growth, once, prefetch, set = in_flight_, pending = pending_, coming = coming_, stop = stop_, used = used_,
                checked = checked_, unprefetched = unprefetched_, damage = damage_, now = settle_now_,
                held = std::make_shared<std::shared_ptr<TempClaim>>(std::move(claim)), done] {
        if (prefetch) qf::log::info(kStreamLogTarget, "[stream] prefetching {}", name);
        int earlier = 0;
        {
            std::lock_guard lk(damage->mutex);
            earlier = damage->counts[path];
        }
        // One download: a reader may have taken its bytes already. A
        // damaged one is deleted, and the chunk is fetched anew when it is
        // asked for again.
        Reach reach;
        if (growth) reach = [&growth](std::uint64_t bytes) { growth->reach(bytes); };
        auto temp = fetch_checked(access, name, path, digest, most, stop, 1, earlier, reach);
        if (!temp) {
            IoError e = temp.error();
            if (e.corrupt_data) {
                std::lock_guard lk(damage->mutex);
                ++damage->counts[path];
            }
            if (!stop->load()) {
                if (e.corrupt_data)
                    qf::log::warn(kStreamLogTarget, "[stream] {} came damaged — deleted; asked for again, it is fetched anew",
                                  name);
                else if (prefetch)
                    qf::log::warn(kStreamLogTarget, "[stream] prefetch failed ({}) — will fetch on demand",
                                  e.to_string());
            }
            if (prefetch) unprefetched->insert(path);
            if (growth) {
                // The empty file made for a reader goes, as does one its
                // reader punched; one with bytes stays for the next download
                // to resume from.
                std::error_code ec;
                const fs::path temp_file = temp_path(path, false);
                if ((once && once->punched()) || (fs::file_size(temp_file, ec) == 0 && !ec)) fs::remove(temp_file, ec);
            }
            // Let go before the chunk is given up: whoever asks next claims it at once.
            held->reset();
            {
                std::lock_guard lk(set->mutex);
                coming->erase(path);
                set->ids.erase(chunk);
            }
            set->ended.notify_all();
            e.fetch_again = e.kind != IoErrorKind::Interrupted;
            if (growth) growth->fail(std::move(e));
            done->store(true);
            return;
        }
        if (digest) checked->insert(path);
        // Its followers' claim goes on with the file.
        const std::shared_ptr<ReadOnce> claim = once ? once : std::make_shared<ReadOnce>();
        {
            std::lock_guard lk(set->mutex);
            Pending p{temp->temp, false, claim};
            if (auto c = coming->find(path); c != coming->end() && c->second.once == claim) p.opened = c->second.opened;
            (*pending)[path] = std::move(p);
            coming->erase(path);
            set->ids.erase(chunk);
        }
        set->ended.notify_all();
        if (growth) growth->finish(temp->size);
        // Used up by its reader meanwhile: deleted, not renamed.
        settle_pending(*set, *pending, *used, path, temp->temp, claim, *stop, *now, access.clock());
        held->reset();
        done->store(true);
    };
    if (spawn(job, std::move(done))) return;
    if (!prefetch) {
        job();  // no thread: fetched here, before the reader reads
        return;
    }
    // No thread: no prefetch; the chunk is fetched when it is asked for.
    {
        std::lock_guard lk(in_flight_->mutex);
        coming_->erase(path_copy);
        in_flight_->ids.erase(chunk);
    }
    in_flight_->ended.notify_all();
    if (growth_copy) {
        IoError e = IoError::other("no thread for the download");
        e.fetch_again = true;
        growth_copy->fail(std::move(e));
    }
}

void Delivery::feed_next(const ChunkId& id, const PathOf& path_of, const Order& order, const DigestOf& digest_of,
                         const SizeOf& size_of, const Wanted& wanted) const {
    const std::vector<ChunkId>& ids = order();
    auto it = std::find(ids.begin(), ids.end(), id);
    if (it == ids.end()) return;
    reap();
    for (++it; it != ids.end(); ++it) {
        const ChunkId next = *it;
        // One the run will not read is never fetched for it.
        if (wanted && !wanted(next)) continue;
        auto next_path = path_of(next);
        if (!next_path) continue;
        auto next_name = modular_run::relative(root_, *next_path);
        if (!next_name) continue;
        std::shared_ptr<TempClaim> claim;
        {
            // Looked at with the claim: the chunk may have been fetched (and
            // used) by another unit meanwhile.
            std::lock_guard lk(in_flight_->mutex);
            if (in_flight_->ids.size() >= kWindow) return;
            if (pending_->contains(*next_path) || is_file(*next_path) || used_->contains(*next_path) ||
                unprefetched_->contains(*next_path) || in_flight_->ids.contains(next))
                continue;
            std::uint64_t weight = size_of(next).value_or(0);
            for (const ChunkId& coming : in_flight_->ids) weight += size_of(coming).value_or(0);
            if (!in_flight_->ids.empty() && weight > access_.window_bytes()) return;
            // Another installer fetching it: left to the fetch on demand.
            bool busy = false;
            claim = claim_temp(temp_path(*next_path, false), busy);
            // Busy, or just put in place by the installer that held it.
            if (busy || is_file(*next_path)) continue;
            in_flight_->ids.insert(next);
        }

        std::shared_ptr<Growth> growth;
        std::shared_ptr<ReadOnce> once;
        if (access_.streams() == 1 && claim) {
            // Read as it comes by a unit that asks for it meanwhile.
            growth = std::make_shared<Growth>();
            once = std::make_shared<ReadOnce>();
            std::lock_guard lk(in_flight_->mutex);
            (*coming_)[*next_path] = Coming{growth, temp_path(*next_path, false), once};
        }
        // The digest is looked up here: the thread may outlive the caller's
        // lookups (the run may move).
        start_coming(next, std::move(*next_name), *next_path, digest_of(next), size_of(next), std::move(growth),
                     std::move(once), true, std::move(claim));
    }
}

void Delivery::exhausted(const fs::path& path) const {
    {
        std::lock_guard lk(in_flight_->mutex);
        auto it = pending_->find(path);
        if (it != pending_->end()) {
            it->second.used = true;  // its sync deletes it
        } else {
            std::error_code ec;
            fs::remove(path, ec);
        }
        std::lock_guard used_lk(used_->mutex);
        used_->paths.insert(path);
    }
    in_flight_->ended.notify_all();
}

void Delivery::used_earlier(const ChunkId& id, const fs::path& path) const {
    {
        std::lock_guard lk(in_flight_->mutex);
        if (!in_flight_->ids.contains(id) && !pending_->contains(path) && !coming_->contains(path)) {
            // Not while another installer is fetching it.
            bool busy = false;
            auto claim = claim_temp(temp_path(path, false), busy);
            if (!busy) remove_temps(path);
        }
    }
    exhausted(path);
}

void settle_gate_for_tests(std::optional<SettleGate> gate) {
    std::lock_guard lk(g_gate_mu);
    g_gate = std::move(gate);
}

}  // namespace qf::source::fetched
