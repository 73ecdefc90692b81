#pragma once

// Streaming chunk delivery: while a package installs from a file server,
// `ensure` fetches a chunk's absent file (waiting instead when another
// thread already fetches it) and keeps the chunks after it in the delivery
// order coming in the background, up to kWindow fetches (and window_bytes)
// at once; `exhausted`
// deletes a chunk file after use.
//
// A fetched chunk is handed out open as soon as its bytes are checked,
// still under its temporary name. A chunk used up within a few seconds (the
// usual case) is then deleted without ever being synced; one still unused
// then, or when the delivery ends, is synced and renamed to its chunk file
// name. So a file under that name is always whole and synced, and a run that
// dies before the rename leaves only the temporary file (which the next run
// resumes from and checks).
//
// A fetched chunk is checked against its recorded digest before it is left
// as a chunk file: a download that does not match is deleted (never taken as
// present), and the chunk is fetched once more; a second mismatch is damaged
// data (corrupt_data). A download longer than the chunk file's recorded size
// is damaged the same way: refused on its announced length, or cut one byte
// past the size. A prefetch that does not match is deleted and left to the
// fetch on demand.
//
// The prefetch threads belong to the Delivery: its destruction raises their
// stop flag (checked by the download's transfer) and joins them.

#include <atomic>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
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

// A chunk file opened for reading, and the chunk file's name (its bytes may
// still be under the temporary name while they are synced). `checked`: the
// file's bytes were held to the chunk's digest since they came (as they
// were received, or when the delivery found the file in place), so a
// reader of the whole file need not hash them again. Never set for a file
// read as it downloads: its reader may have seen bytes of a download that
// started over.
struct OpenedChunk {
    std::filesystem::path path;
    FileReader file;
    bool checked = false;
};

// Test hook, process-wide: called when a fetched chunk is settled, before
// its temporary file is renamed or deleted; false leaves both names as they
// are (as a run that dies there would). nullopt: none.
using SettleGate = std::function<bool(const std::filesystem::path& chunk_file)>;
void settle_gate_for_tests(std::optional<SettleGate> gate);

struct TempClaim;

class Delivery {
public:
    // Chunk fetches in flight at once (on demand and in the background);
    // fetches on demand may pass it, prefetches are started only below it,
    // and only while what is in flight, the prefetch included, weighs no
    // more than the access's window_bytes (one prefetch at least, when
    // nothing else is coming).
    static constexpr std::size_t kWindow = 8;

    // The delivery order of the package (computed on first use).
    using Order = std::function<const std::vector<ChunkId>&()>;
    // A chunk id's file path (it need not exist), or its error.
    using PathOf = std::function<IoResult<std::filesystem::path>(const ChunkId&)>;
    // The recorded SHA-256 a fetched chunk must match; nullopt: not checked
    // (verification off, or no digest recorded for it).
    using DigestOf = std::function<std::optional<std::string>(const ChunkId&)>;
    // The recorded size of the chunk's file, the most a download of it may
    // bring; nullopt: none recorded.
    using SizeOf = std::function<std::optional<std::uint64_t>(const ChunkId&)>;
    // Opens the asked chunk's bytes for reading (its file, or its checked
    // temporary file) as the package reads chunk files.
    using Opener = std::function<IoResult<FileReader>(const std::filesystem::path&)>;
    // Whether the run will read the chunk: only such chunks of the order are
    // prefetched. Empty: every one is.
    using Wanted = std::function<bool(const ChunkId&)>;

    // `root` is the package folder chunk files are named relative to;
    // `in_flight` the run's shared set of chunk ids being fetched.
    Delivery(Access access, std::filesystem::path root, std::shared_ptr<modular_run::InFlight> in_flight);
    ~Delivery();
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;

    const Access& access() const { return access_; }

    // The chunk's file, opened, after fetching it when absent; first starts
    // the prefetches of the chunks after it in the order. Never waits for a
    // prefetch of another chunk, nor for the chunk's own sync.
    // The run passes its own lookups on each call (the run may have moved).
    // With `follow`, a chunk being fetched (or fetched now) is handed out
    // at once, its reads following the download: they wait at the written
    // end, and the end of the file comes once the bytes are whole and
    // checked; a download that fails, or does not match its digest, fails
    // the read there (fetch_again set: asked for again, the chunk is
    // fetched anew).
    // With `single_use` (the reader reads the chunk through once and then
    // has it deleted), a reader of a fetched chunk's temporary file punches
    // out what it has read, so those pages are never written to the disk;
    // such a file is never kept, and asked for again, the chunk is fetched
    // anew.
    IoResult<OpenedChunk> ensure(const ChunkId& id, const PathOf& path_of, const Order& order,
                                 const DigestOf& digest_of, const SizeOf& size_of, const Opener& open,
                                 bool follow = false, bool single_use = false, const Wanted& wanted = {}) const;
    // Deletes a used chunk file (or, while it is still unsettled, has it
    // deleted instead of renamed); failures are ignored.
    void exhausted(const std::filesystem::path& path) const;
    // As exhausted, for a chunk an earlier run used up: its settled file and
    // any temporary file a stopped download of it left go too, unless it is
    // being fetched now.
    void used_earlier(const ChunkId& id, const std::filesystem::path& path) const;

