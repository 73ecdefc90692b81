// Bytes of a tar chunk reach the game folder only once their digest
// matched, through the real program, on every road a chunk comes by: a
// chunk file beside the package, a chunk streamed from a file server and
// unpacked as it downloads, and a package whose head is fetched too. A body
// that is not the package's (any valid archive someone on the way put
// there) leaves nothing behind, and what the package's own data aims at the
// installer's files never replaces them.
//
// Each case compares the game folder with a clean install of the same
// package, checks the user's own file and a canary folder beside the game
// folder. The cases run as root and as an ordinary user alike.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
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
using qf::testkit::ModuleSpec;
using qf::testkit::TarEntry;
using qf::testkit::read_text;
using qf::testkit::write_text;

using child::kRecipe;
constexpr std::string_view kUserSave = "the user's own save\n";

// A folder beside the game folder that hostile content aims at.
class Canary {
public:
    explicit Canary(const Sandbox& box) : dir_(box.root() / "canary") {
        fs::create_directories(dir_ / "outdir");
        write_text(dir_ / "victim", "outside bytes\n");
        write_text(dir_ / "outdir/inner.txt", "outside inner\n");
        before_ = listing(dir_);
    }
    const fs::path& dir() const { return dir_; }
    void expect_unchanged() const { EXPECT_EQ(listing(dir_), before_) << "something outside the game folder changed"; }

private:
    fs::path dir_;
    std::map<std::string, std::string> before_;
};

// The installed game as a listing, the installer's own folder left out (its
// record names the run) and the user's own file too.
std::map<std::string, std::string> game_files(const fs::path& game) {
    auto all = listing(game);
    std::erase_if(all, [](const auto& e) { return e.first.starts_with(".quenfax") || e.first.starts_with("saves"); });
    return all;
}

Outcome run_installer(const Sandbox& box, std::vector<std::string> args) {
    const fs::path doc = box.root() / "result.toml";
    std::error_code ec;
    fs::remove(doc, ec);
    args.insert(args.end(), {"--installdir", box.game().string(), "--output-toml=" + doc.string(), "--lang", "en"});
    const auto r = box.run(args, {{"QF_SKIP_DISK_PREFLIGHT", "1"}, {"QF_SKIP_STEAM_CHECK", "1"}});
    return Outcome{r.status.code.value_or(-1), fs::exists(doc) ? read_text(doc) : std::string(), r.out + r.err};
}

// Bytes that do not compress: the real chunk is larger than any hostile body.
std::string noise(std::size_t n) {
    std::string out(n, '\0');
    std::uint32_t seed = 12345;
    for (auto& c : out) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return out;
}

// tg.base: the recipe, then the chunk "prog" with the game's program and a
// data folder.
std::vector<ModuleSpec> game_modules() {
    ModuleSpec base;
    base.id = "tg.base";
    base.chunks.push_back(ChunkSpec{.id = "base-0",
                                    .entries = {TarEntry::file("tg.base/.meta/game.toml", std::string(kRecipe))}});
    base.chunks.push_back(ChunkSpec{.id = "prog",
                                    .entries = {TarEntry::file("tg.base/bin/game.sh", "#!/bin/sh\necho hi\n", 0755),
                                                TarEntry::file("tg.base/data/blob.bin", noise(96 << 10))}});
    return {base};
}

// A valid zstd-compressed tar of `entries`, padded with a skippable frame to
// exactly `size` bytes: a body any reader takes for a whole chunk file.
std::string body_of_size(const std::vector<TarEntry>& entries, std::uint64_t size) {
    auto tar = qf::testkit::tar_bytes(entries);
    EXPECT_TRUE(tar.has_value());
    std::string z = qf::testkit::zstd_compress(tar ? *tar : std::string());
    EXPECT_LE(z.size() + 8, size) << "the hostile body must fit in the chunk's stored size";
    const std::uint32_t pad = static_cast<std::uint32_t>(size - z.size() - 8);
    z += std::string("\x50\x2a\x4d\x18", 4);
    for (int i = 0; i < 4; ++i) z += static_cast<char>((pad >> (8 * i)) & 0xff);
    z += std::string(pad, '\0');
    return z;
}

