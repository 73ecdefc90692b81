/*
 * Checks a package's stored chunks against the sha256 digests its archive map records. A
 * VerifyPlan is built first from an UnpackSource, fixing which chunks are read, where each one
 * lies and how many bytes are expected. verify_plan_watching then streams the chunks in plan
 * order, hashing as it goes, and stops at the first fault or cancel. chunk_fault applies the same
 * hash to a single chunk after some other read has failed, to tell whether the package is to
 * blame. Faults travel as a VerifyError, whose cause is a variant that to_string and debug each
 * turn into text.
 */
#include "qf/source/verify.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "qf/common/text.hpp"

namespace qf::source::verify {

using qf::text::debug_quote;

// Ids are gathered in a std::set before planning, so a chunk shared by several files is planned
// once and the plan runs in id order, whatever the order of the files.
VerifyPlan VerifyPlan::skipping(const UnpackSource& source, const std::set<ChunkId>& skip) {
    const ArchiveMap& map = source.archive_map();
    std::set<ChunkId> ids;
    // With a file list in a map of version 3 or later, only chunks that some file refers to are
    // planned; one that stands in the chunk table alone is left out. Older maps, and newer ones
    // with no files, use the whole chunk table.
    if (map.version >= 3 && !map.files.empty()) {
        for (const auto& [path, entry] : map.files) ids.insert(entry.chunks.begin(), entry.chunks.end());
    } else {
        for (const auto& [id, meta] : map.chunks) ids.insert(id);
    }
    VerifyPlan plan;
    for (const auto& id : ids) {
        if (skip.contains(id)) continue;
        PlannedChunk c;
        c.chunk = id;
        // An id missing from the chunk table is still planned, without a digest, so that
        // verify_plan_watching ends with ChunkHashMissing instead of passing over it.
        if (auto it = map.chunks.find(id); it != map.chunks.end()) c.sha256 = it->second.sha256;
        ChunkOrigin origin = source.chunk_origin(id);
        c.module = std::move(origin.module);
        c.location = std::move(origin.location);
        // An unknown size counts as 0, so total_bytes can be less than what is read later: sizes
        // 100, unknown and 50 give 150.
        c.size = origin.size.value_or(0);
        plan.total_bytes += c.size;
        plan.chunks.push_back(std::move(c));
    }
    return plan;
}

VerifyPlan VerifyPlan::of_modules(const UnpackSource& source, const std::vector<std::string>& module_ids) {
    VerifyPlan full = skipping(source, {});
    if (module_ids.empty()) return full;
    VerifyPlan kept;
    for (const auto& c : full.chunks) {
        // A chunk with no module belongs to no selection, so it is kept in every one.
        if (c.module.empty() || std::find(module_ids.begin(), module_ids.end(), c.module) != module_ids.end()) {
            kept.chunks.push_back(c);
            kept.total_bytes += c.size;
        }
    }
    // When the selection matches nothing, the full plan is returned: an unknown module id leads to
    // checking everything, not to a pass over zero chunks.
    if (!full.chunks.empty() && kept.chunks.empty()) return full;
    return kept;
}

std::string VerifyError::to_string() const {
    return std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            // The final else stands for Cancelled. A new cause needs its own branch here and in
            // debug(), or it would read as a cancel.
            if constexpr (std::is_same_v<T, ChunkCorrupt>) {
                return fmt::format(
                    "chunk {} of module {} is corrupt: the package records sha256 {}, the stored bytes hash to {} "
                    "(at {})",
                    e.chunk, e.module, e.expected, e.actual, e.location);
            } else if constexpr (std::is_same_v<T, ChunkUnreadable>) {
                return fmt::format("chunk {} of module {} could not be read for verification (at {}): {}", e.chunk,
                                   e.module, e.location, e.source.to_string());
            } else if constexpr (std::is_same_v<T, ChunkHashMissing>) {
                return fmt::format(
                    "chunk {} of module {} has no usable sha256 in the archive map (at {}); this package cannot be "
                    "verified",
                    e.chunk, e.module, e.location);
            } else if constexpr (std::is_same_v<T, ChunkIncomplete>) {
                return fmt::format("chunk {} of module {} holds no {}, which the archive map places in it (at {})",
                                   e.chunk, e.module, e.path, e.location);
            } else {
                return "verification cancelled";
            }
        },
        cause_);
}

// Same branches as to_string, but with the fields named and the strings quoted; the doubled braces
// in the formats print as single ones.
std::string VerifyError::debug() const {
    return std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, ChunkCorrupt>) {
                return fmt::format("ChunkCorrupt {{ chunk: {}, module: {}, location: {}, expected: {}, actual: {} }}",
                                   debug_quote(e.chunk), debug_quote(e.module), debug_quote(e.location),
                                   debug_quote(e.expected), debug_quote(e.actual));
            } else if constexpr (std::is_same_v<T, ChunkUnreadable>) {
                return fmt::format("ChunkUnreadable {{ chunk: {}, module: {}, location: {}, source: {} }}",
                                   debug_quote(e.chunk), debug_quote(e.module), debug_quote(e.location),
                                   e.source.debug());
            } else if constexpr (std::is_same_v<T, ChunkHashMissing>) {
                return fmt::format("ChunkHashMissing {{ chunk: {}, module: {}, location: {} }}", debug_quote(e.chunk),
                                   debug_quote(e.module), debug_quote(e.location));
            } else if constexpr (std::is_same_v<T, ChunkIncomplete>) {
                return fmt::format("ChunkIncomplete {{ chunk: {}, module: {}, location: {}, path: {} }}",
                                   debug_quote(e.chunk), debug_quote(e.module), debug_quote(e.location),
                                   debug_quote(e.path));
            } else {
                return "Cancelled";
            }
        },
        cause_);
}

