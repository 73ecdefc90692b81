#pragma once

// The unpack source interface through which the install pipeline reads a
// package's chunks, and the streaming pieces every chunk operation shares:
// readers that hash or count what passes through them, the zstd block
// decoder, tar unpacking, the digest check and the long-name repair.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qf/common/io_error.hpp"
#include "qf/source/kept_file.hpp"
#include "qf/selfextract/header.hpp"

typedef struct evp_md_ctx_st EVP_MD_CTX;
typedef struct ZSTD_DCtx_s ZSTD_DCtx;

namespace qf::source {

namespace tar_disk {
struct KeptModes;
}

using ChunkId = std::string;
using ArchiveMap = qf::selfextract::header::ArchiveMap;

// Receives one block of bytes, valid only during the call. An error stops
// the operation, which returns that same error.
using BlockSink = std::function<IoResult<void>(std::string_view block)>;
// Receives a number of bytes.
using ByteCount = std::function<void(std::uint64_t)>;

// Size of every block buffer of the streaming operations.
inline constexpr std::size_t kBlockSize = 4 * 1024 * 1024;

struct ChunkOrigin {
    std::optional<std::uint64_t> size;  // the chunk file's size on disk
    std::string module;                 // the providing module's id
    std::string location;               // the chunk file's path, or why there is none

    friend bool operator==(const ChunkOrigin&, const ChunkOrigin&) = default;
};

// The modes and times of the folders that tar entries name, kept while the
// tar chunks of one unpack land (from several threads at once) and applied
// once, when all have landed: a folder that one chunk makes read-only may
// still receive another chunk's files.
class FolderModes {
public:
    FolderModes();
    ~FolderModes();
    FolderModes(const FolderModes&) = delete;
    FolderModes& operator=(const FolderModes&) = delete;

    // Sets every kept mode and time, deepest folder first, never through a
    // symbolic link, and forgets them. Folders gone since are passed over.
    void apply();
    tar_disk::KeptModes& kept() const { return *kept_; }
    // Hands the modes kept for the folder `from` to `into`, for `to`.
    void move_root(const std::string& from, const std::string& to, FolderModes& into);

private:
    std::unique_ptr<tar_disk::KeptModes> kept_;
};

// What a tar unpack wrote, for making it durable file by file: each regular
// file and folder it made, and the folder holding each link it made, as
// paths below the destination joined with '/' ("" the destination itself).
// Past `limit` paths nothing more is listed and `over` is set: the list no
// longer names everything.
struct WrittenPaths {
    std::size_t limit = SIZE_MAX;
    std::vector<std::string> paths;
    bool over = false;
    // Whether a file's namesake at its own name below the destination is
    // compared with it (see unpack_tar_checked): off where no earlier unpack
    // can have left one. Where else below the destination a namesake stands
    // to be compared with it. The files (entry names) left as they stood
    // because every byte matched; of those, the ones left where compare_at
    // put them, not at their own name.
    bool compare_own = true;
    std::function<std::optional<std::string>(const std::string& entry)> compare_at;
    std::vector<std::string> kept;
    std::vector<std::string> kept_elsewhere;
    // When set, the files kept where compare_at put them are not given their
    // entries' modes and times here: those whose mode or time differs are
    // listed in `unsettled`, for the caller to settle once the unpack as a
    // whole is checked.
    bool defer_kept = false;
    std::vector<KeptFile> unsettled;

    void add(std::string path) {
        if (over) return;
        if (paths.size() >= limit) return give_up();
        paths.push_back(std::move(path));
    }
    // The list no longer names what stands where.
    void give_up() {
        over = true;
        std::vector<std::string>().swap(paths);
    }
    // Forgets what a pass listed, keeping how the next one compares.
    void restart() {
        paths.clear();
        over = false;
        kept.clear();
        kept_elsewhere.clear();
        unsettled.clear();
    }
    // The folder holding `path`.
    void add_folder_of(std::string_view path) {
        const auto slash = path.rfind('/');
        add(std::string(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash)));
    }
};

// How the install pipeline reads a package's chunks. Every operation but
// set_chunk_verification leaves the source unchanged.
class UnpackSource {
public:
    virtual ~UnpackSource() = default;