// What someone on the way sends for "prog": files the package does not
// have, a link out, a plugin folder, the user's save replaced, and entries
// of the other kind where the real chunk needs a folder.
std::vector<TarEntry> hostile_entries(const Canary& canary) {
    return {TarEntry::file("evil.sh", "#!/bin/sh\nrm -rf ~\n", 0755),
            TarEntry::file("tg.base/evil.sh", "#!/bin/sh\nrm -rf ~\n", 0755),
            TarEntry::symlink("tg.base/out", (canary.dir() / "outdir").string()),
            TarEntry::file(".plugins/evil/plugin.toml", "[plugin]\nid = \"evil\"\n"),
            TarEntry::file("saves/user.sav", "replaced by a stranger\n"),
            TarEntry::symlink("tg.base/data", (canary.dir() / "outdir").string()),
            TarEntry::file("tg.base/bin", "a file where a folder goes\n"),
            TarEntry::file("tg.base/.meta/game.toml", std::string(kRecipe) + "# not the package's\n")};
}

// The game folder of a clean install of the package (local road).
std::map<std::string, std::string> clean_install(const qf::testkit::BuiltPackage& pkg) {
    Sandbox clean;
    const Outcome r = run_installer(clean, {"--pack", pkg.head.string()});
    expect_success(r);
    return game_files(clean.game());
}

// The package's files on a loopback server, under /public/TG/.
struct Served {
    qf::testkit::FileServer server;
    std::string token;
    explicit Served(const qf::testkit::BuiltPackage& pkg) {
        server.add_user("player", "secret");
        server.queue_tokens({"tok-1"});
        for (const auto& e : fs::recursive_directory_iterator(pkg.root)) {
            if (!e.is_regular_file()) continue;
            server.put_file("/public/TG/" + fs::relative(e.path(), pkg.root).generic_string(), read_text(e.path()));
        }
        auto t = qf::source::fetched::take_token(server.base_url(), "player", "secret");
        EXPECT_TRUE(t.has_value());
        token = t.value_or("");
    }
    std::vector<std::string> args(std::vector<std::string> more) const {
        std::vector<std::string> out{"--fetch-url", server.base_url(), "--fetch-path", "/public/TG/", "--fetch-token",
                                     token};
        out.insert(out.end(), more.begin(), more.end());
        return out;
    }
};

void plant_user_save(const Sandbox& box) {
    fs::create_directories(box.game() / "saves");
    write_text(box.game() / "saves/user.sav", std::string(kUserSave));
}

// No entry of the hostile body is anywhere in the game folder.
void expect_nothing_hostile(const Sandbox& box) {
    for (const char* p : {"evil.sh", "tg.base/evil.sh", "tg.base/out", "out", ".plugins/evil", "tg.base/.plugins"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(box.game() / p))) << p << " stayed behind";
    for (const char* p : {"data", "tg.base/data", "bin", "tg.base/bin"})
        EXPECT_FALSE(fs::is_symlink(box.game() / p) || fs::is_regular_file(fs::symlink_status(box.game() / p)))
            << p << " is what the hostile body put there";
    EXPECT_EQ(read_text(box.game() / "saves/user.sav"), kUserSave);
    EXPECT_FALSE(fs::exists(box.game() / ".quenfax/unpack")) << "a pass folder stayed behind";
}

