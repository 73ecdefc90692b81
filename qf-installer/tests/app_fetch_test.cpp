// The program streaming the sample package (build/examples/demo: demo.run
// and its module folders demo/base, demo/ru, demo/soundtrack) from a real
// loopback file server: the head road, the login road without a token, and
// chunk downloads that come damaged.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "child_installer.hpp"
#include "qf/common/paths.hpp"
#include "qf/common/process.hpp"
#include "qf/source/fetched.hpp"
#include "qf/testkit/file_server.hpp"
#include "qf/testkit/steam_root.hpp"

#ifndef QF_DEMO_DIR
#error "QF_DEMO_DIR names the built sample package"
#endif

namespace qf::installer {
namespace {

namespace fs = std::filesystem;
using child::has;
using child::installer_binary;
using qf::testkit::Fault;
using qf::testkit::read_text;

constexpr const char* kPassword = "hunter2-secret";
constexpr const char* kToken = "tok-7f3a9c";

class Fetch : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(installer_binary())) << installer_binary();
        ASSERT_TRUE(fs::exists(demo() / "demo.run")) << demo();
        for (auto d : {"home", "data", "cache", "tmp"}) fs::create_directories(dir_.path() / d);
        server_.add_user("player", kPassword);
        server_.queue_tokens({kToken});
        // The share holds the package as the build lays it out.
        for (const auto& e : fs::recursive_directory_iterator(demo())) {
            if (!e.is_regular_file()) continue;
            server_.put_file(served(fs::relative(e.path(), demo()).generic_string()), read_text(e.path()));
        }
    }

    static fs::path demo() { return QF_DEMO_DIR; }
    static std::string served(const std::string& rel) { return "/public/Demo/" + rel; }
    fs::path game() const { return dir_.path() / "game"; }

    // The head and the module description files, without any chunk: the
    // package as --fetch-head leaves it, here for --pack.
    fs::path local_head() {
        const fs::path local = dir_.path() / "local";
        for (const auto& e : fs::recursive_directory_iterator(demo())) {
            if (!e.is_regular_file() || e.path().extension() == ".zst") continue;
            const fs::path to = local / fs::relative(e.path(), demo());
            fs::create_directories(to.parent_path());
            fs::copy_file(e.path(), to, fs::copy_options::overwrite_existing);
        }
        return local / "demo.run";
    }

    // The program with its own HOME and XDG folders; the password goes
    // through env(1), since the process helper never hands QF_FETCH_PASS
    // to a child.
    qf::process::Output run(std::vector<std::string> args, const std::optional<std::string>& password = {}) {
        auto out = qf::process::run(command(std::move(args), password));
        EXPECT_TRUE(out.has_value());
        return out ? *out : qf::process::Output{};
    }
    qf::process::Command command(std::vector<std::string> args, const std::optional<std::string>& password = {}) {
        qf::process::Command cmd;
        // A run that hangs is killed, and shows as killed (status 137).
        cmd.program = "timeout";
        cmd.args = {"-s", "KILL", "120", "env"};
        if (password) cmd.args.push_back(std::string("QF_FETCH_PASS=") + *password);
        cmd.args.push_back(installer_binary().string());
        const std::vector<std::string> common = {"--fetch-url", server_.base_url(), "--fetch-path", "/public/Demo/",
                                                 "--installdir", game().string(), "--lang", "en"};
        cmd.args.insert(cmd.args.end(), common.begin(), common.end());
        cmd.args.insert(cmd.args.end(), args.begin(), args.end());
        cmd.env = {{"HOME", (dir_.path() / "home").string()},
                   {"XDG_DATA_HOME", (dir_.path() / "data").string()},
                   {"XDG_CACHE_HOME", (dir_.path() / "cache").string()},
                   {"TMPDIR", (dir_.path() / "tmp").string()},
                   {"QF_SKIP_STEAM_CHECK", "1"},
                   {"DISPLAY", std::nullopt},
                   {"WAYLAND_DISPLAY", std::nullopt},
                   {"QF_LOG", std::nullopt}};
        cmd.cwd = dir_.path();
        return cmd;
    }

    // The game "tg" (its recipe in tg.base's tar chunk) with `chunks` more
    // in tg.base, built under "tgpkg" with its chunk files on the share
    // only: the local folder holds the head and the module files.
    qf::testkit::BuiltPackage served_tg(std::vector<qf::testkit::ChunkSpec> chunks,
                                        std::vector<qf::testkit::FileSpec> files) {
        qf::testkit::ModuleSpec base;
        base.id = "tg.base";
        base.chunks.push_back(qf::testkit::ChunkSpec{
            .id = "base-0",
            .entries = {qf::testkit::TarEntry::file(
                "tg.base/.meta/game.toml", "schema_version = 1\n[game]\nid = \"tg\"\nname = \"Test Game\"\nversion = "
                                           "\"1.0\"\nexe = \"bin/game.sh\"\nruntime = \"native\"\n")}});
        for (auto& c : chunks) base.chunks.push_back(std::move(c));
        base.files = std::move(files);
        qf::testkit::BuiltPackage pkg = child::build_tg(dir_.path() / "tgpkg", {base});
        std::vector<fs::path> chunk_files;
        for (const auto& e : fs::recursive_directory_iterator(pkg.root))
            if (e.is_regular_file() && e.path().extension() == ".zst") chunk_files.push_back(e.path());
        for (const auto& f : chunk_files) {
            const std::string where = served(fs::relative(f, pkg.root).generic_string());
            served_bytes_[where] = read_text(f);
            server_.put_file(where, served_bytes_[where]);
            fs::remove(f);
        }
        return pkg;
    }

    // Bytes that compress, yet decode in many blocks.
    static std::string filler(std::size_t n, std::uint32_t seed) {
        std::string out(n, '\0');
        for (auto& c : out) {
            seed = seed * 1664525u + 1013904223u;
            c = static_cast<char>('a' + (seed >> 24) % 16);
        }
        return out;
    }

    static qf::testkit::ChunkSpec raw_chunk(std::string id, std::string bytes) {
        qf::testkit::ChunkSpec raw;
        raw.id = std::move(id);
        raw.container = qf::testkit::Container::Raw;
        raw.raw = std::move(bytes);
        raw.frame_bytes = 256 << 10;
        return raw;
    }

    // No game, data folder or local head, and no request seen: a case's
    // start, as the first case finds it.
    void start_afresh() {
        std::error_code ec;
        fs::remove_all(game(), ec);
        fs::remove_all(dir_.path() / "data/quenfax", ec);
        fs::remove_all(dir_.path() / "local", ec);
        server_.clear_requests();
    }

    std::string log_text() const {
        std::error_code ec;
        const fs::path log = dir_.path() / "tmp/qf-installer.log";
        return fs::exists(log, ec) ? read_text(log) : std::string();
    }

    void expect_game_installed() const {
        EXPECT_TRUE(has(read_text(game() / "bin/game.sh"), "# The demo game: prints a greeting"));
        EXPECT_EQ(read_text(game() / "data/readme.txt"), "QuenFax demo game data.\n");
        EXPECT_TRUE(fs::exists(game() / ".quenfax/install.toml"));
    }

    // A file as the share holds it.
    std::string server_file(const std::string& served_path) const {
        const auto it = served_bytes_.find(served_path);
        return it == served_bytes_.end() ? std::string() : it->second;
    }

    std::size_t fetches(const std::string& rel) const {
        std::size_t n = 0;
        for (const auto& r : server_.requests()) n += r.path_param == served(rel) && r.path.ends_with("/files");
        return n;
    }

    qf::TempDir dir_{"qffetch"};
    qf::testkit::FileServer server_;
    std::map<std::string, std::string> served_bytes_;  // the chunk files served_tg put on the share
};

