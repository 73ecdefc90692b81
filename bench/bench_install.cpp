// Verify-and-unpack of the install pipeline against the shell baseline
// (sha256sum over the chunk files, then zstd -dc | tar -x per chunk and
// sync -f), on a package of about N MiB and one of twice that size.
//
//   bench_install [MiB=1024] [chunks=128]
//   bench_install --game GiB [rounds=3]
//
// --game uses the game-like package of game_package.hpp (many small files
// in tar chunks) and times the pipeline against the parallel hand pipeline
// (xargs -P <cores>: sha256sum and zstd -dc | tar -x per chunk, sync -f) in
// interleaved rounds, printing the medians and each side's peak memory.
//
// The package is built and each measured side runs in a child process of
// its own, so the peak memory reported is that side's alone.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "qf/common/log.hpp"
#include "qf/core/install.hpp"
#include "qf/core/install_unpack.hpp"
#include "qf/source/modular_run.hpp"
#include "qf/testkit/package_builder.hpp"
#include "game_package.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Reads Linux's /proc link to the running binary, so that measure and measure_game can start this
// same program again in a child mode, whatever argv[0] held.
std::string self_path() { return fs::read_symlink("/proc/self/exe").string(); }

// Half text-like (compressible), half random bytes.
std::string content(std::size_t n, unsigned seed, bool random) {
    std::string s(n, '\0');
    std::mt19937_64 rng(seed);
    if (random) {
        auto* w = reinterpret_cast<std::uint64_t*>(s.data());
        // Only whole 8-byte words are filled, so the last n % 8 bytes keep their initial zeros: n
        // = 20 gives 16 random bytes and 4 zeros.
        for (std::size_t i = 0; i < n / 8; ++i) w[i] = rng();
    } else {
        static const char* words[] = {"alpha ", "beta ", "gamma ", "delta\n", "level=3 ", "texture ", "mesh "};
        std::size_t i = 0;
        while (i < n) {
            const char* w = words[rng() % 7];
            for (const char* c = w; *c && i < n; ++c) s[i++] = *c;
        }
    }
    return s;
}

// Leaves two files in root beside the package: head.path, which pipeline reads to find the
// package, and baseline.sh, which measure runs as the shell side.
int build(const fs::path& root, std::size_t mib, std::size_t chunks) {
    qf::testkit::PackageSpec p;
    p.game_id = "bench";
    p.expected = {"bench.base"};
    qf::testkit::ModuleSpec m;
    m.id = "bench.base";
    // The division drops any remainder. The defaults give 1024 MiB / 128 = 8 MiB per chunk, so
    // each of the 8 files in a tar chunk holds 1 MiB.
    const std::size_t per = mib * 1024 * 1024 / chunks;
    for (std::size_t i = 0; i < chunks; ++i) {
        qf::testkit::ChunkSpec c;
        // Multiplying by an odd constant modulo 2^64 is one-to-one, so different i give different
        // ids, and the padding keeps each at 16 hex digits (i = 0 gives sixteen zeros).
        c.id = fmt::format("{:016x}", i * 0x9e3779b97f4a7c15ULL);
        c.level = 1;
        // With the i % 4 test below this makes a cycle of four: text in a tar, random in a tar,
        // raw text, raw random. Both containers thus get both kinds of data.
        const bool random = i % 2 == 1;
        if (i % 4 < 2) {  // a tar of 8 files
            for (int f = 0; f < 8; ++f)
                c.entries.push_back(qf::testkit::TarEntry::file(fmt::format("bench.base/d{}/f{}.dat", i, f),
                                                                content(per / 8, unsigned(i * 8 + f), random)));
        } else {  // one raw file
            c.container = qf::testkit::Container::Raw;
            c.raw = content(per, unsigned(i), random);
            // The raw file names its chunk by id, so this has to come before c is moved into the
            // module.
            m.files.push_back(qf::testkit::FileSpec{fmt::format("bench.base/raw/r{}.bin", i), {c.id}, "stream",
                                                    std::nullopt, 0644});
        }
        m.chunks.push_back(std::move(c));
    }
    p.modules = {std::move(m)};
    auto b = qf::testkit::build_package(p, root);
    if (!b) {
        fmt::print(stderr, "build failed: {}\n", b.error().to_string());
        return 1;
    }
    std::ofstream(root / "head.path") << b->head.string();
    // The shell baseline's script: one line per chunk.
    std::ofstream sh(root / "baseline.sh");
    sh << "set -e\nout=\"$1\"\nmkdir -p \"$out\"\n";
    std::string all;
    for (const auto& [id, c] : b->modules.at("bench.base").chunks) all += " '" + c.file.string() + "'";
    sh << "sha256sum" << all << " > /dev/null\n";
    // Counts tar chunks too and serves only to keep the raw output names apart; they are not the
    // r{}.bin names that the package itself uses.
    std::size_t i = 0;
    for (const auto& [id, c] : b->modules.at("bench.base").chunks) {
        (void)id;
        const auto& spec = p.modules[0].chunks;
        // The container kind is looked up in the spec by id. The result is used without a check,
        // which relies on each built chunk having kept its id from the spec.
        const auto it = std::find_if(spec.begin(), spec.end(), [&](const auto& s) { return s.id == id; });
        if (it->container == qf::testkit::Container::Tar)
            sh << "zstd -dc -q '" << c.file.string() << "' | tar -x -C \"$out\"\n";
        else
            sh << "mkdir -p \"$out/bench.base/raw\"; zstd -dc -q '" << c.file.string() << "' > \"$out/bench.base/raw/c" << i
               << ".bin\"\n";
        ++i;
    }
    sh << "sync -f \"$out\"\n";
    return 0;
}

