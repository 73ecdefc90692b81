#pragma once

// The resume ledger: `.quenfax/partial.toml` in a game folder records which
// units of an unpack (archive paths of files, ids of tar chunks) are already
// on disk, so an interrupted install carries on where it stopped. Before the
// ledger claims a unit it makes the unit's writes durable: the files and
// folders its units listed are synced (with the folders down to them) while
// they are few, and otherwise the file system holding the game folder is
// flushed.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qf/common/clock.hpp"

namespace qf::core::resume {

inline constexpr std::string_view kLogTarget = "qf_core::resume";
inline constexpr std::uint32_t kSchemaVersion = 1;
// Checkpoint when more than this many bytes wait to be made durable.
inline constexpr std::uint64_t kPendingLimit = 2147483647ULL;
inline constexpr std::chrono::seconds kCheckpointEvery{30};
// A checkpoint syncs the files its units listed while they are at most
// kCallerSyncLimit and flushes the file system past it: thousands of small
// files synced one by one cost more than one flush (each sync of a file the
// journal already holds costs the disk a cache flush, and the syncs' commits
// hold up the unpack's own writes). The syncs run on this many threads at
// once, so that those that wait together share a flush.
inline constexpr std::size_t kSyncThreads = 8;
inline constexpr std::size_t kCallerSyncLimit = 64;
// With prefer_file_syncs on, a checkpoint in the background syncs up to
// this many listed files (a tar chunk of a few thousand small files), and
// flushes the file system only past it.
inline constexpr std::size_t kFileSyncLimit = 4096;

// SHA-256 over the texts sorted by their bytes, each followed by a line
// feed; 64 lower-case hexadecimal digits.
std::string package_digest(std::vector<std::string> chunk_ids);

// <install_dir>/.quenfax/partial.toml
std::filesystem::path ledger_path(const std::filesystem::path& install_dir);

class Ledger {
public:
    std::string game_id;
    std::string package;
    std::uint64_t total = 0;
    std::uint64_t bytes = 0;
    std::set<std::string> done;
    std::uint32_t schema_version = kSchemaVersion;
    // When the install this ledger records began: the start of its first run,
    // kept by every run that carries it on (key "started", whole seconds
    // since 1970, written only when known). What that run and the runs after
    // it wrote counts as this install's own when the install ends.
    std::optional<std::chrono::system_clock::time_point> started;

    // A fresh ledger; writes nothing.
    static Ledger fresh(const std::filesystem::path& install_dir, std::string game_id, std::string package,
                        std::uint64_t total, std::shared_ptr<Clock> clock = nullptr);
    // The stored ledger of the folder, or none (absent, unreadable, unknown schema).
    static std::optional<Ledger> read(const std::filesystem::path& install_dir,
                                      std::shared_ptr<Clock> clock = nullptr);
    // Deletes the folder's ledger file, when there is one.
    static void clear(const std::filesystem::path& install_dir);

    // One file a unit of the ledger writes: the unit's key, the file's path
    // below the game folder where the unpack leaves it, the unit's bytes.
    struct UnitFile {
        std::string key;
        std::string path;
        std::uint64_t unit_bytes = 0;
    };
    // Leaves out of `done` every unit one of whose files is not a plain file
    // at its path, reached without a link: a run that ended in or after the
    // moves at the unpack's end, or whose files were taken away since, has
    // such a unit written again (what stands at its place is compared, not
    // trusted). The number of units left out.
    std::size_t keep_waiting(const std::filesystem::path& install_dir, const std::vector<UnitFile>& files);

    Ledger(Ledger&& other) noexcept;
    Ledger& operator=(Ledger&& other) noexcept;
    Ledger(const Ledger&) = delete;
    Ledger& operator=(const Ledger&) = delete;
    // Checkpoints first when recorded bytes are not yet durable.
    ~Ledger();

    bool matches(std::string_view game, std::string_view pkg) const { return game == game_id && pkg == package; }

    // Records a finished unit (its bytes counted once) and checkpoints when due.
    void finished(const std::string& key, std::uint64_t unit_bytes);
    // The same for a unit whose writes are the regular files and folders
    // `files` (paths below the game folder, "" the folder itself) and the
    // folders down to them: a checkpoint of such units alone syncs those
    // files and folders, not the file system.
    void finished(const std::string& key, std::uint64_t unit_bytes, std::vector<std::string> files);
    // Makes the pending units' writes durable (their listed files while they
    // are at most kCallerSyncLimit, or else the game folder's file system),
    // then saves (after a flush still running in the background has ended).
    void checkpoint();

    // How the game folder's file system is made durable: 0, or the error
    // number of the failure. By default the folder is opened and its file
    // system flushed with syncfs.
    using Flush = std::function<int(const std::filesystem::path& install_dir)>;
    void set_flush(Flush flush);
    // How one file or folder below the game folder ("" the folder itself) is
    // made durable: 0, or the error number. By default it is opened without
    // passing through a symbolic link and synced with fsync. Called from
    // several threads at once, each path once per checkpoint.
    using SyncPath = std::function<int(const std::filesystem::path& install_dir, const std::string& rel)>;
    void set_sync_path(SyncPath sync);

    // While on (chunks are being fetched into the file system beside the
    // unpack), a checkpoint in the background syncs up to kFileSyncLimit
    // listed files rather than flushing the file system, which would also
    // write out the fetched chunks' temporary files (bytes read once and
    // deleted, that would otherwise never reach the disk) and make the unpack
    // wait for them. The last checkpoint, on the caller's thread once those
    // are gone, still flushes past kCallerSyncLimit.
    void prefer_file_syncs(bool on) { prefer_file_syncs_ = on; }
    // The most files a unit lists for a checkpoint to sync; a unit that
    // wrote more has its checkpoint flush the file system.
    std::size_t file_list_limit() const { return prefer_file_syncs_ ? kFileSyncLimit : kCallerSyncLimit; }

    // While on, a checkpoint that `finished` finds due flushes on a thread of
    // its own and `finished` returns at once, so the unpack goes on during the
    // flush. What that checkpoint saves is what was recorded when it began;
    // units recorded during its flush are saved by the next checkpoint. At
    // most one flush runs at a time. Turning it off waits for a running flush.
    void flush_in_background(bool on);
    // Writes the file; failures are logged, never returned.
    void save() const;

    // The document as written.
    std::string render() const;

    const std::filesystem::path& path() const { return path_; }
    // Recorded bytes not yet durable (a running flush's bytes included).
    std::uint64_t pending() const;
    const std::optional<std::chrono::steady_clock::time_point>& last_checkpoint() const { return last_; }

private:
    Ledger();
    void begin_checkpoint();
    // Takes the outcome of a background flush that has ended; with `wait`,
    // waits for a running one first.
    void reap(bool wait);
    void note_files(std::vector<std::string> files);

    std::filesystem::path path_;
    std::optional<std::chrono::steady_clock::time_point> last_;
    std::uint64_t pending_ = 0;
    std::shared_ptr<Clock> clock_;
    Flush flush_;
    SyncPath sync_path_;
    // What the pending units wrote: `files_` while only units with their
    // files listed are pending (at most file_list_limit()); otherwise
    // `whole_`.
    std::vector<std::string> files_;
    bool whole_ = false;
    bool prefer_file_syncs_ = false;
    bool background_ = false;
    // The checkpoint flushing in the background, when one runs: it ends with
    // the time it saved at, or none when its flush failed. `flushing_` are
    // the bytes it makes durable.
    std::future<std::optional<std::chrono::steady_clock::time_point>> job_;
    std::uint64_t flushing_ = 0;
};

}  // namespace qf::core::resume
