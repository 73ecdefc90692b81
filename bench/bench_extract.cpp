// Chunk extraction speed and memory.
//
// Builds a package of mixed files (half compressible text, half random
// bytes) and times, on the same data in the same run:
//   baseline  sha256sum of each chunk file, then zstd -dc | tar -x of it
//   extract   extract_chunk_to_progress over every chunk, verification on
//             (one pass: hash, decode, unpack)
//   verify    verify_plan_watching over every chunk on its own
// Each measured step runs in a child process of its own, so its peak
// resident memory is its own.
//
//   bench_extract [--sizes 256,1024] [--work DIR] [--chunk-mib 32]

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "qf/common/paths.hpp"
#include "qf/source/modular_run.hpp"
#include "qf/source/verify.hpp"
#include "qf/testkit/package_builder.hpp"

// Runs in two roles: started with --build, --extract or --verify it does that one step and exits,
// otherwise it starts those steps as children and prints a table row per size. The parent sees
// only a child's exit status, elapsed time and resource usage, so the package itself passes
// between steps through a work folder made for each size. The build has to come first, because the
// baseline, extract and verify steps read what it leaves there. A failed step makes the final exit
// code 1, but the remaining sizes still run.
extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;
// A multiple of 8, so random_file fills a whole file with no zero tail.
constexpr std::size_t kFileBytes = 4 * kMiB;

std::string random_file(std::mt19937_64& rng, std::size_t n) {
    std::string s(n, '\0');
    // Writes whole 8-byte words only; with a length that is not a multiple of 8, the last few
    // bytes would stay zero.
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
        std::uint64_t v = rng();
        std::memcpy(&s[i], &v, 8);
    }
    return s;
}

std::string text_file(std::mt19937_64& rng, std::size_t n) {
    static const char* words[] = {"the",    "quick",  "brown",  "fox",     "jumps",  "over",   "lazy",
                                  "dog",    "level",  "shader", "texture", "sound",  "wizard", "install",
                                  "chunk",  "module", "steam",  "proton",  "prefix", "game",   "engine",
                                  "config", "player", "saved",  "health",  "armor",  "quest",  "dialog"};
    std::string s;
    // The loop stops at the first word that reaches n. The longest word has 7 letters and a
    // separator adds at most 2, so the text ends at n + 8 at most and never outgrows this reserve.
    s.reserve(n + 16);
    std::size_t col = 0;
    while (s.size() < n) {
        const char* w = words[rng() % (sizeof words / sizeof *words)];
        s += w;
        // Counts one separator per word, even where ", " adds two characters, so line lengths vary
        // a little around the limit.
        col += std::strlen(w) + 1;
        if (col > 72) {
            s += '\n';
            col = 0;
        } else {
            s += (rng() % 7 == 0) ? ", " : " ";
        }
    }
    // Cuts the overshoot of the last word, so the file has exactly n bytes.
    s.resize(n);
    return s;
}

int build(const fs::path& work, std::size_t size_mib, std::size_t chunk_mib) {
    // With 32 MiB chunks this is 32 / 4 = 8 files. Chunk sizes below 4 MiB would give 0 and are
    // raised to one file.
    const std::size_t files_per_chunk = std::max<std::size_t>(1, chunk_mib * kMiB / kFileBytes);
    // Rounds down to whole chunks: 256 MiB in 32 MiB chunks gives 8, while 100 MiB gives 3, that
    // is 96 MiB of files. At least one chunk is built.
    const std::size_t chunks = std::max<std::size_t>(1, size_mib * kMiB / (files_per_chunk * kFileBytes));
    qf::testkit::PackageSpec spec;
    spec.head_name = "bench.run";
    spec.game_id = "bench";
    spec.expected = {"bench.base"};
    qf::testkit::ModuleSpec m;
    m.id = "bench.base";
    m.generated_chunks = chunks;
    m.chunk_generator = [files_per_chunk](std::size_t index) {
        // Seeded from the index alone, so a chunk's bytes do not depend on the order in which
        // chunks are generated and are the same in each run.
        std::mt19937_64 rng(index + 1);
        qf::testkit::ChunkSpec c;
        c.id = fmt::format("bench-{:04}", index);
        c.level = 3;
        for (std::size_t f = 0; f < files_per_chunk; ++f) {
            // Even files are text and odd ones random, so 8 files split 4 and 4; a chunk of a
            // single file is all text.
            bool text = (f % 2) == 0;
            c.entries.push_back(qf::testkit::TarEntry::file(
                fmt::format("data/{:04}/{}-{:02}.{}", index, text ? "text" : "blob", f, text ? "txt" : "bin"),
                text ? text_file(rng, kFileBytes) : random_file(rng, kFileBytes)));
        }
        return c;
    };
    spec.modules.push_back(std::move(m));
    // main looks for the head at pkg/bench.run below the work folder, so this folder and head_name
    // must change together with it.
    auto built = qf::testkit::build_package(spec, work / "pkg");
    if (!built) {
        std::fprintf(stderr, "build failed: %s\n", built.error().to_string().c_str());
        return 1;
    }
    return 0;
}

