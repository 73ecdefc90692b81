// Download benchmark: one large file served from a loopback server, fetched
// by the download engine split over 8 streams, over one stream, and by the
// curl program (`curl -o`, and `curl -o` followed by an fsync of the file,
// since the engine syncs what it fetched before renaming it), in
// alternating rounds; the fastest of each kept.
// Every result is compared byte for byte with the served file.
//
//   bench_fetch [MiB=256] [rounds=2] [folder for the downloads=temp folder]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <curl/curl.h>
#include <fmt/format.h>

#include "qf/common/paths.hpp"
#include "qf/common/process.hpp"
#include "qf/source/fetched.hpp"
#include "qf/testkit/file_server.hpp"

namespace {

namespace fs = std::filesystem;
using qf::source::fetched::Access;
using qf::source::fetched::SourceKind;

// Times four ways of fetching the same file and prints the best time of each, its rate and whether
// the bytes matched. The server holds the data in memory under one shared pointer, and the same
// buffer is the reference for each comparison. Each way is a callable that takes a target path and
// returns success; one timing helper runs it, checks the file and updates that way's result. The
// exit code depends on correctness alone, not on speed.
std::shared_ptr<const std::string> make_data(std::size_t n) {
    auto s = std::make_shared<std::string>(n, '\0');
    // The generator must start from a nonzero value, as shifts and xors of zero stay zero. The
    // fixed start gives the same data in each run.
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(s->data() + i, &x, 8);
    }
    return s;
}

// Compares in pieces of 1 MiB, so the download is never held in memory whole. A missing file reads
// as empty and matches only empty data.
bool same_bytes(const fs::path& file, const std::string& want) {
    std::ifstream in(file, std::ios::binary);
    std::string buf(1 << 20, '\0');
    std::size_t at = 0;
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        // The last read usually comes up short and sets the stream's fail state, but gcount still
        // tells how many bytes arrived, so they are compared before the loop ends.
        const auto n = static_cast<std::size_t>(in.gcount());
        if (n == 0) break;
        // The length test comes first: it rejects a file longer than expected and keeps memcmp
        // inside the reference data.
        if (at + n > want.size() || std::memcmp(buf.data(), want.data() + at, n) != 0) return false;
        at += n;
    }
    // Catches a file that is a correct but shortened copy.
    return at == want.size();
}

struct Result {
    // Larger than any real time, so the first round replaces it.
    double best = 1e30;
    bool exact = true;
};

}  // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 2;
    const std::size_t size = mib << 20;

    qf::testkit::FileServer server;
    server.accept_token("bench");
    auto data = make_data(size);
    server.put_file("/bench/Game/big.bin", data);
    qf::TempDir tmp("qf-bench-fetch");
    const fs::path dir_path = argc > 3 ? fs::path(argv[3]) : tmp.path();

    const Access split =
        Access::fresh(server.base_url(), "/bench/Game", "bench", SourceKind::CatalogStyle).with_streams(8);
    const Access single = Access::fresh(server.base_url(), "/bench/Game", "bench", SourceKind::CatalogStyle);

    Result r8, r1, rc, rs;
    // Only the call to run is inside the clock; removing the old file and comparing the new one
    // are not. Once a round fails, exact stays false for good and later comparisons are skipped.
    auto timed = [&](Result& res, const auto& run) {
        const fs::path target = dir_path / "big.bin";
        fs::remove(target);
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = run(target);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        res.exact = res.exact && ok && same_bytes(target, *data);
        if (s < res.best) res.best = s;
        fs::remove(target);
    };
    auto engine = [&](const Access& a) {
        // Holds a reference to the Access, not a copy, so the argument must outlive the callable;
        // split and single live until main ends.
        return [&a](const fs::path& target) {
            auto r = qf::source::fetched::fetch(a, "big.bin", target);
            if (!r) std::fprintf(stderr, "fetch failed: %s\n", r.error().to_string().c_str());
            return r.has_value();
        };
    };
    auto curl_program = [&](const fs::path& target) {
        qf::process::Command cmd;
        cmd.program = "curl";
        // -f makes curl exit with an error on an HTTP failure instead of saving the error page as
        // the file, and -s drops the progress meter. The time for this side includes starting the
        // process.
        cmd.args = {"-s", "-f", "-o", target.string(), single.link("big.bin")};
        auto out = qf::process::run(cmd);
        return out && out->status.success();
    };
    auto curl_synced = [&](const fs::path& target) {
        if (!curl_program(target)) return false;
        // A read-only descriptor is enough here: fsync writes out the file's unwritten data
        // whichever process wrote it.
        const int fd = ::open(target.c_str(), O_RDONLY);
        if (fd < 0) return false;
        const bool ok = ::fsync(fd) == 0;
        ::close(fd);
        return ok;
    };

    for (int i = 0; i < rounds; ++i) {
        timed(r8, engine(split));
        timed(r1, engine(single));
        timed(rc, curl_program);
        timed(rs, curl_synced);
    }

    auto line = [&](const char* what, const Result& r) {
        // The rate comes from the fastest round: 256 MiB in 0.5 s prints as 512.0 MiB/s.
        fmt::print("{:<22} {:8.3f} s {:9.1f} MiB/s  {}\n", what, r.best, static_cast<double>(mib) / r.best,
                   r.exact ? "byte-exact" : "MISMATCH");
    };
    fmt::print("bench_fetch: {} MiB from 127.0.0.1, best of {} rounds\n", mib, rounds);
    line("engine, 8 streams", r8);
    line("engine, 1 stream", r1);
    line("curl -o", rc);
    line("curl -o, then fsync", rs);
    // Curl's time over the engine's, so above 1 the engine is faster: 0.6 s against 0.5 s gives
    // 1.20x.
    fmt::print("8 streams vs curl -o: {:.2f}x, vs curl -o + fsync: {:.2f}x\n", rc.best / r8.best, rs.best / r8.best);
    curl_global_cleanup();
    return (r8.exact && r1.exact && rc.exact && rs.exact) ? 0 : 1;
}