// The measured child. Its standard output is a single line of four numbers (seconds, events,
// ByteProgress events, smallest gap in ms) that measure parses, so errors go to stderr and nothing
// else may be printed here.
int pipeline(const fs::path& root, const fs::path& out) {
    std::ifstream in(root / "head.path");
    std::string head;
    std::getline(in, head);
    auto src = qf::source::modular_run::ModularRun::open(head);
    if (!src) {
        fmt::print(stderr, "open failed: {}\n", src.error().to_string());
        return 1;
    }
    fs::create_directories(out);
    auto [tx, rx] = qf::make_channel<qf::core::install::InstallProgress>();
    std::size_t events = 0, bytes_events = 0;
    // A start value above any real gap. With fewer than three ByteProgress events no gap is
    // counted and the hour itself is printed, as 3600000 ms.
    std::chrono::nanoseconds min_gap = std::chrono::hours(1);
    // The gaps between ByteProgress events, the last one (the forced final
    // report) left out.
    std::thread reader([&, rx = std::move(rx)]() mutable {
        std::vector<Clock::time_point> at;
        while (auto e = rx.recv()) {
            ++events;
            if (std::holds_alternative<qf::core::install::progress::ByteProgress>(*e)) at.push_back(Clock::now());
        }
        bytes_events = at.size();
        // Events at 0, 100, 200 and 210 ms give the gaps 100 and 100; the closing 10 is skipped.
        // Writing i + 1 < size, not i < size - 1, keeps the unsigned size from wrapping when there
        // were no events.
        for (std::size_t i = 1; i + 1 < at.size(); ++i)
            min_gap = std::min(min_gap, std::chrono::nanoseconds(at[i] - at[i - 1]));
    });
    auto p = qf::core::install::InstallPipeline::empty().with_chunk_verification(
        qf::core::install::ChunkVerification::as_read());
    // Only the call is timed here. Opening the package and joining the reader fall outside,
    // whereas the seconds taken by spawn cover the whole process.
    const auto t0 = Clock::now();
    auto r = p.verify_then_unpack(*src, out, "bench", {}, false, &tx, nullptr);
    const auto t1 = Clock::now();
    { auto drop = std::move(tx); }
    // The sender must be gone before this: the reader's loop ends only when the channel closes, so
    // joining with tx alive would hang. The join also makes the counters it wrote ready to read.
    reader.join();
    if (!r) {
        fmt::print(stderr, "pipeline failed: {}\n", r.error().to_string());
        return 1;
    }
    fmt::print("{} {} {} {}\n", std::chrono::duration<double>(t1 - t0).count(), events, bytes_events,
               std::chrono::duration<double, std::milli>(min_gap).count());
    return 0;
}

