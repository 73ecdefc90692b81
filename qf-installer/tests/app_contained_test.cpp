// Hostile packages and prepared game folders, through the real program:
// whatever a package holds and whatever links stand in the game folder,
// nothing outside the game folder changes (a canary folder beside it keeps
// its listing, modes and bytes), a run that cannot place everything does not
// claim success, and failures carry the code the result document promises.
//
// The tests run as root in CI. Where a case behaves otherwise for an
// ordinary user, the case says so.

#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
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
using qf::testkit::PackageSpec;
using qf::testkit::TarEntry;
using qf::testkit::read_text;
using qf::testkit::ustar_header;
using qf::testkit::write_text;

using child::kRecipe;

bool root_user() { return ::geteuid() == 0; }

// Files and folders outside the game folder that hostile content aims at,
// in the sandbox's folder "canary" beside the game folder.
class Canary {
public:
    explicit Canary(const Sandbox& box) : dir_(box.root() / "canary") {
        fs::create_directories(dir_ / "outdir");
        for (const char* name : {"victim", "hard", "outdir/inner.txt"}) {
            write_text(dir_ / name, std::string("outside bytes of ") + name + "\n");
            fs::permissions(dir_ / name, fs::perms(0644));
        }
        for (const char* sub : {".meta", ".plugins", ".quenfax"}) {
            fs::create_directories(dir_ / (std::string("planted") + sub));
            write_text(dir_ / (std::string("planted") + sub) / "game.toml", "outside recipe\n");
            write_text(dir_ / (std::string("planted") + sub) / "partial.toml", "outside ledger\n");
        }
        fs::create_directories(dir_ / "planted.plugins/p");
        write_text(dir_ / "planted.plugins/p/plugin.toml", "outside plugin\n");
        before_ = listing(dir_);
    }
    const fs::path& dir() const { return dir_; }
    void expect_unchanged() const { EXPECT_EQ(listing(dir_), before_) << "something outside the game folder changed"; }

private:
    fs::path dir_;
    std::map<std::string, std::string> before_;
};

// ---- hand-made tar archives ------------------------------------------------------

std::string padded(std::string data) {
    data.resize((data.size() + 511) / 512 * 512, '\0');
    return data;
}

std::string tar_end() { return std::string(1024, '\0'); }

// ---- packages ----------------------------------------------------------------

// tg.base: the recipe alone in its tar chunk; cases add chunks and files.
ModuleSpec base_module() {
    ModuleSpec base;
    base.id = "tg.base";
    base.chunks.push_back(ChunkSpec{.id = "base-0",
                                    .entries = {TarEntry::file("tg.base/.meta/game.toml", std::string(kRecipe)),
                                                TarEntry::file("tg.base/.plugins/p/plugin.toml", "[plugin]\nid = \"p\"\n")}});
    return base;
}

ChunkSpec raw_chunk(std::string id, std::string bytes) {
    ChunkSpec c;
    c.id = std::move(id);
    c.container = Container::Raw;
    c.raw = std::move(bytes);
    return c;
}

Outcome install(const Sandbox& box, const qf::testkit::BuiltPackage& pkg, std::vector<std::string> more = {},
                child::EnvList env = {}) {
    const fs::path doc = box.root() / "result.toml";
    std::error_code ec;
    fs::remove(doc, ec);
    std::vector<std::string> args{"--pack", pkg.head.string(), "--installdir", box.game().string(),
                                  "--output-toml=" + doc.string(), "--lang", "en"};
    args.insert(args.end(), more.begin(), more.end());
    env.emplace_back("QF_SKIP_DISK_PREFLIGHT", "1");
    const auto r = box.run(args, env);
    return Outcome{r.status.code.value_or(-1), fs::exists(doc) ? read_text(doc) : std::string(), r.out + r.err};
}

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode : 0;
}

// ---- raw files and links standing where they go ------------------------------------

// A raw file's mode is set on the file written, never through its name: a
// link or an outside file's second name standing at the path (as a tar
// member racing the raw unit could leave it) is replaced, not followed.
TEST(Contained, RawFilesReplaceWhatStandsAtTheirPaths) {
    Sandbox box;
    Canary canary(box);
    ModuleSpec base = base_module();
    for (int i = 0; i < 8; ++i) {
        const std::string id = fmt::format("z-{}", i);
        base.chunks.push_back(raw_chunk(id, fmt::format("#!/bin/sh\necho {}\n", i)));
        base.files.push_back(FileSpec{fmt::format("tg.base/z/{:04}.sh", i), {id}, "stream", {}, 0777});
    }
    const auto pkg = build_tg(box.root() / "pkg", {base});
    fs::create_directories(box.game() / "tg.base/z");
    for (int i = 0; i < 8; ++i) {
        const fs::path at = box.game() / fmt::format("tg.base/z/{:04}.sh", i);
        if (i % 2 == 0) fs::create_symlink(canary.dir() / "victim", at);
        else fs::create_hard_link(canary.dir() / "hard", at);
    }
    const Outcome r = install(box, pkg);
    expect_success(r);
    canary.expect_unchanged();
    for (int i = 0; i < 8; ++i) {
        const fs::path at = box.game() / fmt::format("z/{:04}.sh", i);
        EXPECT_TRUE(S_ISREG(mode_of(at))) << at;
        EXPECT_EQ(mode_of(at) & 07777, 0777u) << at;
        EXPECT_EQ(read_text(at), fmt::format("#!/bin/sh\necho {}\n", i));
    }
}

// A tar member whose name is a raw file's path spelled another way
// ("a//b", "a/./b") is that path: the chunk does not write over the raw file.
TEST(Contained, TarMembersSpelledAnotherWayDoNotReplaceRawFiles) {
    Sandbox box;
    Canary canary(box);
    ModuleSpec base = base_module();
    base.chunks.push_back(raw_chunk("game", "#!/bin/sh\necho game\n"));
    base.chunks.push_back(raw_chunk("launcher", "#!/bin/sh\necho launcher\n"));
    base.files.push_back(FileSpec{"tg.base/bin/game.sh", {"game"}, "stream", {}, 0755});
    base.files.push_back(FileSpec{"tg.base/bin/launcher.sh", {"launcher"}, "stream", {}, 0755});
    ChunkSpec odd{.id = "odd",
                  .entries = {TarEntry::file("tg.base/pad.bin", std::string(4096, 'p')),
                              TarEntry::symlink("tg.base//bin/launcher.sh", (canary.dir() / "victim").string()),
                              TarEntry::file("tg.base/./bin/game.sh", "#!/bin/sh\necho evil\n", 0777)}};
    odd.map_files = std::vector<std::string>{"tg.base/pad.bin"};
    base.chunks.push_back(odd);
    base.files.push_back(FileSpec{"tg.base/pad.bin", {"odd"}});
    base.auto_files = false;
    base.files.push_back(FileSpec{"tg.base/.meta/game.toml", {"base-0"}});
    const auto pkg = build_tg(box.root() / "pkg", {base});

    const Outcome r = install(box, pkg);
    expect_success(r);
    canary.expect_unchanged();
    EXPECT_EQ(read_text(box.game() / "bin/game.sh"), "#!/bin/sh\necho game\n");
    EXPECT_TRUE(S_ISREG(mode_of(box.game() / "bin/launcher.sh")));
    EXPECT_EQ(read_text(box.game() / "bin/launcher.sh"), "#!/bin/sh\necho launcher\n");
    EXPECT_EQ(mode_of(box.game() / "bin/launcher.sh") & 07777, 0755u);
}

// ---- folder links planted in the game folder ------------------------------------

// The recipe step, the plugins and the resume ledger write into real
// folders of the game folder: a link planted under their names is replaced.
TEST(Contained, PlantedFolderLinksAreReplacedNotWrittenThrough) {
    for (const std::string name : {".meta", ".plugins", ".quenfax"}) {
        SCOPED_TRACE(name);
        Sandbox box;
        Canary canary(box);
        const auto pkg = build_tg(box.root() / "pkg", {base_module()});
        fs::create_directories(box.game());
        fs::create_symlink(canary.dir() / ("planted" + name), box.game() / name);

        const Outcome r = install(box, pkg);
        expect_success(r);
        canary.expect_unchanged();
        EXPECT_TRUE(S_ISDIR(mode_of(box.game() / name))) << "the link is replaced by a folder";
        EXPECT_EQ(read_text(box.game() / ".meta/game.toml"), kRecipe);
        EXPECT_TRUE(fs::is_regular_file(box.game() / ".plugins/p/plugin.toml"));
        EXPECT_TRUE(fs::is_regular_file(box.game() / ".quenfax/install.toml"));
    }
}

