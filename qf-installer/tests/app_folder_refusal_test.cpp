// Install folders refused before anything is written, through the real
// program: folders that are, hold or lie in the package's own folders or the
// installer's data folder, and folders that cannot be made or written, with
// errors that name the folder and what was being done.

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "child_installer.hpp"
#include "qf/testkit/package_builder.hpp"

namespace qf::installer {
namespace {

namespace fs = std::filesystem;
using child::has;
using child::kSkipSteam;
using child::listing;
using child::Sandbox;
using qf::testkit::ChunkSpec;
using qf::testkit::ModuleSpec;
using qf::testkit::PackageSpec;
using qf::testkit::TarEntry;

// Runs the installer through a sandbox with install folders it should turn down, and checks the
// exit status, the words of the error and that directory listings stay the same. build makes a
// one-module package for game tg, and build_other makes a second game for the case of an occupied
// folder. The usual path is to build a package, take listings, run the program plainly and with a
// TOML document, then compare. A plain error is read from stderr, a document from stdout. Table
// rows get a fresh sandbox, so one row's leftovers cannot decide another's result. One test is the
// counterpart and expects the install to succeed.
qf::testkit::BuiltPackage build(const fs::path& where) {
    PackageSpec spec;
    spec.game_id = "tg";
    spec.head_name = "tg.run";
    spec.expected = {"tg.base"};
    ModuleSpec base;
    base.id = "tg.base";
    base.chunks.push_back(ChunkSpec{
        .id = "base-0",
        .entries = {TarEntry::file("tg.base/bin/game.sh", "#!/bin/sh\n", 0755),
                    TarEntry::file("tg.base/.meta/game.toml",
                                   "schema_version = 1\n[game]\nid = \"tg\"\nname = \"Test Game\"\nversion = \"1.0\"\n"
                                   "exe = \"bin/game.sh\"\nruntime = \"native\"\n")}});
    spec.modules = {base};
    auto built = qf::testkit::build_package(spec, where);
    EXPECT_TRUE(built.has_value());
    return *built;
}

// ---- the package's own folders and the installer's data folder ----------------------

TEST(FolderRefusal, ThePackagesFoldersAndTheDataFolderAreRefused) {
    struct Case {
        std::string name;
        std::string folder;  // below the sandbox root
        std::string how;     // the words of the refusal
    };
    // Where several relations hold at once, the row fixes which one is reported. dl/pkg/tg/base
    // also lies inside the package's folder, yet the module is named; dl holds the module folder
    // too, yet the package's folder is named.
    const std::vector<Case> cases = {
        {"the package's folder", "dl/pkg", "— это папка пакета ({root}/dl/pkg)"},
        {"a module folder", "dl/pkg/tg/base", "— это папка модуля tg.base ({root}/dl/pkg/tg/base)"},
        {"inside a module folder", "dl/pkg/tg/base/game", "лежит внутри папки модуля tg.base"},
        {"holding the package's folder", "dl", "содержит папку пакета ({root}/dl/pkg)"},
        {"a link to the package's folder", "link-to-pkg", "— это папка пакета"},
        {"a link into the package's folder", "link-to-pkg/tg", "содержит папку модуля tg.base ({root}/dl/pkg/tg/base)"},
        {"the installer's data folder", "data/quenfax", "— это папка данных установщика ({root}/data/quenfax)"},
        {"inside the data folder", "data/quenfax/games/x", "лежит внутри папки данных установщика"},
        {"holding the data folder", "data", "содержит папку данных установщика"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        const auto pkg = build(box.root() / "dl/pkg");
        // The link's target is relative, so it resolves from the folder holding the link, the
        // sandbox root, and leads to dl/pkg there. It sits outside dl and therefore does not show
        // up in the listing of dl.
        fs::create_directory_symlink("dl/pkg", box.root() / "link-to-pkg");
        // An earlier install leaves the library and the lock folder in the data folder.
        const auto earlier = box.run({"--pack", pkg.head.string(), "--installdir", box.game().string()}, kSkipSteam);
        ASSERT_EQ(earlier.status.code, 0) << earlier.out << earlier.err;
        const auto dl_before = listing(box.root() / "dl");
        const auto data_before = listing(box.data());
        const fs::path folder = box.root() / c.folder;
        // Some rows name a folder that nothing here creates, such as dl/pkg/tg/base/game. If a run
        // made it, the listings of dl or of the data folder would show that as well.
        const auto folder_before = listing(folder);
        std::string how = c.how;
        // 6 is the length of "{root}". One replacement is enough because a row holds the mark at
        // most once; rows without it keep their text unchanged.
        if (auto at = how.find("{root}"); at != std::string::npos) how.replace(at, 6, box.root().string());

        // The dry run has to refuse just as a real install does, otherwise a plan would promise a
        // folder that the install then rejects.
        for (const auto& mode : std::vector<std::vector<std::string>>{{}, {"--output-toml=-"}, {"--dry-run", "--output-toml=-"}}) {
            std::vector<std::string> args{"--pack", pkg.head.string(), "--installdir", folder.string()};
            args.insert(args.end(), mode.begin(), mode.end());
            const auto r = box.run(args, kSkipSteam);
            EXPECT_EQ(r.status.code, 1) << r.out << r.err;
            const std::string said = mode.empty() ? r.err : r.out;
            // The message begins with the folder as it was given and ends with the real place it
            // clashes with. For link-to-pkg/tg the first part keeps the link's name, while the
            // second names {root}/dl/pkg/tg/base.
            EXPECT_TRUE(has(said, "папка установки " + folder.string() + " " + how)) << said;
            if (!mode.empty()) {
                EXPECT_TRUE(has(r.out, "code = \"INVALID_FLAGS\"")) << r.out;
            }
        }
        // Compared once after the three modes, so a write by one of them fails the row, though the
        // failure does not tell which mode did it.
        EXPECT_EQ(listing(box.root() / "dl"), dl_before);
        EXPECT_EQ(listing(box.data()), data_before);
        EXPECT_EQ(listing(folder), folder_before);
    }
}

// A folder below the package's folder but beside its module folders takes
// the install: a head kept in the home folder leaves the folders below it free.
TEST(FolderRefusal, AFolderBesideTheModuleFoldersTakesTheInstall) {
    Sandbox box;
    const auto pkg = build(box.root() / "dl/pkg");
    const auto before = listing(box.root() / "dl/pkg");
    const fs::path folder = box.root() / "dl/pkg/game";
    const auto r = box.run({"--pack", pkg.head.string(), "--installdir", folder.string()}, kSkipSteam);
    ASSERT_EQ(r.status.code, 0) << r.out << r.err;
    // Exit status 0 alone would not show where the game went; the record below the requested
    // folder does.
    EXPECT_TRUE(fs::is_regular_file(folder / ".quenfax/install.toml"));
    auto after = listing(box.root() / "dl/pkg");
    // Takes the new install out of the second listing, so that what remains must equal the first.
    // This works because the package's own entries there begin with "tg"; a package file whose
    // name began with "game" would be dropped from one side only.
    std::erase_if(after, [](const auto& e) { return e.first.starts_with("game"); });
    EXPECT_EQ(after, before);
}

// ---- folders that cannot be made or written -----------------------------------------

TEST(FolderRefusal, FoldersThatCannotBeMadeOrWrittenAreNamed) {
    struct Case {
        std::string name;
        std::string folder;  // below the sandbox root
        // The error, with {dir} for the install folder and {root} for the
        // sandbox root; "{ro}" is filled with the cause of the read-only folder.
        std::string error;
        bool needs_read_only = false;
    };
    // The two forms of error depend on what already exists. When the install folder itself is
    // there, it alone is named. When it has to be made, the existing entry that stops this is
    // named too: afile for afile/sub/game, and ro, not ro/new, for ro/new/game.
    const std::vector<Case> cases = {
        {"a file where the folder should be", "afile",
         "папка установки {dir} — не папка: Not a directory (os error 20)"},
        {"a folder below a file", "afile/sub/game",
         "папку установки {dir} не создать: {root}/afile — не папка: Not a directory (os error 20)"},
        {"an unwritable folder", "ro", "в папку установки {dir} нельзя писать: {ro}", true},
        {"a folder to make in an unwritable one", "ro/new/game", "папку установки {dir} не создать в {root}/ro: {ro}",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        const auto pkg = build(box.root() / "pkg");
        qf::testkit::write_text(box.root() / "afile", "a file");
        // Declared outside the branch so that the mount object lives through both runs and the
        // last listing. Whether it holds a value also tells the end of the loop which kind of
        // read-only folder was set up.
        std::optional<child::TmpfsMount> mount;
        std::string ro_cause;
        if (c.needs_read_only) {
            // Permission bits normally do not stop root from writing, so root needs a file system
            // mounted read-only. The two ways fail with different system errors, hence a separate
            // cause text for each.
            if (::geteuid() == 0) {
                mount.emplace(box.root() / "ro", "size=1m", MS_RDONLY);
                if (!mount->mounted()) {
                    std::cout << "[   SKIP   ] " << c.name << ": root here cannot mount a read-only folder\n";
                    // Root without the right to mount, as in many containers, skips this row only;
                    // the other rows still run.
                    continue;
                }
                ro_cause = "Read-only file system (os error 30)";
            } else {
                fs::create_directories(box.root() / "ro");
                // The mode becomes 0500. Reading and searching still work, so the folder can be
                // listed and paths below it looked up, while creating an entry fails.
                fs::permissions(box.root() / "ro", fs::perms::owner_read | fs::perms::owner_exec);
                ro_cause = "Permission denied (os error 13)";
            }
        }
        const fs::path folder = box.root() / c.folder;
        auto fill = [&](std::string text) {
            // Replaces a mark wherever it occurs, searching from the start again after each
            // replacement, so a value must not contain its own key. The closing brace keeps the
            // keys apart: "{ro}" does not match inside "{root}". For "{root}/ro: {ro}" the root
            // path goes in first, then the cause.
            for (const auto& [key, value] : {std::pair<std::string, std::string>{"{dir}", folder.string()},
                                             {"{root}", box.root().string()},
                                             {"{ro}", ro_cause}})
                for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
            return text;
        };
        // Lists the topmost part of the path, which exists before the run, since the install
        // folder itself may not. "ro/new/game" gives "ro"; "afile" has no slash, so find returns
        // npos and substr keeps the whole name.
        const auto before = listing(box.root() / (c.folder.substr(0, c.folder.find('/'))));
        const auto r = box.run({"--pack", pkg.head.string(), "--installdir", folder.string()}, kSkipSteam);
        EXPECT_EQ(r.status.code, 1) << r.out << r.err;
        // The prefix and the line break pin the whole line, so extra words after the system's
        // cause would fail the check.
        EXPECT_TRUE(has(r.err, "Error: " + fill(c.error) + "\n")) << r.err;
        const auto doc = box.run({"--pack", pkg.head.string(), "--installdir", folder.string(), "--output-toml=-"},
                                 kSkipSteam);
        EXPECT_EQ(doc.status.code, 1) << doc.out << doc.err;
        // These folders are acceptable as a choice and fail in the file system, so the code
        // differs from the INVALID_FLAGS of a folder refused for where it lies.
        EXPECT_TRUE(has(doc.out, "code = \"IO_ERROR\"")) << doc.out;
        EXPECT_EQ(listing(box.root() / (c.folder.substr(0, c.folder.find('/')))), before);
        // Undoes the mode bits only where they were changed. With a mount in place, changing the
        // mode would itself fail on the read-only file system, and this overload throws on
        // failure.
        if (c.needs_read_only && !mount) fs::permissions(box.root() / "ro", fs::perms::owner_all, fs::perm_options::replace);
    }
}

// A name whose bytes are not UTF-8 is refused, never replaced by U+FFFD;
// a ".." after something that is there and no folder cannot be stepped
// back from. Nothing is made, in every mode.
TEST(FolderRefusal, NamesThatCannotBeTakenAsGivenAreRefused) {
    struct Case {
        std::string name;
        std::string folder;  // below the sandbox root
        std::string error;   // {root}: the sandbox root
    };
    // The bytes ff and fe never occur in UTF-8, and c3 opens a two-byte sequence that "(" cannot
    // continue. In the last row, merely shortening the text afile/../game would give a usable
    // folder, game, so the refusal shows that the step back is checked against the disk.
    const std::vector<Case> cases = {
        {"a name that is not UTF-8", "G\xff\xfe",
         "— не UTF-8: библиотека установок и Steam хранят только пути в UTF-8 — выберите для игры папку с именем "
         "в UTF-8 (--installdir)"},
        {"a folder below one that is not UTF-8", "games/\xc3(/x", "— не UTF-8"},
        {"'..' after a file", "afile/../game", "не найти: «..» после {root}/afile — не папка"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        const auto pkg = build(box.root() / "pkg");
        qf::testkit::write_text(box.root() / "afile", "a file");
        fs::create_directories(box.root() / "games");
        std::string error = c.error;
        if (auto at = error.find("{root}"); at != std::string::npos) error.replace(at, 6, box.root().string());
        auto tree = [&] {
            auto all = listing(box.root());
            // Top-level names beginning with "tmp" are left out of the comparison; the rest of the
            // sandbox, home and data folders included, must stay as it was.
            std::erase_if(all, [](const auto& e) { return e.first.starts_with("tmp"); });
            return all;
        };
        const auto before = tree();
        // Joining paths neither shortens ".." nor changes bytes on Linux, so the program receives
        // the name exactly as the row spells it.
        const std::string folder = (box.root() / c.folder).string();
        for (const auto& mode : std::vector<std::vector<std::string>>{{}, {"--output-toml=-"}, {"--dry-run", "--output-toml=-"}}) {
            std::vector<std::string> args{"--pack", pkg.head.string(), "--installdir", folder};
            args.insert(args.end(), mode.begin(), mode.end());
            const auto r = box.run(args, kSkipSteam);
            EXPECT_EQ(r.status.code, 1) << r.out << r.err;
            const std::string said = mode.empty() ? r.err : r.out;
            EXPECT_TRUE(has(said, error)) << said;
            // Valid UTF-8 text, the Russian messages included, cannot contain this byte, so
            // finding it would mean that the name was copied raw into the output.
            EXPECT_FALSE(has(said, "\xff")) << "the raw bytes are not printed";
            if (!mode.empty()) {
                EXPECT_TRUE(has(r.out, "code = \"INVALID_FLAGS\"")) << r.out;
            }
        }
        EXPECT_EQ(tree(), before);
    }
}

TEST(FolderRefusal, AnEmptyInstallFolderIsAUsageError) {
    Sandbox box;
    const auto pkg = build(box.root() / "pkg");
    // An empty value given with "=" must not count as a missing flag, which would send the game to
    // the default folder below home/Games. The last check of this test looks for that folder.
    const auto plain = box.run({"--pack", pkg.head.string(), "--installdir="}, kSkipSteam);
    EXPECT_EQ(plain.status.code, 2) << plain.out << plain.err;
    EXPECT_TRUE(has(plain.err, "invalid value '' for '--installdir <INSTALLDIR>': the install folder must be named"))
        << plain.err;
    EXPECT_TRUE(has(plain.err, "Usage: qf-installer [OPTIONS]")) << plain.err;
    const auto doc = box.run({"--pack", pkg.head.string(), "--installdir", "", "--output-toml=-"}, kSkipSteam);
    // The same mistake ends with status 1 when a document is asked for, against 2 for the plain
    // usage error, and the reason moves into the document. Here the empty value is passed as a
    // separate argument, so both spellings are covered.
    EXPECT_EQ(doc.status.code, 1) << doc.out << doc.err;
    EXPECT_TRUE(has(doc.out, "code = \"INVALID_FLAGS\"")) << doc.out;
    EXPECT_TRUE(has(doc.out, "the install folder must be named")) << doc.out;
    EXPECT_FALSE(fs::exists(box.root() / "home/Games"));
}

// ---- another game's folder -----------------------------------------------------------

// Game "ob", with or without a recipe and plugins of its own.
qf::testkit::BuiltPackage build_other(const fs::path& where, bool recipe) {
    PackageSpec spec;
    spec.game_id = "ob";
    spec.game_name = "Other Box";
    spec.head_name = "ob.run";
    spec.expected = {"ob.base"};
    ModuleSpec base;
    base.id = "ob.base";
    std::vector<TarEntry> entries{TarEntry::file("ob.base/bin/other.sh", "#!/bin/sh\necho other\n", 0755)};
    // Without these entries the module carries just its script, so the refusal cannot depend on a
    // recipe in the second package.
    if (recipe) {
        entries.push_back(TarEntry::file("ob.base/.meta/game.toml",
                                         "schema_version = 1\n[game]\nid = \"ob\"\nname = \"Other Box\"\n"
                                         "version = \"2.0\"\nexe = \"bin/other.sh\"\nruntime = \"native\"\n"));
        entries.push_back(TarEntry::file("ob.base/.plugins/q/plugin.toml", "[plugin]\nid = \"q\"\n"));
    }
    base.chunks.push_back(ChunkSpec{.id = "ob-0", .entries = entries});
    spec.modules = {base};
    auto built = qf::testkit::build_package(spec, where);
    EXPECT_TRUE(built.has_value());
    return *built;
}

// A folder that holds another game's install is refused before anything
// of the second game is written there: its recipe, its plugins and the
// resume ledger included. The first game's folder keeps every byte and mode.
TEST(FolderRefusal, AnotherGamesFolderIsRefusedBeforeAnythingIsWritten) {
    for (const bool recipe : {true, false}) {
        SCOPED_TRACE(recipe ? "the second game has a recipe" : "the second game has none");
        Sandbox box;
        const auto first = build(box.root() / "pkg-a");
        const auto second = build_other(box.root() / "pkg-b", recipe);
        const auto installed = box.run({"--pack", first.head.string(), "--installdir", box.game().string()}, kSkipSteam);
        ASSERT_EQ(installed.status.code, 0) << installed.out << installed.err;
        // Both games keep their recipe at .meta/game.toml. It must be on disk before the second
        // run, so that an early unpack of the other recipe would overwrite it and be noticed.
        ASSERT_TRUE(fs::is_regular_file(box.game() / ".meta/game.toml"));
        const auto game_before = listing(box.game());
        const auto data_before = listing(box.data() / "quenfax/games");
        const auto pkg_before = listing(box.root() / "pkg-b");

        for (const auto& mode : std::vector<std::vector<std::string>>{{}, {"--output-toml=-"}}) {
            std::vector<std::string> args{"--pack", second.head.string(), "--installdir", box.game().string()};
            args.insert(args.end(), mode.begin(), mode.end());
            const auto r = box.run(args, kSkipSteam);
            EXPECT_EQ(r.status.code, 1) << r.out << r.err;
            const std::string said = mode.empty() ? r.err : r.out;
            EXPECT_TRUE(has(said, "в папке " + box.game().string() + " уже установлена другая игра: «Test Game» (tg); "))
                << said;
            if (recipe) {
                // The second game's title and id are required only when it brings a recipe;
                // without one, the test pins just the part about the game already installed.
                EXPECT_TRUE(has(said, "«Other Box» (ob) туда не ставлю")) << said;
            }
            if (!mode.empty()) {
                EXPECT_TRUE(has(r.out, "code = \"INVALID_FLAGS\"")) << r.out;
            }
            // Checked after each run, so a change made by the plain run is caught before the
            // document run starts.
            EXPECT_EQ(listing(box.game()), game_before);
        }
        EXPECT_EQ(listing(box.data() / "quenfax/games"), data_before);
        // The second package's own folder is compared too, which catches files left beside the
        // package rather than in the game folder.
        EXPECT_EQ(listing(box.root() / "pkg-b"), pkg_before);
        EXPECT_TRUE(has(qf::testkit::read_text(box.game() / ".meta/game.toml"), "id = \"tg\""));
    }
}

}  // namespace
}  // namespace qf::installer
