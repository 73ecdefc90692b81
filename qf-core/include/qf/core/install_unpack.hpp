#pragma once

// The unpack side of an install run: the byte meter and tally behind the one
// progress figure, what an update may leave untouched (SkipPlan), and the
// per-file unpack of version 3 archive maps.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qf/common/clock.hpp"
#include "qf/common/io_error.hpp"
#include "qf/core/install.hpp"
#include "qf/core/resume.hpp"
#include "qf/source/verify.hpp"

namespace qf::core::install {

inline constexpr std::chrono::milliseconds kMeterInterval{100};

// The counters of one verify-and-unpack call, shared with download threads.
class Tally {
public:
    Tally(const ProgressSender* progress, std::map<std::string, std::uint64_t> weights, std::uint64_t total);

    // Raises the chunk's credited download bytes to `amount`, capped at its weight.
    void credit(const std::string& chunk, std::uint64_t amount);
    // The download listener's call: (file path, bytes received, bytes expected).
    void on_download(std::string_view path, std::uint64_t received, std::uint64_t expected);

    std::uint64_t total() const { return total_; }
    std::uint64_t unpacked() const { return unpacked_.load(); }
    std::uint64_t downloaded() const { return downloaded_.load(); }
    std::uint64_t reported() const { return reported_.load(); }
    const std::map<std::string, std::uint64_t>& weights() const { return weights_; }

private:
    friend class ByteMeter;
    // Raises `reported` to value; true when it grew.
    bool raise_reported(std::uint64_t value);
    void send(std::uint64_t done) const;

    std::optional<ProgressSender> progress_;
    std::map<std::string, std::uint64_t> weights_;
    std::uint64_t total_ = 0;
    std::atomic<std::uint64_t> unpacked_{0};
    std::atomic<std::uint64_t> downloaded_{0};
    std::atomic<std::uint64_t> reported_{0};
    std::mutex mu_;
    std::map<std::string, std::uint64_t> credited_;
};

// The pipeline thread's handle on the tally.
class ByteMeter {
public:
    ByteMeter(std::shared_ptr<Tally> tally, const ProgressSender* progress, std::shared_ptr<Clock> clock);
    ~ByteMeter();
    ByteMeter(const ByteMeter&) = delete;
    ByteMeter& operator=(const ByteMeter&) = delete;

    void add(std::uint64_t n);
    // ChunkStarted, when there is a channel, and what is written so far
    // when it grew (the first time in any case).
    void chunk(const std::string& id, std::uint64_t size, std::string text);
    void rewind();
    void report_now();
    // Installs the process-wide download listener crediting this tally;
    // removed when the meter ends.
    void with_downloads();

    std::uint64_t counted() const { return counted_; }
    bool listening() const { return listening_; }
    const ProgressSender* progress() const { return progress_; }
    Tally& tally() { return *tally_; }

private:
    std::shared_ptr<Tally> tally_;
    const ProgressSender* progress_;
    std::shared_ptr<Clock> clock_;
    std::chrono::steady_clock::time_point last_sent_;
    std::uint64_t counted_ = 0;
    bool listening_ = false;
    bool sent_any_ = false;
};

// Where the moves at the unpack's end put the file of an archive path, below
// the install folder: its module's destination (the module's install
// sub-path, or the install folder itself) joined with the rest of the path.
// None for a path outside a module's folder, a runtime module's file (it
// goes to the runtimes' folder), or a path or sub-path that is not safe.
// The one rule of the unpack, an update's skip plan and the room's measure.
struct Destinations {
    std::map<std::string, std::string, std::less<>> subpaths;  // module → its install sub-path
    std::set<std::string, std::less<>> runtimes;                // the runtime modules
    std::optional<std::string> place(std::string_view archive_path) const;
};

// What an update may leave untouched on disk.
struct SkipPlan {
    const std::set<std::string>* installed = nullptr;
    std::function<std::optional<std::filesystem::path>(std::string_view archive_path)> resolve;
    const std::set<std::filesystem::path>* touched = nullptr;

    // By a place's path (its native string): the first of the chosen
    // modules that writes a file there.
    using Owners = std::unordered_map<std::string, std::size_t>;