int extract(const fs::path& head, const fs::path& dest) {
    auto run = qf::source::modular_run::ModularRun::open(head);
    if (!run) {
        std::fprintf(stderr, "open failed: %s\n", run.error().to_string().c_str());
        return 1;
    }
    run->set_chunk_verification(true);
    std::uint64_t bytes = 0;
    for (const auto& id : run->chunk_ids()) {
        // The first chunk that fails ends the process with 1, which measure() turns into ok =
        // false.
        auto r = run->extract_chunk_to_progress(id, dest, [&](std::uint64_t n) { bytes += n; });
        if (!r) {
            std::fprintf(stderr, "extract %s failed: %s\n", id.c_str(), r.error().to_string().c_str());
            return 1;
        }
    }
    return 0;
}

int verify(const fs::path& head) {
    auto run = qf::source::modular_run::ModularRun::open(head);
    if (!run) return 1;
    auto plan = qf::source::verify::VerifyPlan::skipping(*run, {});
    auto r = qf::source::verify::verify_plan_watching(*run, plan, {}, {});
    if (!r) {
        std::fprintf(stderr, "verify failed: %s\n", r.error().to_string().c_str());
        return 1;
    }
    return 0;
}

// The defaults describe a failed run, and measure() returns them as they are when the child cannot
// be started.
struct Measured {
    double seconds = 0;
    long peak_rss_kib = 0;
    bool ok = false;
};

// Spawns the command and waits for it; the time covers process start to exit. The usage from wait4
// includes descendants the child has waited for, so for the shell baseline the peak is that of the
// largest single process, not a sum.
Measured measure(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // These pointers refer into argv's strings, which must stay alive and unchanged until the
    // spawn returns.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return {};
    int status = 0;
    struct rusage ru {};
    // A signal can interrupt the wait before the child ends; without the retry, status and usage
    // would be read while still zero.
    while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
    }
    Measured m;
    m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    m.peak_rss_kib = ru.ru_maxrss;
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return m;
}

