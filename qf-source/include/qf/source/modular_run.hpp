#pragma once

// An opened modular package: the head, the module folders of its game, and
// one archive map merged from every module's map, with an index from chunk
// id to chunk file. It is the unpack source the install pipeline reads.

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "qf/common/io_error.hpp"
#include "qf/selfextract/modular.hpp"
#include "qf/source/fetched_delivery.hpp"
#include "qf/source/lib.hpp"
#include "qf/source/module_discovery.hpp"

namespace qf::source::modular_run {

using qf::selfextract::modular::ModularRunFile;
using qf::source::module_discovery::DiscoveredModule;
using qf::source::module_discovery::DiscoveryWarning;

// The chunk ids whose download is under way, shared with prefetch threads.
// `ended` is signalled whenever an id leaves the set.
struct InFlight {
    std::mutex mutex;
    std::condition_variable ended;
    std::unordered_set<ChunkId> ids;
};

// What the open read of one module's archive map, for the size counts that
// would otherwise read and parse the map again.
struct ModuleMapSizes {
    std::uint64_t compressed = 0;  // sum of size_compressed over its chunks
    std::uint64_t installed = 0;   // sum of size_decompressed
    std::size_t chunks = 0;        // number of chunks
    friend bool operator==(const ModuleMapSizes&, const ModuleMapSizes&) = default;
};

class ModularRun final : public UnpackSource {
public:
    // Reads the head, discovers the module folders (depth 4), keeps those of
    // the head's game, requires the expected modules, merges the archive maps
    // and checks the result. Paths and chunk ids named by the maps must be
    // plain relative paths / single file names, else the package is refused
    // as invalid data.
    static IoResult<ModularRun> open(const std::filesystem::path& head);

    ModularRun(ModularRun&&) noexcept = default;
    ModularRun& operator=(ModularRun&&) noexcept = default;

    // ---- fields (read-only views) ----
    const ModularRunFile& run() const { return run_; }
    const std::filesystem::path& root() const { return root_; }
    const std::vector<DiscoveredModule>& modules() const { return modules_; }
    const std::vector<DiscoveryWarning>& warnings() const { return warnings_; }
    // The module file of the module `id` that could not be read, with its
    // error ("module file {path}: {error}"), when its folder is named like
    // the module; none otherwise.
    std::optional<std::string> unread_module_file(const std::string& id) const;
    const std::unordered_map<ChunkId, std::filesystem::path>& chunk_paths() const { return chunk_paths_; }
    const std::unordered_map<ChunkId, std::string>& chunk_modules() const { return chunk_modules_; }
    const std::shared_ptr<InFlight>& in_flight() const { return in_flight_; }
    bool verify_chunks() const { return verify_chunks_; }

    // The sizes of the module's "manifest.toml" as the open read it; (0, 0, 0)
    // when that file is absent or is not UTF-8 text; nullopt when the open
    // read another file for the module (its description names one) or did
    // not look at the module.
    std::optional<ModuleMapSizes> map_sizes(const std::filesystem::path& module_dir) const;

    // The chunk's file path (it need not exist), or NotFound
    // "chunk {id} not found in any module".
    IoResult<std::filesystem::path> chunk_path(const ChunkId& id) const;

    // Records the modules of this install; only the first call counts.
    void modules_to_install(const std::vector<std::string>& ids);
    std::optional<std::set<std::string>> install_modules() const;

    // The delivery order of streaming, computed on the first call from the
    // files of the map and the recorded modules of the install, then fixed.
    const std::vector<ChunkId>& chunk_order() const;

    // ---- streaming delivery ----
    // Attaches file-server access: from now on absent chunks are fetched on
    // demand, the next chunk of the delivery order is prefetched, and every
    // used chunk file is deleted. A second call replaces the first access
    // (after joining its prefetches).
    ModularRun& with_delivery(fetched::Access access);
    // The attached access; nullptr before with_delivery.
    const fetched::Access* access() const { return delivery_ ? &delivery_->access() : nullptr; }
    // Waits for the prefetches started so far (tests).
    void join_prefetches() const {
        if (delivery_) delivery_->join_prefetches();
    }

    // ---- UnpackSource ----
    const ArchiveMap& archive_map() const override { return archive_; }
    IoResult<std::string> decompress_chunk(const ChunkId& id) const override;
    IoResult<void> extract_chunk_to(const ChunkId& id, const std::filesystem::path& dest) const override;
    IoResult<void> extract_chunk_keep(const ChunkId& id, const std::filesystem::path& dest) const override;
    std::vector<ChunkId> chunk_ids() const override;
    std::uint64_t fetch_weight(const ChunkId& id) const override;
    IoResult<void> read_chunk_compressed(const ChunkId& id, const BlockSink& sink) const override;
    IoResult<void> read_chunk_first(const ChunkId& id, const BlockSink& sink,
                                    bool* checked = nullptr) const override;
    void set_chunk_verification(bool on) override { verify_chunks_ = on; }
    std::optional<IoError> taken_away(const ChunkId& id) const override;
    ChunkOrigin chunk_origin(const ChunkId& id) const override;
    IoResult<void> decompress_chunk_streaming(const ChunkId& id, const BlockSink& sink) const override;
    IoResult<void> decompress_chunk_following(const ChunkId& id, const BlockSink& sink) const override;
    IoResult<void> extract_chunk_to_progress(const ChunkId& id, const std::filesystem::path& dest,
                                             const ByteCount& on_bytes, FolderModes* later = nullptr,
                                             WrittenPaths* wrote = nullptr) const override;