// The head road in the package's own layout, and the login road (a user
// and QF_FETCH_PASS, no token) on the head road and on a local head alike.
// Neither the password nor the token is ever printed or logged.
struct RoadCase {
    const char* name;
    std::vector<std::string> args;  // "@head": --pack with the local head
    std::optional<std::string> password;
    int status;
    std::string in_out;  // on standard output (with --events or the document)
    std::string in_err;
};

TEST_F(Fetch, TheSamplePackageStreamsByTokenOrLogin) {
    const std::string refused = "раздача: доступ к раздаче отозван — проверьте подписку в ";
    const std::string no_login = "раздача: нужен --fetch-token или --fetch-user с паролем в QF_FETCH_PASS\n";
    const std::string catalog = "раздача: каталог пускает только по токену — нужен --fetch-token\n";
    const std::vector<RoadCase> cases = {
        {"head_with_token", {"--fetch-head", "demo.run", "--fetch-token", "@token", "--events"}, {}, 0,
         "@qf stage=head level=step :: Качаю установщик", ""},
        {"head_with_login", {"--fetch-head", "demo.run", "--fetch-user", "player", "--events"}, kPassword, 0,
         "@qf stage=head level=step", ""},
        {"local_head_with_login", {"--pack", "@head", "--fetch-user", "player", "--output-toml", "-"}, kPassword, 0,
         "schema_version = 1", ""},
        {"head_login_refused", {"--fetch-head", "demo.run", "--fetch-user", "player", "--events"}, "wrong", 1,
         "@qf stage=fail level=error :: IO_ERROR: " + refused, "Error: " + refused},
        {"local_head_login_refused", {"--pack", "@head", "--fetch-user", "player", "--output-toml", "-"}, "wrong", 1,
         "code = \"IO_ERROR\"", ""},
        // Options that cannot give a token: the same refusal on both roads, at once.
        {"head_user_without_password_refused_at_once", {"--fetch-head", "demo.run", "--fetch-user", "player"}, {}, 1,
         "", "Error: " + no_login},
        {"local_head_user_without_password_refused_at_once", {"--pack", "@head", "--fetch-user", "player"}, {}, 1, "",
         "Error: " + no_login},
        {"local_head_user_without_password_document_refused_at_once",
         {"--pack", "@head", "--fetch-user", "player", "--output-toml", "-"}, {}, 1, "code = \"INVALID_FLAGS\"", ""},
        {"local_head_dry_run_user_without_password_refused_at_once",
         {"--pack", "@head", "--fetch-user", "player", "--dry-run"}, {}, 1, "", "Error: " + no_login},
        {"head_catalog_without_token_refused_at_once",
         {"--fetch-head", "demo.run", "--fetch-style", "catalog", "--fetch-user", "player"}, kPassword, 1, "",
         "Error: " + catalog},
        {"local_head_catalog_without_token_refused_at_once",
         {"--pack", "@head", "--fetch-style", "catalog", "--fetch-user", "player"}, kPassword, 1, "",
         "Error: " + catalog},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_afresh();
        std::vector<std::string> args = c.args;
        for (auto& a : args) {
            if (a == "@head") a = local_head().string();
            if (a == "@token") {
                // Taken here: a token handed over on the command line.
                auto token = qf::source::fetched::take_token(server_.base_url(), "player", kPassword);
                ASSERT_TRUE(token.has_value()) << token.error().to_string();
                a = *token;
            }
        }
        const auto r = run(args, c.password);
        ASSERT_EQ(r.status.code, c.status) << r.out << r.err;
        EXPECT_TRUE(has(r.out, c.in_out)) << r.out;
        EXPECT_TRUE(has(r.err, c.in_err)) << r.err;
        if (c.status == 0) {
            expect_game_installed();
            EXPECT_EQ(fetches("demo/base/chunks/base-0.zst"), 1u);
            EXPECT_EQ(fetches("demo/ru/chunks/ru-0.zst"), 1u);
        } else {
            EXPECT_FALSE(fs::exists(game() / "bin/game.sh"));
            EXPECT_EQ(fetches("demo/base/chunks/base-0.zst"), 0u) << "nothing is fetched without a token";
        }
        if (has(c.name, "at_once")) {
            EXPECT_TRUE(server_.requests().empty()) << "no server was asked";
            EXPECT_FALSE(fs::exists(game())) << "the game folder was made";
        } else if (c.password) {
            EXPECT_GE(server_.logins(), 1u) << "the login reached the server";
        }
        if (has(c.name, "refused")) {
            // Refused at the door: no file request was made.
            for (const auto& q : server_.requests()) EXPECT_TRUE(q.path.ends_with("/token")) << q.path;
        }
        const std::string log = log_text();
        for (const char* secret : {kPassword, kToken}) {
            EXPECT_FALSE(has(r.out, secret)) << secret;
            EXPECT_FALSE(has(r.err, secret)) << secret;
            EXPECT_FALSE(has(log, secret)) << secret;
        }
    }
}