struct Child {
    // The raw wait status, not the exit code: an exit with 1 shows as 256. Zero means a normal
    // exit with 0.
    int status = 0;
    double seconds = 0;
    long max_rss_kib = 0;
    std::string out;
};

// Runs args to its end and returns its standard output, wall time and peak memory; stderr stays
// shared with the parent. args[0] must be a path, since execv does not search PATH. A failed exec
// exits with 127, which callers see as a nonzero status.
Child spawn(const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    const auto t0 = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    Child c;
    char buf[4096];
    // Reading to end of file before wait4 keeps a child with much output from blocking on a full
    // pipe. The end comes only because the parent closed its own write end above.
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) c.out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    struct rusage ru {};
    ::wait4(pid, &c.status, 0, &ru);
    c.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    // In KiB on Linux, and a maximum, not a sum: the memory of commands that a shell ran side by
    // side is not added up.
    c.max_rss_kib = ru.ru_maxrss;
    return c;
}

void drop_caches_best_effort() {
    ::sync();
    // Only clean pages can be dropped, hence the sync first. Writing here needs root; without it
    // the open fails quietly and the run goes on with warm caches.
    std::ofstream("/proc/sys/vm/drop_caches") << "3\n";
}

int measure(std::size_t mib, std::size_t chunks) {
    // The size is part of the name because main calls measure twice in one process.
    const fs::path root = fs::temp_directory_path() / fmt::format("qf-bench-install-{}-{}", ::getpid(), mib);
    fs::remove_all(root);
    fs::create_directories(root);
    const std::string self = self_path();
    auto b = spawn({self, "--build", root.string(), std::to_string(mib), std::to_string(chunks)});
    if (b.status != 0) return 1;

    drop_caches_best_effort();
    auto base = spawn({"/bin/sh", (root / "baseline.sh").string(), (root / "base-out").string()});
    drop_caches_best_effort();
    auto pipe = spawn({self, "--pipeline", root.string(), (root / "pipe-out").string()});
    if (base.status != 0 || pipe.status != 0) {
        fmt::print(stderr, "a side failed: baseline {}, pipeline {}\n", base.status, pipe.status);
        return 1;
    }
    double secs = 0, min_gap_ms = 0;
    std::size_t events = 0, bytes_events = 0;
    // The order and types must match the line pipeline prints.
    std::sscanf(pipe.out.c_str(), "%lf %zu %zu %lf", &secs, &events, &bytes_events, &min_gap_ms);
    fmt::print("package {} MiB in {} chunks\n", mib, chunks);
    fmt::print("  baseline (sha256sum; zstd -dc | tar -x; sync -f): {:.2f} s, peak RSS of the shell {} KiB\n",
               base.seconds, base.max_rss_kib);
    fmt::print("  pipeline verify_then_unpack (AsRead):              {:.2f} s (call {:.2f} s), peak RSS {:.1f} MiB\n",
               pipe.seconds, secs, pipe.max_rss_kib / 1024.0);
    // Whole-process times on both sides, so 6 s against 8 s prints 0.750, and below 1 the pipeline
    // is faster.
    fmt::print("  ratio pipeline/baseline: {:.3f}\n", pipe.seconds / base.seconds);
    fmt::print("  events {} (ByteProgress {}), smallest gap between ByteProgress before the final one {:.1f} ms\n", events, bytes_events,
               min_gap_ms);
    fs::remove_all(root);
    return 0;
}

// The summary line printed at the end goes to the parent through the pipe, and measure_game prints
// it with its newline.
int build_game(const fs::path& root, double gib) {
    bench::GameShape shape;
    shape.gib = gib;
    auto g = bench::build_game(shape, root / "pkg");
    if (!g) {
        fmt::print(stderr, "build failed: {}\n", g.error().to_string());
        return 1;
    }
    std::ofstream(root / "head.path") << g->package.head.string();
    std::ofstream list(root / "chunks.txt");
    for (const auto& [id, c] : g->package.modules.at(bench::kModule).chunks) list << c.file.string() << "\n";
    // hardware_concurrency may return 0 when the count is unknown, and xargs takes -P 0 as no
    // limit on processes.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::ofstream sh(root / "parallel.sh");
    // In the inner sh, _ fills $0, the chunk path is $1 and the output folder $2. The doubled
    // braces are fmt's escape for the {} that xargs replaces. A failed chunk makes xargs return
    // nonzero, and set -e then ends the script.
    sh << "set -e\nout=\"$1\"\nmkdir -p \"$out\"\n"
       << fmt::format("xargs -P {} -I{{}} sh -c 'sha256sum \"$1\" > /dev/null && zstd -dcq \"$1\" | tar -x -C \"$2\"' _ "
                      "{{}} \"$out\" < '{}'\n",
                      cores, (root / "chunks.txt").string())
       << "sync -f \"$out\"\n";
    fmt::print("{} files, {} bytes, {} chunks\n", g->files, g->bytes, g->chunk_ids.size());
    return 0;
}