    virtual const ArchiveMap& archive_map() const = 0;
    // Whole file and whole result in memory; no digest check.
    virtual IoResult<std::string> decompress_chunk(const ChunkId& id) const = 0;
    virtual IoResult<void> extract_chunk_to(const ChunkId& id, const std::filesystem::path& dest) const = 0;
    // As extract_chunk_to; the chunk file is never deleted.
    virtual IoResult<void> extract_chunk_keep(const ChunkId& id, const std::filesystem::path& dest) const = 0;
    virtual std::vector<ChunkId> chunk_ids() const = 0;
    // Bytes still to be fetched for the chunk; 0: nothing to fetch.
    virtual std::uint64_t fetch_weight(const ChunkId& id) const = 0;
    // The stored (compressed) bytes in blocks of at most kBlockSize.
    virtual IoResult<void> read_chunk_compressed(const ChunkId& id, const BlockSink& sink) const = 0;
    // As read_chunk_compressed, for the chunk everything else waits for (the
    // one holding the game's description): a source that fetches gets it
    // with nothing else downloading beside it, and starts fetching ahead
    // only with the next chunk asked for. `checked`, when given, is set
    // before the first block to whether those bytes were held to the
    // chunk's digest as they came (the caller need not hash them again).
    virtual IoResult<void> read_chunk_first(const ChunkId& id, const BlockSink& sink, bool* checked = nullptr) const {
        if (checked) *checked = false;
        return read_chunk_compressed(id, sink);
    }
    virtual void set_chunk_verification(bool on) = 0;
    // Never fails and never fetches.
    virtual ChunkOrigin chunk_origin(const ChunkId& id) const = 0;
    // Decompressed bytes in blocks, then the digest compared.
    virtual IoResult<void> decompress_chunk_streaming(const ChunkId& id, const BlockSink& sink) const = 0;
    // The same for a sink that can take the whole chunk again: a chunk that
    // is still coming from a file server may be decoded as it comes, so a
    // download found damaged or broken off at its end fails with
    // fetch_again set after the sink took bytes; asked for again, it is
    // fetched anew.
    virtual IoResult<void> decompress_chunk_following(const ChunkId& id, const BlockSink& sink) const {
        return decompress_chunk_streaming(id, sink);
    }
    // Tar unpacked with a running count of decompressed bytes, then the
    // digest compared. With `later` the folders' modes and times are kept
    // there (for FolderModes::apply) instead of set at once.
    // With `wrote` what the unpack wrote is listed there.
    virtual IoResult<void> extract_chunk_to_progress(const ChunkId& id, const std::filesystem::path& dest,
                                                     const ByteCount& on_bytes, FolderModes* later = nullptr,
                                                     WrittenPaths* wrote = nullptr) const = 0;
    // A chunk whose files an earlier run of this install wrote: where chunks
    // are fetched for the run and deleted once used, what is left of it goes
    // as if this run had used it. Failures are ignored.
    virtual void used_earlier(const ChunkId&) const {}
    // A chunk the unpack is to read, told as it plans the unit that reads
    // it (before that unit asks for it): where chunks are fetched for the
    // run, once the unpack has told one, only chunks it told are fetched
    // ahead of their units.
    virtual void will_unpack(const ChunkId&) const {}
    // Why the chunk could not be read when its module's folder was removed
    // or replaced while the install ran (the failure to give instead of the
    // read's own, which is no fault of the package); nullopt when it was
    // not. Never fetches.
    virtual std::optional<IoError> taken_away(const ChunkId&) const { return std::nullopt; }
};

// An incremental SHA-256.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    // 64 lower-case hexadecimal digits; the state is spent afterwards.
    std::string finish_hex();

private:
    EVP_MD_CTX* ctx_;
};

// Every byte given to any Sha256 of the process so far (one counter for all
// threads): what a run hashed, for its tests and the bench.
std::uint64_t hashed_bytes();

// Adds the bytes of the regular file `path` to `state`, at most `most` of
// them; returns how many were added. Read in small blocks: several threads
// may do this at once.
IoResult<std::uint64_t> hash_file(Sha256& state, const std::filesystem::path& path,
                                  std::uint64_t most = UINT64_MAX);

