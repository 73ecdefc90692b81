// Damaged chunks and resumed installs, through the real program: a package
// whose manifests list no files is held to its chunk digests as every other
// package is, and an install carried on after a failed run ends with the
// same files and modes as one made in a single run.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "child_installer.hpp"
#include "qf/source/fetched.hpp"
#include "qf/testkit/file_server.hpp"
#include "qf/testkit/package_builder.hpp"

namespace qf::installer {
namespace {

namespace fs = std::filesystem;
using child::build_tg;
using child::has;
using child::listing;
using child::Outcome;
using child::Sandbox;
using child::expect_failure;
using child::expect_success;
using qf::testkit::ChunkSpec;
using qf::testkit::Container;
using qf::testkit::FileSpec;
using qf::testkit::ModuleSpec;
using qf::testkit::TarEntry;
using qf::testkit::read_text;
using qf::testkit::write_text;

using child::kRecipe;

Outcome install(const Sandbox& box, const fs::path& head, const fs::path& into, std::vector<std::string> more = {}) {
    const fs::path doc = box.root() / "result.toml";
    std::error_code ec;
    fs::remove(doc, ec);
    std::vector<std::string> args{"--pack", head.string(), "--installdir", into.string(), "--output-toml=" + doc.string(),
                                  "--lang", "en"};
    args.insert(args.end(), more.begin(), more.end());
    const auto r = box.run(args, {{"QF_SKIP_DISK_PREFLIGHT", "1"}});
    return Outcome{r.status.code.value_or(-1), fs::exists(doc) ? read_text(doc) : std::string(), r.out + r.err};
}

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A folder beside the game folder that no install may change.
class Canary {
public:
    explicit Canary(const Sandbox& box) : dir_(box.root() / "canary") {
        write_text(dir_ / "victim.sh", "#!/bin/sh\necho outside\n");
        fs::permissions(dir_ / "victim.sh", fs::perms(0644));
        before_ = listing(dir_);
    }
    void expect_unchanged() const { EXPECT_EQ(listing(dir_), before_) << "something outside the game folder changed"; }

private:
    fs::path dir_;
    std::map<std::string, std::string> before_;
};

// ---- the chunk road: manifests that list no files ---------------------------------------

// Bytes that do not compress.
std::string greeting_text() {
    std::string greeting = "greeting:";
    for (unsigned x = 12345; greeting.size() < 512;) {
        x = x * 1103515245u + 12345u;
        greeting += static_cast<char>(x >> 16);
    }
    return greeting;
}

// tg.base with the recipe and the greeting in tar chunks, its manifest
// listing no [files."…"] tables: the install unpacks chunk by chunk.
qf::testkit::BuiltPackage chunks_only(const fs::path& where) {
    ModuleSpec base;
    base.id = "tg.base";
    base.auto_files = false;
    base.chunks.push_back(ChunkSpec{.id = "base-0",
                                    .entries = {TarEntry::file("tg.base/.meta/game.toml", std::string(kRecipe)),
                                                TarEntry::file("tg.base/bin/game.sh", "#!/bin/sh\n", 0755)}});
    // The greeting in a zstd frame of its own: its bytes lie in the chunk
    // file as they are, so one of them can be flipped and the chunk still
    // decodes.
    base.chunks.push_back(ChunkSpec{.id = "lang-0",
                                    .entries = {TarEntry::file("tg.base/lang/greeting.txt", greeting_text())},
                                    .frame_bytes = 512});
    return build_tg(where, {base});
}

// One byte of the greeting flipped inside the chunk file: it decodes, to a
// greeting that is not the package's.
void flip_greeting(const qf::testkit::BuiltPackage& pkg) {
    const fs::path file = pkg.chunk("tg.base", "lang-0").file;
    std::string bytes = read_text(file);
    const auto at = bytes.find("greeting:");
    ASSERT_NE(at, std::string::npos) << "the greeting is not stored as it is";
    bytes[at + 20] ^= 0x01;
    write_text(file, bytes);
}

TEST(ChunkRoad, AFlippedByteIsDamageUnderTheVerificationSettings) {
    struct Case {
        std::string name;
        std::vector<std::string> flags;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"checked as read (the default)", {}, true},
        {"checked up front", {"--verify-all"}, true},
        {"not checked", {"--skip-verify"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        Canary canary(box);
        const auto pkg = chunks_only(box.root() / "pkg");
        flip_greeting(pkg);
        const Outcome r = install(box, pkg.head, box.game(), c.flags);
        canary.expect_unchanged();
        if (!c.refused) {
            expect_success(r);
            const std::string got = read_text(box.game() / "lang/greeting.txt");
            EXPECT_EQ(got.size(), greeting_text().size());
            EXPECT_NE(got, greeting_text()) << "the flipped byte did not reach the file";
            continue;
        }
        expect_failure(r, "PACK_CORRUPT");
        EXPECT_TRUE(has(r.doc, "chunk lang-0 of module tg.base")) << r.doc;
        EXPECT_FALSE(fs::exists(box.game() / ".quenfax/install.toml"));
    }
}

// The same package undamaged installs whole on the chunk road.
TEST(ChunkRoad, AnIntactPackageInstallsWhole) {
    Sandbox box;
    const auto pkg = chunks_only(box.root() / "pkg");
    const Outcome r = install(box, pkg.head, box.game());
    expect_success(r);
    EXPECT_EQ(read_text(box.game() / "lang/greeting.txt"), greeting_text());
    EXPECT_EQ(mode_of(box.game() / "bin/game.sh"), 0755u);
}

// ---- an install carried on after a failed run -------------------------------------------

// The installed game as a listing, the installer's own folder left out (its
// record names the run).
std::map<std::string, std::string> game_files(const fs::path& game) {
    auto all = listing(game);
    std::erase_if(all, [](const auto& e) { return e.first.starts_with(".quenfax"); });
    return all;
}

// tg.base: the recipe, the recipe's program and a second script (raw and
// batch files shipped without their execute bits), then a tar chunk that the
// cases damage. In path order the scripts come before the damaged chunk, so
// the failed run records them done and the next run skips them.
qf::testkit::BuiltPackage scripts_then_data(const fs::path& where) {
    ModuleSpec base;
    base.id = "tg.base";
    base.chunks.push_back(ChunkSpec{.id = "base-0",
                                    .entries = {TarEntry::file("tg.base/.meta/game.toml", std::string(kRecipe))}});
    ChunkSpec program{.id = "program", .container = Container::Raw, .raw = "#!/bin/sh\necho game\n"};
    base.chunks.push_back(program);
    base.files.push_back(FileSpec{"tg.base/bin/game.sh", {"program"}, "stream", std::nullopt, 0644});
    const std::string first = "#!/bin/sh\n", second = "echo tool\n";
    base.chunks.push_back(ChunkSpec{.id = "tool-0", .container = Container::Raw, .raw = first});
    base.chunks.push_back(ChunkSpec{.id = "tool-1", .container = Container::Raw, .raw = second});
    base.files.push_back(FileSpec{"tg.base/bin/tool.sh", {"tool-0", "tool-1"}, "batch",
                                  qf::testkit::sha256_hex(first + second), 0644});
    base.chunks.push_back(ChunkSpec{.id = "data-0",
                                    .entries = {TarEntry::file("tg.base/data/level.dat", std::string(4000, 'L'))}});
    return build_tg(where, {base});
}

std::string chunk_rel(const qf::testkit::BuiltPackage& pkg, const std::string& id) {
    return fs::relative(pkg.chunk("tg.base", id).file, pkg.root).generic_string();
}

// The package on a loopback file server, its chunk files gone from the disk.
struct Served {
    std::unique_ptr<qf::testkit::FileServer> server = std::make_unique<qf::testkit::FileServer>();
    std::string token;

    std::vector<std::string> flags() const {
        return {"--fetch-url", server->base_url(), "--fetch-path", "/public/TG/", "--fetch-token", token};
    }
};

Served serve(const std::map<std::string, std::string>& files, const std::function<void(qf::testkit::FileServer&)>& faults) {
    Served s;
    s.server->add_user("player", "secret");
    s.server->queue_tokens({"tok-1"});
    for (const auto& [rel, bytes] : files) s.server->put_file("/public/TG/" + rel, bytes);
    if (faults) faults(*s.server);
    auto token = qf::source::fetched::take_token(s.server->base_url(), "player", "secret");
    EXPECT_TRUE(token.has_value()) << (token ? "" : token.error().to_string());
    s.token = token.value_or("");
    return s;
}

TEST(ResumedInstall, EndsWithTheFilesAndModesOfAFreshOne) {
    // A fresh install in one run, for comparison.
    std::map<std::string, std::string> fresh;
    {
        Sandbox box;
        const auto pkg = scripts_then_data(box.root() / "pkg");
        const Outcome r = install(box, pkg.head, box.game());
        expect_success(r);
        EXPECT_EQ(mode_of(box.game() / "bin/game.sh"), 0755u);
        EXPECT_EQ(mode_of(box.game() / "bin/tool.sh"), 0755u);
        fresh = game_files(box.game());
    }

    enum class Road { Local, Streaming };
    struct Case {
        std::string name;
        Road road;
        // Damages the first run: the chunk file on disk (local), or the
        // server's answers for the data chunk (streaming).
        std::function<void(const qf::testkit::BuiltPackage&, qf::testkit::FileServer*)> damage;
        std::string code;
    };
    const std::vector<Case> cases = {
        {"a damaged chunk file",
         Road::Local,
         [](const auto& pkg, auto*) {
             const fs::path f = pkg.chunk("tg.base", "data-0").file;
             std::string bytes = read_text(f);
             bytes[bytes.size() / 2] ^= 0x40;
             write_text(f, bytes);
         },
         "PACK_CORRUPT"},
        {"a damaged download",
         Road::Streaming,
         [](const auto& pkg, auto* server) {
             for (int i = 0; i < 8; ++i)
                 server->push_fault(qf::testkit::Fault::flip(20).for_path("/public/TG/" + chunk_rel(pkg, "data-0")));
         },
         "PACK_CORRUPT"},
        {"a download that is not found",
         Road::Streaming,
         [](const auto& pkg, auto* server) {
             for (int i = 0; i < 8; ++i)
                 server->push_fault(qf::testkit::Fault::status_code(404).for_path("/public/TG/" + chunk_rel(pkg, "data-0")));
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        Canary canary(box);
        const auto pkg = scripts_then_data(box.root() / "pkg");
        std::map<std::string, std::string> chunk_files;
        for (const auto& e : fs::recursive_directory_iterator(pkg.root))
            if (e.is_regular_file() && e.path().extension() == ".zst")
                chunk_files[fs::relative(e.path(), pkg.root).generic_string()] = read_text(e.path());

        // The first run fails on the data chunk, after the scripts are done.
        Outcome first;
        if (c.road == Road::Local) {
            c.damage(pkg, nullptr);
            first = install(box, pkg.head, box.game());
            for (const auto& [rel, bytes] : chunk_files) write_text(pkg.root / rel, bytes);
        } else {
            for (const auto& [rel, bytes] : chunk_files) fs::remove(pkg.root / rel);
            std::map<std::string, std::string> files = chunk_files;
            for (const auto& e : fs::recursive_directory_iterator(pkg.root))
                if (e.is_regular_file()) files[fs::relative(e.path(), pkg.root).generic_string()] = read_text(e.path());
            const Served served = serve(files, [&](auto& server) { c.damage(pkg, &server); });
            first = install(box, pkg.head, box.game(), served.flags());
        }
        if (c.code.empty()) {
            EXPECT_EQ(first.status, 1) << first.doc << first.err;
            EXPECT_FALSE(has(first.doc, "status = \"success\"")) << first.doc;
        } else {
            expect_failure(first, c.code);
        }
        const std::string ledger = read_text(box.game() / ".quenfax/partial.toml");
        ASSERT_TRUE(has(ledger, "\"tg.base/bin/game.sh\"")) << ledger;
        ASSERT_TRUE(has(ledger, "\"tg.base/bin/tool.sh\"")) << ledger;
        EXPECT_EQ(mode_of(box.game() / "tg.base/bin/game.sh"), 0644u);

        // Later (the execute-bit repair allows two seconds of slack), the
        // run again carries on and finishes the install.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        Outcome second;
        if (c.road == Road::Local) {
            second = install(box, pkg.head, box.game());
        } else {
            std::map<std::string, std::string> files = chunk_files;
            for (const auto& e : fs::recursive_directory_iterator(pkg.root))
                if (e.is_regular_file() && e.path().extension() != ".zst")
                    files[fs::relative(e.path(), pkg.root).generic_string()] = read_text(e.path());
            const Served served = serve(files, {});
            second = install(box, pkg.head, box.game(), served.flags());
        }
        expect_success(second);
        EXPECT_TRUE(has(read_text(box.log_file()), "[resume] continuing")) << "the second run did not resume";
        EXPECT_TRUE(has(second.doc, "права на исполнение восстановлены у 2 файл(ов)")) << second.doc;
        EXPECT_EQ(mode_of(box.game() / "bin/game.sh"), 0755u);
        EXPECT_EQ(mode_of(box.game() / "bin/tool.sh"), 0755u);
        EXPECT_EQ(game_files(box.game()), fresh);
        EXPECT_FALSE(fs::exists(box.game() / ".quenfax/partial.toml"));
        canary.expect_unchanged();
    }
}

}  // namespace
}  // namespace qf::installer
