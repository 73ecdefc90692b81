#pragma once

// A game-like package for the benchmarks, built with the testkit package
// builder: about 23,000 files per GiB unpacked (many files of a few KiB,
// medium files of 0.5-6 MiB, two files of 100+ MiB per GiB), half of the
// files random bytes and half text-like, packed in path order into tar
// chunks of 32-64 MiB (each large file in a chunk of its own). Chunks are
// made one at a time, so the package is never held in memory whole.
//
// The batch shape stores its large files the way real game packages do:
// 10 % of the bytes in 1-8 KiB files, 40 % in 64 KiB-8 MiB files (both in
// tar chunks of at most 64 MiB), 50 % in 128-256 MiB files, the random ones
// as batch files of 64 MiB raw pieces and the text-like ones as one raw
// chunk (a single zstd frame) each. The large shape holds only such large
// files: a few 128-256 MiB files per GiB, stored the same two ways.
//
// A second release of any shape (`changed`) changes about that share of the
// bytes: whole units (a tar chunk, or every piece of a raw or batch file),
// the first chunk with the recipe among them (its version 2.0), get new
// bytes of the same sizes and new chunk names; the rest stays as in the
// first release, names included. With `changed_only` the package holds the
// changed units alone: what an update to the second release writes.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "qf/source/lib.hpp"
#include "qf/testkit/package_builder.hpp"