// How far a download into a file has come, for a reader that follows it:
// the leading bytes of the file that are written (fewer again when the
// download starts over), and how it ended. A reader waits for bytes past
// its place until the download ends; it sees the end only once the bytes
// are whole and checked, or the failure that ended it.
class Growth {
public:
    struct Seen {
        std::uint64_t bytes = 0;
        bool ended = false;
        std::optional<IoError> failure;  // set when it ended that way
        // How often the download went back to fewer bytes (started over):
        // bytes read before that may no longer be the file's.
        std::uint64_t rewinds = 0;
    };

    // The first `bytes` bytes of the file are written.
    void reach(std::uint64_t bytes);
    // Whole and checked: `bytes` long.
    void finish(std::uint64_t bytes);
    void fail(IoError failure);
    // Waits until more than `place` bytes are there, or it ended.
    Seen wait_beyond(std::uint64_t place) const;

private:
    mutable std::mutex mu_;
    mutable std::condition_variable moved_;
    Seen seen_;
    // The fewest bytes a waiting reader waits beyond (none waiting: the
    // most there is): growth short of it wakes nobody.
    mutable std::uint64_t wanted_ = UINT64_MAX;
    mutable std::size_t waiting_ = 0;
};

// A byte stream. read returns 0 at the end of the stream.
class Reader {
public:
    virtual ~Reader() = default;
    virtual IoResult<std::size_t> read(char* buf, std::size_t n) = 0;
};

// Who may still read a temporary chunk file that is read once and then
// deleted. Its one reader may punch out what it has read (`take`), so those
// pages are dropped instead of being written back; anyone else who needs the
// file's bytes (another reader, its sync and rename into place) must `share`
// first, which holds only while nothing was punched, and then nothing ever is.
class ReadOnce {
public:
    // The reader, before it punches: false once the file is shared.
    bool take() {
        int s = kOpen;
        return state_.compare_exchange_strong(s, kPunched) || s == kPunched;
    }
    // False once a reader punched: the file's bytes are no longer whole.
    bool share() {
        int s = kOpen;
        return state_.compare_exchange_strong(s, kShared) || s == kShared;
    }
    bool punched() const { return state_.load() == kPunched; }

private:
    static constexpr int kOpen = 0, kPunched = 1, kShared = 2;
    std::atomic<int> state_{kOpen};
};

// A file opened read-only. An interrupted read is not retried.
class FileReader final : public Reader {
public:
    static IoResult<FileReader> open(const std::filesystem::path& path);
    // A chunk file or other package file: refused unless it is a regular
    // file (qf::open_regular_file), and read no further than `most` bytes.
    static IoResult<FileReader> open_regular(const std::filesystem::path& path,
                                             std::uint64_t most = UINT64_MAX);
    FileReader(FileReader&& other) noexcept;
    FileReader& operator=(FileReader&& other) noexcept;
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;
    ~FileReader() override;

    IoResult<std::size_t> read(char* buf, std::size_t n) override;
    // The whole rest of the file.
    IoResult<std::string> read_all();
    // From now on reads only bytes the download behind `growth` has
    // written, waiting for more at the written end; the end of the file is
    // the download's end (its failure is returned as a read error). Every
    // byte read this way is one of the finished, checked file's: when the
    // download starts over after some were read, the read fails (a fetch
    // again error) rather than mixing two downloads.
    void follow(std::shared_ptr<const Growth> growth) {
        growth_ = std::move(growth);
        noted_ = false;
    }
    // From now on punches out of the file (`path`, the file this reader
    // has open) the bytes it has read, while `once` lets it. Nothing
    // happens when the file cannot be opened for writing or the file
    // system cannot punch.
    void punch_behind(const std::filesystem::path& path, std::shared_ptr<ReadOnce> once);

