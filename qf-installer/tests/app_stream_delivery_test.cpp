// The program streaming a package's chunks from a real loopback file server
// that logs every request: what an update asks for, what a run does with a
// temporary file an earlier run left whole, and two users' installers
// streaming into one package folder at once.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "child_installer.hpp"
#include "qf/common/paths.hpp"
#include "qf/common/process.hpp"
#include "qf/source/fetched.hpp"
#include "qf/testkit/file_server.hpp"

namespace qf::installer {
namespace {

namespace fs = std::filesystem;
using child::has;
using child::installer_binary;
using qf::testkit::ChunkSpec;
using qf::testkit::FileSpec;
using qf::testkit::ModuleSpec;
using qf::testkit::read_text;

constexpr const char* kPassword = "hunter2-secret";

class StreamDelivery : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(installer_binary())) << installer_binary();
        server_.add_user("player", kPassword);
        server_.queue_tokens({"tok-51c2"});
        auto token = qf::source::fetched::take_token(server_.base_url(), "player", kPassword);
        ASSERT_TRUE(token.has_value()) << token.error().to_string();
        token_ = *token;
    }

    static std::string served(const std::string& rel) { return "/public/Game/" + rel; }

    // Bytes that compress, yet decode in many blocks.
    static std::string filler(std::size_t n, std::uint32_t seed) {
        std::string out(n, '\0');
        for (auto& c : out) {
            seed = seed * 1664525u + 1013904223u;
            c = static_cast<char>('a' + (seed >> 24) % 16);
        }
        return out;
    }

    static ChunkSpec raw_chunk(std::string id, std::string bytes) {
        ChunkSpec raw;
        raw.id = std::move(id);
        raw.container = qf::testkit::Container::Raw;
        raw.raw = std::move(bytes);
        raw.frame_bytes = 256 << 10;
        return raw;
    }

    // The game "tg": tg.base with its recipe's tar chunk and `base`
    // (id → bytes, each the raw chunk of "data/<id>.bin"), and, when
    // `extra` is given, the module tg.extra the same way. Built under
    // `where`; its chunk files go to the share (replacing what it held
    // under their names) and leave the local folder, which keeps the head
    // and the module files. `described`, when given, is the tar chunk that
    // holds the recipe.
    qf::testkit::BuiltPackage served_tg(const std::string& where, const std::map<std::string, std::string>& base,
                                        const std::map<std::string, std::string>& extra = {},
                                        std::optional<ChunkSpec> described = std::nullopt) {
        auto module = [](std::string id, const std::map<std::string, std::string>& files) {
            ModuleSpec m;
            m.id = std::move(id);
            for (const auto& [chunk, bytes] : files) {
                m.chunks.push_back(raw_chunk(chunk, bytes));
                m.files.push_back(FileSpec{fmt::format("{}/data/{}.bin", m.id, chunk), {chunk}});
            }
            return m;
        };
        ModuleSpec b = module("tg.base", base);
        if (!described)
            described = ChunkSpec{.id = "base-0",
                                  .entries = {qf::testkit::TarEntry::file(
                                      "tg.base/.meta/game.toml",
                                      "schema_version = 1\n[game]\nid = \"tg\"\nname = \"Test Game\"\nversion = "
                                      "\"1.0\"\nexe = \"data/run.bin\"\nruntime = \"native\"\n")}};
        b.chunks.insert(b.chunks.begin(), std::move(*described));
        std::vector<ModuleSpec> modules{b};
        if (!extra.empty()) {
            ModuleSpec e = module("tg.extra", extra);
            e.type = "mod";
            e.selected_by_default = true;
            modules.push_back(e);
        }
        qf::testkit::BuiltPackage pkg = child::build_tg(dir_.path() / where, modules);
        std::vector<fs::path> chunk_files;
        for (const auto& e : fs::recursive_directory_iterator(pkg.root))
            if (e.is_regular_file() && e.path().extension() == ".zst") chunk_files.push_back(e.path());
        for (const auto& f : chunk_files) {
            server_.put_file(served(fs::relative(f, pkg.root).generic_string()), read_text(f));
            shared_[fs::relative(f, pkg.root).generic_string()] = read_text(f);
            fs::remove(f);
        }
        return pkg;
    }

    // The share's path of a chunk's file.
    std::string on_share(const qf::testkit::BuiltPackage& pkg, const std::string& module, const std::string& id) const {
        return served(fs::relative(pkg.chunk(module, id).file, pkg.root).generic_string());
    }

    // The program run by the user `user` (a HOME, XDG folders and a
    // temporary folder of its own: its own data folder, so its own lock)
    // installing `head` into its own game folder, its chunks streamed from
    // the share.
    qf::process::Command command(const std::string& user, const fs::path& head, std::vector<std::string> more = {}) {
        const fs::path home = dir_.path() / user;
        for (auto d : {"home", "data", "cache", "tmp"}) fs::create_directories(home / d);
        qf::process::Command cmd;
        // A run that hangs is killed, and shows as killed (status 137).
        cmd.program = "timeout";
        cmd.args = {"-s", "KILL", "120", installer_binary().string(), "--pack", head.string(),
                    "--fetch-url", server_.base_url(), "--fetch-path", "/public/Game/", "--fetch-token", token_,
                    "--installdir", game(user).string(), "--lang", "en"};
        cmd.args.insert(cmd.args.end(), more.begin(), more.end());
        cmd.env = {{"HOME", (home / "home").string()},
                   {"XDG_DATA_HOME", (home / "data").string()},
                   {"XDG_CACHE_HOME", (home / "cache").string()},
                   {"TMPDIR", (home / "tmp").string()},
                   {"QF_SKIP_STEAM_CHECK", "1"},
                   {"DISPLAY", std::nullopt},
                   {"WAYLAND_DISPLAY", std::nullopt},
                   {"QF_LOG", std::nullopt}};
        cmd.cwd = dir_.path();
        return cmd;
    }
    qf::process::Output run(const std::string& user, const fs::path& head, std::vector<std::string> more = {}) {
        auto out = qf::process::run(command(user, head, std::move(more)));
        EXPECT_TRUE(out.has_value());
        return out ? *out : qf::process::Output{};
    }
    fs::path game(const std::string& user) const { return dir_.path() / user / "game"; }
    std::string log_of(const std::string& user) const {
        std::error_code ec;
        const fs::path log = dir_.path() / user / "tmp/qf-installer.log";
        return fs::exists(log, ec) ? read_text(log) : std::string();
    }

    // The file requests the share saw, by server path.
    std::map<std::string, std::vector<qf::testkit::SeenRequest>> file_requests() const {
        std::map<std::string, std::vector<qf::testkit::SeenRequest>> out;
        for (const auto& r : server_.requests())
            if (r.path.ends_with("/files")) out[r.path_param].push_back(r);
        return out;
    }

    qf::TempDir dir_{"qfstream"};
    qf::testkit::FileServer server_;
    std::string token_;
    std::map<std::string, std::string> shared_;  // what the share holds, by the package's relative path
};