namespace bench {

enum class Stored { Tar, Raw, Batch };

struct GameFile {
    std::string path;  // tar member name, under the module id folder
    std::uint64_t size = 0;
    bool random = false;
    std::uint64_t seed = 0;
    Stored stored = Stored::Tar;
};

inline constexpr std::uint64_t kMiB = 1024 * 1024;
inline constexpr std::uint64_t kPiece = 64 * kMiB;  // a batch file's raw pieces

struct GameShape {
    double gib = 1.0;
    int level = 3;                  // zstd level of the chunks
    std::uint64_t seed = 20240617;
    // Plan-only packages: the same paths and chunking by count, one byte per
    // file, so only the archive map is large.
    std::uint64_t plan_files = 0;
    bool batch = false;  // the batch shape (see above)
    bool large = false;  // with batch: the large files alone
    double changed = 0;         // the second release: this share of the bytes changed (0: the first)
    bool changed_only = false;  // with changed: only the changed units
};

inline constexpr const char* kModule = "bench.base";
inline std::string recipe(const char* version) {
    return fmt::format("schema_version = 1\n[game]\nid = \"bench\"\nname = \"Bench Game\"\nversion = \"{}\"\n"
                       "exe = \"bin/game.exe\"\nruntime = \"native\"\n",
                       version);
}

// Fills `out` with `n` bytes: random, or words, numbers and line ends drawn
// from a fixed vocabulary (compresses about like game text and scripts).
inline void fill(std::string& out, std::uint64_t n, bool random, std::uint64_t seed) {
    out.resize(n);
    std::mt19937_64 rng(seed);
    if (random) {
        std::uint64_t i = 0;
        for (; i + 8 <= n; i += 8) {
            const std::uint64_t w = rng();
            std::memcpy(out.data() + i, &w, 8);
        }
        for (; i < n; ++i) out[i] = static_cast<char>(rng());
        return;
    }
    static const std::vector<std::string> vocab = [] {
        std::vector<std::string> v;
        std::mt19937_64 r(7);
        const char* letters = "etaoinshrdlucmfwypvbgkqjxz_";
        for (int i = 0; i < 4096; ++i) {
            std::string w;
            const int len = 2 + static_cast<int>(r() % 9);
            for (int k = 0; k < len; ++k) w += letters[r() % (k == 0 ? 26 : 27)];
            v.push_back(std::move(w));
        }
        return v;
    }();
    std::uint64_t i = 0;
    while (i < n) {
        const std::uint64_t r = rng();
        std::string_view word = vocab[r & 4095];
        char tail = ' ';
        switch ((r >> 12) & 15) {
            case 0: tail = '\n'; break;
            case 1: tail = '='; break;
            case 2: word = std::string_view("0123456789").substr((r >> 16) % 8, 2 + (r >> 20) % 3); break;
            default: break;
        }
        for (char c : word) {
            if (i == n) return;
            out[i++] = c;
        }
        if (i < n) out[i++] = tail;
    }
}

// The files in tar order: folders of about 40 small files (512 B - 16 KiB),
// a third of them with one medium file, then the large files.
inline std::vector<GameFile> game_files(const GameShape& shape) {
    std::mt19937_64 rng(shape.seed);
    std::vector<GameFile> files;
    const bool plan = shape.plan_files != 0;
    const std::uint64_t small_target =
        plan ? shape.plan_files : static_cast<std::uint64_t>(22800 * shape.gib);
    const char* ext[] = {"dds", "lua", "xml", "txt", "bin", "json", "ogg", "mdl"};
    std::uint64_t n = 0;
    for (int folder = 0; n < small_target; ++folder) {
        const int count = 30 + static_cast<int>(rng() % 21);
        for (int k = 0; k < count && n < small_target; ++k, ++n) {
            GameFile f;
            f.path = fmt::format("{}/data/pak{:03}/sub{:02}/asset_{:06}.{}", kModule, folder / 16, folder % 16, n,
                                 ext[rng() % 8]);
            f.size = plan ? 1 : 512 + rng() % (16 * 1024 - 512);
            f.random = rng() & 1;
            f.seed = rng();
            files.push_back(std::move(f));
        }
        if (!plan && rng() % 3 == 0) {
            GameFile f;
            f.path = fmt::format("{}/data/pak{:03}/sub{:02}/bank_{:04}.bnk", kModule, folder / 16, folder % 16, folder);
            f.size = 512 * 1024 + rng() % (5632 * 1024);
            f.random = rng() & 1;
            f.seed = rng();
            files.push_back(std::move(f));
        }
    }
    if (!plan) {
        const int large = std::max(1, static_cast<int>(2 * shape.gib + 0.5));
        for (int k = 0; k < large; ++k) {
            GameFile f;
            f.path = fmt::format("{}/content/archive_{:02}.pak", kModule, k);
            f.size = (100 + rng() % 61) * 1024 * 1024;
            f.random = k % 2 == 0;
            f.seed = rng();
            files.push_back(std::move(f));
        }
    }
    return files;
}

// The batch shape's files: folders of 1-8 KiB files, medium files keeping
// four times the small files' bytes, then the large files alternating
// random (batch) and text-like (raw).
inline std::vector<GameFile> batch_files(const GameShape& shape) {
    std::mt19937_64 rng(shape.seed);
    std::vector<GameFile> files;
    const double total = shape.gib * 1024.0 * kMiB;
    const char* ext[] = {"dds", "lua", "xml", "txt", "bin", "json", "ogg", "mdl"};
    std::uint64_t small = 0, medium = 0, n = 0;
    for (int folder = 0; !shape.large && static_cast<double>(small) < 0.1 * total; ++folder) {
        const int count = 30 + static_cast<int>(rng() % 21);
        for (int k = 0; k < count; ++k, ++n) {
            GameFile f;
            f.path = fmt::format("{}/data/pak{:03}/sub{:02}/asset_{:06}.{}", kModule, folder / 16, folder % 16, n,
                                 ext[rng() % 8]);
            f.size = 1024 + rng() % (7 * 1024);
            f.random = rng() & 1;
            f.seed = rng();
            small += f.size;
            files.push_back(std::move(f));
        }
        for (int k = 0; medium < 4 * small; ++k) {
            GameFile f;
            f.path = fmt::format("{}/data/pak{:03}/sub{:02}/bank_{:04}_{}.bnk", kModule, folder / 16, folder % 16,
                                 folder, k);
            f.size = 64 * 1024 + rng() % (8 * kMiB - 64 * 1024);
            f.random = rng() & 1;
            f.seed = rng();
            medium += f.size;
            files.push_back(std::move(f));
        }
    }
    const auto budget = static_cast<std::uint64_t>((shape.large ? 1.0 : 0.5) * total);
    const std::uint64_t count = std::max<std::uint64_t>(2, (budget + 96 * kMiB) / (192 * kMiB));
    std::uint64_t left = budget;
    for (std::uint64_t k = 0; k < count; ++k) {
        GameFile f;
        f.path = fmt::format("{}/content/archive_{:02}.pak", kModule, k);
        const std::uint64_t even = left / (count - k);
        f.size = k + 1 == count ? left : std::clamp<std::uint64_t>(even + rng() % (32 * kMiB) - 16 * kMiB,
                                                                   128 * kMiB, 256 * kMiB);
        f.size = std::min(f.size, left);
        left -= f.size;
        f.random = k % 2 == 0;
        f.stored = f.random ? Stored::Batch : Stored::Raw;
        f.seed = rng();
        files.push_back(std::move(f));
    }
    return files;
}

// Piece `k` of a batch file (of the whole file when it is not one).
inline void fill_piece(std::string& out, const GameFile& f, std::uint64_t k) {
    const std::uint64_t len = f.stored == Stored::Batch ? std::min(kPiece, f.size - k * kPiece) : f.size;
    fill(out, len, f.random, f.seed + k);
}

inline std::uint64_t pieces_of(const GameFile& f) {
    return f.stored == Stored::Batch ? (f.size + kPiece - 1) / kPiece : 1;
}

struct GameChunk {
    std::string id;
    std::size_t first = 0, last = 0;  // files [first, last)
    bool raw = false;                 // one raw piece of files[first]
    std::uint64_t piece = 0;          // its index among the file's pieces
};

// Groups the files into chunks of 32-64 MiB (a plan-only package: of about
// 1,100 files); a file of 64 MiB or more gets a chunk of its own.
inline std::vector<GameChunk> game_chunks(const GameShape& shape, const std::vector<GameFile>& files) {
    std::mt19937_64 rng(shape.seed ^ 0x5bd1e995);
    std::vector<GameChunk> chunks;
    const bool plan = shape.plan_files != 0;
    std::size_t i = 0;
    while (i < files.size()) {
        GameChunk c;
        c.id = fmt::format("{:016x}", rng());
        c.first = i;
        if (files[i].stored != Stored::Tar) {
            for (std::uint64_t k = 0; k < pieces_of(files[i]); ++k) {
                GameChunk piece{k == 0 ? c.id : fmt::format("{:016x}", rng()), i, i + 1, true, k};
                chunks.push_back(std::move(piece));
            }
            ++i;
            continue;
        }
        const std::uint64_t target = (32 + rng() % 33) * 1024 * 1024;
        std::uint64_t bytes = 0;
        const bool alone = files[i].size >= 64ull * 1024 * 1024;
        while (i < files.size()) {
            if (i > c.first && (alone || files[i].size >= 64ull * 1024 * 1024)) break;
            if (i > c.first && files[i].stored != Stored::Tar) break;
            if (plan ? i - c.first >= 1100 : bytes >= target) break;
            // The batch shape's tar chunks stay at most 64 MiB.
            if (shape.batch && i > c.first && bytes + files[i].size > 64ull * 1024 * 1024) break;
            bytes += files[i].size;
            ++i;
        }
        c.last = i;
        chunks.push_back(std::move(c));
    }
    return chunks;
}

// Makes the second release of `shape.changed` out of the first one's files
// and chunks: whole units (a tar chunk, or the pieces of one raw or batch
// file) are changed until they hold that share of the bytes, the first chunk
// (with the recipe) always, the others in an order drawn once, each taken
// when it brings the share nearer the goal. A changed
// unit's files get new bytes of the same sizes and its chunks new names.
// Returns, per chunk, whether it changed.
inline std::vector<bool> second_release(const GameShape& shape, std::vector<GameFile>& files,
                                        std::vector<GameChunk>& chunks) {
    std::vector<bool> changed(chunks.size(), false);
    if (shape.changed <= 0) return changed;
    struct Unit {
        std::size_t a, b;  // chunks [a, b)
        std::uint64_t bytes = 0;
    };
    std::vector<Unit> units;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < chunks.size();) {
        std::size_t j = i + 1;
        while (j < chunks.size() && chunks[i].raw && chunks[j].raw && chunks[j].first == chunks[i].first) ++j;
        Unit u{i, j};
        for (std::size_t f = chunks[i].first; f < chunks[j - 1].last; ++f) u.bytes += files[f].size;
        total += u.bytes;
        units.push_back(u);
        i = j;
    }
    std::mt19937_64 rng(shape.seed ^ 0x2545f4914f6cdd1dull);
    std::shuffle(units.begin() + 1, units.end(), rng);
    const auto want = static_cast<std::uint64_t>(shape.changed * static_cast<double>(total));
    std::uint64_t got = 0;
    for (std::size_t i = 0; i < units.size() && got < want; ++i) {
        const Unit& u = units[i];
        // A unit that would carry the share further past the goal than it
        // stands below it is left for a smaller one.
        if (i > 0 && got + u.bytes > want && got + u.bytes - want > want - got) continue;
        got += u.bytes;
        for (std::size_t c = u.a; c < u.b; ++c) {
            changed[c] = true;
            chunks[c].id = fmt::format("{:016x}", rng());
        }
        for (std::size_t f = chunks[u.a].first; f < chunks[u.b - 1].last; ++f) files[f].seed ^= 0x9e3779b97f4a7c15ull;
    }
    return changed;
}