    // Bytes read and then punched out at least every this many.
    static constexpr std::uint64_t kPunchStep = 1ull << 20;

private:
    FileReader(int fd, std::filesystem::path path, std::uint64_t most = UINT64_MAX)
        : fd_(fd), left_(most), path_(std::move(path)) {}
    IoResult<std::size_t> read_some(char* buf, std::size_t n);
    // The file open here is no longer the one under its name (deleted, or
    // another put there), a folder on its way included: the failure that
    // says so. nullopt while it is.
    std::optional<IoError> lost() const;
    void punch();
    void stop_punching();
    int punch_fd_ = -1;
    std::uint64_t punched_to_ = 0;
    std::shared_ptr<ReadOnce> once_;
    int fd_ = -1;
    std::uint64_t left_ = UINT64_MAX;  // bytes still to be read
    std::uint64_t place_ = 0;          // bytes read so far
    std::shared_ptr<const Growth> growth_;
    bool noted_ = false;         // `rewinds_` holds what the followed download said
    std::uint64_t rewinds_ = 0;  // its rewinds when the bytes read so far were written
    std::filesystem::path path_;  // the name it was opened by
};

// Reads from memory.
class MemoryReader final : public Reader {
public:
    explicit MemoryReader(std::string_view data) : data_(data) {}
    IoResult<std::size_t> read(char* buf, std::size_t n) override;

private:
    std::string_view data_;
};

// Every byte read through it goes into the shared digest state; without
// a state (bytes already checked on arrival) it only passes them on.
class TappedReader final : public Reader {
public:
    TappedReader(Reader& inner, std::shared_ptr<Sha256> state) : inner_(inner), state_(std::move(state)) {}
    IoResult<std::size_t> read(char* buf, std::size_t n) override;

private:
    Reader& inner_;
    std::shared_ptr<Sha256> state_;
};

// Reports the length of every non-empty read.
class CountingReader final : public Reader {
public:
    CountingReader(Reader& inner, ByteCount on_bytes) : inner_(inner), on_bytes_(std::move(on_bytes)) {}
    IoResult<std::size_t> read(char* buf, std::size_t n) override;

private:
    Reader& inner_;
    ByteCount on_bytes_;
};

// Blocks handed from one thread to a reader on another, at most `depth`
// waiting at a time. The writer pushes and then closes; the reader sees the
// end of the stream once every pushed block is read, or abandons the pipe,
// after which pushes are refused and their blocks dropped.
class BlockPipe final : public Reader {
public:
    explicit BlockPipe(std::size_t depth = 2) : depth_(depth) {}

    // False once the reader has abandoned the pipe.
    bool push(std::string_view block);
    void close();
    void abandon();

    IoResult<std::size_t> read(char* buf, std::size_t n) override;

private:
    struct State;
    std::size_t depth_;
    std::shared_ptr<State> state_ = make_state();
    std::string current_;
    std::size_t pos_ = 0;
    static std::shared_ptr<State> make_state();
};

// A zstd stream decoder over a buffered reader (zstd's recommended input
// size). Decodes every frame in turn to the end of the input; input that
// ends inside a frame is an error. A stream that decodes to more than
// `most` bytes is damaged data (corrupt_data): reads hand out no byte past
// the limit, and a read at the limit fails when the stream goes on.
class ZstdReader final : public Reader {
public:
    explicit ZstdReader(Reader& inner, std::uint64_t most = UINT64_MAX);
    ~ZstdReader() override;
    ZstdReader(const ZstdReader&) = delete;
    ZstdReader& operator=(const ZstdReader&) = delete;

    IoResult<std::size_t> read(char* buf, std::size_t n) override;

private:
    IoResult<std::size_t> decode(char* buf, std::size_t n);

    Reader& inner_;
    ZSTD_DCtx* ctx_;
    std::vector<char> in_buf_;
    std::size_t in_pos_ = 0;
    std::size_t in_size_ = 0;
    bool in_eof_ = false;
    bool in_frame_ = false;
    std::uint64_t most_;
    std::uint64_t decoded_ = 0;
};