TEST_F(Fetch, TheHeadRoadBringsTheModuleFoldersOfTheSiblingFolder) {
    auto token = qf::source::fetched::take_token(server_.base_url(), "player", kPassword);
    ASSERT_TRUE(token.has_value());
    const auto r = run({"--fetch-head", "demo.run", "--fetch-token", *token});
    ASSERT_EQ(r.status.code, 0) << r.out << r.err;
    const fs::path cache = dir_.path() / "data/quenfax/cache/Demo";
    for (const char* m : {"base", "ru", "soundtrack"}) {
        EXPECT_EQ(read_text(cache / "demo" / m / "module.toml"), read_text(demo() / "demo" / m / "module.toml")) << m;
        EXPECT_TRUE(fs::exists(cache / "demo" / m / "manifest.toml")) << m;
        EXPECT_FALSE(fs::exists(cache / "demo" / m / "chunks" / (std::string(m) + "-0.zst")))
            << m << ": a used chunk is not kept";
    }
    EXPECT_FALSE(has(r.out + r.err, "not found next to .run")) << r.out << r.err;
    expect_game_installed();
}

// A chunk that comes with a flipped byte is fetched once more; when the
// second download is damaged too the run fails as damaged data and keeps
// none of its bytes, so the next run against a good share fetches it anew
// and succeeds.
struct DamagedCase {
    const char* name;
    std::string chunk;  // below the package folder
    bool always;        // every answer damaged (else the first only)
};

