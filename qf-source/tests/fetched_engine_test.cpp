// The download engine against a real loopback server: resume, split ranges,
// retries with back-off on a manual clock, renewal, disk errors, redirects.

#include <sys/stat.h>

#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "qf/common/clock.hpp"
#include "qf/common/log.hpp"
#include "qf/common/paths.hpp"
#include "qf/source/fetched.hpp"
#include "qf/source/lib.hpp"
#include "qf/testkit/file_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qf::source::fetched;
using namespace std::chrono_literals;
using qf::testkit::Fault;
using qf::testkit::FileServer;

}  // namespace

namespace qf::source::fetched {
// A style shows as its name in test listings.
inline void PrintTo(SourceKind k, std::ostream* os) {
    *os << (k == SourceKind::SftpgoStyle ? "SftpgoStyle" : "CatalogStyle");
}
}  // namespace qf::source::fetched

namespace {

// The same size and seed give the same bytes on any machine: std::mt19937's output is fixed by the
// standard, and each draw is split by shifts, lowest byte first, so byte order plays no part.
// Tests pass different seeds where two bodies must not be mistaken for each other.
std::string bytes(std::size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    std::mt19937 rng(seed);
    for (std::size_t i = 0; i < n; i += 4) {
        const std::uint32_t v = rng();
        // The i + k < n bound covers sizes that are no multiple of four. For n = 2097169 the last
        // draw, at i = 2097168, gives one byte and the other three are dropped.
        for (std::size_t k = 0; k < 4 && i + k < n; ++k) s[i + k] = static_cast<char>(v >> (8 * k));
    }
    return s;
}

// A file that cannot be opened reads as an empty string, so a missing download shows up as a
// failed comparison with the expected bytes, not as an exception.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces whatever the file held. The folder must exist already, and a failed write is not
// reported. Tests use it mostly to plant the temporary file an earlier download would have left.
void spit(const fs::path& p, std::string_view data) {
    std::ofstream out(p, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// GoogleTest builds a new fixture for each test, so requests, queued faults, recorded sleeps and
// captured log lines never carry over from one test to the next.
struct Engine : ::testing::Test {
    FileServer server;
    // Shared with each Access that access() makes. The engine's back-off waits land here as
    // recorded sleeps, so tests can check their exact lengths without spending that time.
    std::shared_ptr<qf::ManualClock> clock = std::make_shared<qf::ManualClock>();
    qf::TempDir dir{"qf-fetch"};
    qf::log::CaptureSink cap;

    // The token that access() hands out. Tests about renewal revoke it or queue refusals over it.
    void SetUp() override { server.accept_token("tok"); }

    // Each call builds a new Access, so a token renewed through one is not seen by the next. Tests
    // that follow a renewal over several downloads keep a single Access in a variable.
    Access access(unsigned streams = 1, SourceKind style = SourceKind::SftpgoStyle) {
        return Access::fresh(server.base_url(), "/public/Game/", "tok", style).with_streams(streams).with_clock(clock);
    }
    // Stores the file under the folder access() points at, so the same relative name works for
    // put() and fetch(). The bytes come back so that the test compares against exactly what the
    // share serves.
    std::string put(const std::string& name, std::string data) {
        server.put_file("/public/Game/" + name, data);
        return data;
    }
    // Logins go to the same server and would upset the request counts, so they are left out here;
    // server.logins() counts them instead. What remains includes probes, refused requests and
    // retries.
    std::vector<qf::testkit::SeenRequest> file_requests() const {
        std::vector<qf::testkit::SeenRequest> out;
        for (auto& r : server.requests()) {
            if (r.path != "/api/v2/user/token") out.push_back(r);
        }
        return out;
    }
    // Counts records at Warn level that contain the text, so part of a message is enough. The same
    // text logged at Info does not count.
    std::size_t warnings(std::string_view text) const {
        std::size_t n = 0;
        for (const auto& r : cap.records()) {
            if (r.level == qf::log::Level::Warn && r.message.find(text) != std::string::npos) ++n;
        }
        return n;
    }
};

class EngineBothStyles : public Engine, public ::testing::WithParamInterface<SourceKind> {};

TEST_P(EngineBothStyles, FetchesIntoPlaceThroughATemporarySibling) {
    const std::string data = put("chunks/0001.zst", bytes(300000));
    // Neither "deep" nor "chunks" exists under the temporary folder, so success also shows that
    // fetching makes the missing parent folders.
    const fs::path target = dir.path() / "deep" / "chunks" / "0001.zst";
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    auto r = fetch_watching(access(1, GetParam()), "chunks/0001.zst", target,
                            [&](std::uint64_t d, std::uint64_t t) { seen.emplace_back(d, t); });
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, data.size());
    EXPECT_EQ(slurp(target), data);
    EXPECT_FALSE(fs::exists(temp_path(target, false)));
    ASSERT_FALSE(seen.empty());
    // How often progress is reported depends on how the body arrives, so just the last report is
    // pinned: all bytes done, out of the full total.
    EXPECT_EQ(seen.back(), (std::pair<std::uint64_t, std::uint64_t>{data.size(), data.size()}));
    const auto reqs = file_requests();
    ASSERT_EQ(reqs.size(), 1u);  // streams 1: no probe
    EXPECT_TRUE(reqs[0].range.empty());
}

INSTANTIATE_TEST_SUITE_P(Styles, EngineBothStyles,
                         ::testing::Values(SourceKind::SftpgoStyle, SourceKind::CatalogStyle),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter's name, and the names must differ from each other.
                             return std::string(info.param == SourceKind::SftpgoStyle ? "SftpgoStyle" : "CatalogStyle");
                         });

// The flag picks between two extensions, one for a download over a single connection and one for a
// split download. As the names differ, what a split leaves behind is not what a single connection
// would resume from. A name without an extension gets one added.
TEST(FetchedTempPath, ReplacesOrAddsTheExtension) {
    EXPECT_EQ(temp_path("chunks/0001.zst", false), fs::path("chunks/0001.часть"));
    EXPECT_EQ(temp_path("chunks/0001.zst", true), fs::path("chunks/0001.части"));
    EXPECT_EQ(temp_path("chunks/head", false), fs::path("chunks/head.часть"));
}

// The kind decides what happens next: Access may lead to a renewed token, Gone ends the attempts
// at once, and Server is retried with back-off. Client errors such as 400 or 409 fall under Server
// too, not just the 5xx ones.
TEST(FetchedStatus, KindsOfStatuses) {
    const std::pair<long, FetchError> cases[] = {
        {400, FetchError::Server}, {401, FetchError::Access}, {402, FetchError::Server}, {403, FetchError::Access},
        {404, FetchError::Gone},   {405, FetchError::Server}, {409, FetchError::Server}, {410, FetchError::Gone},
        {411, FetchError::Server}, {500, FetchError::Server}, {503, FetchError::Server},
    };
    for (auto [status, kind] : cases) EXPECT_EQ(kind_for_status(status), kind) << status;
}

// The split threshold: one byte under 32 MiB is probed but fetched whole.
TEST_F(Engine, SplitThreshold) {
    // 33554431 is 32 * 1048576 - 1, one byte short of the threshold; the large file below sits
    // exactly on it.
    const std::string small = put("small.bin", bytes(33554431, 2));
    const std::string large = put("large.bin", bytes(33554432, 3));

    auto r1 = fetch(access(4), "small.bin", dir.path() / "small.bin");
    ASSERT_TRUE(r1) << r1.error().to_string();
    auto reqs = file_requests();
    ASSERT_EQ(reqs.size(), 2u);
    // The probe asks for a single byte, enough to learn whether ranges work and how long the file
    // is. The request after it has no Range because the file turned out too short to split.
    EXPECT_EQ(reqs[0].range, "bytes=0-0");
    EXPECT_TRUE(reqs[1].range.empty());
    EXPECT_EQ(slurp(dir.path() / "small.bin"), small);

    // Without this the two requests of the small file would be counted among the ranges of the
    // large one.
    server.clear_requests();
    auto r2 = fetch(access(4), "large.bin", dir.path() / "large.bin");
    ASSERT_TRUE(r2) << r2.error().to_string();
    EXPECT_EQ(*r2, large.size());
    EXPECT_EQ(slurp(dir.path() / "large.bin"), large);
    EXPECT_FALSE(fs::exists(dir.path() / "large.части"));
    std::vector<std::string> ranges;
    for (auto& q : file_requests()) ranges.push_back(q.range);
    // The parts run side by side and may arrive in any order, while the probe comes first, so it
    // stays out of the sort. The sort is by text, which puts 16777216 before 8388608. Each part is
    // 33554432 / 4 = 8388608 bytes, and range ends are inclusive, so the first one ends at
    // 8388607.
    std::sort(ranges.begin() + 1, ranges.end());
    EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-0", "bytes=0-8388607", "bytes=16777216-25165823",
                                                "bytes=25165824-33554431", "bytes=8388608-16777215"}));
    EXPECT_TRUE(cap.contains(kLogTarget, qf::log::Level::Info, "large.bin: 32 MB over 4 connections"));
}

