#pragma once

// The archive map of a module: which files it installs and from which
// chunks each file is produced, plus the consistency check of a map.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "qf/common/toml_read.hpp"

namespace qf::selfextract::header {

// How a file is produced from its chunks.
enum class FileMode : std::uint8_t {
    Stream,  // exactly one chunk; the default
    Batch,   // reassembled from raw chunks, checked against final_sha256
};

// What a chunk is once decompressed.
enum class ChunkContainer : std::uint8_t {
    Tar,  // a tar archive unpacked under the game folder; the default
    Raw,  // plain file bytes: a whole file or one piece of a batch file
};

// One value of ArchiveMap::files.
struct FileMappingEntry {
    std::vector<std::string> chunks;  // chunk ids, file order
    FileMode mode = FileMode::Stream;
    std::optional<std::string> final_sha256;  // as written
    std::optional<std::uint32_t> unix_mode;   // permission bits to set after writing

    friend bool operator==(const FileMappingEntry&, const FileMappingEntry&) = default;
};

// One value of ArchiveMap::chunks.
struct ChunkMeta {
    std::uint64_t offset = 0;  // kept as read; carries no meaning here
    std::uint64_t size_compressed = 0;
    std::uint64_t size_decompressed = 0;
    std::string sha256;               // of the compressed bytes, as written
    std::vector<std::string> files;   // paths the chunk carries, file order
    ChunkContainer container = ChunkContainer::Tar;

    friend bool operator==(const ChunkMeta&, const ChunkMeta&) = default;
};

// A module's archive map. Both maps sort by the bytes of their keys.
struct ArchiveMap {
    std::uint32_t version = 0;
    std::map<std::string, FileMappingEntry> files;  // by relative path
    std::map<std::string, ChunkMeta> chunks;        // by chunk id

    // Decodes the bytes as UTF-8 (each ill-formed sequence becomes U+FFFD,
    // so decoding cannot fail) and reads the document. Checks nothing about
    // how the entries fit together; see validate().
    static qf::toml_in::Result<ArchiveMap> from_bytes(std::string_view bytes);

    // Checks that the files and their chunks fit together. Files are taken in
    // the order of `files`; the first failing check gives the one message
    // (an English sentence), success otherwise. Pure: same map, same answer.
    std::expected<void, std::string> validate() const;

    friend bool operator==(const ArchiveMap&, const ArchiveMap&) = default;
};

// The reading of ArchiveMap::from_bytes for text that is already decoded.
qf::toml_in::Result<ArchiveMap> read_archive_map_toml(std::string_view text);

// TOML reading hooks.
const qf::toml_in::Words<FileMode>& toml_words(std::type_identity<FileMode>);
const qf::toml_in::Words<ChunkContainer>& toml_words(std::type_identity<ChunkContainer>);
const qf::toml_in::Record<FileMappingEntry>& toml_record(std::type_identity<FileMappingEntry>);
const qf::toml_in::Record<ChunkMeta>& toml_record(std::type_identity<ChunkMeta>);
const qf::toml_in::Record<ArchiveMap>& toml_record(std::type_identity<ArchiveMap>);

}  // namespace qf::selfextract::header