TEST_F(Fetch, ADamagedDownloadIsNeverKept) {
    const std::vector<DamagedCase> cases = {
        {"recipe_chunk_damaged_once", "demo/base/chunks/base-0.zst", false},
        {"language_chunk_damaged_once", "demo/ru/chunks/ru-0.zst", false},
        {"recipe_chunk_always_damaged", "demo/base/chunks/base-0.zst", true},
        {"language_chunk_always_damaged", "demo/ru/chunks/ru-0.zst", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_afresh();
        const std::string good = read_text(demo() / c.chunk);
        if (c.always) {
            std::string bad = good;
            bad[bad.size() / 2] ^= 0x10;
            server_.put_file(served(c.chunk), bad);
        } else {
            server_.push_fault(Fault::flip(good.size() / 2).for_path(served(c.chunk)));
        }
        const fs::path head = local_head();
        const fs::path kept = head.parent_path() / c.chunk;
        auto token = qf::source::fetched::take_token(server_.base_url(), "player", kPassword);
        ASSERT_TRUE(token.has_value());
        const std::vector<std::string> args = {"--pack", head.string(), "--fetch-token", *token, "--output-toml", "-"};

        const auto first = run(args);
        if (!c.always) {
            EXPECT_EQ(fetches(c.chunk), 2u) << first.err;
            EXPECT_EQ(first.status.code, 0) << first.out << first.err;
            expect_game_installed();
            const std::string log = log_text();
            EXPECT_TRUE(has(log, "came damaged (sha256 ") || has(log, "prefetch failed (the fetched chunk file"))
                << log;
            continue;
        }
        EXPECT_EQ(first.status.code, 1) << first.out << first.err;
        // Fetched once more each time it is asked for (the recipe step and
        // the unpack each ask; a prefetch that comes damaged is left to them).
        EXPECT_GE(fetches(c.chunk), 2u) << first.err;
        EXPECT_TRUE(has(first.out, "code = \"PACK_CORRUPT\"")) << first.out << first.err;
        EXPECT_TRUE(has(first.out, "is corrupt: the package records sha256 ")) << first.out;
        EXPECT_FALSE(fs::exists(kept)) << "the damaged bytes are not kept";
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(kept.parent_path(), ec))
            ADD_FAILURE() << "left behind: " << e.path();
        EXPECT_FALSE(fs::exists(game() / ".quenfax/install.toml"));

        server_.put_file(served(c.chunk), good);
        server_.clear_requests();
        const auto second = run(args);
        ASSERT_EQ(second.status.code, 0) << second.out << second.err;
        EXPECT_EQ(fetches(c.chunk), 1u) << "asked for again, not taken from the first run";
        expect_game_installed();
    }
}