// A streamed update brings exactly the chunks it writes: a release that
// changes one file of one module fetches that file's chunk and nothing
// else; neither the chunk of the module's unchanged file (the record holds
// it) nor those of the module announced as unchanged are fetched, on
// demand or ahead.
TEST_F(StreamDelivery, AnUpdateFetchesOnlyTheChunksItWrites) {
    const std::string level = filler(3 << 20, 7);
    const std::string extra = filler(2 << 20, 9);
    const auto v1 = served_tg("v1", {{"level", level}, {"run", "#!/bin/sh\necho 1\n"}}, {{"extra", extra}});
    ASSERT_FALSE(v1.head.empty());
    const auto first = run("u", v1.head);
    ASSERT_EQ(first.status.code, 0) << first.out << first.err;
    ASSERT_EQ(read_text(game("u") / "data/level.bin"), level);

    // The next release: tg.base's "run" changes, nothing else.
    const auto v2 = served_tg("v2", {{"level", level}, {"run2", "#!/bin/sh\necho 2\n"}}, {{"extra", extra}});
    ASSERT_FALSE(v2.head.empty());
    server_.clear_requests();
    const auto update = run("u", v2.head, {"--update"});
    ASSERT_EQ(update.status.code, 0) << update.out << update.err;
    EXPECT_TRUE(has(update.out, "[update] не менялись — не качаю: tg.extra")) << update.out;
    EXPECT_EQ(read_text(game("u") / "data/run2.bin"), "#!/bin/sh\necho 2\n");
    EXPECT_EQ(read_text(game("u") / "data/level.bin"), level);
    EXPECT_EQ(read_text(game("u") / "data/extra.bin"), extra);

    // Besides the changed file's chunk, the recipe's (read, checked, by the
    // description of the run before anything is written), each once.
    const auto asked = file_requests();
    std::map<std::string, std::size_t> counts;
    for (const auto& [name, seen] : asked) counts[name] = seen.size();
    const std::map<std::string, std::size_t> expected = {{on_share(v2, "tg.base", "base-0"), 1},
                                                         {on_share(v2, "tg.base", "run2"), 1}};
    EXPECT_EQ(counts, expected) << update.out << log_of("u");
}

