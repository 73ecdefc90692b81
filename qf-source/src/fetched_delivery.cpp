#include "qf/source/fetched_delivery.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "qf/common/log.hpp"
#include "qf/source/modular_run.hpp"

namespace qf::source::fetched {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

void take_out(modular_run::InFlight& set, const ChunkId& id) {
    {
        std::lock_guard lk(set.mutex);
        set.ids.erase(id);
    }
    set.ended.notify_all();
}

// The SHA-256 of a file's bytes, as lower-case hexadecimal digits.
IoResult<std::string> file_digest(const fs::path& path) {
    auto file = FileReader::open(path);
    if (!file) return std::unexpected(file.error());
    Sha256 state;
    std::vector<char> block(kBlockSize);
    while (true) {
        auto got = file->read(block.data(), block.size());
        if (!got) return std::unexpected(got.error());
        if (*got == 0) break;
        state.update(std::string_view(block.data(), *got));
    }
    return state.finish_hex();
}

// Fetches a chunk file and, when a digest is given, checks the bytes that
// came: a download that does not match is deleted, so it is never taken for
// the chunk, and fetched again until `attempts` downloads were made. The
// last mismatch is damaged data.
IoResult<void> fetch_checked(const Access& access, const std::string& name, const fs::path& path,
                             const std::optional<std::string>& digest, const StopFlag& stop, int attempts) {
    std::string actual;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        auto r = fetch(access, name, path, stop);
        if (!r) return std::unexpected(r.error());
        if (!digest) return {};
        auto got = file_digest(path);
        if (!got) {
            std::error_code ec;
            fs::remove(path, ec);
            return std::unexpected(got.error());
        }
        if (digest_equal(*got, *digest)) return {};
        actual = std::move(*got);
        std::error_code ec;
        fs::remove(path, ec);
        if (attempt < attempts)
            qf::log::warn(kStreamLogTarget, "[stream] {} came damaged (sha256 {}) — fetching it again", name, actual);
    }
    IoError e = IoError::invalid_data(fmt::format(
        "the fetched chunk file {} is corrupt: the package records sha256 {}, the downloaded bytes hash to {} "
        "(fetched {} time(s), the damaged download was deleted)",
        name, *digest, actual, attempts));
    e.corrupt_data = true;
    return std::unexpected(std::move(e));
}

}  // namespace

Delivery::Delivery(Access access, fs::path root, std::shared_ptr<modular_run::InFlight> in_flight)
    : access_(std::move(access)),
      root_(std::move(root)),
      in_flight_(std::move(in_flight)),
      stop_(std::make_shared<std::atomic<bool>>(false)) {}

Delivery::~Delivery() {
    stop_->store(true);
    std::lock_guard lk(workers_mu_);
    for (auto& w : workers_) {
        if (w.thread.joinable()) w.thread.join();
    }
    workers_.clear();
}