// A raw file decoded as its chunk downloads, whose download fails every
// time (not found, or a damaged body): the run ends within seconds with an
// error in every one of many runs; it never hangs on the failing download,
// records no install and leaves no chunk bytes, and nothing beside the game
// folder changes.
TEST_F(Fetch, AFollowedChunkThatFailsEndsTheRunEveryTime) {
    const qf::testkit::BuiltPackage pkg =
        served_tg({raw_chunk("big-0", filler(3 << 20, 11))}, {qf::testkit::FileSpec{"tg.base/data/big.bin", {"big-0"}}});
    ASSERT_FALSE(pkg.head.empty());
    const fs::path big_chunk = pkg.chunk("tg.base", "big-0").file;
    const std::string big_served = served(fs::relative(big_chunk, pkg.root).generic_string());
    const std::string big_bytes = server_file(big_served);
    fs::create_directories(dir_.path() / "canary");
    qf::testkit::write_text(dir_.path() / "canary/victim", "outside bytes\n");
    const auto outside = child::listing(dir_.path() / "canary");
    auto token = qf::source::fetched::take_token(server_.base_url(), "player", kPassword);
    ASSERT_TRUE(token.has_value()) << token.error().to_string();

    struct Case {
        const char* name;
        bool damaged;  // else absent from the share
        const char* code;
    };
    for (const Case& c : {Case{"not_found", false, "INTERNAL_ERROR"}, Case{"damaged_body", true, "PACK_CORRUPT"}}) {
        SCOPED_TRACE(c.name);
        if (c.damaged) {
            std::string bad = big_bytes;
            bad[bad.size() / 2] ^= 0x10;
            server_.put_file(big_served, bad);
        } else {
            server_.remove_file(big_served);
        }
        for (int round = 0; round < 12; ++round) {
            SCOPED_TRACE(round);
            std::error_code ec;
            fs::remove_all(game(), ec);
            const auto start = std::chrono::steady_clock::now();
            const auto r = run({"--pack", pkg.head.string(), "--fetch-token", *token, "--output-toml", "-"});
            const auto took = std::chrono::steady_clock::now() - start;
            ASSERT_EQ(r.status.code, 1) << r.status.to_string() << "\n" << r.out << r.err;
            EXPECT_LT(took, std::chrono::seconds(30));
            EXPECT_TRUE(has(r.out, std::string("code = \"") + c.code + "\"")) << r.out;
            EXPECT_FALSE(fs::exists(game() / ".quenfax/install.toml"));
            for (const auto& e : fs::directory_iterator(big_chunk.parent_path(), ec))
                if (e.path().filename().string().starts_with("big-0.")) ADD_FAILURE() << "left behind: " << e.path();
            EXPECT_EQ(child::listing(dir_.path() / "canary"), outside);
        }
    }
}