    // Waits until every prefetch started so far has ended and its chunk is
    // settled (a chunk not used yet synced and renamed at once, here and
    // from then on); tests, shutdown.
    void join_prefetches() const;

private:
    void feed_next(const ChunkId& id, const PathOf& path_of, const Order& order, const DigestOf& digest_of,
                   const SizeOf& size_of, const Wanted& wanted) const;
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
        void erase(const std::filesystem::path& p) {
            std::lock_guard lk(mutex);
            paths.erase(p);
        }
    };

    // Fetched chunks whose temporary file is being synced, by chunk file;
    // guarded by the in-flight set's mutex, as are the renames and the
    // deletions of those files.
    // `once`: who may read the file (also its identity: a settle acts on
    // its own file only); `opened`: a reader was handed the file already.
    struct Pending {
        std::filesystem::path temp;
        bool used = false;
        std::shared_ptr<ReadOnce> once = std::make_shared<ReadOnce>();
        bool opened = false;
    };
    using Pendings = std::map<std::filesystem::path, Pending>;
    // The chunk file opened (its pending temporary file, or the file itself);
    // nullopt when absent; under the in-flight mutex.
    // A pending file a reader punched is dropped then (deleted, and the
    // chunk is absent).
    std::optional<IoResult<OpenedChunk>> open_present(const std::filesystem::path& path, const Opener& open,
                                                      bool single_use) const;
    // `claim`: this process's hold on the temporary file, kept until it is settled.
    void start_settle(std::filesystem::path path, std::filesystem::path temp, std::shared_ptr<ReadOnce> once,
                      std::shared_ptr<TempClaim> claim) const;
    // The chunk being fetched, opened to follow its download; nullopt when
    // it is not coming that way. Under the in-flight mutex; nullopt too when
    // a reader punched it. With `checked` (the download is held to the
    // chunk's digest), what the reader reads needs no digest of its own: it
    // ends only where the download ended whole and matching.
    std::optional<IoResult<OpenedChunk>> open_coming(const std::filesystem::path& path, const Opener& open,
                                                     bool checked, bool single_use) const;
    // One download of a claimed chunk on a thread of its own, told to
    // `growth` (when one is given) as it comes; settled when it is over.
    // `once`: the claim of its followers, with `growth`.
    void start_coming(const ChunkId& chunk, std::string name, std::filesystem::path path,
                      std::optional<std::string> digest, std::optional<std::uint64_t> most,
                      std::shared_ptr<Growth> growth, std::shared_ptr<ReadOnce> once, bool prefetch,
                      std::shared_ptr<TempClaim> claim) const;
    // Runs `job` on a worker thread of the delivery; false when no thread
    // could be made.
    bool spawn(const std::function<void()>& job, std::shared_ptr<std::atomic<bool>> done) const;
    // Damaged downloads of a chunk file so far.
    int damaged(const std::filesystem::path& path) const;

    // Chunks being fetched that a reader may follow, by chunk file; under
    // the in-flight mutex.
    struct Coming {
        std::shared_ptr<Growth> growth;
        std::filesystem::path temp;
        std::shared_ptr<ReadOnce> once = std::make_shared<ReadOnce>();
        bool opened = false;
    };
    struct Damage {
        std::mutex mutex;
        std::map<std::filesystem::path, int> counts;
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
    // Chunk files whose prefetch failed: left to the fetch on demand.
    std::shared_ptr<PathSet> unprefetched_ = std::make_shared<PathSet>();
    std::shared_ptr<Pendings> pending_ = std::make_shared<Pendings>();
    std::shared_ptr<std::map<std::filesystem::path, Coming>> coming_ =
        std::make_shared<std::map<std::filesystem::path, Coming>>();
    std::shared_ptr<Damage> damage_ = std::make_shared<Damage>();
    // Raised by join_prefetches: chunks not used yet are synced and renamed
    // at once from then on.
    std::shared_ptr<std::atomic<bool>> settle_now_ = std::make_shared<std::atomic<bool>>(false);
    mutable std::mutex workers_mu_;
    mutable std::list<Worker> workers_;
};

}  // namespace qf::source::fetched