// The stream count is an upper limit: 40 MiB makes five parts of 8 MiB, so three of the eight
// allowed connections stay unused. With the probe that is six requests.
TEST_F(Engine, FortyMebibytesOverEightStreamsIsFiveParts) {
    const std::string data = put("f.bin", bytes(41943040, 4));
    // Atomic, so the count holds even if parts report from threads of their own.
    std::atomic<int> heard{0};
    listen([&](std::string_view name, std::uint64_t, std::uint64_t total) {
        if (name == "f.bin" && total == data.size()) ++heard;
    });
    auto r = fetch(access(8), "f.bin", dir.path() / "f.bin");
    // The listener refers to locals of this test, so it is taken away before the assertion below,
    // which returns from the test early when it fails.
    listen(std::nullopt);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(slurp(dir.path() / "f.bin"), data);
    EXPECT_EQ(file_requests().size(), 6u);
    EXPECT_TRUE(cap.contains(kLogTarget, qf::log::Level::Info, "f.bin: 40 MB over 5 connections"));
    EXPECT_GE(heard.load(), 1);
}

// A share that ignores Range answers the probe with the whole file instead of one byte. That
// counts as an ordinary outcome, not a failed split, hence a second plain request and no warning.
TEST_F(Engine, ProbeWithoutRangeSupportFetchesWholeWithoutWarning) {
    const std::string data = put("big.bin", bytes(33554432, 5));
    server.ignore_range_always(true);
    auto r = fetch(access(4), "big.bin", dir.path() / "big.bin");
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(slurp(dir.path() / "big.bin"), data);
    EXPECT_EQ(file_requests().size(), 2u);
    EXPECT_EQ(warnings("split download failed"), 0u);
}