// A streamed install stopped part-way leaves the chunk files of what it
// wrote (settled downloads a killed run had no time to delete): the run
// that finishes the install deletes them, as it deletes its own.
TEST_F(Fetch, TheRunThatFinishesDeletesTheChunksAnEarlierRunUsed) {
    std::vector<qf::testkit::ChunkSpec> chunks;
    std::vector<qf::testkit::FileSpec> files;
    for (const char* name : {"a", "b", "c", "z"}) {
        chunks.push_back(raw_chunk(std::string(name) + "-0", filler(64 << 10, static_cast<std::uint32_t>(name[0]))));
        files.push_back(qf::testkit::FileSpec{fmt::format("tg.base/data/{}.bin", name), {std::string(name) + "-0"}});
    }
    const qf::testkit::BuiltPackage pkg = served_tg(std::move(chunks), std::move(files));
    ASSERT_FALSE(pkg.head.empty());
    auto local = [&](const char* id) { return pkg.chunk("tg.base", id).file; };
    auto on_share = [&](const char* id) { return served(fs::relative(local(id), pkg.root).generic_string()); };
    const std::string last = server_file(on_share("z-0"));
    auto token = qf::source::fetched::take_token(server_.base_url(), "player", kPassword);
    ASSERT_TRUE(token.has_value()) << token.error().to_string();
    const std::vector<std::string> args = {"--pack", pkg.head.string(), "--fetch-token", *token, "--output-toml", "-"};

    // The last file's chunk is not on the share: the run ends with the
    // files before it written and in its ledger.
    server_.remove_file(on_share("z-0"));
    const auto first = run(args);
    ASSERT_EQ(first.status.code, 1) << first.out << first.err;
    const fs::path ledger = game() / ".quenfax/partial.toml";
    ASSERT_TRUE(fs::exists(ledger)) << first.out << first.err;
    ASSERT_TRUE(has(read_text(ledger), "tg.base/data/c.bin")) << read_text(ledger);
    // What a killed run leaves: the used chunks settled under their names,
    // and a temporary file of one.
    for (const char* id : {"a-0", "b-0", "c-0"}) qf::testkit::write_text(local(id), server_file(on_share(id)));
    qf::testkit::write_text(fs::path(local("b-0")).replace_extension("часть"), "half");

    server_.put_file(on_share("z-0"), last);
    const auto second = run(args);
    ASSERT_EQ(second.status.code, 0) << second.out << second.err;
    EXPECT_TRUE(has(second.err + second.out, "[resume]")) << second.err;
    EXPECT_EQ(read_text(game() / "data/z.bin").size(), 64u << 10);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(local("a-0").parent_path(), ec))
        ADD_FAILURE() << "left behind: " << e.path();
}

// While chunks are fetched beside the unpack, a checkpoint makes a tar
// chunk of many small files durable by syncing what it wrote, not by
// flushing the file system (which would also write out the fetched chunks
// waiting as temporary files, bytes that are read once and deleted).
TEST_F(Fetch, ACheckpointWhileChunksAreFetchedSyncsTheFilesItNames) {
    qf::testkit::ChunkSpec tar{.id = "t-0"};
    for (int i = 0; i < 200; ++i)
        tar.entries.push_back(qf::testkit::TarEntry::file(fmt::format("tg.base/.assets/{}.txt", i), filler(2000, static_cast<std::uint32_t>(i))));
    const qf::testkit::BuiltPackage pkg = served_tg(
        {tar, raw_chunk("r-0", filler(300 << 10, 5))}, {qf::testkit::FileSpec{"tg.base/data/r.bin", {"r-0"}}});
    ASSERT_FALSE(pkg.head.empty());
    auto token = qf::source::fetched::take_token(server_.base_url(), "player", kPassword);
    ASSERT_TRUE(token.has_value()) << token.error().to_string();
    const auto r = run({"--pack", pkg.head.string(), "--fetch-token", *token, "--output-toml", "-"});
    ASSERT_EQ(r.status.code, 0) << r.out << r.err;
    EXPECT_EQ(read_text(game() / ".assets/199.txt"), filler(2000, 199));
    // The first checkpoint, the tar chunk's (its files come first), synced
    // the files it listed.
    const std::string text = r.err + log_text();
    const auto first = text.find("[resume] synced ");
    ASSERT_NE(first, std::string::npos) << text;
    const std::string line = text.substr(first, text.find('\n', first) - first);
    EXPECT_TRUE(has(line, "file(s) listed")) << line;
}

