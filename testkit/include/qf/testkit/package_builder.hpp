#pragma once

// Builds real modular packages on disk for tests: a head file with its
// metadata block and footer, module folders with module.toml, manifest.toml
// and chunks/<id>.zst (tar or raw, real zstd, real SHA-256), and ways to
// damage what was built.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qf/common/io_error.hpp"

namespace qf::testkit {

// One member of a tar chunk. Names are written exactly as given, so hostile
// names ("../x", "/abs") can be built too.
struct TarEntry {
    enum class Kind { File, Dir, Symlink, Hardlink, Fifo, CharDevice, BlockDevice };
    Kind kind = Kind::File;
    std::string name;
    std::string data;         // File only
    unsigned mode = 0644;     // permission bits as stored in the header
    std::string link;         // Symlink / Hardlink target
    std::int64_t mtime = 1700000000;
    unsigned dev_major = 0;   // CharDevice / BlockDevice
    unsigned dev_minor = 0;

    static TarEntry file(std::string name, std::string data, unsigned mode = 0644);
    static TarEntry dir(std::string name, unsigned mode = 0755);
    static TarEntry symlink(std::string name, std::string target);
    static TarEntry hardlink(std::string name, std::string target);
    static TarEntry fifo(std::string name, unsigned mode = 0666);
    // A device node; `block` chooses a block device over a character one.
    static TarEntry device(std::string name, bool block, unsigned major, unsigned minor, unsigned mode = 0666);
};

enum class Container { Tar, Raw };

struct ChunkSpec {
    std::string id;
    Container container = Container::Tar;
    std::vector<TarEntry> entries;  // Tar
    std::string raw;                // Raw: the decompressed bytes
    std::string trailing;           // Tar: bytes after the tar end marker
    // Tar: these bytes as the archive instead of one made from `entries`
    // (hand-made or damaged headers); `entries` still name its files.
    std::optional<std::string> tar;
    // Split the decompressed stream into zstd frames of this many bytes
    // (0: one frame).
    std::size_t frame_bytes = 0;
    int level = 3;
    // ChunkMeta.files of the map; nullopt: the tar's regular files (Tar) or
    // nothing (Raw).
    std::optional<std::vector<std::string>> map_files;
    std::optional<std::string> sha256_override;  // recorded digest instead of the real one
    bool write_file = true;   // false: the chunk is listed but its file is absent
    bool in_map = true;       // false: the file is written but the map omits the chunk
};

// One entry of the archive map's `files` table.
struct FileSpec {
    std::string path;
    std::vector<std::string> chunks;
    std::string mode = "stream";
    std::optional<std::string> final_sha256;
    std::optional<std::uint32_t> unix_mode;
};

struct ModuleSpec {
    std::string id;                      // "game.local"
    std::string type = "basegame";
    std::string name;                    // default: the id
    std::string version = "1.0";
    int order = 0;
    std::optional<bool> needs_steam_closed;  // [module] needs_steam_closed, written only when set
    std::string target_game;
    std::vector<std::string> requires_;
    std::vector<std::string> conflicts_with;
    std::string group;
    bool group_optional = false;
    bool selected_by_default = false;
    std::string launch_options;
    std::string launch_options_append;
    std::string manifest;                // content.manifest ("" = default file name)
    std::string extra_toml;              // appended to the generated module.toml
    std::optional<std::string> module_toml;    // replaces the generated module.toml
    // Folder of the module, relative to the head's folder; default: the
    // local id inside the sibling folder named like the head.
    std::optional<std::string> folder;
    bool write_manifest = true;
    std::optional<std::string> manifest_toml;  // replaces the generated archive map
    std::vector<ChunkSpec> chunks;
    // Large packages: `generated_chunks` more chunks, made one at a time by
    // the generator (index from 0) after `chunks`, written and dropped, so
    // the whole package is never held in memory.
    std::function<ChunkSpec(std::size_t index)> chunk_generator;
    std::size_t generated_chunks = 0;
    // Files of the archive map. When `auto_files` is set, every regular file
    // of a tar chunk (that is not already listed) is added as a stream file.
    std::vector<FileSpec> files;
    bool auto_files = true;
};

struct PackageSpec {
    std::string head_name = "game.run";
    std::string game_id = "game";
    std::string game_name = "Test Game";
    std::vector<std::string> expected;
    std::string meta_extra;              // appended to the metadata document
    std::optional<std::string> meta_toml;  // replaces the metadata document
    std::string head_prefix = "#!/bin/sh\necho 'QuenFax package head'\nexit 0\n";
    std::uint8_t footer_flag = 2;
    std::vector<ModuleSpec> modules;
};

struct BuiltChunk {
    std::filesystem::path file;
    std::string sha256;  // of the compressed file as written
    std::uint64_t size_compressed = 0;
    std::uint64_t size_decompressed = 0;
};

struct BuiltModule {
    std::filesystem::path dir;
    std::map<std::string, BuiltChunk> chunks;
};

struct BuiltPackage {
    std::filesystem::path root;  // the head's folder
    std::filesystem::path head;
    std::map<std::string, BuiltModule> modules;  // by module id

    // The chunk `id` of module `module`; throws std::out_of_range when absent.
    const BuiltChunk& chunk(const std::string& module, const std::string& id) const;
};

// Writes the package under `root` (created when missing).
IoResult<BuiltPackage> build_package(const PackageSpec& spec, const std::filesystem::path& root);

// Pieces, for tests that need them on their own.
std::string sha256_hex(std::string_view data);
std::string zstd_compress(std::string_view data, int level = 3, std::size_t frame_bytes = 0);
// One hand-made zstd frame: `head` stored as it is, then `count` bytes of
// `fill` as run-length blocks (four stored bytes per 128 KiB decoded), then
// `tail`: a stream that decodes to far more than it stores.
std::string zstd_runs(std::string_view head, char fill, std::uint64_t count, std::string_view tail = {});
IoResult<std::string> tar_bytes(const std::vector<TarEntry>& entries);
// A ustar archive made block by block, for what the tar writer will not
// make: a hard link that carries data (`data` of a Hardlink entry, given by
// a pax size record before its header). Files and hard links only.
std::string hand_made_tar(const std::vector<TarEntry>& entries);
// One ustar header block of such an archive; `sum_off` spoils its checksum
// by that much.
std::string ustar_header(const std::string& name, char type, std::size_t size, unsigned mode,
                         const std::string& link = "", int sum_off = 0);
std::string module_toml_text(const ModuleSpec& m);
std::string metadata_toml_text(const PackageSpec& p);
// Head bytes: prefix, metadata block ("QFRUN\0\1\0", length, text), footer.
std::string head_bytes(std::string_view prefix, std::string_view meta_text, std::uint8_t flag = 2);

// Damage.
IoResult<void> flip_byte(const std::filesystem::path& file, std::uint64_t offset);
IoResult<void> cut_short(const std::filesystem::path& file, std::uint64_t bytes_removed);
IoResult<void> write_file(const std::filesystem::path& file, std::string_view data);
IoResult<std::string> read_file(const std::filesystem::path& file);

// A TOML basic string with escapes.
std::string toml_quote(std::string_view s);

}  // namespace qf::testkit