// Unlike measure, this does not drop the page cache; it only syncs before each side.
int measure_game(double gib, int rounds) {
    const fs::path root = fs::temp_directory_path() / fmt::format("qf-bench-game-{}", ::getpid());
    fs::remove_all(root);
    fs::create_directories(root);
    const std::string self = self_path();
    auto b = spawn({self, "--build-game", root.string(), std::to_string(gib)});
    if (b.status != 0) return 1;
    fmt::print("game package {} GiB: {}", gib, b.out);
    std::vector<double> ours, hand;
    long ours_rss = 0, hand_rss = 0;
    for (int r = 0; r < rounds; ++r) {
        fs::remove_all(root / "hand-out");
        fs::remove_all(root / "pipe-out");
        ::sync();
        auto h = spawn({"/bin/sh", (root / "parallel.sh").string(), (root / "hand-out").string()});
        // Removing the first side's output and syncing again keeps its pending writes from being
        // charged to the pipeline's time.
        fs::remove_all(root / "hand-out");
        ::sync();
        auto p = spawn({self, "--pipeline", root.string(), (root / "pipe-out").string()});
        if (h.status != 0 || p.status != 0) {
            fmt::print(stderr, "a side failed: hand {}, pipeline {}\n", h.status, p.status);
            return 1;
        }
        hand.push_back(h.seconds);
        ours.push_back(p.seconds);
        hand_rss = std::max(hand_rss, h.max_rss_kib);
        ours_rss = std::max(ours_rss, p.max_rss_kib);
        fmt::print("  round {}: pipeline {:.2f} s, parallel hand pipeline {:.2f} s\n", r + 1, p.seconds, h.seconds);
    }
    // Takes a copy, so sorting leaves the caller's list in round order. An even count yields the
    // upper middle value: 4 rounds pick the third smallest.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    fmt::print("  median: pipeline {:.2f} s (peak RSS {:.1f} MiB), parallel hand pipeline {:.2f} s, ratio {:.2f}\n",
               median(ours), ours_rss / 1024.0, median(hand), median(ours) / median(hand));
    fs::remove_all(root);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    qf::log::set_filter("off");
    // The mode names are tested before the plain arguments are parsed, as stoul throws on text
    // such as --build. The --build, --pipeline and --build-game modes are the ones spawn starts.
    if (argc >= 2 && std::string(argv[1]) == "--build")
        return build(argv[2], std::stoul(argv[3]), std::stoul(argv[4]));
    if (argc >= 2 && std::string(argv[1]) == "--pipeline") return pipeline(argv[2], argv[3]);
    if (argc >= 4 && std::string(argv[1]) == "--build-game") return build_game(argv[2], std::stod(argv[3]));
    if (argc >= 3 && std::string(argv[1]) == "--game")
        return measure_game(std::stod(argv[2]), argc >= 4 ? std::stoi(argv[3]) : 3);
    const std::size_t mib = argc >= 2 ? std::stoul(argv[1]) : 1024;
    const std::size_t chunks = argc >= 3 ? std::stoul(argv[2]) : 128;
    if (measure(mib, chunks) != 0) return 1;
    // The defaults go from 1024 MiB in 128 chunks to 2048 in 256, keeping 8 MiB per chunk. Beyond
    // 128 chunks the cap applies and the chunks grow instead: 200 gives 256, not 400.
    return measure(mib * 2, chunks * 2 > 256 ? 256 : chunks * 2);
}
