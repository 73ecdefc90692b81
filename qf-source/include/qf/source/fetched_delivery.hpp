#pragma once

// Streaming chunk delivery: while a package installs from a file server,
// `ensure` fetches a chunk's absent file (waiting instead when another
// thread already fetches it) and starts a background fetch of the next chunk
// of the delivery order; `exhausted` deletes a chunk file after use.
//
// A fetched chunk is checked against its recorded digest before it is left
// as a chunk file: a download that does not match is deleted (never taken as
// present), and the chunk is fetched once more; a second mismatch is damaged
// data (corrupt_data). A prefetch that does not match is deleted and left to
// the fetch on demand.
//
// The prefetch threads belong to the Delivery: its destruction raises their
// stop flag (checked by the download's transfer) and joins them.

#include <atomic>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qf/common/io_error.hpp"
#include "qf/source/fetched.hpp"
#include "qf/source/lib.hpp"

namespace qf::source::modular_run {
struct InFlight;
}

namespace qf::source::fetched {

inline constexpr std::string_view kStreamLogTarget = "qf_source::modular_run";

class Delivery {
public:
    // The delivery order of the package (computed on first use).
    using Order = std::function<const std::vector<ChunkId>&()>;
    // A chunk id's file path (it need not exist), or its error.
    using PathOf = std::function<IoResult<std::filesystem::path>(const ChunkId&)>;
    // The recorded SHA-256 a fetched chunk must match; nullopt: not checked
    // (verification off, or no digest recorded for it).
    using DigestOf = std::function<std::optional<std::string>(const ChunkId&)>;

    // `root` is the package folder chunk files are named relative to;
    // `in_flight` the run's shared set of chunk ids being fetched.
    Delivery(Access access, std::filesystem::path root, std::shared_ptr<modular_run::InFlight> in_flight);
    ~Delivery();
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;

    const Access& access() const { return access_; }

    // The chunk's file path after fetching it when absent; then starts the
    // prefetch of the next chunk of the order. Never waits for a prefetch of
    // another chunk.
    // The run passes its own lookups on each call (the run may have moved).
    IoResult<std::filesystem::path> ensure(const ChunkId& id, const PathOf& path_of, const Order& order,
                                           const DigestOf& digest_of) const;
    // Deletes a used chunk file; failures are ignored.
    void exhausted(const std::filesystem::path& path) const;

    // Waits until every prefetch started so far has ended (tests, shutdown).
    void join_prefetches() const;

private:
    void feed_next(const ChunkId& id, const PathOf& path_of, const Order& order, const DigestOf& digest_of) const;
    void reap() const;

    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    struct PathSet {
        std::mutex mutex;
        std::set<std::filesystem::path> paths;
        bool contains(const std::filesystem::path& p) {
            std::lock_guard lk(mutex);
            return paths.count(p) > 0;
        }
        void insert(const std::filesystem::path& p) {
            std::lock_guard lk(mutex);
            paths.insert(p);
        }
    };

    Access access_;
    std::filesystem::path root_;
    std::shared_ptr<modular_run::InFlight> in_flight_;
    std::shared_ptr<std::atomic<bool>> stop_;
    // Chunk files already used and deleted: with several chunks unpacked at
    // once, the chunk after one may be used before that one's prefetch
    // step, which must not bring it back.
    std::shared_ptr<PathSet> used_ = std::make_shared<PathSet>();
    // Chunk files whose bytes were checked against their digest since they
    // came (fetched, or found in place and looked at once).
    std::shared_ptr<PathSet> checked_ = std::make_shared<PathSet>();
    mutable std::mutex workers_mu_;
    mutable std::list<Worker> workers_;
};

}  // namespace qf::source::fetched