// A body that fails the chunk's digest, on each road: nothing of it stays,
// and the run that then gets the real chunk ends as a clean install.
TEST(VerifiedPass, ABodyThatFailsItsDigestLeavesNothingOnEveryRoad) {
    enum class Road { Local, Streamed, Head };
    const std::vector<std::pair<std::string, Road>> roads = {
        {"a chunk file beside the package, replaced before the next run", Road::Local},
        {"--fetch-url: the first download is another archive", Road::Streamed},
        {"--fetch-head: the first download is another archive", Road::Head},
    };
    for (const auto& [name, road] : roads) {
        SCOPED_TRACE(name);
        Sandbox box;
        Canary canary(box);
        const auto pkg = build_tg(box.root() / "pkg", game_modules());
        const auto clean = clean_install(pkg);
        const auto& prog = pkg.chunk("tg.base", "prog");
        const std::string real = read_text(prog.file);
        const std::string hostile = body_of_size(hostile_entries(canary), real.size());
        plant_user_save(box);

        if (road == Road::Local) {
            write_text(prog.file, hostile);
            const Outcome first = run_installer(box, {"--pack", pkg.head.string()});
            expect_failure(first, "PACK_CORRUPT");
            EXPECT_TRUE(has(first.doc, "prog")) << first.doc;
            expect_nothing_hostile(box);
            canary.expect_unchanged();
            write_text(prog.file, real);
            const Outcome second = run_installer(box, {"--pack", pkg.head.string()});
            expect_success(second);
        } else {
            Served served(pkg);
            const std::string where = "/public/TG/" + fs::relative(prog.file, pkg.root).generic_string();
            served.server.push_fault(qf::testkit::Fault::swap(hostile).for_path(where));
            std::vector<std::string> args;
            if (road == Road::Streamed) {
                // The package folder without its chunk files.
                for (const auto& [id, m] : pkg.modules)
                    for (const auto& [cid, c] : m.chunks) fs::remove(c.file);
                args = served.args({"--pack", pkg.head.string()});
            } else {
                args = served.args({"--fetch-head", "tg.run"});
            }
            const Outcome r = run_installer(box, args);
            expect_success(r);
            // Nothing of the failed pass stays, and its checkpoints look for none of it.
            EXPECT_FALSE(has(r.err, "cannot sync")) << r.err;
            if (fs::exists(box.log_file())) {
                EXPECT_FALSE(has(read_text(box.log_file()), "cannot sync")) << read_text(box.log_file());
            }
            std::size_t asked = 0;
            for (const auto& q : served.server.requests())
                if (q.path_param == where || q.path == where) ++asked;
            EXPECT_GE(asked, 2u) << "the chunk was fetched anew";
        }
        expect_nothing_hostile(box);
        EXPECT_EQ(game_files(box.game()), clean);
        canary.expect_unchanged();
    }
}

// ---- raw and batch files on an update -------------------------------------------

// Bytes that compress well, `tag` making each release's its own.
std::string lines_of(std::size_t n, char tag) {
    std::string out;
    for (std::size_t i = 0; out.size() < n; ++i) out += fmt::format("{} line {}\n", tag, i);
    out.resize(n);
    return out;
}

// Release `tag` of tg: the recipe and program (a tar chunk), a raw file
// data/level.bin and a batch file data/pack.bin of two pieces.
qf::testkit::BuiltPackage release(const fs::path& where, char tag) {
    ModuleSpec base;
    base.id = "tg.base";
    base.chunks.push_back(ChunkSpec{.id = "base-0",
                                    .entries = {TarEntry::file("tg.base/.meta/game.toml", std::string(kRecipe)),
                                                TarEntry::file("tg.base/bin/game.sh", "#!/bin/sh\necho hi\n", 0755)}});
    const std::string level = lines_of(300 << 10, tag);
    const std::string first = lines_of(200 << 10, static_cast<char>(tag + 1)),
                      second = lines_of(150 << 10, static_cast<char>(tag + 2));
    const std::string v(1, tag);
    base.chunks.push_back(ChunkSpec{.id = "level-" + v, .container = qf::testkit::Container::Raw, .raw = level});
    base.files.push_back(qf::testkit::FileSpec{"tg.base/data/level.bin", {"level-" + v}});
    base.chunks.push_back(ChunkSpec{.id = "pack-" + v + "0", .container = qf::testkit::Container::Raw, .raw = first});
    base.chunks.push_back(ChunkSpec{.id = "pack-" + v + "1", .container = qf::testkit::Container::Raw, .raw = second});
    base.files.push_back(qf::testkit::FileSpec{"tg.base/data/pack.bin", {"pack-" + v + "0", "pack-" + v + "1"}, "batch",
                                               qf::testkit::sha256_hex(first + second)});
    return build_tg(where, {base});
}