// Nothing was put on the share, so the probe meets a 404. The split gives up with a warning, the
// single connection asks once more and gets the same answer, and that one is final: two requests
// and no back-off.
TEST_F(Engine, ProbeGoneWarnsThenFailsAtOnce) {
    auto r = fetch(access(4), "chunks/missing.zst", dir.path() / "missing.zst");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, qf::IoErrorKind::Other);
    EXPECT_EQ(r.error().message,
              "игра сейчас недоступна на раздаче — её закрыли или пакет обновился: chunks/missing.zst");
    EXPECT_EQ(warnings("chunks/missing.zst: split download failed (игра сейчас недоступна на раздаче"), 1u);
    EXPECT_EQ(file_requests().size(), 2u);
    EXPECT_TRUE(clock->sleeps().empty());
}

TEST_F(Engine, ResumeAppendsOn206AndRestartsOn200) {
    const std::string data = put("chunks/r.zst", bytes(3 * 1048576, 6));
    const fs::path target = dir.path() / "r.zst";
    // The planted part is a true prefix of the file, 1 MiB of 3, so appending the rest gives the
    // right content. The result is the size of the whole file, not of the 2 MiB fetched now.
    spit(temp_path(target, false), std::string_view(data).substr(0, 1048576));
    auto r = fetch(access(), "chunks/r.zst", target);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, data.size());
    EXPECT_EQ(slurp(target), data);
    ASSERT_EQ(file_requests().size(), 1u);
    EXPECT_EQ(file_requests()[0].range, "bytes=1048576-");
    EXPECT_TRUE(cap.contains(kLogTarget, qf::log::Level::Info, "chunks/r.zst: resuming from 1 MB"));

    // A server that ignores the Range: the partial file is started over.
    fs::remove(target);
    spit(temp_path(target, false), std::string(1048576, 'x'));
    // Faults form a queue: each is spent on one request, in order, and later requests are served
    // normally. The filler planted above is unlike the data, so any of it kept by mistake would
    // fail the comparison below.
    server.push_fault(Fault::ignore_range());
    auto again = fetch(access(), "chunks/r.zst", target);
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(*again, data.size());
    EXPECT_EQ(slurp(target), data);
    EXPECT_TRUE(cap.contains(kLogTarget, qf::log::Level::Info,
                             "chunks/r.zst: the share refused to resume — fetching from scratch"));
}

