// Times `qf-installer --dry-run --output-toml -` on packages of 10,000 files
// in 500 chunks and 20,000 files in 1,000 chunks, and prints the ratio of the
// two (linear growth gives about 2).
//
//   bench_plan [rounds]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "qf/common/paths.hpp"
#include "qf/common/process.hpp"
#include "qf/testkit/package_builder.hpp"

namespace fs = std::filesystem;
using namespace qf::testkit;

namespace {

// Builds two synthetic packages in a temporary directory, runs the installer on each as a child
// process, and turns the ratio of the two best times into the exit status. The installer is looked
// up relative to the running benchmark: /proc/self/exe gives the binary's path, two steps up give
// the tree's root, and bin/qf-installer is taken from there. main checks that this path exists
// before it spends time building packages. Each build returns the head file that best_seconds then
// passes to --pack.
fs::path installer() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "bin" / "qf-installer";
}

fs::path build(const fs::path& root, int files, int chunks) {
    PackageSpec spec;
    spec.game_id = "bp";
    spec.head_name = "bp.run";
    spec.expected = {"bp.base"};
    ModuleSpec base;
    base.id = "bp.base";
    // Both sizes give 20 files per chunk (10000 / 500 and 20000 / 1000), so only the number of
    // chunks and files grows. The division drops a remainder, so files should be a multiple of
    // chunks.
    const int per = files / chunks;
    for (int c = 0; c < chunks; ++c) {
        ChunkSpec chunk;
        chunk.id = fmt::format("c{:05}", c);
        for (int f = 0; f < per; ++f)
            chunk.entries.push_back(TarEntry::file(fmt::format("bp.base/d{:05}/f{:03}.txt", c, f), "x"));
        // The recipe goes into chunk 0 beside the file its exe entry names, d00000/f000.txt, so
        // that chunk has one entry more than the others.
        if (c == 0)
            chunk.entries.push_back(TarEntry::file(
                "bp.base/.meta/game.toml",
                "schema_version = 1\n[game]\nid = \"bp\"\nname = \"Bench\"\nversion = \"1\"\nexe = \"d00000/f000.txt\"\n"));
        base.chunks.push_back(std::move(chunk));
    }
    spec.modules = {base};
    auto built = build_package(spec, root);
    if (!built) {
        std::fprintf(stderr, "bench_plan: cannot build the package: %s\n", built.error().to_string().c_str());
        std::exit(1);
    }
    return built->head;
}

// Keeps the fastest round, since other load on the machine can only add time. The figure includes
// process start and exit.
double best_seconds(const fs::path& head, const fs::path& home, int rounds) {
    double best = 1e30;
    for (int i = 0; i < rounds; ++i) {
        qf::process::Command cmd;
        cmd.program = installer().string();
        cmd.args = {"--pack", head.string(), "--dry-run", "--output-toml", "-", "--installdir", (home / "game").string()};
        cmd.env = {{"HOME", home.string()},
                   {"XDG_DATA_HOME", (home / "data").string()},
                   {"TMPDIR", home.string()},
                   {"DISPLAY", std::nullopt},
                   {"WAYLAND_DISPLAY", std::nullopt}};
        const auto start = std::chrono::steady_clock::now();
        auto out = qf::process::run(cmd);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // A failed run ends the benchmark, so its time cannot become the best.
        if (!out || !out->status.success()) {
            std::fprintf(stderr, "bench_plan: the dry run failed: %s\n", out ? out->err.c_str() : "cannot start");
            std::exit(1);
        }
        best = std::min(best, s);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    // Zero, negative or non-numeric input becomes one round, so best_seconds always has a
    // measurement to return.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    if (!fs::exists(installer())) {
        std::fprintf(stderr, "bench_plan: %s is missing\n", installer().c_str());
        return 1;
    }
    qf::TempDir dir("bench-plan");
    const fs::path small = build(dir.path() / "small", 10000, 500);
    const fs::path large = build(dir.path() / "large", 20000, 1000);
    const double a = best_seconds(small, dir.path(), rounds);
    const double b = best_seconds(large, dir.path(), rounds);
    std::printf("dry-run plan, 10000 files / 500 chunks:  %.3f s\n", a);
    std::printf("dry-run plan, 20000 files / 1000 chunks: %.3f s\n", b);
    std::printf("ratio: %.2f (goal <= 2.2)\n", b / a);
    // Times of 0.50 s and 1.05 s give 2.10 and status 0; 0.50 s and 1.20 s give 2.40 and status 2.
    // Status 1 is kept for runs that could not be measured.
    return b / a <= 2.2 ? 0 : 2;
}
