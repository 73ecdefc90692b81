#include "qf/selfextract/header.hpp"

#include <fmt/format.h>

#include "qf/common/text.hpp"

namespace qf::selfextract::header {

namespace tr = qf::toml_in;

const tr::Words<FileMode>& toml_words(std::type_identity<FileMode>) {
    static const tr::Words<FileMode> w{"FileMode",
                                       {{"stream", FileMode::Stream}, {"batch", FileMode::Batch}}};
    return w;
}

const tr::Words<ChunkContainer>& toml_words(std::type_identity<ChunkContainer>) {
    static const tr::Words<ChunkContainer> w{
        "ChunkContainer", {{"tar", ChunkContainer::Tar}, {"raw", ChunkContainer::Raw}}};
    return w;
}

const tr::Record<FileMappingEntry>& toml_record(std::type_identity<FileMappingEntry>) {
    static const tr::Record<FileMappingEntry> r{
        "FileMappingEntry",
        {tr::required("chunks", &FileMappingEntry::chunks),
         tr::defaulted("mode", &FileMappingEntry::mode),
         tr::optional("final_sha256", &FileMappingEntry::final_sha256),
         tr::optional("unix_mode", &FileMappingEntry::unix_mode)}};
    return r;
}

const tr::Record<ChunkMeta>& toml_record(std::type_identity<ChunkMeta>) {
    static const tr::Record<ChunkMeta> r{
        "ChunkMeta",
        {tr::defaulted("offset", &ChunkMeta::offset),
         tr::defaulted("size_compressed", &ChunkMeta::size_compressed),
         tr::required("size_decompressed", &ChunkMeta::size_decompressed),
         tr::required("sha256", &ChunkMeta::sha256),
         tr::defaulted("files", &ChunkMeta::files),
         tr::defaulted("container", &ChunkMeta::container)}};
    return r;
}

const tr::Record<ArchiveMap>& toml_record(std::type_identity<ArchiveMap>) {
    static const tr::Record<ArchiveMap> r{"ArchiveMap",
                                          {tr::required("version", &ArchiveMap::version),
                                           tr::defaulted("files", &ArchiveMap::files),
                                           tr::required("chunks", &ArchiveMap::chunks)}};
    return r;
}

tr::Result<ArchiveMap> read_archive_map_toml(std::string_view text) {
    return tr::parse<ArchiveMap>(text);
}

tr::Result<ArchiveMap> ArchiveMap::from_bytes(std::string_view bytes) {
    return read_archive_map_toml(qf::text::from_utf8_lossy(bytes));
}

std::expected<void, std::string> ArchiveMap::validate() const {
    using qf::text::debug_quote;
    auto fail = [](std::string msg) { return std::unexpected(std::move(msg)); };

    for (const auto& [path, entry] : files) {
        if (entry.chunks.empty())
            return fail(fmt::format("file {} has an empty chunks list", debug_quote(path)));

        switch (entry.mode) {
            case FileMode::Batch: {
                if (!entry.final_sha256)
                    return fail(fmt::format("file {} has mode=batch without final_sha256",
                                            debug_quote(path)));
                for (const std::string& id : entry.chunks) {
                    auto it = chunks.find(id);
                    if (it == chunks.end())
                        return fail(fmt::format("file {} references missing chunk {}",
                                                debug_quote(path), debug_quote(id)));
                    if (it->second.container == ChunkContainer::Tar)
                        return fail(fmt::format(
                            "file {} has mode=batch but chunk {} is container=tar; batch files "
                            "can only reassemble raw-container chunks",
                            debug_quote(path), debug_quote(id)));
                }
                break;
            }
            case FileMode::Stream: {
                if (entry.chunks.size() > 1)
                    return fail(fmt::format(
                        "file {} has mode=stream but {} chunks; stream mode requires exactly 1 "
                        "chunk",
                        debug_quote(path), entry.chunks.size()));
                if (entry.final_sha256)
                    return fail(fmt::format(
                        "file {} has mode=stream with final_sha256; final_sha256 is only valid "
                        "for mode=batch",
                        debug_quote(path)));
                const std::string& id = entry.chunks.front();
                if (!chunks.contains(id))
                    return fail(fmt::format("file {} references missing chunk {}",
                                            debug_quote(path), debug_quote(id)));
                break;
            }
        }
    }
    return {};
}

}  // namespace qf::selfextract::header