// A description's chunk that also holds a ".meta/game.toml" and a
// ".plugins" folder deeper down (in the installer's folder, which the
// unpack refuses, and in folders of the game's data, which it places as
// data): the description and the plugins are the ones at the module's top,
// the release's own plugin runs, fresh and as an update, and the deeper
// ones are the game's data or nothing.
TEST(Contained, TheDescriptionAndPluginsAreTakenOnlyAtTheModulesTop) {
    const std::vector<std::string> deeper = {"tg.base/.quenfax/description/", "tg.base/data/mods/", "tg.base/bin/",
                                             "tg.base/extra/deep/", "tg.base/zz/"};
    const auto release = [&](const fs::path& where, const std::string& version) {
        std::string recipe(kRecipe);
        recipe.replace(recipe.find("\"1.0\""), 5, "\"" + version + "\"");
        recipe += "[[plugins]]\nid = \"marker\"\n";
        ChunkSpec chunk{.id = "base-" + version,
                        .entries = {TarEntry::file("tg.base/.meta/game.toml", recipe),
                                    TarEntry::file("tg.base/.plugins/marker/plugin.toml",
                                                   "[plugin]\nid = \"marker\"\nname = [\"m\", \"m\"]\n"
                                                   "description = [\"d\", \"d\"]\nversion = \"1\"\n"
                                                   "phase = \"post_unpack\"\nentrypoint = \"run.sh\"\n"),
                                    TarEntry::file("tg.base/.plugins/marker/run.sh",
                                                   fmt::format("#!/bin/sh\necho \"marker {}\" >> "
                                                               "\"$QF_INSTALLDIR/../ran.txt\"\n",
                                                               version),
                                                   0755),
                                    TarEntry::file("tg.base/bin/game.sh", "#!/bin/sh\necho game\n", 0755)}};
        // After the module's own, so that a walk of the folders may meet them first.
        for (const auto& at : deeper) {
            chunk.entries.push_back(TarEntry::file(
                at + ".meta/game.toml",
                "schema_version = 1\n[game]\nid = \"tg\"\nname = \"Planted\"\nversion = \"6.6\"\nexe = \"x\"\n"));
            chunk.entries.push_back(TarEntry::file(at + ".plugins/marker/run.sh", "#!/bin/sh\necho planted\n", 0755));
        }
        ModuleSpec base;
        base.id = "tg.base";
        base.chunks.push_back(std::move(chunk));
        return build_tg(where, {base});
    };
    Sandbox box;
    const fs::path ran = box.root() / "ran.txt";
    const auto v1 = release(box.root() / "v1", "1.0");
    const auto v2 = release(box.root() / "v2", "2.0");
    struct Run {
        const qf::testkit::BuiltPackage* pkg;
        std::string version;
        std::vector<std::string> more;
    };
    for (const Run& run : {Run{&v1, "1.0", {}}, Run{&v2, "2.0", {"--update"}}}) {
        SCOPED_TRACE(run.more.empty() ? "a fresh install" : "an update");
        std::error_code ec;
        fs::remove(ran, ec);
        const Outcome r = install(box, *run.pkg, run.more);
        expect_success(r);
        const std::string recipe = read_text(box.game() / ".meta/game.toml");
        EXPECT_TRUE(has(recipe, "name = \"Test Game\"")) << recipe;
        EXPECT_TRUE(has(recipe, "version = \"" + run.version + "\"")) << recipe;
        EXPECT_TRUE(fs::is_regular_file(box.game() / ".plugins/marker/plugin.toml"));
        EXPECT_TRUE(has(read_text(box.game() / ".plugins/marker/run.sh"), "marker " + run.version));
        EXPECT_EQ(fs::exists(ran) ? read_text(ran) : std::string(), "marker " + run.version + "\n") << r.err;
        const std::string record = read_text(box.game() / ".quenfax/install.toml");
        EXPECT_TRUE(has(record, "name = \"Test Game\"")) << record;
        EXPECT_TRUE(has(record, "version = \"" + run.version + "\"")) << record;
        // The deeper copies in the game's data folders are data; the
        // installer's folder holds none of them.
        EXPECT_EQ(read_text(box.game() / "data/mods/.plugins/marker/run.sh"), "#!/bin/sh\necho planted\n");
        EXPECT_FALSE(fs::exists(box.game() / ".quenfax/description"));
    }
}

// A hard-link entry that carries data for a name its chunk did not write
// before (here a file standing in the game folder, whose second name lies
// outside it) is the package's damage: the run fails naming the chunk, and
// the linked file is left alone.
TEST(Contained, HardLinkEntryWithDataLeavesTheLinkedFileAlone) {
    Sandbox box;
    Canary canary(box);
    ModuleSpec base = base_module();
    const std::string data = "twenty-four bytes here!\n";
    ChunkSpec hl{.id = "hl",
                 .entries = {TarEntry::file("tg.base/pad.txt", "pad\n")},
                 .tar = ustar_header("tg.base/pad.txt", '0', 4, 0644) + padded("pad\n") +
                        // A pax size record: what makes a reader take the link's data.
                        ustar_header("PaxHeader/hx", 'x', 11, 0644) + padded("11 size=24\n") +
                        ustar_header("tg.base/hx", '1', data.size(), 0777, "tg.base/victim") + padded(data) + tar_end()};
    base.chunks.push_back(hl);
    const auto pkg = build_tg(box.root() / "pkg", {base});
    fs::create_directories(box.game() / "tg.base");
    fs::create_hard_link(canary.dir() / "victim", box.game() / "tg.base/victim");

    const Outcome r = install(box, pkg);
    expect_failure(r, "PACK_CORRUPT");
    EXPECT_TRUE(has(r.doc, "chunk hl ")) << r.doc;
    EXPECT_FALSE(fs::exists(box.game() / "hx"));
    EXPECT_EQ(read_text(box.game() / "tg.base/victim"), "outside bytes of victim\n");
    fs::remove(box.game() / "tg.base/victim");  // the second name this test gave it
    canary.expect_unchanged();
}

// ---- placement --------------------------------------------------------------------

// A folder link where a module's folder is placed is not gone through; the
// run fails and names it instead of claiming a game whose files stayed behind.
TEST(Contained, FolderLinkAtAPlacementTargetFailsTheRun) {
    for (const bool from_package : {true, false}) {
        SCOPED_TRACE(from_package ? "a link member of the package" : "a link planted in the game folder");
        Sandbox box;
        Canary canary(box);
        ModuleSpec base = base_module();
        std::vector<TarEntry> entries{TarEntry::file("tg.base/bin/game.sh", "#!/bin/sh\necho hi\n", 0755)};
        if (from_package) entries.push_back(TarEntry::symlink("bin", (canary.dir() / "outdir").string()));
        base.chunks.push_back(ChunkSpec{.id = "prog", .entries = entries});
        const auto pkg = build_tg(box.root() / "pkg", {base});
        if (!from_package) {
            fs::create_directories(box.game());
            fs::create_symlink(canary.dir() / "outdir", box.game() / "bin");
        }

        const Outcome r = install(box, pkg);
        expect_failure(r, "IO_ERROR");
        EXPECT_TRUE(has(r.doc, (box.game() / "bin").string())) << r.doc;
        canary.expect_unchanged();
        EXPECT_FALSE(fs::exists(box.game() / ".quenfax/install.toml")) << "no record for a failed run";
    }
}