// A temporary file as long as the file (cut off before its rename) cannot be
// resumed: the server answers 416, and the next attempt starts over.
TEST_F(Engine, UnsatisfiableResumeStartsOver) {
    const std::string data = put("chunks/u.zst", bytes(4096, 12));
    const fs::path target = dir.path() / "u.zst";
    // As long as the served file but with other bytes, so taking the leftover for a finished
    // download would fail the comparison. Resuming asks for bytes from 4096 on, and the file has
    // none there.
    spit(temp_path(target, false), std::string(4096, 'z'));
    auto r = fetch(access(), "chunks/u.zst", target);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(slurp(target), data);
    const auto reqs = file_requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].status, 416);
    EXPECT_TRUE(reqs[1].range.empty());
}

TEST_F(Engine, CutBodyResumesWhereItStopped) {
    const std::string data = put("chunks/c.zst", bytes(2 * 1048576 + 17, 7));
    // The cut comes after 1048581 bytes, at no round boundary. The next request must start at that
    // very offset: a lower one would repeat bytes in the file, a higher one would leave a gap.
    server.push_fault(Fault::cut(1048576 + 5));
    const fs::path target = dir.path() / "c.zst";
    auto r = fetch(access(), "chunks/c.zst", target);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(slurp(target), data);
    const auto reqs = file_requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].range, "bytes=1048581-");
    EXPECT_EQ(warnings("chunks/c.zst: cut off mid-chunk ("), 1u);
    // One dropped connection logs two warnings: the cut itself, and this one, which announces the
    // wait before the next attempt.
    EXPECT_EQ(warnings("chunks/c.zst: раздача не отвечает — проверьте интернет — attempt 1 of 5, waiting 1 s"), 1u);
    EXPECT_TRUE(cap.contains(kLogTarget, qf::log::Level::Info, "chunks/c.zst: fetched on attempt 2"));
    EXPECT_EQ(clock->sleeps(), (std::vector<std::chrono::nanoseconds>{1s}));
}

TEST_F(Engine, FiveServerErrorsGiveFourWarningsThenTheError) {
    put("chunks/e.zst", "data");
    // The file is there and five faults use up all five attempts, so a sixth request would have
    // succeeded and the download would not have failed.
    for (int i = 0; i < 5; ++i) server.push_fault(Fault::status_code(503));
    auto r = fetch(access(), "chunks/e.zst", dir.path() / "e.zst");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "раздача отвечает ошибкой: chunks/e.zst");
    EXPECT_EQ(warnings("— attempt "), 4u);
    EXPECT_EQ(warnings("chunks/e.zst: раздача отвечает ошибкой — attempt 4 of 5, waiting 8 s"), 1u);
    // The wait doubles from one second and comes between attempts only, so five attempts make four
    // waits, 15 s in all on the manual clock, with none after the last failure.
    EXPECT_EQ(clock->sleeps(), (std::vector<std::chrono::nanoseconds>{1s, 2s, 4s, 8s}));
    EXPECT_EQ(file_requests().size(), 5u);
}

TEST_F(Engine, AccessIsRenewedOnceThenFinal) {
    put("chunks/a.zst", "payload");
    server.add_user("ann", "pw");
    server.queue_tokens({"t2", "t3"});
    // The Access is const, yet a.token() gives "t2" after the first download: a renewed token is
    // kept in the Access and used by the downloads that follow.
    const Access a = access().with_renewal(Renewal{"ann", "pw"});

    server.revoke_token("tok");
    auto ok = fetch(a, "chunks/a.zst", dir.path() / "a.zst");
    ASSERT_TRUE(ok) << ok.error().to_string();
    EXPECT_EQ(a.token(), "t2");
    EXPECT_EQ(server.logins(), 1u);
    // Renewal is followed by a new request at once; it is not treated as a failed attempt that
    // needs a back-off.
    EXPECT_TRUE(clock->sleeps().empty());

    // The 401 leads to a second login, and the 403 that follows it ends the download. The earlier
    // download had its own renewal, so the limit of one holds per download, not per Access.
    server.push_fault(Fault::status_code(401));
    server.push_fault(Fault::status_code(403));
    auto refused = fetch(a, "chunks/a.zst", dir.path() / "b.zst");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "раздача не приняла доступ — он мог смениться: chunks/a.zst");
    EXPECT_EQ(server.logins(), 2u);

    // Without a login the first refusal is final.
    server.push_fault(Fault::status_code(401));
    auto bare = fetch(access(), "chunks/a.zst", dir.path() / "c.zst");
    ASSERT_FALSE(bare);
    EXPECT_EQ(server.logins(), 2u);
}