// Either callback and the cancel flag may be empty. on_bytes runs for each block before the digest
// is known, so it also counts bytes of a chunk that then fails; on_chunk runs only after a match.
// On an error the partial outcome is dropped.
std::expected<VerifyOutcome, VerifyError> verify_plan_watching(const UnpackSource& source, const VerifyPlan& plan,
                                                               const ByteCount& on_bytes,
                                                               const ChunkVerified& on_chunk,
                                                               const CancelFlag& cancel) {
    auto cancelled = [&] { return cancel && cancel->load(); };
    VerifyOutcome outcome;
    for (const auto& c : plan.chunks) {
        if (cancelled()) return std::unexpected(VerifyError(Cancelled{}));
        // A sha256 in hex is 64 characters. Only the length is looked at, before any reading; 64
        // characters that are not hex get past this and end as ChunkCorrupt at the comparison.
        if (c.sha256.size() != 64)
            return std::unexpected(VerifyError(ChunkHashMissing{c.chunk, c.module, c.location}));
        Sha256 state;
        std::uint64_t count = 0;
        auto read = source.read_chunk_compressed(c.chunk, [&](std::string_view block) -> IoResult<void> {
            // A cancel in mid-chunk leaves the read as an Interrupted error, which is turned back
            // into Cancelled below. An Interrupted failure of the read itself is therefore taken
            // for a cancel too.
            if (cancelled())
                return std::unexpected(IoError{IoErrorKind::Interrupted, 0, "verification cancelled"});
            state.update(block);
            count += block.size();
            if (on_bytes) on_bytes(block.size());
            return {};
        });
        if (!read) {
            if (read.error().kind == IoErrorKind::Interrupted) return std::unexpected(VerifyError(Cancelled{}));
            return std::unexpected(VerifyError(ChunkUnreadable{c.chunk, c.module, c.location, read.error()}));
        }
        std::string actual = state.finish_hex();
        // The recorded digest is compared ignoring ASCII case, as the
        // per-chunk check does.
        if (!digest_equal(actual, c.sha256))
            return std::unexpected(VerifyError(ChunkCorrupt{c.chunk, c.module, c.location, c.sha256, actual}));
        if (on_chunk) on_chunk(c.chunk);
        ++outcome.chunks;
        // Counts the bytes actually read, which can differ from the planned size.
        outcome.bytes += count;
    }
    return outcome;
}

// Decides whether `failure`, met while using chunk `id`, is the package's fault; nullopt means it
// is not known to be. A fresh hash of the stored bytes outranks the failure where it can be had.
std::optional<VerifyError> chunk_fault(const UnpackSource& source, const ChunkId& id, const IoError& failure) {
    // Its module's folder taken away under the install: no fault of the package.
    if (source.taken_away(id)) return std::nullopt;
    const ChunkOrigin origin = source.chunk_origin(id);
    // The answer when hashing settles nothing: only a failure marked corrupt_data counts against
    // the package.
    auto unreadable = [&]() -> std::optional<VerifyError> {
        if (!failure.corrupt_data) return std::nullopt;
        return VerifyError(ChunkUnreadable{id, origin.module, origin.location, failure});
    };
    const ArchiveMap& map = source.archive_map();
    auto meta = map.chunks.find(id);
    // A chunk still to be fetched is not fetched again just to look at it.
    if (meta == map.chunks.end() || meta->second.sha256.empty() || source.fetch_weight(id) != 0) return unreadable();
    Sha256 state;
    auto read = source.read_chunk_compressed(id, [&](std::string_view block) -> IoResult<void> {
        state.update(block);
        return {};
    });
    // The chunk file cannot be read now (gone, or no longer readable): that
    // is what is wrong, whatever the first failure said.
    if (!read) return VerifyError(ChunkUnreadable{id, origin.module, origin.location, read.error()});
    std::string actual = state.finish_hex();
    if (!digest_equal(actual, meta->second.sha256))
        return VerifyError(ChunkCorrupt{id, origin.module, origin.location, meta->second.sha256, std::move(actual)});
    // The stored bytes match their digest, yet a failure marked corrupt_data is still reported: a
    // matching hash shows only that the bytes are those recorded, not that they unpack.
    return unreadable();
}

// Nothing is read or checked here: the caller has already found `path` absent, and this adds the
// chunk's module and location.
VerifyError chunk_incomplete(const UnpackSource& source, const ChunkId& id, std::string path) {
    ChunkOrigin origin = source.chunk_origin(id);
    return VerifyError(ChunkIncomplete{id, std::move(origin.module), std::move(origin.location), std::move(path)});
}

}  // namespace qf::source::verify