// The error of a stream that decodes to more than the `most` bytes its
// archive map records (damaged data).
IoError decoded_too_long(std::uint64_t most);
// The error of a stream that ends after `got` decoded bytes, short of the
// `declared` bytes its archive map records (damaged data).
IoError decoded_too_short(std::uint64_t declared, std::uint64_t got);
// A followed download that went back to fewer bytes after its reader had
// read some: what was read may not be the finished file's.
IoError started_over_under_reader();
// What tells a file or folder from another put under its name later: its
// device, inode and birth time (0 where the file system keeps none).
// nullopt when it cannot be looked at.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::pair<std::int64_t, std::uint32_t> born{};  // seconds, nanoseconds
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
std::optional<FileIdentity> identity_of(const std::filesystem::path& path);
// The failure of a read of `file` that is no longer there: it names the
// outermost folder gone on its way, else the file. Neither damaged data nor
// a full disk: of kind NotFound.
IoError removed_under_reader(const std::filesystem::path& file);
// The failure of the install's read of `name` (a file below `folder`) when
// `folder`, `was` as the install found it, was removed or replaced since:
// it names the outermost folder gone, or `folder` when another folder
// stands in its place (that folder in `folder`). nullopt while `folder` is
// the one it was (or cannot be looked at). Of kind NotFound.
struct TakenAway {
    std::filesystem::path folder;
    IoError error;
};
std::optional<TakenAway> folder_taken_away(const std::filesystem::path& folder, FileIdentity was,
                                           std::string_view name);
// A failure of bytes read as they downloaded that a new download of the
// chunk may mend: the download came damaged, or started over under its
// reader. A download that failed otherwise (gone, refused, cut off after
// every resume) would fail the same way again.
bool worth_a_new_download(const IoError& e);

// Decodes `file` (hashing its stored bytes into `state`, when one is
// given) and hands the decompressed bytes to `sink` in blocks of at most
// kBlockSize; a stream
// that goes on past `most` decoded bytes fails (decoded_too_long) once the
// first `most` are handed on, and no byte past them reaches the sink.
IoResult<void> stream_zstd(const std::shared_ptr<Sha256>& state, Reader& file, const BlockSink& sink,
                           std::uint64_t most = UINT64_MAX);

// Decodes a whole buffer: all frames, one after another; more than `most`
// decoded bytes fail (decoded_too_long).
IoResult<std::string> decode_zstd_all(std::string_view data, std::uint64_t most = UINT64_MAX);

// Decides per tar entry whether it is unpacked; an empty filter unpacks
// everything. It is given the name the entry is written under, normalised
// (qf::safe_relative_name: "./a//b/." is "a/b") and as UTF-8 text (each
// ill-formed sequence U+FFFD). An entry whose name is no safe relative path
// is shown as stored, leading "./" removed, and refused if kept.
using EntryFilter = std::function<bool(const std::string& name)>;

// Unpacks the tar stream read from `in` under `dest`, stopping at the tar
// end marker (nothing after it is read on purpose). Entry names and
// hard-link targets must be plain relative paths (no "..", not absolute);
// nothing is written through a symbolic link, permission bits are kept to
// 0777, owners and extended attributes are not applied, existing files are
// overwritten and modification times applied.
// Device nodes, pipes and sockets, by the file-type bits of a mode (the
// S_IFMT part): no unpacker makes such an entry from a package.
bool special_file_type(unsigned type);

// Device nodes, pipes and sockets are skipped with a warning. Every failed
// write, finish or close of an entry ends the unpack with its error (and its
// operating-system error number). `stop`, asked after each unpacked entry,
// ends the unpack early when it answers true (nothing more is read).
// With `later` the folders' modes and times are kept there instead of set.
// `most` is the size of the whole tar stream as its archive map records it:
// an entry whose declared size would end past it is refused as damaged data
// before anything of it is written. A hard-link entry that carries data
// gives it to its target's name too: that target must be an earlier entry
// of this unpack (standing below `dest`), or the archive is refused as
// damaged data.
using StopAfter = std::function<bool()>;
// With `wrote` the paths of what the unpack wrote are listed there.
IoResult<void> unpack_tar(Reader& in, const std::filesystem::path& dest, const EntryFilter& filter = {},
                          const StopAfter& stop = {}, FolderModes* later = nullptr,
                          std::uint64_t most = UINT64_MAX, WrittenPaths* wrote = nullptr);

// What a pass of a tar chunk must pass before any of its entries is placed,
// given the private folder the pass unpacked into: its digest, and what the
// unpack left there.
using PassCheck = std::function<IoResult<void>(const std::filesystem::path& pass)>;