// A temporary file an earlier run left as long as its chunk is not resumed
// (there is nothing left to ask for): matching the chunk's digest it is
// the chunk, and nothing is fetched; otherwise it is fetched anew at once,
// from its start, with no pause and no word blaming the share.
TEST_F(StreamDelivery, ALeftoverAsLongAsItsChunkIsTakenOrFetchedAtOnce) {
    const std::string a = filler(512 << 10, 3);
    const std::string b = filler(512 << 10, 5);
    const auto pkg = served_tg("pkg", {{"a", a}, {"b", b}, {"run", "#!/bin/sh\n"}});
    ASSERT_FALSE(pkg.head.empty());
    const std::string b_rel = fs::relative(pkg.chunk("tg.base", "b").file, pkg.root).generic_string();
    const std::string whole = shared_.at(b_rel);
    struct Case {
        const char* name;
        std::string left;     // the leftover, as long as the chunk file
        std::size_t fetches;  // requests of the chunk
    };
    std::string wrong = whole;
    wrong[wrong.size() / 2] ^= 0x20;
    const std::vector<Case> cases = {{"whole and matching", whole, 0}, {"as long, but damaged", wrong, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove_all(dir_.path() / "u", ec);
        server_.clear_requests();
        const fs::path temp = qf::source::fetched::temp_path(pkg.chunk("tg.base", "b").file, false);
        fs::create_directories(temp.parent_path());
        qf::testkit::write_text(temp, c.left);

        const auto r = run("u", pkg.head);
        ASSERT_EQ(r.status.code, 0) << r.out << r.err;
        EXPECT_EQ(read_text(game("u") / "data/b.bin"), b);
        const auto asked = file_requests();
        const auto seen = asked.find(on_share(pkg, "tg.base", "b"));
        EXPECT_EQ(seen == asked.end() ? 0u : seen->second.size(), c.fetches) << log_of("u");
        if (seen != asked.end()) {
            for (const auto& s : seen->second) EXPECT_EQ(s.range, "") << "a resume asked past the end";
        }
        const std::string said = r.out + r.err + log_of("u");
        EXPECT_FALSE(has(said, "waiting 1 s")) << said;
        EXPECT_FALSE(has(said, qf::source::fetched::fetch_error_text(qf::source::fetched::FetchError::Server)))
            << said;
        EXPECT_FALSE(fs::exists(temp));
    }
}

// Two users (each with a data folder, so a lock, of its own) installing
// from one package folder without chunks, from one share, at once: each
// download's temporary file is one installer's, the other waits for it or
// fetches its own, and both installs end whole, round after round.
TEST_F(StreamDelivery, TwoUsersStreamingFromOnePackageFolderBothInstall) {
    std::map<std::string, std::string> files;
    for (int i = 0; i < 10; ++i) files[fmt::format("part{}", i)] = filler(384 << 10, 11 + i);
    files["run"] = "#!/bin/sh\n";
    const auto pkg = served_tg("pkg", files);
    ASSERT_FALSE(pkg.head.empty());
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(fmt::format("round {}", round));
        std::error_code ec;
        fs::remove_all(dir_.path() / "alice", ec);
        fs::remove_all(dir_.path() / "bob", ec);
        std::optional<qf::process::Output> out[2];
        const char* users[2] = {"alice", "bob"};
        {
            std::jthread first([&] {
                if (auto o = qf::process::run(command(users[0], pkg.head))) out[0] = *o;
            });
            std::jthread second([&] {
                if (auto o = qf::process::run(command(users[1], pkg.head))) out[1] = *o;
            });
        }
        for (int u = 0; u < 2; ++u) {
            SCOPED_TRACE(users[u]);
            ASSERT_TRUE(out[u].has_value());
            ASSERT_EQ(out[u]->status.code, 0) << out[u]->out << out[u]->err;
            for (const auto& [id, bytes] : files)
                EXPECT_EQ(read_text(game(users[u]) / fmt::format("data/{}.bin", id)), bytes) << id;
        }
        // Nothing is left in the package folder but the head's own files.
        for (const auto& e : fs::recursive_directory_iterator(pkg.root, ec))
            if (e.is_regular_file() && e.path().extension() != ".toml" && e.path() != pkg.head) {
                ADD_FAILURE() << "left behind: " << e.path();
            }
        if (HasFailure()) return;
    }
}

