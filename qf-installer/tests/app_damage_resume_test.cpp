// Damaged chunks and resumed installs, through the real program: a package
// whose manifests list no files is held to its chunk digests as every other
// package is, and an install carried on after a failed run ends with the
// same files and modes as one made in a single run.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "qf/common/process.hpp"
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
        // A checked file waits in its module's folder until the whole unpack is.
        EXPECT_EQ(mode_of(box.game() / "tg.base/bin/game.sh"), 0644u);
        EXPECT_FALSE(fs::exists(box.game() / "bin/game.sh")) << "a file reached its place before the unpack ended";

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

// ---- a re-install over a whole install --------------------------------------------------

// A re-install over a game whose files have the package's bytes but whose
// modes were changed (copied back by hand from a stick that keeps no modes,
// or a chmod): each file is kept where it stands, and ends with the mode a
// fresh install gives it, the execute-bit repair of a script included.
TEST(Reinstall, AKeptFileEndsWithTheModeOfAFreshInstall) {
    struct Row {
        std::string path;  // below the game folder
        std::string mode;  // "stream" or "batch"
        std::optional<std::uint32_t> unix_mode;
        std::string bytes;
        unsigned changed;  // the mode it is given before the re-install
        bool copied = true;  // its time the copy's; otherwise a day old (a chmod keeps the file's time)
    };
    const std::vector<Row> rows = {
        {"data/plain.bin", "stream", std::nullopt, std::string(3000, 'p'), 0777},
        {"bin/game.sh", "stream", std::nullopt, "#!/bin/sh\necho game\n", 0600},
        {"bin/old.sh", "stream", std::nullopt, "#!/bin/sh\necho old\n", 0600, false},
        {"data/ro.bin", "stream", 0640, std::string(2000, 'r'), 0777},
        {"data/joined.bin", "batch", std::nullopt, std::string(1500, 'a') + std::string(1500, 'b'), 0777},
        {"bin/tool.sh", "batch", std::nullopt, "#!/bin/sh\necho tool\n", 0600},
        {"bin/oldtool.sh", "batch", std::nullopt, "#!/bin/sh\necho oldtool\n", 0644, false},
    };
    auto package = [&](const fs::path& where) {
        ModuleSpec base;
        base.id = "tg.base";
        base.chunks.push_back(ChunkSpec{.id = "base-0",
                                        .entries = {TarEntry::file("tg.base/.meta/game.toml", std::string(kRecipe))}});
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Row& r = rows[i];
            std::vector<std::string> ids;
            const std::size_t half = r.mode == "batch" ? r.bytes.size() / 2 : r.bytes.size();
            for (const auto& piece : {r.bytes.substr(0, half), r.bytes.substr(half)}) {
                if (piece.empty()) continue;
                ids.push_back(fmt::format("f{}-{}", i, ids.size()));
                base.chunks.push_back(ChunkSpec{.id = ids.back(), .container = Container::Raw, .raw = piece});
            }
            base.files.push_back(FileSpec{"tg.base/" + r.path, ids, r.mode,
                                          r.mode == "batch" ? std::optional(qf::testkit::sha256_hex(r.bytes))
                                                            : std::nullopt,
                                          r.unix_mode});
        }
        return build_tg(where, {base});
    };

    // A fresh install, for comparison.
    std::map<std::string, unsigned> fresh;
    {
        Sandbox box;
        const auto pkg = package(box.root() / "pkg");
        expect_success(install(box, pkg.head, box.game()));
        for (const auto& r : rows) fresh[r.path] = mode_of(box.game() / r.path);
    }
    EXPECT_EQ(fresh["bin/game.sh"] & 0111, 0111u) << "the fresh install's script is not executable";

    Sandbox box;
    const auto pkg = package(box.root() / "pkg");
    expect_success(install(box, pkg.head, box.game()));
    std::map<std::string, ino_t> kept;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        const fs::path at = box.game() / r.path;
        ASSERT_NE(fresh[r.path], r.changed) << "the row changes nothing";
        fs::permissions(at, fs::perms(r.changed));
        // Copied back by hand: the file's time is the copy's. A file whose
        // mode was changed in place keeps an older time, which the
        // execute-bit repair (it looks at files written during the run)
        // passes over.
        if (r.copied) {
            ASSERT_EQ(::utimensat(AT_FDCWD, at.c_str(), nullptr, 0), 0);
        } else {
            const struct timespec day_old[2] = {{::time(nullptr) - 86400, 0}, {::time(nullptr) - 86400, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, at.c_str(), day_old, 0), 0);
        }
        struct stat st {};
        ASSERT_EQ(::lstat(at.c_str(), &st), 0);
        kept[r.path] = st.st_ino;
    }
    expect_success(install(box, pkg.head, box.game()));
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        const fs::path at = box.game() / r.path;
        EXPECT_EQ(read_text(at), r.bytes);
        struct stat st {};
        ASSERT_EQ(::lstat(at.c_str(), &st), 0);
        EXPECT_EQ(st.st_ino, kept[r.path]) << "written again, not kept in place";
        EXPECT_EQ(fmt::format("{:o}", mode_of(at)), fmt::format("{:o}", fresh[r.path]));
    }
}