std::vector<std::size_t> parse_sizes(const std::string& s) {
    std::vector<std::size_t> out;
    std::size_t at = 0;
    while (at < s.size()) {
        std::size_t comma = s.find(',', at);
        // For "256,1024" the first pass takes 3 characters from 0 and the next starts at 4. There
        // find returns npos, and substr clamps the huge length to the end of the string. An empty
        // item, as in "256,,1024", makes stoul throw.
        out.push_back(std::stoul(s.substr(at, comma - at)));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // The resolved path of the running binary lets the children be started whatever name or folder
    // the program was called with.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // The child modes need their exact argument count and are checked before the options, which
    // would otherwise skip over them.
    if (argc >= 2 && std::string(argv[1]) == "--build" && argc == 5)
        return build(argv[2], std::stoul(argv[3]), std::stoul(argv[4]));
    if (argc >= 2 && std::string(argv[1]) == "--extract" && argc == 4) return extract(argv[2], argv[3]);
    if (argc >= 2 && std::string(argv[1]) == "--verify" && argc == 3) return verify(argv[2]);

    std::vector<std::size_t> sizes = {256, 1024};
    std::size_t chunk_mib = 32;
    fs::path work_root = qf::temp_dir();
    // Options are read as pairs: an unknown one is skipped with its value, and a last one without
    // a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i];
        if (k == "--sizes") sizes = parse_sizes(argv[i + 1]);
        else if (k == "--work") work_root = argv[i + 1];
        else if (k == "--chunk-mib") chunk_mib = std::stoul(argv[i + 1]);
    }

    std::printf("%8s %10s %10s %10s %8s %10s %8s %12s %12s\n", "size", "build s", "baseline", "extract", "ratio",
                "verify", "ratio", "extract RSS", "verify RSS");
    int failures = 0;
    for (std::size_t size : sizes) {
        // The process id keeps concurrent runs apart; the removal below clears what an earlier
        // process with the same id may have left.
        const fs::path work = work_root / fmt::format("qf-bench-extract-{}-{}", ::getpid(), size);
        fs::remove_all(work);
        fs::create_directories(work);
        const fs::path head = work / "pkg" / "bench.run";

        auto b = measure({self, "--build", work.string(), std::to_string(size), std::to_string(chunk_mib)});
        if (!b.ok) {
            std::fprintf(stderr, "building %zu MiB failed\n", size);
            ++failures;
            continue;
        }
        const fs::path base_dest = work / "baseline";
        const fs::path ours_dest = work / "ours";
        fs::create_directories(base_dest);

        // Two rounds, alternating, each on a settled disk; the faster of
        // each is kept, so neither side pays for the other's write-back.
        Measured base, ext, ver;
        for (int round = 0; round < 2; ++round) {
            ::sync();
            // After the script, "sh" becomes $0, the package folder $1 and the destination $2. The
            // digest is computed but compared with nothing, and each chunk file is read twice,
            // once to hash and once to decode.
            auto bb = measure({"sh", "-c",
                               "set -e; for f in $(find \"$1\" -name '*.zst' | sort); do sha256sum \"$f\" >/dev/null; "
                               "zstd -q -dc \"$f\" | tar -x -C \"$2\"; done",
                               "sh", (work / "pkg").string(), base_dest.string()});
            fs::remove_all(base_dest);
            // tar -C needs an existing folder, so it is made again for the next round.
            fs::create_directories(base_dest);
            ::sync();
            auto ee = measure({self, "--extract", head.string(), ours_dest.string()});
            fs::remove_all(ours_dest);
            ::sync();
            auto vv = measure({self, "--verify", head.string()});
            auto keep = [&](Measured& best, const Measured& m) {
                // One failed round marks the side as failed, even if the other was good. Round 0
                // has to set the flag because Measured starts with ok = false.
                best.ok = (round == 0 || best.ok) && m.ok;
                best.peak_rss_kib = std::max(best.peak_rss_kib, m.peak_rss_kib);
                // Round 0 always sets the time, since the initial 0 would beat any real one.
                // Rounds of 3.2 s and 2.9 s leave 2.9, while the memory kept above is the larger
                // of the two.
                if (round == 0 || m.seconds < best.seconds) best.seconds = m.seconds;
            };
            keep(base, bb);
            keep(ext, ee);
            keep(ver, vv);
        }
        if (!base.ok || !ext.ok || !ver.ok) {
            std::fprintf(stderr, "a run failed at %zu MiB (baseline %d, extract %d, verify %d)\n", size, base.ok,
                         ext.ok, ver.ok);
            ++failures;
        }
        std::printf("%6zuMiB %10.2f %10.2f %10.2f %7.2fx %10.2f %7.2fx %9.1fMiB %9.1fMiB\n", size, b.seconds,
                    base.seconds, ext.seconds, ext.seconds / base.seconds, ver.seconds, ver.seconds / base.seconds,
                    ext.peak_rss_kib / 1024.0, ver.peak_rss_kib / 1024.0);
        // Output to a pipe or file is buffered in full, so this shows each row before the next
        // size starts.
        std::fflush(stdout);
        fs::remove_all(work);
    }
    std::printf("ratio: our time / baseline time (goal for extract: <= 1.00x); RSS: peak resident memory\n");
    return failures == 0 ? 0 : 1;
}