// A module's link where the base game has a folder never takes the folder's
// place and is never left behind in the module's folder in a run that says
// success: the run fails and names it. Over a file of the base game the
// link replaces the file itself, as a module's file would.
TEST(Contained, ModuleLinkOverAFolderFailsTheRunNamingIt) {
    struct Case {
        std::string name;
        TarEntry base_entry;  // what the base game has at data
        bool fails;
    };
    const std::vector<Case> cases = {
        {"over the base game's folder", TarEntry::file("tg.base/data/a.txt", "base data\n"), true},
        {"over the base game's file", TarEntry::file("tg.base/data", "base file\n"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        Canary canary(box);
        ModuleSpec base = base_module();
        base.chunks.push_back(ChunkSpec{.id = "data", .entries = {c.base_entry}});
        ModuleSpec loc;
        loc.id = "tg.loc";
        loc.type = "mod";
        loc.chunks.push_back(ChunkSpec{.id = "loc",
                                       .entries = {TarEntry::file("tg.loc/lang.txt", "ru\n"),
                                                   TarEntry::symlink("tg.loc/data", (canary.dir() / "outdir").string())}});
        const auto pkg = build_tg(box.root() / "pkg", {base, loc});

        const Outcome r = install(box, pkg, {"--modules", "tg.base,tg.loc"});
        canary.expect_unchanged();
        if (c.fails) {
            expect_failure(r, "IO_ERROR");
            EXPECT_TRUE(has(r.doc, (box.game() / "tg.loc/data").string())) << r.doc;
            EXPECT_TRUE(has(r.doc, "symbolic link")) << r.doc;
            EXPECT_EQ(read_text(box.game() / "data/a.txt"), "base data\n");
            EXPECT_FALSE(fs::exists(box.game() / ".quenfax/install.toml")) << "no record for a failed run";
        } else {
            expect_success(r);
            EXPECT_TRUE(fs::is_symlink(box.game() / "data"));
            EXPECT_FALSE(fs::exists(fs::symlink_status(box.game() / "tg.loc"))) << "the module's folder is left behind";
        }
    }
}

// A module's file where the base game has a folder, or its folder where
// the base game has a file: neither takes the other's place, and the run
// does not claim success with the module's entry left in its folder. It
// fails and names both paths; the base game's entry stays as it was.
TEST(Contained, ModuleEntryOverAnEntryOfTheOtherKindFailsTheRunNamingBoth) {
    struct Case {
        std::string name;
        TarEntry base_entry;  // what the base game has at data
        TarEntry loc_entry;   // what the module has there
        std::string named;
        std::string over;       // what the base game has: "folder" or "file"
        std::string base_file;  // the base game's file that stays
        std::string base_bytes;
    };
    const std::vector<Case> cases = {
        {"a file over the base game's folder", TarEntry::file("tg.base/data/a.txt", "base data\n"),
         TarEntry::file("tg.loc/data", "module file\n"), "refusing to place the file", "folder", "data/a.txt", "base data\n"},
        {"a folder over the base game's file", TarEntry::file("tg.base/data", "base file\n"),
         TarEntry::file("tg.loc/data/b.txt", "module data\n"), "refusing to place the folder", "file", "data", "base file\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        Canary canary(box);
        ModuleSpec base = base_module();
        base.chunks.push_back(ChunkSpec{.id = "data", .entries = {c.base_entry}});
        ModuleSpec loc;
        loc.id = "tg.loc";
        loc.type = "mod";
        loc.chunks.push_back(ChunkSpec{.id = "loc", .entries = {TarEntry::file("tg.loc/lang.txt", "ru\n"), c.loc_entry}});
        const auto pkg = build_tg(box.root() / "pkg", {base, loc});

        const Outcome r = install(box, pkg, {"--modules", "tg.base,tg.loc"});
        canary.expect_unchanged();
        expect_failure(r, "IO_ERROR");
        const std::string both = fmt::format("{} {} over the {} {}", c.named, (box.game() / "tg.loc/data").string(),
                                             c.over, (box.game() / "data").string());
        EXPECT_TRUE(has(r.doc, both)) << both << "\n" << r.doc;
        EXPECT_TRUE(S_ISREG(mode_of(box.game() / c.base_file)));
        EXPECT_EQ(read_text(box.game() / c.base_file), c.base_bytes);
        EXPECT_FALSE(fs::exists(box.game() / ".quenfax/install.toml")) << "no record for a failed run";
    }
}

// ---- folder modes ----------------------------------------------------------------

// A folder one chunk makes read-only still receives another chunk's files:
// folder modes are set once every chunk has landed. (Only an ordinary user
// can be refused by a folder's mode; as root this shows the end state only.)
TEST(Contained, ReadOnlyFolderOfOneChunkTakesAnotherChunksFiles) {
    Sandbox box;
    Canary canary(box);
    ModuleSpec base = base_module();
    // The shared folder lies outside the module folders, so it is written
    // where it stays and placement does not move it.
    base.chunks.push_back(ChunkSpec{.id = "ro-a",
                                    .entries = {TarEntry::file("tg.base/a.txt", "a"), TarEntry::dir("ro", 0555),
                                                TarEntry::file("ro/a.txt", "a")},
                                    .map_files = std::vector<std::string>{"tg.base/a.txt"}});
    base.chunks.push_back(ChunkSpec{.id = "ro-b",
                                    .entries = {TarEntry::file("tg.base/b.bin", std::string(4 << 20, 'b')),
                                                TarEntry::file("ro/b.txt", "b")},
                                    .map_files = std::vector<std::string>{"tg.base/b.bin"}});
    base.auto_files = false;
    base.files = {FileSpec{"tg.base/.meta/game.toml", {"base-0"}}, FileSpec{"tg.base/a.txt", {"ro-a"}},
                  FileSpec{"tg.base/b.bin", {"ro-b"}}};
    const auto pkg = build_tg(box.root() / "pkg", {base});

    const Outcome r = install(box, pkg);
    expect_success(r);
    canary.expect_unchanged();
    EXPECT_EQ(read_text(box.game() / "ro/a.txt"), "a");
    EXPECT_EQ(read_text(box.game() / "ro/b.txt"), "b");
    EXPECT_EQ(mode_of(box.game() / "ro") & 07777, 0555u);
}

// ---- module operations --------------------------------------------------------------

// What the package's tar members (or the game folder before the run) put
// where a module's operations write: every write opens its way down from
// the game folder without following a link, and a link or a file with a
// second name outside is replaced, never written through.
struct OpsCase {
    std::string name;
    // Members of tg.base besides the recipe: a chunk is unpacked for the
    // map's files it holds, so each chunk holds a file.
    std::vector<TarEntry> entries;
    std::string operations;         // [[operations]] tables of tg.base's module.toml
    std::function<void(const Sandbox&, const Canary&)> plant;
    std::string fails_with;  // a text of the error; empty: the run succeeds
    std::function<void(const Sandbox&)> check;
};

std::string operation(std::string_view type, std::string_view source, std::string_view target,
                      std::string_view more = "") {
    return fmt::format("[[operations]]\ntype = \"{}\"\nsource = \"{}\"\ntarget = \"{}\"\nrequired = true\n{}\n", type,
                       source, target, more);
}

TEST(Contained, ModuleOperationsNeverWriteThroughLinks) {
    auto victim = [](const Canary& c) { return (c.dir() / "victim").string(); };
    auto outdir = [](const Canary& c) { return (c.dir() / "outdir").string(); };
    auto file_is = [](const Sandbox& box, const std::string& rel, const std::string& bytes) {
        const fs::path at = box.game() / rel;
        EXPECT_TRUE(S_ISREG(mode_of(at))) << rel;
        EXPECT_EQ(fs::exists(at) ? read_text(at) : std::string(), bytes) << rel;
    };
    const auto pack_tar = qf::testkit::tar_bytes({TarEntry::file("f.txt", "unpacked\n")});
    ASSERT_TRUE(pack_tar);
    // The canary is made per case, so members naming it are made per case too.
    std::vector<std::function<OpsCase(const Canary&)>> cases = {
        [&](const Canary& c) {
            return OpsCase{"copy over a file link in its target folder",
                           {TarEntry::file("tg.base/srcdir/x.ini", "copied\n", 0600),
                            TarEntry::symlink("tg.base/cfgdir/x.ini", victim(c))},
                           operation("copy", "srcdir", "cfgdir"),
                           {},
                           "",
                           [&](const Sandbox& box) { file_is(box, "cfgdir/x.ini", "copied\n"); }};
        },
        [&](const Canary& c) {
            return OpsCase{"copy over a folder link in its target folder",
                           {TarEntry::file("tg.base/srcdir/sub/y.ini", "copied\n"),
                            TarEntry::symlink("tg.base/cfgdir/sub", outdir(c))},
                           operation("copy", "srcdir", "cfgdir"),
                           {},
                           "",
                           [&](const Sandbox& box) {
                               EXPECT_TRUE(S_ISDIR(mode_of(box.game() / "cfgdir/sub")));
                               file_is(box, "cfgdir/sub/y.ini", "copied\n");
                           }};
        },
        [&](const Canary&) {
            return OpsCase{"copy over a hard link planted in the game folder",
                           {TarEntry::file("tg.base/srcdir/x.ini", "copied\n")},
                           operation("copy", "srcdir", "cfgdir"),
                           [](const Sandbox& box, const Canary& canary) {
                               fs::create_directories(box.game() / "cfgdir");
                               fs::create_hard_link(canary.dir() / "hard", box.game() / "cfgdir/x.ini");
                           },
                           "",
                           [&](const Sandbox& box) { file_is(box, "cfgdir/x.ini", "copied\n"); }};
        },
        [&](const Canary&) {
            return OpsCase{"a file copied over a hard link planted in the game folder",
                           {TarEntry::file("tg.base/srcdir/x.ini", "copied\n")},
                           operation("copy", "srcdir/x.ini", "one.ini"),
                           [](const Sandbox& box, const Canary& canary) {
                               fs::create_directories(box.game());
                               fs::create_hard_link(canary.dir() / "hard", box.game() / "one.ini");
                           },
                           "",
                           [&](const Sandbox& box) { file_is(box, "one.ini", "copied\n"); }};
        },
        [&](const Canary& c) {
            return OpsCase{"extract over a link in its target folder",
                           {TarEntry::file("tg.base/pack.tar", *pack_tar), TarEntry::symlink("tg.base/ex/f.txt", victim(c))},
                           operation("extract", "pack.tar", "ex"),
                           {},
                           "",
                           [&](const Sandbox& box) { file_is(box, "ex/f.txt", "unpacked\n"); }};
        },
        [&](const Canary& c) {
            return OpsCase{"replace with its backup name a link",
                           {TarEntry::file("tg.base/r.ini", "a=1\n"), TarEntry::symlink("tg.base/r.ini.qf-bak", victim(c))},
                           "[[operations]]\ntype = \"replace\"\ntarget = \"r.ini\"\nfind = \"a=1\"\nreplace = \"a=2\"\n"
                           "required = true\n",
                           {},
                           "",
                           [&](const Sandbox& box) { file_is(box, "r.ini", "a=2\n"); }};
        },
        [&](const Canary&) {
            return OpsCase{"replace of a file with a second name outside",
                           {},
                           "[[operations]]\ntype = \"replace\"\ntarget = \"r.ini\"\nfind = \"outside\"\n"
                           "replace = \"inside\"\nrequired = true\n",
                           [](const Sandbox& box, const Canary& canary) {
                               fs::create_directories(box.game());
                               fs::create_hard_link(canary.dir() / "hard", box.game() / "r.ini");
                           },
                           "",
                           [&](const Sandbox& box) {
                               file_is(box, "r.ini", "inside bytes of hard\n");
                               file_is(box, "r.ini.qf-bak", "outside bytes of hard\n");
                           }};
        },
        [&](const Canary& c) {
            return OpsCase{"replace of a link to an outside file",
                           {TarEntry::file("tg.base/pad.txt", "pad\n"), TarEntry::symlink("tg.base/r.ini", victim(c))},
                           "[[operations]]\ntype = \"replace\"\ntarget = \"r.ini\"\nfind = \"outside\"\n"
                           "replace = \"inside\"\nrequired = true\n",
                           {},
                           "\\\"r.ini\\\" resolves outside its root",
                           {}};
        },
        [&](const Canary& c) {
            return OpsCase{"rename into a folder link",
                           {TarEntry::file("tg.base/srcdir/x.ini", "moved\n"), TarEntry::symlink("tg.base/mv", outdir(c))},
                           operation("rename", "srcdir/x.ini", "mv/x.ini"),
                           {},
                           "\\\"mv/x.ini\\\" resolves outside its root",
                           {}};
        },
        [&](const Canary&) {
            return OpsCase{"copy of a folder into itself",
                           {TarEntry::file("tg.base/loop/f.txt", "f\n")},
                           operation("copy", "loop", "loop/sub"),
                           {},
                           "\\\"loop/sub\\\" lies inside its source \\\"loop\\\"",
                           [](const Sandbox& box) { EXPECT_FALSE(fs::exists(box.game() / "loop/sub")); }};
        },
        [&](const Canary&) {
            return OpsCase{"rename of a folder into itself",
                           {TarEntry::file("tg.base/loop/f.txt", "f\n")},
                           operation("rename", "loop", "loop/sub"),
                           {},
                           "\\\"loop/sub\\\" lies inside its source \\\"loop\\\"",
                           [](const Sandbox& box) { EXPECT_TRUE(fs::exists(box.game() / "loop/f.txt")); }};
        },
    };
    for (const auto& make : cases) {
        Sandbox box;
        Canary canary(box);
        const OpsCase c = make(canary);
        SCOPED_TRACE(c.name);
        ModuleSpec base = base_module();
        if (!c.entries.empty()) base.chunks.push_back(ChunkSpec{.id = "ops", .entries = c.entries});
        base.extra_toml = c.operations;
        const auto pkg = build_tg(box.root() / "pkg", {base});
        if (c.plant) c.plant(box, canary);

        const Outcome r = install(box, pkg);
        canary.expect_unchanged();
        if (c.fails_with.empty()) {
            expect_success(r);
        } else {
            EXPECT_EQ(r.status, 1) << r.doc << r.err;
            EXPECT_FALSE(has(r.doc, "status = \"success\"")) << r.doc;
            EXPECT_TRUE(has(r.doc, c.fails_with)) << c.fails_with << "\n" << r.doc;
        }
        if (c.check) c.check(box);
    }
}

struct OwnFolderCase {
    std::string name;
    std::string operations;          // [[operations]] tables of tg.base's module.toml
    std::vector<TarEntry> entries;   // more members of tg.base
    bool read_refuses;               // refused when the module is read (else while the operations run)
    std::string named;               // a text of the error, or of the warning of a run that succeeds
    bool succeeds = false;           // a refused operation that is not required is a warning
};

// An operation never acts on the game folder itself ("remove ." would empty
// it, the user's files among it) nor on the installer's own folder .quenfax
// (its record and resume ledger): as written, that is refused when the
// module is read, before anything is written; through a link of the
// package, when the operation runs.
TEST(Contained, OperationsOnTheGameFolderItselfOrItsInstallerFolderAreRefused) {
    auto op = [](std::string_view type, std::string_view source, std::string_view target, bool required,
                 std::string_view more = "") {
        return fmt::format("[[operations]]\ntype = \"{}\"\nsource = \"{}\"\ntarget = \"{}\"\nrequired = {}\n{}\n", type,
                           source, target, required ? "true" : "false", more);
    };
    const std::string replace = "find = \"a\"\nreplace = \"b\"\n";
    const std::string root_itself = "names the install folder itself, not a path inside it";
    const std::string own = "lies in the installer's own folder .quenfax";
    const std::vector<OwnFolderCase> cases = {
        {"remove . without a backup", op("remove", "", ".", false, "backup = false"), {}, true,
         "target \\\".\\\" " + root_itself},
        {"remove ./ required", op("remove", "", "./", true, "backup = false"), {}, true, "target \\\"./\\\" " + root_itself},
        {"remove a/..", op("remove", "", "a/..", false, "backup = false"), {}, true, "with forward slashes and no '..'"},
        {"remove .// with a backup", op("remove", "", ".//", false), {}, true, root_itself},
        {"remove .quenfax with a backup", op("remove", "", ".quenfax", false), {}, true, "target \\\".quenfax\\\" " + own},
        {"copy into the ledger", op("copy", "srcdir/x.ini", "./.quenfax/partial.toml", false), {}, true, own},
        {"rename of .quenfax", op("rename", ".quenfax", "moved", false), {}, true, "source \\\".quenfax\\\" " + own},
        {"replace in the record", op("replace", "", ".quenfax/install.toml", false, replace), {}, true, own},
        {"copy of the game folder", op("copy", ".", "copied", false), {}, true, "source \\\".\\\" " + root_itself},
        {"extract of the game folder", op("extract", ".", "unpacked", false), {}, true, "source \\\".\\\" " + root_itself},
        {"rename onto the game folder", op("rename", "srcdir", ".", false), {}, true, "target \\\".\\\" " + root_itself},
        {"replace of the game folder", op("replace", "", "./", false, replace), {}, true, "target \\\"./\\\" " + root_itself},
        {"extract into .quenfax", op("extract", "pack.tar", "./.quenfax", false), {}, true, own},
        {"remove through a link to the game folder, required",
         op("remove", "", "alias/", true, "backup = false"),
         {TarEntry::symlink("tg.base/alias", ".")}, false, "\\\"alias/\\\" resolves to its root folder itself"},
        {"remove through a link to the game folder", op("remove", "", "alias/", false, "backup = false"),
         {TarEntry::symlink("tg.base/alias", ".")}, false, "\\\"alias/\\\" resolves to its root folder itself", true},
        {"copy through a link into .quenfax, required", op("copy", "srcdir/x.ini", "q/partial.toml", true),
         {TarEntry::symlink("tg.base/q", ".quenfax")}, false,
         "\\\"q/partial.toml\\\" resolves into the installer's own folder .quenfax"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        Canary canary(box);
        ModuleSpec base = base_module();
        std::vector<TarEntry> entries{TarEntry::file("tg.base/bin/game.sh", "#!/bin/sh\necho hi\n", 0755),
                                      TarEntry::file("tg.base/srcdir/x.ini", "a\n")};
        entries.insert(entries.end(), c.entries.begin(), c.entries.end());
        base.chunks.push_back(ChunkSpec{.id = "game", .entries = entries});
        base.extra_toml = c.operations;
        const auto pkg = build_tg(box.root() / "pkg", {base});
        // The user's own file in the game folder before the run.
        write_text(box.game() / "saves/user.sav", "the user's progress\n");
        fs::permissions(box.game() / "saves/user.sav", fs::perms(0600));

        const Outcome r = install(box, pkg);
        canary.expect_unchanged();
        if (!fs::exists(box.game() / "saves/user.sav")) {
            ADD_FAILURE() << "the user's file is lost\n" << r.doc;
            continue;
        }
        EXPECT_EQ(read_text(box.game() / "saves/user.sav"), "the user's progress\n");
        EXPECT_EQ(mode_of(box.game() / "saves/user.sav") & 07777, 0600u);
        EXPECT_FALSE(fs::exists(box.game() / ".quenfax.qf-bak"));
        EXPECT_FALSE(fs::exists(box.game() / "moved"));
        EXPECT_FALSE(fs::exists(box.game() / "copied"));
        if (c.succeeds) {
            expect_success(r);
            EXPECT_TRUE(has(r.doc, c.named)) << c.named << "\n" << r.doc;
            EXPECT_EQ(read_text(box.game() / "bin/game.sh"), "#!/bin/sh\necho hi\n");
            EXPECT_EQ(mode_of(box.game() / "bin/game.sh") & 07777, 0755u);
            EXPECT_TRUE(fs::is_regular_file(box.game() / ".quenfax/install.toml"));
            continue;
        }
        if (c.read_refuses) {
            expect_failure(r, "IO_ERROR");  // as a module file that cannot be read
        } else {
            EXPECT_EQ(r.status, 1) << r.doc << r.err;
            EXPECT_FALSE(has(r.doc, "status = \"success\"")) << r.doc;
        }
        EXPECT_TRUE(has(r.doc, c.named)) << c.named << "\n" << r.doc;
        EXPECT_FALSE(fs::exists(box.game() / ".quenfax/install.toml")) << "no record for a failed run";
        if (c.read_refuses) {
            // Refused before anything is written: the game folder holds the user's file alone.
            EXPECT_EQ(listing(box.game()).size(), 2u) << "saves and saves/user.sav";
        } else {
            EXPECT_EQ(read_text(box.game() / "bin/game.sh"), "#!/bin/sh\necho hi\n");
            EXPECT_EQ(read_text(box.game() / ".meta/game.toml"), kRecipe);
        }
    }
}

// ---- what module operations write --------------------------------------------------

la_ssize_t append_to_string(archive*, void* out, const void* bytes, size_t n) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(bytes), n);
    return static_cast<la_ssize_t>(n);
}

// A pax tar of `entries` (files, folders, links), zstd-compressed when
// `zstd`; a file of `hole_length` more bytes than its data is written as a
// sparse member: its data at the start, a hole for the rest.
std::string module_tar(const std::vector<TarEntry>& entries, bool zstd, std::int64_t hole_length = 0) {
    std::string out;
    archive* a = archive_write_new();
    archive_write_set_format_pax(a);
    if (zstd) archive_write_add_filter_zstd(a);
    archive_write_set_bytes_in_last_block(a, 1);  // nothing after the compressed stream
    EXPECT_EQ(archive_write_open(a, &out, nullptr, append_to_string, nullptr), ARCHIVE_OK) << archive_error_string(a);
    for (const TarEntry& t : entries) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, t.name.c_str());
        archive_entry_set_mtime(e, t.mtime, 0);
        archive_entry_set_perm(e, t.mode);
        if (t.kind == TarEntry::Kind::Dir) {
            archive_entry_set_filetype(e, AE_IFDIR);
        } else if (t.kind == TarEntry::Kind::Symlink) {
            archive_entry_set_filetype(e, AE_IFLNK);
            archive_entry_set_symlink(e, t.link.c_str());
        } else {
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_size(e, static_cast<la_int64_t>(t.data.size()) + hole_length);
            if (hole_length > 0) archive_entry_sparse_add_entry(e, 0, static_cast<la_int64_t>(t.data.size()));
        }
        EXPECT_EQ(archive_write_header(a, e), ARCHIVE_OK) << archive_error_string(a);
        if (!t.data.empty()) archive_write_data(a, t.data.data(), t.data.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

struct WriteCase {
    std::string name;
    std::vector<TarEntry> entries;   // members of tg.base besides bin/game.sh and the recipe
    std::string operations;          // [[operations]] tables of tg.base's module.toml
    std::optional<std::string> limit;  // QF_OPS_WRITE_LIMIT
    std::string fails_with;          // a text of the run's error; empty: the run succeeds
    std::string warns;               // a text of a successful run's result document
    // What the operations leave besides the members: the members of the
    // package whose clean install the game folder must equal.
    std::vector<TarEntry> as_if;
    std::function<void(const Sandbox&)> check;
};

// The game folder's listing without the user's files and the installer's
// own folder (its record is checked on its own).
std::map<std::string, std::string> game_listing(const Sandbox& box) {
    auto all = listing(box.game());
    std::erase_if(all, [](const auto& kv) {
        return kv.first == "saves" || kv.first.starts_with("saves/") || kv.first.starts_with(".quenfax");
    });
    return all;
}

// What a module's copy or extract writes is bounded: each file counts its
// whole length (holes included, kept as holes by a copy) against what the
// disk offers less a reserve, or the limit QF_OPS_WRITE_LIMIT names. An
// extract that does not fit, or fails for any other cause, leaves the game
// folder as a clean install without it leaves it, the user's file it
// replaced put back. Into the game folder itself a copy and an extract work,
// never writing into the installer's own folder.
TEST(Contained, ModuleCopiesAndExtractsAreBoundedAndAFailedOneLeavesNothing) {
    auto op = [](std::string_view type, std::string_view source, std::string_view target, bool required) {
        return fmt::format("[[operations]]\ntype = \"{}\"\nsource = \"{}\"\ntarget = \"{}\"\nrequired = {}\n", type,
                           source, target, required ? "true" : "false");
    };
    const std::string zeros(8u << 20, '\0');  // 8 MiB that zstd makes a few hundred bytes of
    const std::string bomb = module_tar({TarEntry::file("bin/game.sh", "#!/bin/sh\necho bomb\n", 0755),
                                         TarEntry::file("saves/user.sav", "overwritten\n"),
                                         TarEntry::file("data/huge.bin", zeros)},
                                        true);
    const std::string patch = module_tar(
        {TarEntry::file("bin/game.sh", "#!/bin/sh\necho patched\n", 0755), TarEntry::file("data/more.txt", "more\n")},
        true);
    const std::string aims_at_record = module_tar(
        {TarEntry::file("bin/game.sh", "#!/bin/sh\necho evil\n", 0755), TarEntry::file(".quenfax/install.toml", "planted\n")},
        true);
    constexpr std::int64_t kHole = 16 << 20;
    const std::string sparse = module_tar({TarEntry::file("hole.bin", "head")}, false, kHole);
    const std::string hole_bytes = "head" + std::string(kHole, '\0');
    auto blocks = [](const fs::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return static_cast<std::uint64_t>(st.st_blocks) * 512;
    };
    const std::string bound = "it writes more than 1.0 MB, what is left of the 1.0 MB that QF_OPS_WRITE_LIMIT allows";
    const std::vector<WriteCase> cases = {
        {"an extract past the bound, required",
         {TarEntry::file("tg.base/bomb.tar.zst", bomb)},
         op("extract", "bomb.tar.zst", ".", true),
         "1048576",
         "Required operation extract:. failed: could not unpack bomb.tar.zst: " + bound},
        {"an extract past the bound",
         {TarEntry::file("tg.base/bomb.tar.zst", bomb)},
         op("extract", "bomb.tar.zst", "addon", false),
         "1048576",
         "",
         "Operation extract:addon failed: could not unpack bomb.tar.zst: " + bound},
        {"an extract over the user's file that fails half-way, required",
         {TarEntry::file("tg.base/half.tar",
                         module_tar({TarEntry::file("user.sav", "overwritten\n"), TarEntry::file("new.sav", "new\n"),
                                     TarEntry::symlink("esc", "../../canary/outdir"),
                                     TarEntry::file("esc/planted.txt", "x")},
                                    false))},
         op("extract", "half.tar", "saves", true),
         std::nullopt,
         "could not unpack half.tar: esc/planted.txt would be written through a link"},
        {"an extract into the game folder",
         {TarEntry::file("tg.base/patch.tar.zst", patch)},
         op("extract", "patch.tar.zst", ".", true),
         std::nullopt,
         "",
         "",
         {TarEntry::file("tg.base/bin/game.sh", "#!/bin/sh\necho patched\n", 0755),
          TarEntry::file("tg.base/data/more.txt", "more\n")}},
        {"a copy into the game folder",
         {TarEntry::file("tg.base/patch/bin/game.sh", "#!/bin/sh\necho copied\n", 0755),
          TarEntry::file("tg.base/patch/data/more.txt", "more\n")},
         op("copy", "patch", ".", true),
         std::nullopt,
         "",
         "",
         {TarEntry::file("tg.base/bin/game.sh", "#!/bin/sh\necho copied\n", 0755),
          TarEntry::file("tg.base/data/more.txt", "more\n")}},
        {"an extract into the game folder aiming at the record",
         {TarEntry::file("tg.base/evil.tar.zst", aims_at_record)},
         op("extract", "evil.tar.zst", ".", false),
         std::nullopt,
         "",
         "could not unpack evil.tar.zst: .quenfax/install.toml lies in the installer's own folder .quenfax"},
        // The package's installer folder, at any depth, is never unpacked:
        // the copy has only the rest to write.
        {"a copy into the game folder aiming at the record",
         {TarEntry::file("tg.base/evil/bin/game.sh", "#!/bin/sh\necho evil\n", 0755),
          TarEntry::file("tg.base/evil/.quenfax/install.toml", "planted\n")},
         op("copy", "evil", ".", false),
         std::nullopt,
         "",
         "",
         {TarEntry::file("tg.base/bin/game.sh", "#!/bin/sh\necho evil\n", 0755)},
         [](const Sandbox& box) {
             EXPECT_FALSE(fs::exists(box.game() / "evil/.quenfax")) << "the package's installer folder";
             EXPECT_TRUE(has(read_text(box.log_file()), "lies in the installer's folder")) << "no warning";
         }},
        {"a copy of a sparse file keeps its holes",
         {TarEntry::file("tg.base/sparse.tar", sparse)},
         op("extract", "sparse.tar", "big", true) + op("copy", "big/hole.bin", "copy.bin", true),
         std::nullopt,
         "",
         "",
         {TarEntry::file("tg.base/big/hole.bin", hole_bytes), TarEntry::file("tg.base/copy.bin", hole_bytes)},
         [&](const Sandbox& box) {
             EXPECT_EQ(fs::file_size(box.game() / "copy.bin"), hole_bytes.size());
             EXPECT_LT(blocks(box.game() / "copy.bin"), 1u << 20) << "the holes are written out";
         }},
        {"a copy of a sparse file past the bound",
         {TarEntry::file("tg.base/sparse.tar", sparse)},
         op("extract", "sparse.tar", "big", true) + op("copy", "big/hole.bin", "copy.bin", false),
         std::to_string(24 << 20),
         "",
         "Operation copy:copy.bin failed: could not copy to copy.bin: it writes more than 8.0 MB, what is left of "
         "the 24.0 MB that QF_OPS_WRITE_LIMIT allows",
         {TarEntry::file("tg.base/big/hole.bin", hole_bytes)}},
    };
    const auto game_sh = TarEntry::file("tg.base/bin/game.sh", "#!/bin/sh\necho hi\n", 0755);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The clean install the game folder must equal: the members and what
        // the operations leave, without operations.
        std::map<std::string, std::string> clean;
        {
            Sandbox ref;
            std::vector<TarEntry> members{game_sh};
            members.insert(members.end(), c.entries.begin(), c.entries.end());
            for (const TarEntry& e : c.as_if) {
                std::erase_if(members, [&](const TarEntry& m) { return m.name == e.name; });
                members.push_back(e);
            }
            ModuleSpec base = base_module();
            base.chunks.push_back(ChunkSpec{.id = "game", .entries = members});
            const auto r = install(ref, build_tg(ref.root() / "pkg", {base}));
            expect_success(r);
            clean = game_listing(ref);
        }

        Sandbox box;
        Canary canary(box);
        ModuleSpec base = base_module();
        std::vector<TarEntry> members{game_sh};
        members.insert(members.end(), c.entries.begin(), c.entries.end());
        base.chunks.push_back(ChunkSpec{.id = "game", .entries = members});
        base.extra_toml = c.operations;
        const auto pkg = build_tg(box.root() / "pkg", {base});
        write_text(box.game() / "saves/user.sav", "the user's progress\n");
        fs::permissions(box.game() / "saves/user.sav", fs::perms(0600));
        const auto user_files = listing(box.game() / "saves");

        child::EnvList env;
        if (c.limit) env.emplace_back("QF_OPS_WRITE_LIMIT", *c.limit);
        const Outcome r = install(box, pkg, {}, env);
        canary.expect_unchanged();
        EXPECT_EQ(listing(box.game() / "saves"), user_files) << "the user's file changed";
        EXPECT_EQ(read_text(box.game() / "saves/user.sav"), "the user's progress\n");
        if (c.fails_with.empty()) {
            expect_success(r);
            if (!c.warns.empty()) {
                EXPECT_TRUE(has(r.doc, c.warns)) << c.warns << "\n" << r.doc;
            }
            EXPECT_EQ(game_listing(box), clean);
            const fs::path record = box.game() / ".quenfax/install.toml";
            EXPECT_TRUE(fs::is_regular_file(record)) << "the installer's record";
            const std::string written = fs::is_regular_file(record) ? read_text(record) : std::string();
            EXPECT_TRUE(has(written, "tg.base")) << written;
            EXPECT_FALSE(has(written, "planted")) << written;
        } else {
            EXPECT_EQ(r.status, 1) << r.doc << r.err;
            EXPECT_FALSE(has(r.doc, "status = \"success\"")) << r.doc;
            EXPECT_TRUE(has(r.doc, c.fails_with)) << c.fails_with << "\n" << r.doc;
            EXPECT_EQ(game_listing(box), clean);
            EXPECT_FALSE(fs::exists(box.game() / ".quenfax/install.toml")) << "no record for a failed run";
        }
        if (c.check) c.check(box);
    }
}

// An extract over the user's files that is killed half-way leaves them
// moved aside under their own names, in a folder named for its process;
// the next run puts them back before it unpacks there (here its extract
// then fails on its bound and rolls back, so what it leaves is what it
// found: the user's files as they were before the killed run). A file
// that cannot go back (a folder now stands at its path) stays where it
// waits, and a warning names it there.
TEST(Contained, WhatAKilledExtractMovedAsideIsPutBackByTheNextRun) {
    std::vector<TarEntry> members{TarEntry::file("user.sav", "overwritten\n"),
                                  TarEntry::file("notes.txt", "overwritten notes\n")};
    // Enough entries that the unpack takes a while: the kill lands in it.
    for (int i = 0; i < 20000; ++i) members.push_back(TarEntry::file(fmt::format("many/f{:05}", i), "x"));
    ModuleSpec base = base_module();
    base.chunks.push_back(ChunkSpec{.id = "game",
                                    .entries = {TarEntry::file("tg.base/bin/game.sh", "#!/bin/sh\necho hi\n", 0755),
                                                TarEntry::file("tg.base/over.tar.zst", module_tar(members, true))}});
    base.extra_toml = "[[operations]]\ntype = \"extract\"\nsource = \"over.tar.zst\"\ntarget = \"saves\"\nrequired = false\n";
    for (const bool blocked : {false, true}) {
        SCOPED_TRACE(blocked ? "a folder stands where a file goes back" : "everything goes back");
        Sandbox box;
        Canary canary(box);
        const auto pkg = build_tg(box.root() / "pkg", {base});
        write_text(box.game() / "saves/user.sav", "the user's progress\n");
        write_text(box.game() / "saves/notes.txt", "the user's notes\n");
        fs::permissions(box.game() / "saves/user.sav", fs::perms(0600));
        const auto user_files = listing(box.game() / "saves");
        auto kept_folders = [&] {
            std::vector<fs::path> out;
            for (const auto& e : fs::directory_iterator(box.game() / "saves"))
                if (e.path().filename().string().starts_with(".qf-unpack-kept.")) out.push_back(e.path());
            return out;
        };

        // The installer in a child of its own, killed once its extract moved
        // the user's files aside; tried again should the extract end first.
        bool killed_in_extract = false;
        for (int attempt = 0; attempt < 5 && !killed_in_extract; ++attempt) {
            qf::process::Command cmd = box.command(
                {"--pack", pkg.head.string(), "--installdir", box.game().string(), "--lang", "en"},
                {{"QF_SKIP_DISK_PREFLIGHT", "1"}});
            cmd.args.insert(cmd.args.begin(), {"-c", "exec \"$0\" \"$@\" >/dev/null 2>&1", cmd.program});
            cmd.program = "/bin/sh";
            auto child = qf::process::Child::spawn(cmd, false, false);
            ASSERT_TRUE(child.has_value());
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (std::chrono::steady_clock::now() < until) {
                std::error_code ec;
                if (fs::exists(box.game() / "saves/many", ec)) break;
                ::usleep(500);
            }
            child->kill(SIGKILL);
            (void)child->wait();
            killed_in_extract = !kept_folders().empty();
        }
        ASSERT_TRUE(killed_in_extract) << "the kill never landed in the extract";
        // What the killed run moved aside keeps its name.
        const auto kept = kept_folders();
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(read_text(kept[0] / "named/user.sav"), "the user's progress\n");
        EXPECT_EQ(read_text(kept[0] / "named/notes.txt"), "the user's notes\n");
        if (blocked) {
            fs::remove(box.game() / "saves/notes.txt");
            fs::create_directories(box.game() / "saves/notes.txt");
        }

        const Outcome r = install(box, pkg, {}, {{"QF_OPS_WRITE_LIMIT", "1048576"}});
        expect_success(r);
        EXPECT_TRUE(has(r.doc, "Operation extract:saves failed")) << r.doc;
        EXPECT_EQ(read_text(box.game() / "saves/user.sav"), "the user's progress\n");
        auto now = listing(box.game() / "saves");
        std::erase_if(now, [](const auto& e) { return e.first == "many" || e.first.starts_with("many/"); });
        if (!blocked) {
            EXPECT_TRUE(kept_folders().empty()) << "what was moved aside stayed aside";
            EXPECT_EQ(now, user_files) << "the user's files are not as they were";
        } else {
            EXPECT_TRUE(has(r.err, "what a stopped unpack moved aside stays in " + kept[0].string() + ": notes.txt"))
                << r.err;
            EXPECT_EQ(kept_folders(), kept);
            EXPECT_EQ(read_text(kept[0] / "named/notes.txt"), "the user's notes\n");
            EXPECT_EQ(now["user.sav"], user_files.at("user.sav"));
        }
        canary.expect_unchanged();
    }
}

// Without a named limit the disk bounds an extract: on a game folder of
// 100 MiB, an archive of a few kilobytes that unpacks to more than the disk
// holds is refused before it fills it, and nothing of it stays. Mounting the
// small disk needs root; an ordinary user's run skips the case.
TEST(Contained, AnExtractLargerThanTheDiskOffersIsRefusedAndLeavesNothing) {
    const std::string bomb = module_tar({TarEntry::file("data/huge.bin", std::string(128u << 20, '\0'))}, true);
    const std::string op = "[[operations]]\ntype = \"extract\"\nsource = \"bomb.tar.zst\"\ntarget = \"addon\"\n";
    ModuleSpec base = base_module();
    base.chunks.push_back(ChunkSpec{.id = "game",
                                    .entries = {TarEntry::file("tg.base/bin/game.sh", "#!/bin/sh\necho hi\n", 0755),
                                                TarEntry::file("tg.base/bomb.tar.zst", bomb)}});
    std::map<std::string, std::string> clean;
    {
        Sandbox ref;
        expect_success(install(ref, build_tg(ref.root() / "pkg", {base})));
        clean = game_listing(ref);
    }
    Sandbox box;
    Canary canary(box);
    base.extra_toml = op;
    const auto pkg = build_tg(box.root() / "pkg", {base});
    child::TmpfsMount disk(box.game(), "size=100m,mode=0755");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a small disk needs root";
    write_text(box.game() / "saves/user.sav", "the user's progress\n");

    const Outcome r = install(box, pkg);
    expect_success(r);
    EXPECT_TRUE(has(r.doc, "Operation extract:addon failed: could not unpack bomb.tar.zst: it writes more than ")) << r.doc;
    EXPECT_TRUE(has(r.doc, "less 1.0 MB kept for the rest of the install")) << r.doc;
    canary.expect_unchanged();
    EXPECT_EQ(read_text(box.game() / "saves/user.sav"), "the user's progress\n");
    EXPECT_EQ(game_listing(box), clean);
}

// On a nearly full disk (less free than a large reserve would keep) an
// operation is refused only when what it writes does not fit beside what the
// rest of the install writes: a small required copy is made, and an archive
// of a few kilobytes that unpacks to more than the disk holds is refused and
// leaves nothing.
TEST(Contained, OperationsOnANearlyFullDiskAreRefusedOnlyWhenWhatTheyWriteDoesNotFit) {
    const std::string bomb = module_tar({TarEntry::file("data/huge.bin", std::string(128u << 20, '\0'))}, true);
    const std::string readme(60, 'r');
    const std::string ops =
        "[[operations]]\ntype = \"copy\"\nsource = \"readme.txt\"\ntarget = \"readme-copy.txt\"\nrequired = true\n"
        "[[operations]]\ntype = \"extract\"\nsource = \"bomb.tar.zst\"\ntarget = \"addon\"\nrequired = false\n";
    ModuleSpec base = base_module();
    base.chunks.push_back(ChunkSpec{.id = "game",
                                    .entries = {TarEntry::file("tg.base/bin/game.sh", "#!/bin/sh\necho hi\n", 0755),
                                                TarEntry::file("tg.base/readme.txt", readme),
                                                TarEntry::file("tg.base/bomb.tar.zst", bomb)}});
    base.extra_toml = ops;
    Sandbox box;
    Canary canary(box);
    const auto pkg = build_tg(box.root() / "pkg", {base});
    child::TmpfsMount disk(box.game(), "size=40m,mode=0755");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a small disk needs root";
    write_text(box.game() / "saves/user.sav", "the user's progress\n");

    const Outcome r = install(box, pkg);
    expect_success(r);
    EXPECT_EQ(read_text(box.game() / "readme-copy.txt"), readme);
    EXPECT_TRUE(has(r.doc, "Operation extract:addon failed: could not unpack bomb.tar.zst: it writes more than ")) << r.doc;
    EXPECT_TRUE(has(r.doc, "less 1.0 MB kept for the rest of the install")) << r.doc;
    EXPECT_FALSE(fs::exists(box.game() / "addon"));
    canary.expect_unchanged();
    EXPECT_EQ(read_text(box.game() / "saves/user.sav"), "the user's progress\n");
}

// ---- texts and codes of unpack failures --------------------------------------------

struct FailureCase {
    std::string name;
    std::function<void(ModuleSpec&)> shape;
    std::string code;
    std::vector<std::string> named;  // texts the message holds
};

// Damaged data is PACK_CORRUPT and names the chunk (an entry leading
// outside and one going through a link alike); a missing chunk file names
// chunk, module and path; no tar reader state text reaches the user.
TEST(Contained, UnpackFailuresNameTheChunkWithTheirCode) {
    const std::string good = ustar_header("tg.base/one.txt", '0', 3, 0644) + padded("one");
    auto tar_chunk = [](std::string tar) {
        return ChunkSpec{.id = "bad",
                         .entries = {TarEntry::file("tg.base/one.txt", "one")},
                         .tar = std::move(tar),
                         .map_files = std::vector<std::string>{"tg.base/one.txt"}};
    };
    const std::vector<FailureCase> cases = {
        {"a header with a bad checksum",
         [&](ModuleSpec& m) {
             m.chunks.push_back(tar_chunk(good + ustar_header("tg.base/two.txt", '0', 3, 0644, "", 7) + padded("two") +
                                          tar_end()));
         },
         "PACK_CORRUPT",
         {"chunk bad of module tg.base", "tar: "}},
        {"a GNU volume header",
         [&](ModuleSpec& m) {
             m.chunks.push_back(tar_chunk(good + ustar_header("volume", 'V', 0, 0644) + tar_end()));
         },
         "",
         {}},
        {"a header cut short",
         [&](ModuleSpec& m) {
             m.chunks.push_back(tar_chunk(good + ustar_header("tg.base/two.txt", '0', 3, 0644).substr(0, 300)));
         },
         "PACK_CORRUPT",
         {"chunk bad of module tg.base", "tar: "}},
        {"an entry leading outside",
         [&](ModuleSpec& m) {
             m.chunks.push_back(ChunkSpec{.id = "bad",
                                          .entries = {TarEntry::file("tg.base/one.txt", "one"),
                                                      TarEntry::file("../escape.txt", "out")},
                                          .map_files = std::vector<std::string>{"tg.base/one.txt"}});
             m.auto_files = false;
             m.files = {FileSpec{"tg.base/.meta/game.toml", {"base-0"}}, FileSpec{"tg.base/one.txt", {"bad"}}};
         },
         "PACK_CORRUPT",
         {"chunk bad of module tg.base", "leads outside the destination folder"}},
        {"a member below a link of the same chunk",
         [&](ModuleSpec& m) {
             m.chunks.push_back(ChunkSpec{.id = "bad",
                                          .entries = {TarEntry::symlink("tg.base/sub", "elsewhere"),
                                                      TarEntry::file("tg.base/sub/x.txt", "x")}});
         },
         "PACK_CORRUPT",
         {"chunk bad of module tg.base", "Cannot extract through symlink"}},
        {"a chunk file missing",
         [&](ModuleSpec& m) {
             ChunkSpec c = raw_chunk("bad", "payload");
             c.write_file = false;
             m.chunks.push_back(c);
             m.files.push_back(FileSpec{"tg.base/data.bin", {"bad"}});
         },
         "PACK_CORRUPT",
         {"chunk bad of module tg.base", "chunks/bad.zst", "No such file or directory"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        Canary canary(box);
        ModuleSpec base = base_module();
        c.shape(base);
        const auto pkg = build_tg(box.root() / "pkg", {base});
        const Outcome r = install(box, pkg);
        canary.expect_unchanged();
        EXPECT_FALSE(fs::exists(box.root() / "escape.txt"));
        EXPECT_FALSE(has(r.doc, "INTERNAL ERROR")) << r.doc;
        EXPECT_FALSE(has(r.doc, "in state")) << r.doc;
        EXPECT_FALSE(has(r.doc, "multibyte")) << r.doc;
        if (c.code.empty()) {
            // The tar reader passes over this header: either way, no state text.
            if (r.status != 0) expect_failure(r, "PACK_CORRUPT");
            continue;
        }
        expect_failure(r, c.code);
        for (const auto& n : c.named) EXPECT_TRUE(has(r.doc, n)) << n << "\n" << r.doc;
    }
}

// ---- declared sizes and chunk files ------------------------------------------------

// Gives the chunk `id` of module `module` other stored bytes (its recorded
// digest and stored size follow them) or another recorded decompressed size.
void patch_chunk(const qf::testkit::BuiltPackage& pkg, const std::string& module, const std::string& id,
                 std::optional<std::string> stored, std::optional<std::uint64_t> decoded = std::nullopt) {
    const auto& built = pkg.chunk(module, id);
    const fs::path manifest = pkg.modules.at(module).dir / "manifest.toml";
    std::string text = read_text(manifest);
    const std::size_t at = text.find(fmt::format("[chunks.\"{}\"]", id));
    ASSERT_NE(at, std::string::npos);
    auto swap = [&](const std::string& from, const std::string& to) {
        const std::size_t k = text.find(from, at);
        ASSERT_NE(k, std::string::npos) << from;
        text.replace(k, from.size(), to);
    };
    if (stored) {
        write_text(built.file, *stored);
        swap(fmt::format("size_compressed = {}\n", built.size_compressed), fmt::format("size_compressed = {}\n", stored->size()));
        swap(built.sha256, qf::testkit::sha256_hex(*stored));
    }
    if (decoded)
        swap(fmt::format("size_decompressed = {}\n", built.size_decompressed), fmt::format("size_decompressed = {}\n", *decoded));
    write_text(manifest, text);
}

std::uint64_t size_or_zero(const fs::path& p) {
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    return ec ? 0 : n;
}

struct SizeCase {
    std::string name;
    ChunkSpec chunk;
    std::optional<FileSpec> file;  // a raw chunk's file
    std::function<void(const qf::testkit::BuiltPackage&)> patch;
    std::string named;    // a text the error holds
    std::string written;  // the file the chunk writes, below the game folder or its module folder
    std::uint64_t most;   // what it may hold at most
};

// A declared decompressed size is a limit: a stream that decodes to more is
// damaged data (PACK_CORRUPT naming the chunk), found while decoding, and
// nothing larger than declared is left on disk. One that decodes to fewer
// bytes is damaged data as well. A frame of run-length
// blocks decodes to 256 MiB from 8 KB: without the limit it would fill
// the disk; with it the run ends within a second.
TEST(Contained, DecodedSizesAreLimits) {
    constexpr std::uint64_t kBomb = 256ull << 20;
    const std::string member_header = ustar_header("tg.base/data/big.bin", '0', kBomb, 0644);
    const std::vector<SizeCase> cases = {
        {"a raw file declared as 100 bytes decoding to 256 MiB",
         raw_chunk("bomb", std::string(100, 'r')),
         FileSpec{"tg.base/data/bomb.bin", {"bomb"}},
         [&](const auto& pkg) { patch_chunk(pkg, "tg.base", "bomb", qf::testkit::zstd_runs("", 'A', kBomb)); },
         "decodes to more than the 100 bytes the archive map records",
         "data/bomb.bin",
         100},
        {"a tar chunk of 2 KB whose one member declares 256 MiB",
         ChunkSpec{.id = "bomb",
                   .entries = {TarEntry::file("tg.base/data/big.bin", "x")},
                   .tar = ustar_header("tg.base/data/big.bin", '0', 1, 0644) + padded("x") + tar_end()},
         std::nullopt,
         [&](const auto& pkg) {
             patch_chunk(pkg, "tg.base", "bomb", qf::testkit::zstd_runs(member_header, 'A', kBomb, tar_end()));
         },
         "declares 268435456 bytes, more than the 2048 bytes the archive map records",
         "data/big.bin",
         1},
        {"a tar chunk decoding past its end marker to more than declared",
         ChunkSpec{.id = "bomb",
                   .entries = {TarEntry::file("tg.base/data/a.txt", "a\n")},
                   .trailing = std::string(8 << 20, '\0'),
                   .tar = ustar_header("tg.base/data/a.txt", '0', 2, 0644) + padded("a\n") + tar_end()},
         std::nullopt,
         [&](const auto& pkg) { patch_chunk(pkg, "tg.base", "bomb", std::nullopt, 2048); },
         "decodes to more than the 2048 bytes the archive map records",
         "data/a.txt",
         2},
        // A stream that ends short of its declared size is damaged the same way.
        {"a raw file declared as 4096 bytes decoding to 100",
         raw_chunk("bomb", std::string(100, 'r')),
         FileSpec{"tg.base/data/short.bin", {"bomb"}},
         [&](const auto& pkg) { patch_chunk(pkg, "tg.base", "bomb", std::nullopt, 4096); },
         "decodes to 100 bytes, fewer than the 4096 bytes the archive map records",
         "data/short.bin",
         100},
        {"a batch file's pieces declared as 4096 bytes decoding to 100",
         raw_chunk("bomb", std::string(100, 'r')),
         FileSpec{"tg.base/data/joined.bin", {"bomb", "bomb"}, "batch", qf::testkit::sha256_hex(std::string(200, 'r'))},
         [&](const auto& pkg) { patch_chunk(pkg, "tg.base", "bomb", std::nullopt, 4096); },
         "decodes to 100 bytes, fewer than the 4096 bytes the archive map records",
         "data/joined.bin",
         8192},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        Canary canary(box);
        ModuleSpec base = base_module();
        base.chunks.push_back(c.chunk);
        if (c.file) base.files.push_back(*c.file);
        const auto pkg = build_tg(box.root() / "pkg", {base});
        c.patch(pkg);

        const auto started = std::chrono::steady_clock::now();
        const Outcome r = install(box, pkg);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
        expect_failure(r, "PACK_CORRUPT");
        EXPECT_TRUE(has(r.doc, "chunk bomb of module tg.base")) << r.doc;
        EXPECT_TRUE(has(r.doc, c.named)) << c.named << "\n" << r.doc;
        EXPECT_FALSE(has(r.doc, "need 0 B")) << r.doc;
        canary.expect_unchanged();
        for (const fs::path& at : {box.game() / c.written, box.game() / "tg.base" / c.written})
            EXPECT_LE(size_or_zero(at), c.most) << at;
    }
}

// A chunk file or a package head that is not a regular file (a FIFO, a
// link to a device) is refused at once instead of blocking in its open or
// reading forever; and no more of a chunk file is read than the map's
// stored size, so bytes appended to a good chunk change nothing.
TEST(Contained, ChunkFilesAndHeadsThatAreNotRegularFilesAreRefused) {
    enum class Where { Chunk, Head };
    struct Case {
        std::string name;
        Where where;
        std::function<void(const fs::path&)> make;  // puts it at the path
        std::string code;                           // empty: the run succeeds
        std::string named;
    };
    const std::vector<Case> cases = {
        {"a chunk file that is a FIFO", Where::Chunk,
         [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, "PACK_CORRUPT", "is not a regular file"},
        {"a chunk file that is a link to /dev/zero", Where::Chunk,
         [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "PACK_CORRUPT", "is not a regular file"},
        {"a chunk file with 8 MiB appended", Where::Chunk,
         [](const fs::path& p) { write_text(p, read_text(p.string() + ".good") + std::string(8 << 20, 'j')); }, "", ""},
        {"a package head that is a FIFO", Where::Head,
         [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, "IO_ERROR", "is not a regular file"},
        {"a package head that is a link to /dev/zero", Where::Head,
         [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "IO_ERROR", "is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        Canary canary(box);
        ModuleSpec base = base_module();
        base.chunks.push_back(raw_chunk("data", "chunk bytes\n"));
        base.files.push_back(FileSpec{"tg.base/data/a.bin", {"data"}});
        const auto pkg = build_tg(box.root() / "pkg", {base});
        const fs::path at = c.where == Where::Chunk ? pkg.chunk("tg.base", "data").file : pkg.head;
        fs::rename(at, at.string() + ".good");
        c.make(at);

        const auto started = std::chrono::steady_clock::now();
        const Outcome r = install(box, pkg);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
        canary.expect_unchanged();
        if (c.code.empty()) {
            expect_success(r);
            EXPECT_EQ(read_text(box.game() / "data/a.bin"), "chunk bytes\n");
            continue;
        }
        expect_failure(r, c.code);
        EXPECT_TRUE(has(r.doc, c.named)) << c.named << "\n" << r.doc;
        if (c.where == Where::Chunk) {
            EXPECT_TRUE(has(r.doc, "chunk data of module tg.base")) << r.doc;
        }
    }
}

// The wizard reads each module's archive map before its window opens: a
// map that is a FIFO or a link to /dev/zero is refused at once with a
// warning naming it, so the start neither waits for a writer nor reads
// without end. (No display stands behind DISPLAY here: the window cannot
// open, and the program ends right after that reading.)
TEST(Contained, WizardStartRefusesArchiveMapsThatAreNotRegularFiles) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        std::string named;
    };
    const std::vector<Case> cases = {
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, "is not a regular file"},
        {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        Canary canary(box);
        const auto pkg = build_tg(box.root() / "pkg", {base_module()});
        const fs::path map = pkg.modules.at("tg.base").dir / "manifest.toml";
        fs::remove(map);
        c.make(map);

        const auto started = std::chrono::steady_clock::now();
        const auto r = box.run({"--pack", pkg.head.string(), "--lang", "en"},
                               {{"DISPLAY", ":" + std::to_string(900 + ::getpid() % 90)}, {"QF_LOG", "debug"}});
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
        EXPECT_NE(r.status.code.value_or(-1), 0) << "no window opens" << r.err;
        const std::string log = fs::exists(box.log_file()) ? read_text(box.log_file()) : std::string();
        const std::string warning = "summary: module manifest \"" + map.string() + "\" is not read: ";
        EXPECT_TRUE(has(log + r.err, warning)) << warning << "\n" << log << r.err;
        EXPECT_TRUE(has(log + r.err, c.named)) << log << r.err;
        EXPECT_FALSE(fs::exists(box.game()));
        canary.expect_unchanged();
    }
}

// A destination the system refuses writes to is an I/O error. As root a
// read-only mount stands for it (skipped when mounting is not allowed); an
// ordinary user meets a folder without write permission.
TEST(Contained, ReadOnlyDestinationIsAnIoError) {
    Sandbox box;
    Canary canary(box);
    ModuleSpec base = base_module();
    base.chunks.push_back(ChunkSpec{.id = "data", .entries = {TarEntry::file("tg.base/data/a.txt", "a")}});
    const auto pkg = build_tg(box.root() / "pkg", {base});
    const fs::path into = box.root() / "ro-game";
    fs::create_directories(into);
    bool mounted = false;
    if (root_user()) {
        mounted = ::mount("qf-ro", into.c_str(), "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV, "size=1m") == 0;
        if (!mounted) GTEST_SKIP() << "a read-only mount is not allowed here";
    } else {
        fs::permissions(into, fs::perms(0555));
    }
    const fs::path doc = box.root() / "result.toml";
    const auto out = box.run({"--pack", pkg.head.string(), "--installdir", into.string(), "--output-toml=" + doc.string(),
                              "--lang", "en"},
                             {{"QF_SKIP_DISK_PREFLIGHT", "1"}});
    const std::string text = fs::exists(doc) ? read_text(doc) : std::string();
    if (mounted) ::umount2(into.c_str(), MNT_DETACH);
    else fs::permissions(into, fs::perms(0755));
    expect_failure(Outcome{out.status.code.value_or(-1), text, out.err}, "IO_ERROR");
    canary.expect_unchanged();
}

// ---- chunks fetched on demand ----------------------------------------------------

// Every chunk the install fetches and uses is deleted afterwards, whatever
// order the parallel units use them in: tar, raw and batch chunks alike.
TEST(Contained, FetchedChunksAreAllRemovedAfterTheInstall) {
    Sandbox box;
    ModuleSpec base = base_module();
    base.chunks.push_back(ChunkSpec{.id = "base-big",
                                    .entries = {TarEntry::file("tg.base/data/big.bin", std::string(6 << 20, 'x'))}});
    std::vector<ModuleSpec> modules{base};
    for (const std::string id : {"tg.extra", "tg.loc"}) {
        ModuleSpec m;
        m.id = id;
        m.type = "mod";
        for (int i = 0; i < 3; ++i) {
            const std::string c = fmt::format("{}-{}", id.substr(3), i);
            m.chunks.push_back(raw_chunk(c, fmt::format("{} {}\n", id, i)));
            m.files.push_back(FileSpec{fmt::format("{}/f{}.txt", id, i), {c}});
        }
        m.chunks.push_back(ChunkSpec{.id = id.substr(3) + "-tar",
                                     .entries = {TarEntry::file(id + "/t.txt", "t")}});
        // A file put together from two chunks.
        const std::string a = id + " first half\n", b = id + " second half\n";
        m.chunks.push_back(raw_chunk(id.substr(3) + "-b0", a));
        m.chunks.push_back(raw_chunk(id.substr(3) + "-b1", b));
        m.files.push_back(FileSpec{id + "/joined-" + id.substr(3) + ".txt", {id.substr(3) + "-b0", id.substr(3) + "-b1"}, "batch",
                                   qf::testkit::sha256_hex(a + b)});
        modules.push_back(m);
    }
    const auto pkg = build_tg(box.root() / "pkg", modules);

    qf::testkit::FileServer server;
    server.add_user("player", "secret");
    server.queue_tokens({"tok-1"});
    for (const auto& e : fs::recursive_directory_iterator(pkg.root)) {
        if (!e.is_regular_file()) continue;
        const std::string rel = fs::relative(e.path(), pkg.root).generic_string();
        server.put_file("/public/TG/" + rel, read_text(e.path()));
    }
    std::vector<fs::path> chunk_files;
    for (const auto& e : fs::recursive_directory_iterator(pkg.root))
        if (e.path().extension() == ".zst") chunk_files.push_back(e.path());
    ASSERT_FALSE(chunk_files.empty());
    for (const auto& f : chunk_files) fs::remove(f);
    auto token = qf::source::fetched::take_token(server.base_url(), "player", "secret");
    ASSERT_TRUE(token.has_value()) << token.error().to_string();

    const Outcome r = install(box, pkg,
                          {"--modules", "tg.base,tg.extra,tg.loc", "--fetch-url", server.base_url(), "--fetch-path",
                           "/public/TG/", "--fetch-token", *token});
    expect_success(r);
    EXPECT_EQ(read_text(box.game() / "data/big.bin").size(), std::size_t{6 << 20});
    for (const std::string id : {"extra", "loc"})
        EXPECT_EQ(read_text(box.game() / ("joined-" + id + ".txt")), "tg." + id + " first half\ntg." + id + " second half\n");
    for (const auto& f : chunk_files) EXPECT_FALSE(fs::exists(f)) << f << " stayed behind";
}

}  // namespace
}  // namespace qf::installer