// An update passes over a file whose chunks it has, but the new release
// gives it another mode, while the user gave that file a second name
// outside the game folder (a hard link): the mode is never set through the
// other name. The game's file is written anew (its own inode, the new
// mode), equal to a fresh install, and the user's file keeps its bytes and
// mode. A file whose mode stays is passed over with both its names.
TEST(Update, APassedOverFileWithASecondNameIsNeverGivenItsModeThroughIt) {
    struct Row {
        std::string name;
        std::string mode;  // "stream" or "batch"
        unsigned before;   // its mode in 1.0.0 (the user's file has it)
        unsigned after;    // its mode in 2.0.0
    };
    const std::vector<Row> rows = {
        {"a raw file given a new mode", "stream", 0640, 0600},
        {"a batch file given a new mode", "batch", 0640, 0604},
        {"a raw file whose mode stays", "stream", 0640, 0640},
    };
    const std::string bytes = std::string(1500, 's') + std::string(1500, 't');
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Both releases share the file's chunks; each has its recipe's and
        // its program's own.
        auto release = [&](const fs::path& where, const std::string& version, unsigned mode) {
            ModuleSpec base;
            base.id = "tg.base";
            std::string recipe(kRecipe);
            recipe.replace(recipe.find("\"1.0\""), 5, "\"" + version + "\"");
            base.chunks.push_back(
                ChunkSpec{.id = "base-" + version, .entries = {TarEntry::file("tg.base/.meta/game.toml", recipe)}});
            base.chunks.push_back(ChunkSpec{.id = "program-" + version,
                                            .container = Container::Raw,
                                            .raw = "#!/bin/sh\necho " + version + "\n"});
            base.files.push_back(FileSpec{"tg.base/bin/game.sh", {"program-" + version}, "stream", std::nullopt, 0755});
            std::vector<std::string> ids;
            const std::size_t half = row.mode == "batch" ? bytes.size() / 2 : bytes.size();
            for (const auto& piece : {bytes.substr(0, half), bytes.substr(half)}) {
                if (piece.empty()) continue;
                ids.push_back(fmt::format("shared-{}", ids.size()));
                base.chunks.push_back(ChunkSpec{.id = ids.back(), .container = Container::Raw, .raw = piece});
            }
            base.files.push_back(FileSpec{
                "tg.base/data/shared.bin", ids, row.mode,
                row.mode == "batch" ? std::optional(qf::testkit::sha256_hex(bytes)) : std::nullopt, mode});
            return build_tg(where, {base});
        };
        std::map<std::string, std::string> fresh;
        {
            Sandbox clean;
            expect_success(install(clean, release(clean.root() / "v2", "2.0", row.after).head, clean.game()));
            fresh = game_files(clean.game());
        }

        Sandbox box;
        const auto v1 = release(box.root() / "v1", "1.0", row.before);
        const auto v2 = release(box.root() / "v2", "2.0", row.after);
        expect_success(install(box, v1.head, box.game()));
        const fs::path game_file = box.game() / "data/shared.bin";
        const fs::path users = box.root() / "mine/shared.bin";
        fs::create_directories(users.parent_path());
        fs::create_hard_link(game_file, users);
        ASSERT_EQ(mode_of(users), row.before);
        struct stat was {};
        ASSERT_EQ(::lstat(game_file.c_str(), &was), 0);

        const Outcome r = install(box, v2.head, box.game(), {"--update"});
        expect_success(r);
        EXPECT_EQ(fmt::format("{:o}", mode_of(users)), fmt::format("{:o}", row.before)) << "set through its other name";
        EXPECT_EQ(read_text(users), bytes);
        EXPECT_EQ(read_text(game_file), bytes);
        EXPECT_EQ(fmt::format("{:o}", mode_of(game_file)), fmt::format("{:o}", row.after));
        struct stat now {};
        ASSERT_EQ(::lstat(game_file.c_str(), &now), 0);
        if (row.before == row.after) {
            EXPECT_EQ(now.st_ino, was.st_ino) << "a file the update had no cause to touch was written again";
        } else {
            EXPECT_EQ(game_files(box.game()), fresh);
        }
    }
}

// ---- what a killed run left ------------------------------------------------------------