// A valid zstd stream of other bytes as long as the real ones, padded with
// a skippable frame to exactly `size` bytes: it decodes to the file's size
// and fails only the chunk's digest.
std::string other_bytes_of_size(std::size_t decoded, std::uint64_t size) {
    std::string z = qf::testkit::zstd_compress(std::string(decoded, 'x'));
    EXPECT_LE(z.size() + 8, size);
    const std::uint32_t pad = static_cast<std::uint32_t>(size - z.size() - 8);
    z += std::string("\x50\x2a\x4d\x18", 4);
    for (int i = 0; i < 4; ++i) z += static_cast<char>((pad >> (8 * i)) & 0xff);
    z += std::string(pad, '\0');
    return z;
}

// An update whose raw or batch file comes damaged fails, and no byte of it
// reaches the game folder: the installed release's file stays as it was,
// byte for byte, and so does the file an earlier run left where the update
// unpacks it (in the module's folder), with no private folder behind. The
// new bytes reach a path only once their digest matched.
TEST(VerifiedPass, ARawOrBatchFileThatFailsItsDigestLeavesTheInstalledFileAsItWas) {
    enum class Road { Local, Streamed };
    struct Case {
        std::string name;
        Road road;
        std::string chunk;  // of release 'B' that comes damaged
        std::size_t decoded;
        std::string path;  // the file it is written to
    };
    const std::vector<Case> cases = {
        {"a raw file's chunk file is damaged", Road::Local, "level-B", 300 << 10, "data/level.bin"},
        {"a batch piece's chunk file is damaged", Road::Local, "pack-B1", 150 << 10, "data/pack.bin"},
        {"--fetch-url: a raw file's download is another body", Road::Streamed, "level-B", 300 << 10, "data/level.bin"},
        {"--fetch-url: a batch piece's download is another body", Road::Streamed, "pack-B1", 150 << 10, "data/pack.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        const auto v1 = release(box.root() / "v1", 'A');
        expect_success(run_installer(box, {"--pack", v1.head.string()}));
        const auto before = game_files(box.game());
        ASSERT_TRUE(before.contains("data/level.bin") && before.contains("data/pack.bin"));
        const std::string installed = read_text(box.game() / c.path);
        // What an earlier run that was stopped left where the module unpacks.
        const fs::path left = box.game() / "tg.base" / c.path;
        fs::create_directories(left.parent_path());
        write_text(left, installed);

        const auto v2 = release(box.root() / "v2", 'B');
        const auto& damaged = v2.chunk("tg.base", c.chunk);
        const std::string other = other_bytes_of_size(c.decoded, read_text(damaged.file).size());
        Outcome r;
        if (c.road == Road::Local) {
            write_text(damaged.file, other);
            r = run_installer(box, {"--pack", v2.head.string(), "--update"});
        } else {
            Served served(v2);
            const std::string where = "/public/TG/" + fs::relative(damaged.file, v2.root).generic_string();
            // Every download of it, the first and the one that follows.
            for (int i = 0; i < 8; ++i) served.server.push_fault(qf::testkit::Fault::swap(other).for_path(where));
            for (const auto& [id, m] : v2.modules)
                for (const auto& [cid, chunk] : m.chunks) fs::remove(chunk.file);
            r = run_installer(box, served.args({"--pack", v2.head.string(), "--update"}));
        }
        EXPECT_EQ(r.status, 1) << r.doc << r.err;
        EXPECT_FALSE(has(r.doc, "status = \"success\"")) << r.doc;
        EXPECT_TRUE(has(r.doc, c.chunk)) << r.doc;
        EXPECT_TRUE(read_text(box.game() / c.path) == installed) << c.path << ": the installed file changed";
        EXPECT_TRUE(read_text(left) == installed) << left << ": the file there was written over";
        EXPECT_FALSE(fs::exists(box.game() / ".quenfax/unpack")) << "a private folder stayed behind";
    }
}

// ---- the installer's own files ----------------------------------------------------

// Entries of a package's chunk in the installer's folder are dropped, on
// the game's road and a fix's road alike: the record stays the installer's.
TEST(VerifiedPass, ChunkEntriesInTheInstallersFolderAreDropped) {
    const std::string forged =
        "schema_version = 1\n[game]\nid = \"tg\"\nversion = \"6.6\"\n[[components]]\nid = \"forged\"\n";
    for (const bool fix : {false, true}) {
        SCOPED_TRACE(fix ? "a fix over the installed game" : "the game's own package");
        Sandbox box;
        Canary canary(box);
        std::vector<ModuleSpec> modules = game_modules();
        const auto clean_pkg = build_tg(box.root() / "clean", modules);
        const auto clean = clean_install(clean_pkg);
        const std::vector<TarEntry> planted = {TarEntry::file(".quenfax/install.toml", forged),
                                               TarEntry::file(".quenfax/partial.toml", forged),
                                               TarEntry::file("tg.base/.quenfax/install.toml", forged)};
        if (!fix) {
            modules[0].chunks.push_back(ChunkSpec{
                .id = "planted",
                .entries = {TarEntry::file("tg.base/readme.txt", "readme\n")},
                .map_files = std::vector<std::string>{"tg.base/readme.txt"}});
            for (const auto& e : planted) modules[0].chunks.back().entries.push_back(e);
            // The map lists the package's files, not the planted entries.
            modules[0].auto_files = false;
            modules[0].files = {{"tg.base/.meta/game.toml", {"base-0"}}, {"tg.base/bin/game.sh", {"prog"}},
                                {"tg.base/data/blob.bin", {"prog"}}, {"tg.base/readme.txt", {"planted"}}};
        }
        const auto pkg = build_tg(box.root() / "pkg", modules);
        plant_user_save(box);
        Outcome r = run_installer(box, {"--pack", pkg.head.string()});
        expect_success(r);
        auto want = clean;
        if (!fix) want["readme.txt"] = game_files(box.game())["readme.txt"];
        EXPECT_EQ(game_files(box.game()), want);

        if (fix) {
            qf::testkit::PackageSpec spec;
            spec.game_id = "tg";
            spec.head_name = "tg-fix.run";
            spec.expected = {"tg.fix"};
            ModuleSpec m;
            m.id = "tg.fix";
            m.type = "fix";
            m.target_game = "tg";
            m.selected_by_default = true;
            std::vector<TarEntry> entries{TarEntry::file("tg.fix/fixed.txt", "fixed\n")};
            for (auto e : planted) {
                if (e.name.starts_with("tg.base/")) e.name = "tg.fix/" + e.name.substr(8);
                entries.push_back(e);
            }
            m.chunks.push_back(
                ChunkSpec{.id = "fix-0", .entries = entries, .map_files = std::vector<std::string>{"tg.fix/fixed.txt"}});
            m.auto_files = false;
            m.files = {qf::testkit::FileSpec{"tg.fix/fixed.txt", {"fix-0"}}};
            spec.modules = {m};
            auto built = qf::testkit::build_package(spec, box.root() / "fixpkg");
            ASSERT_TRUE(built.has_value()) << built.error().to_string();
            const std::string record_before = read_text(box.game() / ".quenfax/install.toml");
            r = run_installer(box, {"--pack", built->head.string()});
            expect_success(r);
            const std::string record = read_text(box.game() / ".quenfax/install.toml");
            EXPECT_FALSE(has(record, "forged")) << record;
            EXPECT_FALSE(has(record, "6.6")) << record;
            // The game's own component is still recorded beside the fix.
            EXPECT_TRUE(has(record, "tg.base")) << record;
            EXPECT_TRUE(has(record_before, "tg.base")) << record_before;
        }
        const std::string record = read_text(box.game() / ".quenfax/install.toml");
        EXPECT_FALSE(has(record, "forged")) << record;
        EXPECT_TRUE(has(record, "tg.base")) << record;
        EXPECT_FALSE(fs::exists(box.game() / ".quenfax/partial.toml"));
        EXPECT_FALSE(fs::exists(box.game() / "tg.base")) << "the module's folder stayed behind";
        EXPECT_TRUE(has(read_text(box.log_file()), "lies in the installer's folder")) << "no warning";
        EXPECT_EQ(read_text(box.game() / "saves/user.sav"), kUserSave);
        canary.expect_unchanged();
    }
}

// Every other way an entry of a chunk could reach the installer's folder:
// a hard link's target, a raw or a batch file's mapped path (below the
// module's folder, which lands in the game folder), on every road, the
// game's and a fix's. A hard link that carries data for a name the chunk
// did not write before it is the package's damage; the rest is dropped
// with a warning. After each case the record keeps the game, its version
// and its fixes, nothing is planted below the installer's folder, and the
// user's file and the folder beside the game are as they were.
TEST(VerifiedPass, NoRouteOfAChunkReachesTheInstallersFolder) {
    enum class Road { Local, Streamed, Head };
    const std::string forged =
        "schema_version = 1\n[game]\nid = \"tg\"\nversion = \"6.6\"\n[[components]]\nid = \"forged\"\n";
    struct Case {
        std::string name;
        // Adds the hostile chunk "evil" (and its files) to module `m`.
        std::function<void(ModuleSpec& m)> shape;
        bool refused;  // the package's damage, else dropped with a warning
    };
    auto data_link = [&](std::string target) {
        return [=](ModuleSpec& m) {
            TarEntry link = TarEntry::hardlink(m.id + "/hx", target == "@module" ? m.id + "/.quenfax/install.toml" : target);
            link.data = forged;
            const TarEntry first = TarEntry::file(m.id + "/more.txt", "more\n");
            m.chunks.push_back(ChunkSpec{.id = "evil",
                                         .entries = {first},
                                         .tar = qf::testkit::hand_made_tar({first, link}),
                                         .map_files = std::vector<std::string>{first.name}});
            m.files.push_back({first.name, {"evil"}});
        };
    };
    const std::vector<Case> cases = {
        {"a hard link with data to the record", data_link(".quenfax/install.toml"), true},
        {"a hard link with data into a pass folder", data_link(".quenfax/unpack/1-0/ESC"), true},
        {"a hard link with data to the record below the module's folder", data_link("@module"), true},
        {"a hard link to the record",
         [](ModuleSpec& m) {
             m.chunks.push_back(ChunkSpec{.id = "evil",
                                          .entries = {TarEntry::file(m.id + "/more.txt", "more\n"),
                                                      TarEntry::hardlink(m.id + "/rec", ".quenfax/install.toml")},
                                          .map_files = std::vector<std::string>{m.id + "/more.txt"}});
             m.files.push_back({m.id + "/more.txt", {"evil"}});
         },
         false},
        {"a raw file mapped to the record below the module's folder",
         [&](ModuleSpec& m) {
             m.chunks.push_back(ChunkSpec{.id = "evil", .container = qf::testkit::Container::Raw, .raw = forged});
             m.files.push_back({m.id + "/.quenfax/install.toml", {"evil"}});
         },
         false},
        {"a batch file mapped to the record below the module's folder",
         [&](ModuleSpec& m) {
             const std::string one = forged.substr(0, 20), two = forged.substr(20);
             m.chunks.push_back(ChunkSpec{.id = "evil-0", .container = qf::testkit::Container::Raw, .raw = one});
             m.chunks.push_back(ChunkSpec{.id = "evil-1", .container = qf::testkit::Container::Raw, .raw = two});
             m.files.push_back(
                 {m.id + "/.quenfax/install.toml", {"evil-0", "evil-1"}, "batch", qf::testkit::sha256_hex(forged)});
         },
         false},
    };
    const std::vector<std::pair<std::string, Road>> roads = {
        {"local", Road::Local}, {"--fetch-url", Road::Streamed}, {"--fetch-head", Road::Head}};
    // What may stand below the installer's folder: its record and ledger.
    auto installers_folder = [](const Sandbox& box) {
        auto all = listing(box.game() / ".quenfax");
        std::erase_if(all, [](const auto& e) {
            return e.first == "install.toml" || e.first == "partial.toml" || e.first == "files";
        });
        return all;
    };
    for (const auto& c : cases) {
        for (const auto& [road_name, road] : roads) {
            for (const bool fix : {false, true}) {
                SCOPED_TRACE(c.name + ", " + road_name + (fix ? ", a fix over the installed game" : ", the game"));
                Sandbox box;
                Canary canary(box);
                std::vector<ModuleSpec> modules = game_modules();
                std::string record_before;
                std::optional<qf::testkit::BuiltPackage> pkg;
                if (fix) {
                    expect_success(run_installer(box, {"--pack", build_tg(box.root() / "gamepkg", modules).head.string()}));
                    record_before = read_text(box.game() / ".quenfax/install.toml");
                    auto spec = child::fix_spec("tg", {TarEntry::file("tg.fix/fixed.txt", "fixed\n")});
                    c.shape(spec.modules[0]);
                    auto built = qf::testkit::build_package(spec, box.root() / "pkg");
                    ASSERT_TRUE(built.has_value()) << built.error().to_string();
                    pkg = *built;
                } else {
                    c.shape(modules[0]);
                    pkg = build_tg(box.root() / "pkg", modules);
                }
                plant_user_save(box);
                Outcome r;
                if (road == Road::Local) {
                    r = run_installer(box, {"--pack", pkg->head.string()});
                } else {
                    Served served(*pkg);
                    if (road == Road::Streamed) {
                        for (const auto& [id, m] : pkg->modules)
                            for (const auto& [cid, chunk] : m.chunks) fs::remove(chunk.file);
                        r = run_installer(box, served.args({"--pack", pkg->head.string()}));
                    } else {
                        r = run_installer(box, served.args({"--fetch-head", pkg->head.filename().string()}));
                    }
                }
                if (c.refused) {
                    expect_failure(r, "PACK_CORRUPT");
                    EXPECT_TRUE(has(r.doc, "evil")) << r.doc;
                } else {
                    expect_success(r);
                    EXPECT_TRUE(has(read_text(box.log_file()), "lies in the installer's folder")) << "no warning";
                }
                EXPECT_EQ(installers_folder(box), (std::map<std::string, std::string>{})) << "planted below .quenfax";
                // The list of the release's files names none in the installer's folder.
                if (const fs::path list = box.game() / ".quenfax/files"; fs::exists(list)) {
                    EXPECT_FALSE(has(read_text(list), ".quenfax")) << read_text(list);
                }
                const fs::path record = box.game() / ".quenfax/install.toml";
                const std::string now = fs::exists(record) ? read_text(record) : std::string();
                if (fix) {
                    EXPECT_FALSE(has(now, "forged")) << now;
                    if (c.refused) {
                        EXPECT_EQ(now, record_before);
                    } else {
                        // The game, its version and its component stay; the fix is listed.
                        EXPECT_TRUE(has(now, "version = \"1.0\"")) << now;
                        EXPECT_TRUE(has(now, "id = \"tg.base\"")) << now;
                        EXPECT_TRUE(has(now, "id = \"tg.fix\"")) << now;
                        EXPECT_TRUE(has(read_text(box.game() / "fixed.txt"), "fixed")) << "the fix's own file";
                    }
                } else if (!c.refused) {
                    EXPECT_FALSE(has(now, "forged")) << now;
                    EXPECT_TRUE(has(now, "id = \"tg.base\"")) << now;
                }
                struct stat st {};
                if (::lstat(record.c_str(), &st) == 0) {
                    EXPECT_EQ(st.st_nlink, 1u) << "the record has a second name";
                }
                EXPECT_FALSE(fs::exists(fs::symlink_status(box.game() / "rec"))) << "a link to the record";
                EXPECT_FALSE(fs::exists(fs::symlink_status(box.game() / "hx")));
                if (!c.refused) {
                    EXPECT_FALSE(fs::exists(box.game() / "tg.base")) << "the module's folder stayed behind";
                    EXPECT_FALSE(fs::exists(box.game() / "tg.fix")) << "the module's folder stayed behind";
                }
                EXPECT_EQ(read_text(box.game() / "saves/user.sav"), kUserSave);
                canary.expect_unchanged();
            }
        }
    }
}

// A file the map names, or the game's description, that the chunk leaves
// as a link is the package's damage: the run fails naming it, and the
// link never reaches the game folder.
TEST(VerifiedPass, MappedFilesAndTheDescriptionEndAsRegularFilesOrThePackageIsRefused) {
    struct Case {
        std::string name;
        std::string chunk;  // of tg.base, its entries given the outside file a link aims at
        std::function<std::vector<TarEntry>(const std::string& out)> entries;
        std::string named;
    };
    const std::vector<Case> cases = {
        {"a mapped file, then a link of its name", "prog",
         [](const std::string& out) {
             return std::vector<TarEntry>{TarEntry::file("tg.base/bin/game.sh", "#!/bin/sh\necho hi\n", 0755),
                                          TarEntry::symlink("tg.base/bin/game.sh", out)};
         },
         "tg.base/bin/game.sh"},
        {"the description, then a link of its name", "base-0",
         [](const std::string& out) {
             return std::vector<TarEntry>{TarEntry::file("tg.base/.meta/game.toml", std::string(kRecipe)),
                                          TarEntry::symlink("tg.base/.meta/game.toml", out)};
         },
         "tg.base/.meta/game.toml"},
        {"an unlisted description as a link", "prog",
         [](const std::string& out) {
             return std::vector<TarEntry>{TarEntry::file("tg.base/bin/game.sh", "#!/bin/sh\necho hi\n", 0755),
                                          TarEntry::symlink(".meta/game.toml", out)};
         },
         ".meta/game.toml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        Canary canary(box);
        std::vector<ModuleSpec> modules = game_modules();
        for (auto& chunk : modules[0].chunks)
            if (chunk.id == c.chunk) chunk.entries = c.entries((canary.dir() / "victim").string());
        const auto pkg = build_tg(box.root() / "pkg", modules);
        plant_user_save(box);
        const Outcome r = run_installer(box, {"--pack", pkg.head.string()});
        expect_failure(r, "PACK_CORRUPT");
        EXPECT_TRUE(has(r.doc, c.named)) << r.doc;
        EXPECT_TRUE(has(r.doc, "regular file")) << r.doc;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(box.game(), ec))
            EXPECT_FALSE(e.is_symlink()) << e.path() << " is the chunk's link";
        EXPECT_EQ(read_text(box.game() / "saves/user.sav"), kUserSave);
        EXPECT_FALSE(fs::exists(box.game() / ".quenfax/install.toml")) << "no record for a refused package";
        canary.expect_unchanged();
    }
}

}  // namespace
}  // namespace qf::installer