struct BuiltGame {
    qf::testkit::BuiltPackage package;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::vector<std::string> chunk_ids;
    // What the hand pipelines do with each chunk, one line per chunk:
    // "<id>.zst tar", "<id>.zst raw <path>" or "<id>.zst piece <path> <MiB offset>".
    std::vector<std::string> jobs;
};

inline qf::IoResult<BuiltGame> build_game(const GameShape& shape, const std::filesystem::path& root) {
    auto files = shape.batch ? batch_files(shape) : game_files(shape);
    auto chunks = game_chunks(shape, files);
    const std::vector<bool> changed = second_release(shape, files, chunks);
    if (shape.changed_only) {
        std::vector<GameChunk> kept;
        for (std::size_t c = 0; c < chunks.size(); ++c)
            if (changed[c]) kept.push_back(chunks[c]);
        chunks = std::move(kept);
    }
    // The files the package holds (all of them but with changed_only).
    std::vector<bool> held(files.size(), !shape.changed_only);
    for (const auto& gc : chunks)
        for (std::size_t i = gc.first; i < gc.last; ++i) held[i] = true;
    const std::string game_toml = recipe(shape.changed > 0 ? "2.0" : "1.0");
    qf::testkit::PackageSpec p;
    p.game_id = "bench";
    p.game_name = "Bench Game";
    p.head_name = "bench.run";
    p.expected = {kModule};
    qf::testkit::ModuleSpec m;
    m.id = kModule;
    m.generated_chunks = chunks.size();
    m.chunk_generator = [&](std::size_t index) {
        const GameChunk& gc = chunks[index];
        qf::testkit::ChunkSpec c;
        c.id = gc.id;
        c.level = shape.level;
        if (index == 0) {
            c.entries.push_back(qf::testkit::TarEntry::file(fmt::format("{}/.meta/game.toml", kModule), game_toml));
            c.entries.push_back(qf::testkit::TarEntry::file(fmt::format("{}/bin/game.exe", kModule), "MZ", 0755));
        }
        if (gc.raw) {
            c.container = qf::testkit::Container::Raw;
            fill_piece(c.raw, files[gc.first], gc.piece);
            return c;
        }
        for (std::size_t i = gc.first; i < gc.last; ++i) {
            const GameFile& f = files[i];
            std::string data;
            fill(data, f.size, f.random, f.seed);
            c.entries.push_back(qf::testkit::TarEntry::file(f.path, std::move(data)));
        }
        return c;
    };
    // The raw and batch files of the map; a batch file's digest is that of
    // its pieces in order, made here once before the pieces are built.
    for (std::size_t i = 0; i < files.size(); ++i) {
        const GameFile& f = files[i];
        if (f.stored == Stored::Tar || !held[i]) continue;
        qf::testkit::FileSpec spec;
        spec.path = f.path;
        for (const auto& gc : chunks)
            if (gc.raw && gc.first == i) spec.chunks.push_back(gc.id);
        if (f.stored == Stored::Batch) {
            spec.mode = "batch";
            qf::source::Sha256 sha;
            std::string data;
            for (std::uint64_t k = 0; k < pieces_of(f); ++k) {
                fill_piece(data, f, k);
                sha.update(data);
            }
            spec.final_sha256 = sha.finish_hex();
        }
        m.files.push_back(std::move(spec));
    }
    p.modules.push_back(std::move(m));
    auto built = qf::testkit::build_package(p, root);
    if (!built) return std::unexpected(built.error());
    BuiltGame g;
    g.package = std::move(*built);
    g.files = 2;
    for (std::size_t i = 0; i < files.size(); ++i)
        if (held[i]) {
            ++g.files;
            g.bytes += files[i].size;
        }
    for (const auto& c : chunks) {
        g.chunk_ids.push_back(c.id);
        const GameFile& f = files[c.first];
        if (!c.raw) g.jobs.push_back(c.id + ".zst tar");
        else if (f.stored == Stored::Raw) g.jobs.push_back(fmt::format("{}.zst raw {}", c.id, f.path));
        else g.jobs.push_back(fmt::format("{}.zst piece {} {}", c.id, f.path, c.piece * (kPiece / kMiB)));
    }
    return g;
}

}  // namespace bench