TEST_F(Engine, SplitRenewsTheTokenOnceForAllParts) {
    const std::string data = put("big.bin", bytes(33554432, 8));
    server.add_user("ann", "pw");
    server.queue_tokens({"t2"});
    // The token is void before the download begins, so the probe is refused first and the renewal
    // is done by the time the parts ask. One login serves the probe and all four parts.
    server.revoke_token("tok");
    const Access a = access(4).with_renewal(Renewal{"ann", "pw"});
    auto r = fetch(a, "big.bin", dir.path() / "big.bin");
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(slurp(dir.path() / "big.bin"), data);
    EXPECT_EQ(server.logins(), 1u);
    for (const auto& q : file_requests()) {
        // The refused request still carries the old token, so the check is limited to answers that
        // brought data.
        if (q.status == 206) {
            EXPECT_EQ(q.authorization, "Bearer t2");
        }
    }
}

TEST_F(Engine, PartsRefusedTogetherShareOneRenewal) {
    const std::string data = put("big.bin", bytes(33554432, 12));
    server.add_user("ann", "pw");
    server.queue_tokens({"t2"});  // every login after the first gets t2 again
    // Both parts are refused once, neither before the other has asked.
    server.push_fault(Fault::pass().for_path("/public/Game/big.bin"));  // the probe
    // The path filter keeps a login from using up a refusal meant for a part. Both answers are
    // held until the third request, the probe plus two parts, so both parts have asked with the
    // old token before either learns of the refusal.
    for (int i = 0; i < 2; ++i)
        server.push_fault(Fault::status_code(401).for_path("/public/Game/big.bin").held_until(3));
    auto r = fetch(access(2).with_renewal(Renewal{"ann", "pw"}), "big.bin", dir.path() / "big.bin");
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(slurp(dir.path() / "big.bin"), data);
    EXPECT_EQ(warnings("split download failed"), 0u);
    for (const auto& q : file_requests()) {
        // The probe was served with 206 under the old token, before any refusal, so its range is
        // left out.
        if (q.status == 206 && q.range != "bytes=0-0") {
            EXPECT_EQ(q.authorization, "Bearer t2");
        }
    }
}

TEST_F(Engine, APartAnsweredWith200IsRetriedWithBackOff) {
    const std::string data = put("big.bin", bytes(33554432, 9));
    server.push_fault(Fault::pass().for_path("/public/Game/big.bin"));  // the probe
    // A 200 body starts at byte 0 and cannot stand in for the range a part asked for; the second
    // part, for one, starts at 16777216. The part counts this as a failed attempt and asks again
    // after 1 s, while the split as a whole goes on.
    server.push_fault(Fault::ignore_range().for_path("/public/Game/big.bin"));
    auto r = fetch(access(2), "big.bin", dir.path() / "big.bin");
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(slurp(dir.path() / "big.bin"), data);
    EXPECT_EQ(clock->sleeps(), (std::vector<std::chrono::nanoseconds>{1s}));
    EXPECT_EQ(warnings("split download failed"), 0u);
}

// A 404 is queued for each of the two parts after the probe has passed. Gone is not retried within
// a part, so the split is given up with a warning, and one connection then fetches the whole file.
// The split's temporary file must not stay behind.
TEST_F(Engine, AFailedSplitFallsBackToOneConnection) {
    const std::string data = put("big.bin", bytes(33554432, 10));
    server.push_fault(Fault::pass());
    server.push_fault(Fault::status_code(404));
    server.push_fault(Fault::status_code(404));
    auto r = fetch(access(2), "big.bin", dir.path() / "big.bin");
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(slurp(dir.path() / "big.bin"), data);
    EXPECT_EQ(warnings("big.bin: split download failed (игра сейчас недоступна на раздаче"), 1u);
    EXPECT_FALSE(fs::exists(dir.path() / "big.части"));
}