    // Whether the file of these chunks standing at `on_disk` is the
    // installed release's: every chunk installed, a plain file there that
    // the run's operations do not touch. With `unix_mode` (the mode the
    // release gives the file when it passes it over), a file with more than
    // one name that does not have that mode is not: it is written anew,
    // never given the mode through its other names.
    bool standing(const std::vector<std::string>& chunks, const std::optional<std::filesystem::path>& on_disk,
                  std::optional<std::uint32_t> unix_mode = std::nullopt) const;
    bool file_present(std::string_view path, const std::vector<std::string>& chunks, const Owners& owners,
                      std::size_t module_index, std::optional<std::uint32_t> unix_mode = std::nullopt) const;
    bool tar_present(const std::map<std::string, qf::selfextract::header::FileMappingEntry>& files,
                     const std::string& chunk, const Owners& owners, const std::vector<std::string>& modules) const;
};

// Writes the files of a version 3 map; an Interrupted error means the
// cancel flag was seen. When the failure lies in a chunk itself (its stored
// bytes do not match their digest or do not decode, or a tar chunk lacks a
// file the map places in it), the error has `corrupt_data` set and `fault`,
// when given, receives what is wrong with the chunk.
// How an unpack meets a nearly full disk. `width`, when not 0, is how many
// entries (in path order, from the one being settled on) are written at
// once; `left` receives, when a full disk stopped the unpack, the bytes of
// the files it still had to write, those it was writing counted whole.
struct UnpackRoom {
    std::size_t width = 0;
    std::optional<std::uint64_t> left;
};

// Where the files of the map land below the install folder once the unpack
// has ended. Every file is written at its archive path, in its module's
// folder, and the module folders are moved to their destinations only once
// the whole unpack is checked: until then the release standing there stays
// as it was. Where `at` gives a path (for an archive path), the file
// standing there is compared with the chunk's bytes, and one that holds
// them all is left where it stands, nothing written. A path that several
// of the unpack's modules write is not compared: the moves at the end
// settle it in the modules' order.
// The files left standing there because every byte matched whose mode or
// times the new release gives otherwise are listed in `kept`, when given,
// to be settled once the module folders are moved (qf::source::settle_kept
// below the install folder): a run that ends before that leaves them as
// they were, and its ledger does not count their entries as done.
struct Placement {
    std::function<std::optional<std::string>(std::string_view archive_path)> at;
    std::vector<qf::source::KeptFile>* kept = nullptr;
};

qf::IoResult<void> unpack_v3(const UnpackSource& source, const std::filesystem::path& install_dir, ByteMeter& meter,
                             const Flag& cancel, const std::vector<std::string>& modules, bool ru_flag,
                             resume::Ledger& ledger, const SkipPlan* skip,
                             std::optional<qf::source::verify::VerifyError>* fault = nullptr,
                             UnpackRoom* room = nullptr, const Placement* place = nullptr);

// Test hook, process-wide: the bytes the write-behind buffers of large
// files share in one unpack (in place of the built-in budget), a call on a
// writer's thread before it writes a block handed over to it, and a call
// once the unpack's writers are gone with the bytes then left (all of them,
// when every buffer came back). nullopt: none.
struct WriteBehindProbe {
    std::size_t bytes = 0;
    std::function<void()> before_write;
    std::function<void(std::size_t left)> at_end;
};
void write_behind_probe_for_tests(std::optional<WriteBehindProbe> probe);

// Sets the entry's permission bits (kept to 0777: never set-uid, set-gid
// or sticky) on the open file `fd`, whose path on disk is `path`; a failure
// is a warn line only.
void restore_permissions(int fd, const std::filesystem::path& path, std::optional<std::uint32_t> unix_mode);

// The archive path's first segment (its module) and last segment (its name).
std::string_view module_of(std::string_view archive_path);
std::string_view name_of(std::string_view archive_path);

// Creates `rel` below `root` for writing (truncated, 0666 before the umask),
// making missing folders (0777) on the way; refuses unsafe paths and never
// passes through a symbolic link below `root`. A link or a file with other
// names standing at `rel` is replaced by a fresh file. Returns the descriptor,
// open for reading too when `readable`. A plain file of this user with no
// other name already there is written over in place, keeping its blocks,
// and `kept` gets its old size (0 for a new file): the caller cuts off what
// lies past the new end when done.
qf::IoResult<int> create_beneath(const std::filesystem::path& root, std::string_view rel, std::uint64_t& kept,
                                 bool readable = false);

}  // namespace qf::core::install