// A run killed while it wrote the installer's own files (an update ended by
// SIGTERM as it saved its ledger) leaves their temporaries in the
// installer's folder: the next run that ends well removes them, and nothing
// else, whatever looks like them.
TEST(KilledRun, ARunThatEndsWellRemovesTheTemporariesOfTheInstallersOwnFiles) {
    Sandbox box;
    const auto pkg = scripts_then_data(box.root() / "pkg");
    expect_success(install(box, pkg.head, box.game()));
    const fs::path own = box.game() / ".quenfax";
    const std::vector<std::string> leftovers = {".partial.toml.tmp.4242", ".install.toml.tmp.4243"};
    const std::vector<std::string> others = {".partial.toml.tmp.x", ".partial.toml.tmp.", "notes.tmp.1",
                                             ".game.toml.tmp.12", "partial.toml.tmp.7"};
    for (const auto& f : leftovers) write_text(own / f, "schema_version = 1\n");
    for (const auto& f : others) write_text(own / f, "not the installer's");
    fs::create_directories(own / ".partial.toml.tmp.77/inner");
    write_text(box.game() / ".partial.toml.tmp.5", "the user's, beside the game");
    const auto before = listing(box.game());

    expect_success(install(box, pkg.head, box.game()));
    for (const auto& f : leftovers) EXPECT_FALSE(fs::exists(own / f)) << f;
    for (const auto& f : others) EXPECT_EQ(read_text(own / f), "not the installer's") << f;
    EXPECT_TRUE(fs::is_directory(own / ".partial.toml.tmp.77/inner"));
    EXPECT_EQ(read_text(box.game() / ".partial.toml.tmp.5"), "the user's, beside the game");
    auto after = listing(box.game());
    for (const auto& [rel, what] : before) {
        if (rel.starts_with(".quenfax/.partial.toml.tmp.42") || rel.starts_with(".quenfax/.install.toml.tmp.42") ||
            rel == ".quenfax/install.toml")
            continue;
        EXPECT_TRUE(after.contains(rel)) << rel << " is gone";
    }
}

// Bytes that do not compress, different for each seed.
std::string noise(std::size_t n, std::uint32_t seed) {
    std::string out(n, '\0');
    for (auto& c : out) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return out;
}

// tg.base: the recipe, eight tar chunks of 64 files of 128 KiB each, two
// raw files of 16 MiB and a batch file of 18 MiB: enough that a run can be
// killed halfway. Another `seed` gives every file other bytes, and `tag`
// before their chunks' ids, a release that changes them all, its recipe and
// the notes beside its plugins too.
qf::testkit::BuiltPackage halfway_game(const fs::path& where, std::uint32_t seed = 1, const std::string& tag = "") {
    ModuleSpec base;
    base.id = "tg.base";
    std::string recipe(kRecipe);
    if (!tag.empty()) recipe.replace(recipe.find("\"1.0\""), 5, "\"2.0\"");
    base.chunks.push_back(ChunkSpec{.id = tag + "base-0",
                                    .entries = {TarEntry::file("tg.base/.meta/game.toml", recipe),
                                                TarEntry::file("tg.base/.plugins/notes.txt", "notes " + tag + "\n")}});
    for (int c = 0; c < 8; ++c) {
        ChunkSpec chunk{.id = fmt::format("{}data-{}", tag, c)};
        for (int f = 0; f < 64; ++f)
            chunk.entries.push_back(TarEntry::file(fmt::format("tg.base/data/d{}/f{:02}.bin", c, f), noise(128 << 10, seed++)));
        base.chunks.push_back(std::move(chunk));
    }
    for (int b = 0; b < 2; ++b) {
        const std::string id = fmt::format("{}big-{}", tag, b);
        base.chunks.push_back(ChunkSpec{.id = id, .container = Container::Raw, .raw = noise(16 << 20, seed++)});
        base.files.push_back(FileSpec{fmt::format("tg.base/big/b{}.bin", b), {id}, "stream", std::nullopt, 0644});
    }
    // A batch file of three pieces.
    std::string whole;
    std::vector<std::string> pieces;
    for (int k = 0; k < 3; ++k) {
        const std::string id = fmt::format("{}pieces-{}", tag, k), bytes = noise(6 << 20, seed++);
        base.chunks.push_back(ChunkSpec{.id = id, .container = Container::Raw, .raw = bytes});
        pieces.push_back(id);
        whole += bytes;
    }
    base.files.push_back(FileSpec{"tg.base/big/pieces.bin", pieces, "batch", qf::testkit::sha256_hex(whole), 0644});
    return build_tg(where, {base});
}