TEST_F(Engine, FullDiskIsTheDiskErrorAndNotRetried) {
    put("chunks/d.zst", bytes(100000, 11));
    const fs::path target = dir.path() / "d.zst";
    // The temporary file is a link to /dev/full: every write fails with ENOSPC.
    fs::create_symlink("/dev/full", temp_path(target, false));
    auto r = fetch(access(), "chunks/d.zst", target);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "не записалось на диск — возможно, кончилось место: chunks/d.zst");
    // Asking the share again cannot cure a disk error, so there is one request and no wait. The
    // returned message is a general one; the system's own text goes to the log.
    EXPECT_EQ(file_requests().size(), 1u);
    EXPECT_TRUE(clock->sleeps().empty());
    EXPECT_EQ(warnings("chunks/d.zst: cut off mid-chunk (No space left on device"), 1u);
}

TEST_F(Engine, MissingFolderCannotBeMadeIsPassedOnUnchanged) {
    put("chunks/a.zst", "x");
    // A plain file stands where a folder is needed, so making "file/sub" fails in the file system
    // before anything can be written.
    spit(dir.path() / "file", "x");
    auto r = fetch(access(), "chunks/a.zst", dir.path() / "file" / "sub" / "a.zst");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, qf::IoErrorKind::Other);  // ENOTDIR
    // The system's error number survives, which shows that the error was not replaced by one of
    // the engine's own.
    EXPECT_NE(r.error().os_errno, 0);
}

TEST_F(Engine, RaisedStopFlagEndsTheDownload) {
    put("chunks/a.zst", "x");
    // The flag is up before the download starts. It is checked ahead of the first request, so the
    // share sees nothing.
    auto stop = std::make_shared<std::atomic<bool>>(true);
    auto r = fetch(access(), "chunks/a.zst", dir.path() / "a.zst", stop);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, qf::IoErrorKind::Interrupted);
    EXPECT_TRUE(file_requests().empty());
}

TEST_F(Engine, RedirectsKeepCredentialsOnlyOnTheSameOrigin) {
    FileServer other;
    // The second server would accept this token, so its refusal further down can only mean that
    // the header was not sent along.
    other.accept_token("tok");
    other.put_file("/elsewhere/a.zst", "moved");
    put("chunks/a.zst", "here");

    // Same origin: the token header goes along.
    server.push_fault(Fault::redirect("/api/v2/user/files?path=/public/Game/chunks/a.zst"));
    auto same = fetch(access(), "chunks/a.zst", dir.path() / "same.zst");
    ASSERT_TRUE(same) << same.error().to_string();
    EXPECT_EQ(slurp(dir.path() / "same.zst"), "here");
    EXPECT_EQ(file_requests().back().authorization, "Bearer tok");

    // Another origin: no token header, but the Range is kept.
    spit(temp_path(dir.path() / "other.zst", false), "mo");
    server.push_fault(Fault::redirect(other.base_url() + "/api/v2/user/files?path=/elsewhere/a.zst"));
    auto moved = fetch(access(), "chunks/a.zst", dir.path() / "other.zst");
    ASSERT_FALSE(moved);  // the other server refuses a request without a token
    const auto seen = other.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].authorization.empty());
    // The planted temporary file holds "mo", two bytes, so the resume starts at offset 2 and that
    // Range must survive the change of server.
    EXPECT_EQ(seen[0].range, "bytes=2-");
}

}  // namespace

