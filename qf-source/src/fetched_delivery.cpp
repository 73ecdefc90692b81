#include "qf/source/fetched_delivery.hpp"

#include <algorithm>
#include <system_error>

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

IoResult<fs::path> Delivery::ensure(const ChunkId& id, const PathOf& path_of, const Order& order) const {
    auto path = path_of(id);
    if (!path) return path;

    if (!is_file(*path)) {
        auto name = modular_run::relative(root_, *path);
        if (!name) return std::unexpected(name.error());
        // The chunk is claimed, unless another thread is fetching it (a
        // prefetch, another unit): then this one waits for that to end and
        // looks again. Looking and claiming are one step under the lock, so
        // two threads never fetch one chunk into its one temporary file.
        bool claimed = false;
        {
            std::unique_lock lk(in_flight_->mutex);
            while (!is_file(*path)) {
                if (in_flight_->ids.insert(id).second) {
                    claimed = true;
                    break;
                }
                in_flight_->ended.wait_for(lk, 200ms);
            }
        }
        if (!claimed) {
            feed_next(id, path_of, order);
            return path;
        }
        {
            // Asked for again (a repeated pass): it is needed once more.
            std::lock_guard lk(used_->mutex);
            used_->paths.erase(*path);
        }
        qf::log::info(kStreamLogTarget, "[stream] fetching {}", *name);
        auto r = fetch(access_, *name, *path, stop_);
        take_out(*in_flight_, id);
        if (!r) return std::unexpected(r.error());
    }
    feed_next(id, path_of, order);
    return path;
}

void Delivery::feed_next(const ChunkId& id, const PathOf& path_of, const Order& order) const {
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
        std::thread t([access = access_, name = std::move(*next_name), path = std::move(*next_path), chunk = next,
                       set = in_flight_, stop = stop_, used = used_, done] {
            qf::log::info(kStreamLogTarget, "[stream] prefetching {}", name);
            auto r = fetch(access, name, path, stop);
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