    // The digest check of this package (see qf::source::check_digest).
    IoResult<void> check_digest(const ChunkId& id, std::string_view actual) const;
    // The state an opened chunk's bytes are hashed into as they are read;
    // none for bytes checked since they came, or when chunks are not checked.
    std::shared_ptr<Sha256> digest_state(const ChunkId& id, const fetched::OpenedChunk& opened) const;
    // check_digest of what `state` took; passes without a state.
    IoResult<void> check_digest(const ChunkId& id, const std::shared_ptr<Sha256>& state) const;
    bool restore_name_tails(const ChunkId& id, const std::filesystem::path& dest) const;

private:
    ModularRun() = default;

    // The chunk file, opened for reading. Without file-server access this is
    // chunk_path; streaming delivery fetches an absent file here (with
    // `follow`, read as it comes).
    // `alone`: no prefetch is started beside the fetch.
    // `single_use`: the chunk is read through once and then used up (its
    // fetched temporary file may be punched out behind the reader).
    IoResult<fetched::OpenedChunk> ensure(const ChunkId& id, bool follow = false, bool alone = false,
                                          bool single_use = false) const;
    IoResult<void> decode_chunk(const ChunkId& id, const BlockSink& sink, bool follow) const;
    // One pass of extract_chunk_to_progress.
    IoResult<void> unpack_tar_chunk(const ChunkId& id, const std::filesystem::path& dest, const ByteCount& on_bytes,
                                    FolderModes* later, WrittenPaths* wrote) const;
    // What a verified pass of a tar chunk left in its folder `pass`: the
    // map's files of the chunk and the game's description are regular files.
    IoResult<void> check_entry_kinds(const ChunkId& id, const std::filesystem::path& pass) const;
    // A tar chunk decoded whole (its digest matched) unpacked under `dest`.
    IoResult<void> unpack_decoded(const ChunkId& id, const std::string& plain, const std::filesystem::path& dest) const;
    // The chunk decoded whole, its stored bytes checked against its digest
    // first (when chunks are verified); `path` receives the file it was read from.
    IoResult<std::string> decode_checked(const ChunkId& id, std::filesystem::path* path) const;
    // After a chunk was consumed; deletes it in streaming mode only.
    void exhausted(const std::filesystem::path& path) const;
    bool streaming() const { return delivery_ != nullptr; }
    void used_earlier(const ChunkId& id) const override;
    void will_unpack(const ChunkId& id) const override;
    // Whether the unpack will read the chunk (every chunk until it told one).
    bool unpacks(const ChunkId& id) const;
    // The chunk's module folder, when it was removed or replaced since the open.
    std::optional<TakenAway> away(const ChunkId& id) const;
    // A failure of reading the chunk: the chunk's module folder removed or
    // replaced since the open is told in its place (a cancel or a full disk
    // stays as it is, as does a failure that names that folder already).
    IoError told_away(const ChunkId& id, IoError e) const;
    template <typename T>
    IoResult<T> told_away(const ChunkId& id, IoResult<T> r) const {
        if (!r) return std::unexpected(told_away(id, std::move(r.error())));
        return r;
    }

    struct Once {
        std::mutex mutex;
        std::optional<std::vector<ChunkId>> chunk_order;
        std::optional<std::set<std::string>> install_modules;
        // The chunks the unpack told it will read; nullopt before the first.
        std::optional<std::unordered_set<ChunkId>> unpacked;
    };

    ModularRunFile run_;
    std::filesystem::path root_;
    std::vector<DiscoveredModule> modules_;
    std::vector<DiscoveryWarning> warnings_;
    std::unordered_map<ChunkId, std::filesystem::path> chunk_paths_;
    std::shared_ptr<InFlight> in_flight_;
    std::unordered_map<ChunkId, std::string> chunk_modules_;
    ArchiveMap archive_;
    std::unordered_map<std::string, ModuleMapSizes> map_sizes_;  // by module folder
    std::unordered_map<std::string, FileIdentity> module_dirs_;  // as the open found them, by folder
    std::unique_ptr<Once> once_;
    bool verify_chunks_ = true;
    // Streaming mode: the access and the prefetch threads, joined when the
    // run is dropped.
    std::unique_ptr<fetched::Delivery> delivery_;
};

// The first module of the head's expected list that no folder of its game
// holds, looked for as `open` looks for it; none when each is there, when
// the head cannot be read, or when its folder is there with a module file
// that cannot be read.
std::optional<std::string> missing_module(const std::filesystem::path& head);

// The text of `path` with the leading `root` removed, lossily decoded, with
// backslashes turned into slashes; Other "чанк лежит вне папки пакета" when
// the path does not lie under the root.
IoResult<std::string> relative(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace qf::source::modular_run