// A tar chunk or a piece of a batch file that comes damaged once is refused
// as it arrives (never unpacked, never kept), deleted and fetched once
// more; the install then ends whole, with no chunk file left.
TEST_F(Fetch, ADamagedTarChunkOrBatchPieceIsFetchedOnceMore) {
    qf::testkit::ChunkSpec tar{.id = "t-0", .entries = {qf::testkit::TarEntry::file("tg.base/data/t.txt", filler(300 << 10, 3))}};
    const std::string one = filler(200 << 10, 7), two = filler(150 << 10, 8);
    const qf::testkit::BuiltPackage pkg =
        served_tg({tar, raw_chunk("p1-0", one), raw_chunk("p2-0", two)},
                  {qf::testkit::FileSpec{"tg.base/data/big.pak", {"p1-0", "p2-0"}, "batch",
                                         qf::testkit::sha256_hex(one + two)}});
    ASSERT_FALSE(pkg.head.empty());
    auto rel = [&](const char* id) { return fs::relative(pkg.chunk("tg.base", id).file, pkg.root).generic_string(); };
    auto token = qf::source::fetched::take_token(server_.base_url(), "player", kPassword);
    ASSERT_TRUE(token.has_value()) << token.error().to_string();
    for (const char* damaged : {"t-0", "p2-0", "p1-0"}) {
        SCOPED_TRACE(damaged);
        std::error_code ec;
        fs::remove_all(game(), ec);
        server_.clear_requests();
        server_.push_fault(Fault::flip(1000).for_path(served(rel(damaged))));
        const auto r = run({"--pack", pkg.head.string(), "--fetch-token", *token, "--output-toml", "-"});
        ASSERT_EQ(r.status.code, 0) << r.out << r.err;
        for (const char* id : {"t-0", "p1-0", "p2-0"})
            EXPECT_EQ(fetches(rel(id)), std::string_view(id) == damaged ? 2u : 1u) << id;
        EXPECT_EQ(read_text(game() / "data/t.txt"), filler(300 << 10, 3));
        EXPECT_EQ(read_text(game() / "data/big.pak"), one + two);
        // Refused as it came, on demand or as a prefetch.
        EXPECT_TRUE(has(log_text(), fmt::format("{} came damaged", rel(damaged)))) << log_text();
        for (const auto& e : fs::directory_iterator(pkg.chunk("tg.base", "t-0").file.parent_path(), ec))
            ADD_FAILURE() << "left behind: " << e.path();
    }
}

// A share that sends more than a chunk file's recorded size: an announced
// length above it is refused, a body without one is cut one byte past it.
// Either is a damaged download: deleted, fetched once more, then the run
// fails as damaged data, and nothing of it stays.
TEST_F(Fetch, ADownloadLongerThanItsChunkIsDamaged) {
    const qf::testkit::BuiltPackage pkg =
        served_tg({raw_chunk("big-0", filler(1 << 20, 5))}, {qf::testkit::FileSpec{"tg.base/data/big.bin", {"big-0"}}});
    ASSERT_FALSE(pkg.head.empty());
    const fs::path big_chunk = pkg.chunk("tg.base", "big-0").file;
    const std::string rel = fs::relative(big_chunk, pkg.root).generic_string();
    const std::string good = server_file(served(rel));
    server_.put_file(served(rel), good + filler(8 << 20, 6));
    auto token = qf::source::fetched::take_token(server_.base_url(), "player", kPassword);
    ASSERT_TRUE(token.has_value()) << token.error().to_string();
    for (const bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "announced" : "unannounced");
        std::error_code ec;
        fs::remove_all(game(), ec);
        server_.clear_requests();
        server_.hide_length(!announced);
        const auto r = run({"--pack", pkg.head.string(), "--fetch-token", *token, "--output-toml", "-"});
        ASSERT_EQ(r.status.code, 1) << r.out << r.err;
        EXPECT_TRUE(has(r.out, "code = \"PACK_CORRUPT\"")) << r.out;
        EXPECT_TRUE(has(r.out, fmt::format("the fetched chunk file {} is corrupt: the package records {} bytes, the "
                                           "download brought more",
                                           rel, good.size())))
            << r.out;
        // Each ask fetches it twice at most (the unpack asks once more after
        // a damaged download it followed).
        EXPECT_GE(fetches(rel), 2u);
        EXPECT_LE(fetches(rel), 4u);
        EXPECT_FALSE(fs::exists(game() / ".quenfax/install.toml"));
        EXPECT_FALSE(fs::exists(game() / "data/big.bin") && fs::file_size(game() / "data/big.bin") > good.size());
        for (const auto& e : fs::directory_iterator(big_chunk.parent_path(), ec))
            if (e.path().filename().string().starts_with("big-0.")) ADD_FAILURE() << "left behind: " << e.path();
    }
    server_.hide_length(false);
}

}  // namespace
}  // namespace qf::installer