// The share refuses the first request for the chunk that holds the game's
// description (an answer a later request no longer gives): the run, fresh
// or an update, fails naming the share's answer and leaves the folder as it
// was, or ends with the package's own description, record and plugins;
// never with a description made up from the modules. An answer a retry
// gets past ends with the package's own.
TEST_F(StreamDelivery, ARefusedDescriptionChunkFailsTheRunOrIsFetchedAgain) {
    // A release of "Test Game": its recipe's chunk (an id of its own) holds
    // the recipe and a plugin run after the unpack, which says which
    // release's plugin ran, beside the game folder.
    const auto release = [&](const std::string& where, const std::string& version) {
        const std::string recipe = fmt::format(
            "schema_version = 1\n[game]\nid = \"tg\"\nname = \"Test Game\"\nversion = \"{}\"\nexe = \"data/run.bin\"\n"
            "runtime = \"native\"\n[[plugins]]\nid = \"after\"\n",
            version);
        ChunkSpec described{
            .id = "base-" + version,
            .entries = {qf::testkit::TarEntry::file("tg.base/.meta/game.toml", recipe),
                        qf::testkit::TarEntry::file("tg.base/.plugins/after/plugin.toml",
                                                    "[plugin]\nid = \"after\"\nname = [\"a\", \"a\"]\n"
                                                    "description = [\"d\", \"d\"]\nversion = \"1\"\n"
                                                    "phase = \"post_unpack\"\nentrypoint = \"run.sh\"\n"),
                        qf::testkit::TarEntry::file(
                            "tg.base/.plugins/after/run.sh",
                            fmt::format("#!/bin/sh\necho \"after {}\" >> \"$QF_INSTALLDIR/../ran.txt\"\n", version),
                            0755)}};
        return served_tg(where, {{"run" + version, "#!/bin/sh\necho " + version + "\n"}}, {}, std::move(described));
    };
    const auto v1 = release("v1", "1.0");
    const auto v2 = release("v2", "2.0");
    ASSERT_FALSE(v1.head.empty());
    ASSERT_FALSE(v2.head.empty());
    const fs::path ran = dir_.path() / "u/ran.txt";

    struct Case {
        int status;
        bool update;
    };
    std::vector<Case> cases;
    for (const int status : {401, 403, 404, 410, 503})
        for (const bool update : {false, true}) cases.push_back({status, update});
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} answered, {}", c.status, c.update ? "an update" : "a fresh install"));
        std::error_code ec;
        fs::remove_all(dir_.path() / "u", ec);
        if (c.update) {
            const auto first = run("u", v1.head);
            ASSERT_EQ(first.status.code, 0) << first.out << first.err;
        }
        const auto before = child::listing(game("u"));
        fs::remove(ran, ec);
        server_.push_fault(qf::testkit::Fault::status_code(c.status).for_path(on_share(v2, "tg.base", "base-2.0")));
        const auto r = c.update ? run("u", v2.head, {"--update"}) : run("u", v2.head);
        const std::string said = r.out + r.err + log_of("u");
        EXPECT_GT(server_.arrivals(on_share(v2, "tg.base", "base-2.0")), 0u);
        // An answer a retry gets past is retried.
        if (c.status >= 500) {
            EXPECT_EQ(r.status.code, 0) << said;
        }
        if (r.status.code == 0) {
            // The package's own description, record and plugin.
            EXPECT_TRUE(has(read_text(game("u") / ".meta/game.toml"), "version = \"2.0\"")) << said;
            const std::string record = read_text(game("u") / ".quenfax/install.toml");
            EXPECT_TRUE(has(record, "name = \"Test Game\"")) << record;
            EXPECT_TRUE(has(record, "version = \"2.0\"")) << record;
            EXPECT_FALSE(has(record, "proton = \"10\"")) << record;
            EXPECT_EQ(fs::exists(ran) ? read_text(ran) : std::string(), "after 2.0\n") << said;
        } else {
            // An honest failure: the share's answer named, the folder as it was.
            EXPECT_EQ(r.status.code, 1) << said;
            const auto kind = qf::source::fetched::kind_for_status(c.status);
            EXPECT_TRUE(has(r.out + r.err, qf::source::fetched::fetch_error_text(kind))) << said;
            EXPECT_EQ(child::listing(game("u")), before) << said;
            EXPECT_FALSE(fs::exists(ran)) << "a plugin ran: " << read_text(ran);
        }
    }
}


}  // namespace
}  // namespace qf::installer