namespace {

// A download held to the most it may bring: a length announced above it is
// refused before a byte is written, a body that goes on without a length is
// cut one byte past it, and a file left longer than it is not resumed from;
// each is TooLong, damaged data, ended at once (never retried here). Up to
// the most, nothing changes.
struct MostCase {
    // Becomes part of the test's name, so it is limited to letters, digits and underscores.
    const char* name;
    std::size_t served;      // the file on the share, bytes
    bool hide_length;        // no Content-Length (a chunked answer)
    std::size_t left;        // a temporary file left by an earlier download, bytes
    // False expects the download to end as damaged data, with the message about the share sending
    // too much.
    bool ok;
    std::size_t written;     // what the temporary file holds afterwards
};

class EngineMost : public Engine, public ::testing::WithParamInterface<MostCase> {};

TEST_P(EngineMost, ADownloadIsHeldToItsMost) {
    const MostCase& c = GetParam();
    constexpr std::uint64_t kMost = 3 * 1048576;
    const std::string data = put("chunks/m.zst", bytes(c.served, 5));
    server.hide_length(c.hide_length);
    const fs::path target = dir.path() / "m.zst";
    const fs::path temp = temp_path(target, false);
    // The leftover comes from another seed than the served file, so a download that kept any of it
    // could not pass the comparison with the data.
    if (c.left > 0) spit(temp, bytes(c.left, 9));
    // An unsettled download leaves its bytes in the temporary file instead of moving them to the
    // target, which is why the checks below look at temp.
    auto r = fetch_unsettled(access(), "chunks/m.zst", target, {}, {}, kMost);
    EXPECT_EQ(file_requests().size(), 1u);
    EXPECT_TRUE(clock->sleeps().empty());
    // Checked before the branch, since the size matters for refused downloads too. A temporary
    // file that does not exist counts as 0 bytes.
    EXPECT_EQ(fs::exists(temp) ? fs::file_size(temp) : 0u, c.written) << "nothing written past the most";
    if (c.ok) {
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(slurp(temp), data);
        return;
    }
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().corrupt_data);
    EXPECT_EQ(r.error().kind, qf::IoErrorKind::InvalidData);
    EXPECT_EQ(r.error().message, "раздача прислала больше, чем записано в пакете: chunks/m.zst");
}

// A body of unknown length is cut at 3145729 bytes: the one extra byte proves that it goes on,
// while a body of exactly 3145728 must pass. A resumed part counts towards the total, 1 MiB held
// plus 39 MiB to come, so it is refused with the part left as it was. A leftover of 4 MiB is
// already past the most and is fetched anew in a single request.
INSTANTIATE_TEST_SUITE_P(
    Engine, EngineMost,
    ::testing::Values(MostCase{"exactly_the_most", 3 * 1048576, false, 0, true, 3 * 1048576},
                      MostCase{"exactly_the_most_unannounced", 3 * 1048576, true, 0, true, 3 * 1048576},
                      MostCase{"announced_longer_refused_at_once", 40 * 1048576, false, 0, false, 0},
                      MostCase{"unannounced_longer_cut_one_byte_past", 40 * 1048576, true, 0, false, 3 * 1048576 + 1},
                      MostCase{"resumed_longer_refused_at_once", 40 * 1048576, false, 1048576, false, 1048576},
                      MostCase{"left_longer_than_the_most_started_afresh", 3 * 1048576, false, 4 * 1048576, true,
                               3 * 1048576}),
    [](const auto& info) { return std::string(info.param.name); });

// A transfer that brings nothing for longer than the low-speed limit allows
// counts as a dropped connection: the next attempt resumes, and the file
// comes whole. The limit's time is the access's (a second here).
TEST_F(Engine, AStalledTransferIsDroppedAndResumed) {
    // Pins the defaults, which the rest of the test replaces by a limit of one second.
    EXPECT_EQ(kLowSpeed.bytes, 1024u);
    EXPECT_EQ(kLowSpeed.time, 60s);
    const std::string data = put("chunks/s.zst", bytes(2 * 1048576 + 3, 4));
    server.push_fault(Fault::stall(30000));
    const fs::path target = dir.path() / "s.zst";
    // The low-speed limit runs on real time, not on the manual clock. Ending within 10 s shows
    // that the one-second limit was used and not the default of 60 s; the back-off costs no real
    // time.
    const auto start = std::chrono::steady_clock::now();
    auto r = fetch(std::move(access()).with_low_speed(LowSpeed{1024, 1s}), "chunks/s.zst", target);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(slurp(target), data);
    EXPECT_EQ(file_requests().size(), 2u);
    EXPECT_EQ(warnings("chunks/s.zst: cut off mid-chunk ("), 1u);
    EXPECT_EQ(clock->sleeps(), (std::vector<std::chrono::nanoseconds>{1s}));
}

}  // namespace

