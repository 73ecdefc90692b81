#pragma once

// Checking chunks against their recorded digests before unpacking: a plan of
// the chunks to check, and a run over it that reads each chunk once.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "qf/common/io_error.hpp"
#include "qf/source/lib.hpp"

namespace qf::source::verify {

struct PlannedChunk {
    ChunkId chunk;
    std::string module;
    std::string location;
    std::string sha256;       // empty when the map's chunk table lacks the chunk
    std::uint64_t size = 0;   // on disk when planned; 0 when absent

    friend bool operator==(const PlannedChunk&, const PlannedChunk&) = default;
};

struct VerifyPlan {
    std::vector<PlannedChunk> chunks;  // in verification order (by chunk id)
    std::uint64_t total_bytes = 0;

    // Every chunk of the source except those in `skip`.
    static VerifyPlan skipping(const UnpackSource& source, const std::set<ChunkId>& skip);
    // The chunks of the given modules (chunks without a module too); every
    // chunk when the list is empty or names no module that provides one.
    static VerifyPlan of_modules(const UnpackSource& source, const std::vector<std::string>& module_ids);
};

struct ChunkCorrupt {
    std::string chunk, module, location, expected, actual;
    friend bool operator==(const ChunkCorrupt&, const ChunkCorrupt&) = default;
};
struct ChunkUnreadable {
    std::string chunk, module, location;
    IoError source;
};
struct ChunkHashMissing {
    std::string chunk, module, location;
    friend bool operator==(const ChunkHashMissing&, const ChunkHashMissing&) = default;
};
// A tar chunk that matched its digest but lacks a file the archive map
// places in it.
struct ChunkIncomplete {
    std::string chunk, module, location, path;
    friend bool operator==(const ChunkIncomplete&, const ChunkIncomplete&) = default;
};
struct Cancelled {
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
};

class VerifyError {
public:
    using Cause = std::variant<ChunkCorrupt, ChunkUnreadable, ChunkHashMissing, Cancelled, ChunkIncomplete>;
    VerifyError(Cause c) : cause_(std::move(c)) {}

    const Cause& cause() const { return cause_; }
    template <class T>
    const T* get() const { return std::get_if<T>(&cause_); }

    std::string to_string() const;
    // ChunkCorrupt { chunk: "a", ... }, Cancelled
    std::string debug() const;

private:
    Cause cause_;
};

struct VerifyOutcome {
    unsigned chunks = 0;
    std::uint64_t bytes = 0;
    friend bool operator==(const VerifyOutcome&, const VerifyOutcome&) = default;
};

using ChunkVerified = std::function<void(const ChunkId&)>;
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Reads each planned chunk once (blocks of at most 4 MiB), hashing as it
// reads; stops at the first failure. A cancel takes effect within a block.
std::expected<VerifyOutcome, VerifyError> verify_plan_watching(const UnpackSource& source, const VerifyPlan& plan,
                                                               const ByteCount& on_bytes,
                                                               const ChunkVerified& on_chunk,
                                                               const CancelFlag& cancel = nullptr);

// What a failure met while chunk `id` was read for unpacking says about the
// chunk itself. The chunk's stored bytes are hashed again when they are on
// disk: a digest other than the recorded one gives ChunkCorrupt. A failure
// known to come from damaged data (`corrupt_data`) gives ChunkUnreadable
// with that failure when the digest cannot tell. nullopt: nothing shows the
// chunk is at fault.
std::optional<VerifyError> chunk_fault(const UnpackSource& source, const ChunkId& id, const IoError& failure);

// The ChunkIncomplete error for a chunk without the file at `path`.
VerifyError chunk_incomplete(const UnpackSource& source, const ChunkId& id, std::string path);

}  // namespace qf::source::verify