void Delivery::join_prefetches() const {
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

IoResult<fs::path> Delivery::ensure(const ChunkId& id, const PathOf& path_of, const Order& order,
                                    const DigestOf& digest_of) const {
    auto path = path_of(id);
    if (!path) return path;

    const std::optional<std::string> digest = digest_of(id);
    if (digest && is_file(*path) && !checked_->contains(*path)) {
        // A chunk file found in place that did not come through this
        // delivery (left by an earlier run, or beside the head from the
        // start) is taken only when its bytes match; otherwise it goes and
        // is fetched.
        auto got = file_digest(*path);
        if (got && digest_equal(*got, *digest)) {
            checked_->insert(*path);
        } else {
            auto name = modular_run::relative(root_, *path);
            qf::log::warn(kStreamLogTarget, "[stream] {} does not match its recorded digest — fetching it anew",
                          name ? *name : std::string(id));
            std::error_code ec;
            fs::remove(*path, ec);
        }
    }

    if (!is_file(*path)) {
        auto name = modular_run::relative(root_, *path);
        if (!name) return std::unexpected(name.error());
        // The chunk is claimed, unless another thread is fetching it (a
        // prefetch, another unit): then this one waits for that to end and
        // looks again. Looking and claiming are one step under the lock, so
        // two threads never fetch one chunk into its one temporary file.
        // The other fetch is over only when it gives up its claim: its file
        // is in place before its bytes were checked.
        bool claimed = false;
        {
            std::unique_lock lk(in_flight_->mutex);
            while (true) {
                if (!in_flight_->ids.contains(id)) {
                    if (is_file(*path)) break;
                    in_flight_->ids.insert(id);
                    claimed = true;
                    break;
                }
                in_flight_->ended.wait_for(lk, 200ms);
            }
        }
        if (!claimed) {
            feed_next(id, path_of, order, digest_of);
            return path;
        }
        {
            // Asked for again (a repeated pass): it is needed once more.
            std::lock_guard lk(used_->mutex);
            used_->paths.erase(*path);
        }
        qf::log::info(kStreamLogTarget, "[stream] fetching {}", *name);
        auto r = fetch_checked(access_, *name, *path, digest, stop_, 2);
        if (r && digest) checked_->insert(*path);
        take_out(*in_flight_, id);
        if (!r) return std::unexpected(r.error());
    }
    feed_next(id, path_of, order, digest_of);
    return path;
}

void Delivery::feed_next(const ChunkId& id, const PathOf& path_of, const Order& order,
                         const DigestOf& digest_of) const {
    const std::vector<ChunkId>& ids = order();
    auto it = std::find(ids.begin(), ids.end(), id);
    if (it == ids.end() || std::next(it) == ids.end()) return;
    const ChunkId next = *std::next(it);
    auto next_path = path_of(next);
    if (!next_path || is_file(*next_path) || used_->contains(*next_path)) return;
    auto next_name = modular_run::relative(root_, *next_path);
    if (!next_name) return;
    {
        // Looked at again with the claim: the chunk may have been fetched
        // (and used) by another unit since the look above.
        std::lock_guard lk(in_flight_->mutex);
        if (is_file(*next_path) || used_->contains(*next_path)) return;
        if (!in_flight_->ids.insert(next).second) return;
    }
    reap();

    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        // The digest is looked up here: the thread may outlive the caller's
        // lookups (the run may move).
        std::thread t([access = access_, name = std::move(*next_name), path = std::move(*next_path), chunk = next,
                       digest = digest_of(next), set = in_flight_, stop = stop_, used = used_, checked = checked_,
                       done] {
            qf::log::info(kStreamLogTarget, "[stream] prefetching {}", name);
            // One download: a damaged one is deleted and left to the fetch
            // on demand, which tries twice.
            auto r = fetch_checked(access, name, path, digest, stop, 1);
            if (r && digest) checked->insert(path);
            if (r && used->contains(path)) {
                // Used by another unpack while it came in: not needed again.
                std::error_code ec;
                fs::remove(path, ec);
            } else if (!r) {
                if (!stop->load()) {
                    qf::log::warn(kStreamLogTarget, "[stream] prefetch failed ({}) — will fetch on demand",
                                  r.error().to_string());
                }
                std::error_code ec;
                fs::remove(path, ec);
            }
            take_out(*set, chunk);
            done->store(true);
        });
        std::lock_guard lk(workers_mu_);
        workers_.push_back(Worker{std::move(t), std::move(done)});
    } catch (const std::system_error&) {
        // No thread: no prefetch; the chunk is fetched when it is asked for.
        take_out(*in_flight_, next);
    }
}

void Delivery::exhausted(const fs::path& path) const {
    {
        std::lock_guard lk(used_->mutex);
        used_->paths.insert(path);
    }
    std::error_code ec;
    fs::remove(path, ec);
}

}  // namespace qf::source::fetched