// The regular files below `game` (the installer's folder left out) by path,
// with their inode and size.
std::map<std::string, std::pair<ino_t, std::uint64_t>> inodes(const fs::path& game) {
    std::map<std::string, std::pair<ino_t, std::uint64_t>> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(game, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string rel = it->path().lexically_relative(game).generic_string();
        if (rel == ".quenfax") it.disable_recursion_pending();
        struct stat st {};
        if (rel.starts_with(".quenfax") || ::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        out[rel] = {st.st_ino, static_cast<std::uint64_t>(st.st_size)};
    }
    return out;
}

TEST(KilledRun, TheRerunSweepsItsPassesKeepsWhatItPlacedAndEndsAsAFreshOne) {
    std::map<std::string, std::string> fresh;
    {
        Sandbox box;
        const auto pkg = halfway_game(box.root() / "pkg");
        expect_success(install(box, pkg.head, box.game()));
        fresh = game_files(box.game());
    }
    // A kill needs files placed whole; a run that finished first (or was
    // killed before) is tried again. The ledger names its first finished
    // unit only: the rest is done again by the re-run.
    bool checked = false;
    for (int attempt = 0; attempt < 6 && !checked; ++attempt) {
        Sandbox box;
        Canary canary(box);
        const auto pkg = halfway_game(box.root() / "pkg");
        const fs::path doc = box.root() / "result.toml";
        auto child = qf::process::Child::spawn(
            box.command({"--pack", pkg.head.string(), "--installdir", box.game().string(),
                         "--output-toml=" + doc.string(), "--lang", "en"},
                        {{"QF_SKIP_DISK_PREFLIGHT", "1"}}),
            false, false);
        ASSERT_TRUE(child.has_value());
        // Killed once two chunks' worth of files stand whole, while a pass
        // is open.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool killed = false;
        while (std::chrono::steady_clock::now() < deadline) {
            std::size_t whole = 0;
            for (const auto& [rel, at] : inodes(box.game()))
                if ((rel.starts_with("tg.base/data/") || rel.starts_with("data/")) && at.second == (128u << 10)) ++whole;
            std::error_code ec;
            if (whole >= 128 && !fs::is_empty(box.game() / ".quenfax/unpack", ec) && !ec) {
                child->kill(SIGKILL);
                killed = true;
                break;
            }
            if (fs::exists(doc)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const auto status = child->wait();
        if (!killed || !status || status->code) continue;  // it finished first
        ASSERT_TRUE(fs::exists(box.game() / ".quenfax/unpack"));

        // What the killed run placed whole, by where it ends once the install
        // is done: at its place, or still in the module's folder (between its
        // pass and its place).
        std::map<std::string, ino_t> placed;
        const auto now = listing(box.game());
        std::error_code ec;
        constexpr std::string_view kModule = "tg.base/";
        for (const auto& [rel, at] : inodes(box.game())) {
            const std::string key = rel.starts_with(kModule) ? rel.substr(kModule.size()) : rel;
            const auto want = fresh.find(key);
            const auto there = now.find(rel);
            if (want != fresh.end() && there != now.end() && there->second == want->second)
                placed[want->first] = at.first;
        }
        if (placed.empty()) continue;
        // What the killed run's passes held, by where it ends: written over
        // in place by the re-run, not freed and made again.
        std::map<ino_t, std::string> held;
        for (auto it = fs::recursive_directory_iterator(box.game() / ".quenfax/unpack", ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            const std::string rel = it->path().lexically_relative(box.game() / ".quenfax/unpack").generic_string();
            const auto module = rel.find(kModule);
            struct stat st {};
            if (module != std::string::npos && ::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
                held[st.st_ino] = rel.substr(module + kModule.size());
        }

        const Outcome again = install(box, pkg.head, box.game());
        expect_success(again);
        EXPECT_EQ(game_files(box.game()), fresh);
        EXPECT_FALSE(fs::exists(box.game() / ".quenfax/unpack")) << "a pass folder of the killed run stayed";
        const auto after = inodes(box.game());
        std::size_t rewritten = 0;
        for (const auto& [rel, ino] : placed)
            if (!after.contains(rel) || after.at(rel).first != ino) {
                ++rewritten;
                ADD_FAILURE() << rel << " was written again";
            }
        EXPECT_EQ(rewritten, 0u) << "of " << placed.size() << " files the killed run placed whole, " << rewritten
                                 << " were written again";
        std::size_t taken = 0;
        for (const auto& [ino, rel] : held)
            if (after.contains(rel) && after.at(rel).first == ino) ++taken;
        if (!held.empty()) {
            EXPECT_GT(taken, 0u) << "none of the " << held.size()
                                 << " files of the killed run's passes was written over in place";
        }
        canary.expect_unchanged();
        checked = true;
    }
    EXPECT_TRUE(checked) << "no run could be killed halfway";
}

TEST(KilledRun, TheSweepKnowsALivePassByItsLockNotByItsName) {
    Sandbox box;
    const auto pkg = scripts_then_data(box.root() / "pkg");
    expect_success(install(box, pkg.head, box.game()));
    const std::map<std::string, std::string> installed = game_files(box.game());
    const fs::path passes = box.game() / ".quenfax/unpack";

    // Left over, whatever their names say: a folder named for process 1 (it
    // runs), one for this test's own process, one in the installer's own
    // naming, a file and a link.
    const std::vector<std::string> left = {"1-0", fmt::format("{}-3", ::getpid()), "pass-1-7", "stray", "link"};
    for (const auto& name : {left[0], left[1], left[2]}) write_text(passes / name / "sub/ESC", "stale bytes\n");
    write_text(passes / "stray", "x");
    fs::create_directory_symlink(box.root() / "canary-target", passes / "link");
    fs::create_directories(box.root() / "canary-target");
    write_text(box.root() / "canary-target/keep.txt", "outside\n");
    // A pass that runs: its folder is locked by its process (here, this one).
    write_text(passes / "pass-999-0/piece", "a running pass's bytes\n");
    const int live = ::open((passes / "pass-999-0").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(::flock(live, LOCK_EX | LOCK_NB), 0);

    expect_success(install(box, pkg.head, box.game()));
    EXPECT_EQ(game_files(box.game()), installed);
    for (const auto& name : left) EXPECT_FALSE(fs::exists(fs::symlink_status(passes / name))) << name << " stayed";
    EXPECT_EQ(read_text(passes / "pass-999-0/piece"), "a running pass's bytes\n") << "a live pass was swept";
    EXPECT_EQ(read_text(box.root() / "canary-target/keep.txt"), "outside\n");
    ::close(live);
}

// ---- an update that does not end -----------------------------------------------------

// The release's files standing in the game folder: the installer's folder
// and the module's (where an unfinished update waits) left out.
std::map<std::string, std::string> release_files(const fs::path& game) {
    auto all = game_files(game);
    std::erase_if(all, [](const auto& e) { return e.first.starts_with("tg.base"); });
    return all;
}

// An update changing every file of the release, killed once a chunk of it is
// checked (streamed, its last chunk held back) or failing on a damaged last
// chunk: the release standing there
// keeps every file with its bytes and mode, and its record, since nothing of
// the new one reaches its place before the whole unpack is checked; the
// update run again finishes from its ledger and ends as a fresh install of
// the new release.
TEST(InterruptedUpdate, LeavesTheReleaseWholeAndTheNextRunFinishesIt) {
    std::map<std::string, std::string> fresh;
    {
        Sandbox box;
        const auto pkg = halfway_game(box.root() / "new", 5000, "v2-");
        expect_success(install(box, pkg.head, box.game()));
        fresh = game_files(box.game());
    }
    enum class Way { Killed, Damaged };
    for (const Way way : {Way::Damaged, Way::Killed}) {
        SCOPED_TRACE(way == Way::Killed ? "killed once a chunk is checked" : "its last chunk damaged");
        {
            Sandbox box;
            Canary canary(box);
            const auto old_release = halfway_game(box.root() / "old", 1);
            const auto new_release = halfway_game(box.root() / "new", 5000, "v2-");
            expect_success(install(box, old_release.head, box.game()));
            // Modes of the user's own choosing stay too.
            fs::permissions(box.game() / "data/d0/f00.bin", fs::perms(0600));
            fs::permissions(box.game() / "big/b0.bin", fs::perms(0755));
            const auto before = release_files(box.game());
            const std::string record = read_text(box.game() / ".quenfax/install.toml");
            ASSERT_FALSE(record.empty());

            const fs::path last = new_release.chunk("tg.base", "v2-data-7").file;
            const std::string intact = read_text(last);
            if (way == Way::Damaged) {
                std::string bytes = intact;
                bytes[bytes.size() / 2] ^= 0x40;
                write_text(last, bytes);
                const Outcome failed = install(box, new_release.head, box.game(), {"--update"});
                expect_failure(failed, "PACK_CORRUPT");
                write_text(last, intact);
            } else {
                // Streamed, its last chunk held back by the server: the unpack
                // cannot end before the kill.
                std::map<std::string, std::string> files;
                for (const auto& e : fs::recursive_directory_iterator(new_release.root))
                    if (e.is_regular_file())
                        files[fs::relative(e.path(), new_release.root).generic_string()] = read_text(e.path());
                for (const auto& [rel, bytes] : files)
                    if (rel.ends_with(".zst")) fs::remove(new_release.root / rel);
                const std::string held = "/public/TG/" + fs::relative(last, new_release.root).generic_string();
                const Served served = serve(files, [&](auto& server) {
                    server.push_fault(qf::testkit::Fault::pass().for_path(held).held_for(60000));
                });
                const std::size_t logged = fs::exists(box.log_file()) ? read_text(box.log_file()).size() : 0;
                const fs::path doc = box.root() / "result.toml";
                fs::remove(doc);
                std::vector<std::string> args{"--pack", new_release.head.string(), "--installdir", box.game().string(),
                                              "--output-toml=" + doc.string(), "--lang", "en", "--update"};
                for (const auto& f : served.flags()) args.push_back(f);
                auto child = qf::process::Child::spawn(box.command(args, {{"QF_SKIP_DISK_PREFLIGHT", "1"}}), false, false);
                ASSERT_TRUE(child.has_value());
                // Killed once the log says a checked chunk of the update is on
                // the disk and the ledger names it.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                bool killed = false;
                while (std::chrono::steady_clock::now() < deadline && !fs::exists(doc)) {
                    const std::string log = fs::exists(box.log_file()) ? read_text(box.log_file()) : std::string();
                    std::error_code ec;
                    if (log.size() > logged && log.find("[resume] synced", logged) != std::string::npos &&
                        fs::exists(box.game() / ".quenfax/partial.toml", ec)) {
                        child->kill(SIGKILL);
                        killed = true;
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                const auto status = child->wait();
                ASSERT_TRUE(killed) << read_text(box.log_file());
                ASSERT_TRUE(status && !status->code) << "not killed";
                for (const auto& [rel, bytes] : files)
                    if (rel.ends_with(".zst")) write_text(new_release.root / rel, bytes);
            }
            EXPECT_EQ(release_files(box.game()), before) << "the release standing there changed";
            EXPECT_EQ(read_text(box.game() / ".meta/game.toml"), kRecipe) << "the description is no longer 1.0's";
            EXPECT_EQ(read_text(box.game() / ".plugins/notes.txt"), "notes \n");
            EXPECT_EQ(read_text(box.game() / ".quenfax/install.toml"), record) << "the record no longer names it";
            EXPECT_TRUE(fs::exists(box.game() / ".quenfax/partial.toml")) << "no ledger to finish from";

            const Outcome again = install(box, new_release.head, box.game(), {"--update"});
            expect_success(again);
            EXPECT_TRUE(has(read_text(box.log_file()), "[resume] continuing")) << "the update did not resume";
            EXPECT_EQ(game_files(box.game()), fresh);
            EXPECT_NE(read_text(box.game() / ".meta/game.toml").find("\"2.0\""), std::string::npos);
            EXPECT_FALSE(fs::exists(box.game() / ".quenfax/partial.toml"));
            EXPECT_FALSE(fs::exists(box.game() / ".quenfax/description")) << "what waited for the merge stayed";
            canary.expect_unchanged();
        }
    }
}

// An update whose releases carry a plugin each, run before the unpack and
// at the very end: the new release's plugin runs in both phases (from
// where it waits until the merge), the stopped run's leaves the installed
// release's plugin and description at their places, and once the update
// ends they are the new release's and nothing waits any more.
TEST(InterruptedUpdate, TheNewReleasesPluginsRunAndReachTheirPlaceWithTheMerge) {
    const auto release = [](const fs::path& where, const std::string& version) {
        ModuleSpec base;
        base.id = "tg.base";
        std::string recipe(kRecipe);
        recipe.replace(recipe.find("\"1.0\""), 5, "\"" + version + "\"");
        recipe += "[[plugins]]\nid = \"say\"\n[[plugins]]\nid = \"last\"\n";
        const auto plugin = [&](const std::string& id, const std::string& phase) {
            return std::vector<TarEntry>{
                TarEntry::file("tg.base/.plugins/" + id + "/plugin.toml",
                               fmt::format("[plugin]\nid = \"{}\"\nname = [\"s\", \"s\"]\ndescription = [\"d\", \"d\"]\n"
                                           "version = \"1\"\nphase = \"{}\"\nentrypoint = \"run.sh\"\n",
                                           id, phase)),
                // Says which release's plugin ran, beside the game folder.
                TarEntry::file("tg.base/.plugins/" + id + "/run.sh",
                               fmt::format("#!/bin/sh\necho \"{} {}\" >> \"$QF_INSTALLDIR/../ran.txt\"\n", id, version),
                               0755)};
        };
        ChunkSpec head{.id = "base-" + version, .entries = {TarEntry::file("tg.base/.meta/game.toml", recipe)}};
        for (const auto& e : plugin("say", "pre_install")) head.entries.push_back(e);
        for (const auto& e : plugin("last", "post_all")) head.entries.push_back(e);
        base.chunks.push_back(std::move(head));
        base.chunks.push_back(ChunkSpec{.id = "data-" + version,
                                        .entries = {TarEntry::file("tg.base/data/level.dat", std::string(4000, version[0]))}});
        return build_tg(where, {base});
    };
    Sandbox box;
    const auto v1 = release(box.root() / "v1", "1.0");
    const auto v2 = release(box.root() / "v2", "2.0");
    expect_success(install(box, v1.head, box.game()));
    const fs::path ran = box.root() / "ran.txt";
    EXPECT_EQ(read_text(ran), "say 1.0\nlast 1.0\n");
    const auto before = release_files(box.game());

    // Failed on its damaged data chunk: the new plugin ran before the
    // unpack, nothing of the new release stands.
    fs::remove(ran);
    const fs::path data = v2.chunk("tg.base", "data-2.0").file;
    const std::string intact = read_text(data);
    std::string bytes = intact;
    bytes[bytes.size() / 2] ^= 0x40;
    write_text(data, bytes);
    expect_failure(install(box, v2.head, box.game(), {"--update"}), "PACK_CORRUPT");
    EXPECT_EQ(read_text(ran), "say 2.0\n");
    EXPECT_EQ(release_files(box.game()), before) << "the installed release changed";
    EXPECT_NE(read_text(box.game() / ".plugins/say/run.sh").find("1.0"), std::string::npos);

    write_text(data, intact);
    fs::remove(ran);
    expect_success(install(box, v2.head, box.game(), {"--update"}));
    EXPECT_EQ(read_text(ran), "say 2.0\nlast 2.0\n");
    EXPECT_NE(read_text(box.game() / ".meta/game.toml").find("\"2.0\""), std::string::npos);
    EXPECT_NE(read_text(box.game() / ".plugins/last/run.sh").find("2.0"), std::string::npos);
    EXPECT_EQ(mode_of(box.game() / ".plugins/last/run.sh"), 0755u);
    EXPECT_EQ(read_text(box.game() / "data/level.dat"), std::string(4000, '2'));
    EXPECT_FALSE(fs::exists(box.game() / ".quenfax/description")) << "what waited for the merge stayed";
}

// ---- the merge at an update's end ------------------------------------------------------

// tg.base at `version` (as "1.0" is written in the recipe): the recipe, the
// game's script and forty data files whose bytes tell the release, and what
// `more` adds; `bytes_of`, when given, the release whose bytes the data files hold.
qf::testkit::BuiltPackage small_release(const fs::path& where, const std::string& version,
                                        std::vector<TarEntry> more = {}, std::string bytes_of = {}) {
    if (bytes_of.empty()) bytes_of = version;
    ModuleSpec base;
    base.id = "tg.base";
    std::string recipe(kRecipe);
    recipe.replace(recipe.find("\"1.0\""), 5, "\"" + version + "\"");
    base.chunks.push_back(ChunkSpec{.id = "base-" + version,
                                    .entries = {TarEntry::file("tg.base/.meta/game.toml", recipe),
                                                TarEntry::file("tg.base/bin/game.sh", "#!/bin/sh\necho " + version + "\n", 0755)}});
    ChunkSpec data{.id = "data-" + version};
    for (int f = 0; f < 40; ++f)
        data.entries.push_back(TarEntry::file(fmt::format("tg.base/data/d/f{:02}.txt", f), fmt::format("{} {}\n", bytes_of, f),
                                              f % 2 ? 0640 : 0644));
    for (auto& e : more) data.entries.push_back(std::move(e));
    base.chunks.push_back(std::move(data));
    return build_tg(where, {base});
}

// The files and modes of a clean install of `release`.
std::map<std::string, std::string> clean_install(const std::function<qf::testkit::BuiltPackage(const fs::path&)>& release) {
    Sandbox box;
    const auto pkg = release(box.root() / "pkg");
    const Outcome r = install(box, pkg.head, box.game());
    expect_success(r);
    return game_files(box.game());
}

// Sets or clears the immutable flag of a file: false when this user may not.
bool set_immutable(const fs::path& file, bool on) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

// A release that turns the installed release's file into a folder, and its
// folder into a file: the entries of the release before give way, and the
// update ends as a clean install of the new release. A file of the user's
// in that folder keeps it there: the update is refused before its first
// move, naming it, and the release stays whole.
TEST(UpdateMerge, TheInstalledReleasesFileBecomesAFolderAndItsFolderAFile) {
    const auto v1 = [](const fs::path& where) {
        return small_release(where, "1.0",
                             {TarEntry::file("tg.base/data/thing", "a file in 1.0\n"),
                              TarEntry::file("tg.base/data/was/a.txt", "a\n"), TarEntry::file("tg.base/data/was/deep/b.txt", "b\n")});
    };
    const auto v2 = [](const fs::path& where) {
        return small_release(where, "2.0",
                             {TarEntry::file("tg.base/data/thing/inner.txt", "a folder in 2.0\n"),
                              TarEntry::file("tg.base/data/was", "a file in 2.0\n")});
    };
    const auto clean = clean_install(v2);
    for (const bool users_file : {false, true}) {
        SCOPED_TRACE(users_file ? "a file of the user's in the folder" : "the release's entries alone");
        Sandbox box;
        const auto old_release = v1(box.root() / "v1");
        const auto new_release = v2(box.root() / "v2");
        expect_success(install(box, old_release.head, box.game()));
        if (users_file) write_text(box.game() / "data/was/deep/mine.txt", "the user's\n");
        const auto before = release_files(box.game());
        const Outcome r = install(box, new_release.head, box.game(), {"--update"});
        if (!users_file) {
            expect_success(r);
            EXPECT_EQ(game_files(box.game()), clean);
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.doc << r.err;
        EXPECT_TRUE(has(r.doc, (box.game() / "data/was").string())) << r.doc;
        EXPECT_EQ(release_files(box.game()), before) << "the installed release changed";
    }
}

// A re-install of the release standing there, and an update that keeps
// most of its files in place, where nothing fails: every checkpoint syncs
// what its units wrote, and nothing is said to be unsyncable.
TEST(UpdateMerge, ARunWhereNothingFailsSaysNothingOfSyncs) {
    Sandbox box;
    const auto v1 = small_release(box.root() / "v1", "1.0");
    // Its data chunk is new, most of its files as they were.
    const auto v2 =
        small_release(box.root() / "v2", "2.0", {TarEntry::file("tg.base/data/added.txt", "added\n")}, "1.0");
    expect_success(install(box, v1.head, box.game()));
    for (const auto* pkg : {&v1, &v2}) {
        const std::size_t logged = read_text(box.log_file()).size();
        expect_success(install(box, pkg->head, box.game(), {"--update"}));
        const std::string log = read_text(box.log_file()).substr(logged);
        EXPECT_FALSE(has(log, "cannot sync")) << log;
    }
}

// A module's folder that an earlier run left holding a link where the
// package has a folder: the run stops naming that link as what stands in
// its way (not as damage to the package), and nothing reaches where it
// points.
TEST(UpdateMerge, ALinkLeftInTheModulesFolderIsNamedAsWhatStandsInTheWay) {
    for (const bool update : {false, true}) {
        SCOPED_TRACE(update ? "an update" : "an install");
        Sandbox box;
        Canary canary(box);
        const auto v1 = small_release(box.root() / "v1", "1.0");
        const auto v2 = small_release(box.root() / "v2", "2.0");
        if (update) expect_success(install(box, v1.head, box.game()));
        fs::create_directories(box.game() / "tg.base");
        fs::create_directory_symlink(box.root() / "canary", box.game() / "tg.base/data");
        const Outcome r = install(box, (update ? v2 : v1).head, box.game(), update ? std::vector<std::string>{"--update"}
                                                                                   : std::vector<std::string>{});
        EXPECT_EQ(r.status, 1) << r.doc << r.err;
        EXPECT_FALSE(has(r.doc, "PACK_CORRUPT")) << r.doc;
        EXPECT_TRUE(has(r.doc, (box.game() / "tg.base/data").string())) << r.doc;
        canary.expect_unchanged();
    }
}

// An update meeting a file that nothing may replace (marked immutable) is
// refused before its first move, naming that file: every file of the
// installed release keeps its bytes and mode, and its record stays. Once
// the mark is gone, the same update run again ends as a clean install.
TEST(UpdateMerge, AnImmutableFileIsFoundBeforeTheFirstMoveAndTheReleaseStaysWhole) {
    const auto v2 = [](const fs::path& where) { return small_release(where, "2.0"); };
    const auto clean = clean_install(v2);
    Sandbox box;
    const auto old_release = small_release(box.root() / "v1", "1.0");
    const auto new_release = v2(box.root() / "v2");
    expect_success(install(box, old_release.head, box.game()));
    const fs::path stuck = box.game() / "data/d/f23.txt";
    if (!set_immutable(stuck, true)) GTEST_SKIP() << "this user may not mark a file immutable here (chattr +i)";
    const auto before = release_files(box.game());
    const std::string record = read_text(box.game() / ".quenfax/install.toml");

    const Outcome refused = install(box, new_release.head, box.game(), {"--update"});
    EXPECT_EQ(refused.status, 1) << refused.doc << refused.err;
    EXPECT_FALSE(has(refused.doc, "status = \"success\"")) << refused.doc;
    EXPECT_TRUE(has(refused.doc, stuck.string()) || has(refused.err, stuck.string())) << refused.doc << refused.err;
    EXPECT_EQ(release_files(box.game()), before) << "the installed release changed";
    EXPECT_EQ(read_text(box.game() / ".quenfax/install.toml"), record);

    ASSERT_TRUE(set_immutable(stuck, false));
    expect_success(install(box, new_release.head, box.game(), {"--update"}));
    EXPECT_EQ(game_files(box.game()), clean);
}

// An update whose merge stopped part of the way (refused here by a file of
// the user's where the new release puts a folder, then finished by hand as
// far as a merge gets, one file of the module's folder gone as if moved
// elsewhere): the next run does not count that file's unit as done, so it
// ends as a clean install of the new release, never over that file's old
// bytes.
TEST(UpdateMerge, AFileGoneFromTheModulesFolderAfterAnInterruptedMergeIsWrittenAgain) {
    const auto v2 = [](const fs::path& where) {
        return small_release(where, "2.0", {TarEntry::file("tg.base/extra/inner.txt", "inner\n")});
    };
    const auto clean = clean_install(v2);
    Sandbox box;
    const auto old_release = small_release(box.root() / "v1", "1.0");
    const auto new_release = v2(box.root() / "v2");
    expect_success(install(box, old_release.head, box.game()));
    write_text(box.game() / "extra", "the user's\n");
    const Outcome refused = install(box, new_release.head, box.game(), {"--update"});
    EXPECT_EQ(refused.status, 1) << refused.doc << refused.err;
    const fs::path waiting = box.game() / "tg.base/data/d";
    ASSERT_TRUE(fs::exists(waiting / "f00.txt")) << "nothing waits in the module's folder";
    ASSERT_TRUE(fs::exists(box.game() / ".quenfax/partial.toml"));

    // Half the data files reach their places, one of the rest is gone.
    for (int f = 0; f < 20; ++f) {
        const std::string name = fmt::format("f{:02}.txt", f);
        fs::rename(waiting / name, box.game() / "data/d" / name);
    }
    fs::remove(waiting / "f31.txt");
    fs::remove(box.game() / "extra");

    const Outcome again = install(box, new_release.head, box.game(), {"--update"});
    EXPECT_NE(read_text(box.game() / "data/d/f31.txt"), "1.0 31\n") << "the update ended over the old file";
    expect_success(again);
    EXPECT_EQ(game_files(box.game()), clean);
}

}  // namespace
}  // namespace qf::installer