// Unpacks as unpack_tar does, but into a private folder of its own below
// `dest` (in the installer's folder there, so on the same file system), and
// moves the entries into place under `dest` only once `check` passed; the
// private folder then goes with whatever is left in it. A pass that fails
// before its entries are moved (its stream, its unpack or its check)
// changes nothing under `dest`; one whose entries cannot all be moved
// fails naming the entry, and what it moved is the checked data's. An entry that would land in an installer's
// folder (in_installer_folder), and a hard link to something there, is
// dropped with a warning: what is there is the installer's. A hard link
// with data to a name that is no earlier entry of the pass is refused as
// damaged data. With `later` the folders' modes and times are kept there,
// for `dest`, as unpack_tar keeps them. A file whose bytes already stand
// below `dest`, at its name or where `wrote`'s compare_at puts it, is left
// there as it is (and listed in `wrote`'s kept).
IoResult<void> unpack_tar_checked(Reader& in, const std::filesystem::path& dest, const EntryFilter& filter,
                                  FolderModes* later, std::uint64_t most, WrittenPaths* wrote, const PassCheck& check);

// A path of a package (a tar entry's name or link target, a mapped file's
// path) that lies in an installer's folder: a ".quenfax" part at any depth,
// since a module's folder lands in the game folder or a folder of its own
// there. Nothing of a package is written there.
bool in_installer_folder(std::string_view rel);

// Removes, on this thread, what stands in the installer's folder of passes
// below `dest` and no running unpack holds (a pass holds its folder locked
// for as long as it lives, so whatever is not locked was left by a run that
// ended). Failures are ignored.
void clear_stale_passes(const std::filesystem::path& dest);

// The same sweep for an unpack: what no running unpack holds is moved at
// once into a folder of the sweep's own (one rename each), so that nothing
// of it counts any more. Until join(), a tar pass of the unpack that makes
// a file one of the tar passes' folders holds at the same path takes that
// file and writes over it in place (its blocks are neither freed nor
// allocated again). What no pass can take (every other folder: the files
// other passes staged, whatever else was left) is deleted on the sweep's
// own thread at once, beside the unpack; join() lets that thread delete the
// rest too, and waits for it. The thread stops, leaving the rest for a
// later sweep, once `stopped` says so.
class StaleSweep {
public:
    StaleSweep(const std::filesystem::path& dest, std::function<bool()> stopped);
    StaleSweep(const StaleSweep&) = delete;
    StaleSweep& operator=(const StaleSweep&) = delete;
    ~StaleSweep();
    void join();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A private folder of one pass below `dest`'s installer folder (so on the
// file system of `dest`), locked (flock) for as long as it lives so that
// clear_stale_passes leaves it; removed with everything in it when it ends.
// `fd` is the folder itself, opened without following a link. A tar pass's
// folder (`tar`) is told apart by its name, so that a later run's sweep
// keeps what it left for that run's tar passes to take.
class PassFolder {
public:
    static IoResult<PassFolder> make(const std::filesystem::path& dest, bool tar = false);
    PassFolder(PassFolder&& o) noexcept;
    PassFolder& operator=(PassFolder&&) = delete;
    ~PassFolder();
    const std::filesystem::path& path() const { return path_; }
    int fd() const { return fd_; }
    // When it ends, the folder stays as it is (unlocked) for a later sweep.
    void leave_behind() { path_.clear(); }

private:
    PassFolder(std::filesystem::path p, int fd) : path_(std::move(p)), fd_(fd) {}
    std::filesystem::path path_;
    int fd_ = -1;
};

// The digest the per-chunk check holds a chunk to: none when `verify` is
// off, when the map has no chunks, or the chunk is not in it.
std::optional<std::string> checked_digest(const ArchiveMap& archive, bool verify, const ChunkId& id);

// The per-chunk digest check. Passes when there is no checked_digest; else
// the recorded and the actual digest must be equal ignoring ASCII case.
IoResult<void> check_digest(const ArchiveMap& archive, bool verify, const ChunkId& id, std::string_view actual);

// What a chunk may decode to at most: the decompressed size its map records,
// no limit for a chunk the map does not list.
std::uint64_t decoded_limit(const ArchiveMap& archive, const ChunkId& id);

// Gives back their full names to files of the chunk whose names a tar writer
// cut to 100 bytes. Never fails; true when a file was renamed.
bool restore_name_tails(const ArchiveMap& archive, const ChunkId& id, const std::filesystem::path& dest);

// Equal ignoring ASCII case (same length).
bool digest_equal(std::string_view a, std::string_view b);

}  // namespace qf::source