namespace {

// A download left unsettled brings the digest of the whole file it leaves,
// taken as its bytes came: a part this download wrote before it was cut off
// is not read again, a part left by an earlier download is read once (and
// a damaged one shows in the digest), bytes thrown away by a download that
// starts over are not in it. A split download has none (its caller reads it).
struct DigestCase {
    const char* name;
    std::size_t size;
    const char* left;  // "", "part", "damaged_part", "other_part", "whole_other"
    const char* fault; // "", "cut", "ignore_range"
    unsigned streams;
    // Whether a digest is expected; without one, read_back is not looked at.
    bool digest;
    std::size_t read_back;  // bytes hashed beyond the file's own
};

class EngineDigest : public Engine, public ::testing::WithParamInterface<DigestCase> {};

TEST_P(EngineDigest, TheDigestIsTakenAsTheBytesCome) {
    const DigestCase& c = GetParam();
    const std::string data = put("chunks/d.zst", bytes(c.size, 21));
    const fs::path target = dir.path() / "d.zst";
    const fs::path temp = temp_path(target, false);
    const std::string_view left(c.left);
    if (left == "part" || left == "damaged_part") {
        std::string part = data.substr(0, 1048576);
        // One flipped bit leaves the length as it was, so the resume goes ahead as usual and just
        // the digest can show the damage.
        if (left == "damaged_part") part[4321] ^= 0x01;
        spit(temp, part);
    } else if (left == "other_part") {
        spit(temp, std::string(1048576, 'x'));
    } else if (left == "whole_other") {
        spit(temp, std::string(c.size, 'z'));
    }
    if (std::string_view(c.fault) == "cut") server.push_fault(Fault::cut(1048576 + 5));
    if (std::string_view(c.fault) == "ignore_range") server.push_fault(Fault::ignore_range());

    // hashed_bytes() is a running total, so the test takes the difference around the download. The
    // second reading comes before the test's own hashing below, which must not enter the count.
    const std::uint64_t before = qf::source::hashed_bytes();
    auto r = fetch_unsettled(access(c.streams), "chunks/d.zst", target, {}, {}, std::nullopt, true);
    const std::uint64_t hashed = qf::source::hashed_bytes() - before;
    ASSERT_TRUE(r) << r.error().to_string();
    const std::string got = slurp(r->temp);
    EXPECT_EQ(got.size(), c.size);
    // Parts of a split arrive out of order and the digest needs the bytes in order. The zero count
    // shows that the engine does not read the file back to make one.
    if (!c.digest) {
        EXPECT_FALSE(r->sha256);
        EXPECT_EQ(hashed, 0u);
        return;
    }
    ASSERT_TRUE(r->sha256);
    qf::source::Sha256 file_state;
    file_state.update(got);
    EXPECT_EQ(*r->sha256, file_state.finish_hex()) << "the digest is the file's";
    qf::source::Sha256 served_state;
    served_state.update(data);
    // The digest describes the file on disk, whatever is in it. With a damaged part it therefore
    // differs from that of the served data, and this is how a caller can tell.
    EXPECT_EQ(*r->sha256 == served_state.finish_hex(), left != "damaged_part");
    // A resumed part is read once and the rest is hashed on arrival: 1048576 + 2097159 = 3145735,
    // the file's size. Where a leftover is hashed and then thrown away, its bytes come on top:
    // 3145735 + 1048576 when the Range is ignored, 4096 + 4096 when the resume cannot be
    // satisfied.
    EXPECT_EQ(hashed, c.size + c.read_back) << "each byte taken once as it came";
}

// read_back is above zero just in the two cases that start over. The split case is exactly 32 MiB,
// the smallest size that is split.
INSTANTIATE_TEST_SUITE_P(
    Engine, EngineDigest,
    ::testing::Values(DigestCase{"fresh", 3 * 1048576 + 7, "", "", 1, true, 0},
                      DigestCase{"cut_and_resumed", 3 * 1048576 + 7, "", "cut", 1, true, 0},
                      DigestCase{"left_part_resumed", 3 * 1048576 + 7, "part", "", 1, true, 0},
                      DigestCase{"left_damaged_part_resumed", 3 * 1048576 + 7, "damaged_part", "", 1, true, 0},
                      DigestCase{"range_ignored_started_over", 3 * 1048576 + 7, "other_part", "ignore_range", 1, true,
                                 1048576},
                      DigestCase{"unsatisfiable_resume_started_over", 4096, "whole_other", "", 1, true, 4096},
                      DigestCase{"split_has_none", 32 * 1048576, "", "", 4, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
