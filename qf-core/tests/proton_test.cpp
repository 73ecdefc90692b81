/*
 * Tests the path from a loosely written runtime name to a ready Proton prefix. Names are
 * normalized first, then looked up in the two folders of a Steam root, installed from a packaged
 * archive or folder if needed, and finally used by the acquire phase, which picks the prefix owner
 * and creates its compatdata folder. RuntimeDirs supplies a throwaway Steam root that the
 * installer and acquire fixtures build on, so each test starts from an empty one. Archives are
 * written on the spot with libarchive, and log lines, warnings and progress texts are checked as
 * part of the behaviour.
 */
#include "qf/core/proton.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "qf/common/log.hpp"
#include "qf/common/paths.hpp"
#include "qf/core/steam/appid.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qf::core::proton;

// ---- names -----------------------------------------------------------------

struct NameCase {
    std::string in;
    // nullopt means the name was blank; an unrecognized name is still a value and comes back as
    // text.
    std::optional<std::string> out;
};

// Spelling variants of one runtime must meet in one key, since lookups compare the result. A lone
// number means Proton, and a trailing ".0" is dropped once, so "9.0" gives proton_9 while "9.0.0"
// passes through. A bracketed suffix is removed from other names, but a GE name keeps it, and a
// name made only of brackets stays whole. Separators count: "Proton-CachyOS" is recognized and
// lowercased, "Proton CachyOS" is left alone.
TEST(NormalizeName, Table) {
    const std::vector<NameCase> cases = {
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"  Proton 9.0 ", "proton_9"},
        {"proton-9", "proton_9"},
        {"PROTON_9", "proton_9"},
        {"9", "proton_9"},
        {"9.0", "proton_9"},
        {"proton 10.0", "proton_10"},
        {"007", "proton_007"},
        {"9.0.0", "9.0.0"},
        {"proton", "proton"},
        {"Proton 9.0 (Beta)", "proton_9"},
        {"Custom Build (beta)", "custom build"},
        {"(beta)", "(beta)"},
        {"GE-Proton9-20", "GE-Proton9-20"},
        {"ge proton 9.20", "GE-Proton9-20"},
        {"ge-9-20", "GE-Proton9-20"},
        {"ge-proton10.4-1", "GE-Proton10-4-1"},
        {"ge 9-20 (test)", "GE-Proton9-20 (test)"},
        {"ge9", "ge9"},
        {"Proton - Experimental", "proton_experimental"},
        {"proton__experimental", "proton_experimental"},
        {"EXP", "proton_experimental"},
        {"Proton Hotfix", "proton_hotfix"},
        {"ХОТФИКС", "proton_hotfix"},
        {"Legacy", "scout_ldlp"},
        {"Proton-CachyOS", "proton-cachyos"},
        {"Proton CachyOS", "Proton CachyOS"},
        {"Солдат", "steamlinuxruntime_soldier"},
        {"SNIPER", "steamlinuxruntime_sniper"},
        {"yqo", "YQO-Proton-1.0.4"},
        {"My Build", "My Build"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_name(c.in), c.out) << '"' << c.in << '"';
}

// Known ids are found through several spellings, but not through every one: "Proton -
// Experimental" resolves, while "proton experimental" with a plain space does not. A Proton number
// without a listed id, such as proton_12, gives nullopt instead of a guess, and so do community
// builds and scout_ldlp.
TEST(SteamAppId, OnlySteamsOwnRuntimes) {
    EXPECT_EQ(steam_appid(" Proton 9.0 "), 2805730u);
    EXPECT_EQ(steam_appid("proton_experimental"), 1493710u);
    EXPECT_EQ(steam_appid("Proton - Experimental"), 1493710u);
    EXPECT_EQ(steam_appid("sniper"), 1628350u);
    EXPECT_EQ(steam_appid("steamlinuxruntime"), 1070560u);
    EXPECT_EQ(steam_appid("proton_hotfix"), 2180100u);
    EXPECT_EQ(steam_appid("proton_12"), std::nullopt);
    EXPECT_EQ(steam_appid("proton experimental"), std::nullopt);
    EXPECT_EQ(steam_appid("GE-Proton9-20"), std::nullopt);
    EXPECT_EQ(steam_appid("scout_ldlp"), std::nullopt);
}

// Names are normalized before they are made readable, so "9.0" becomes proton_9 and then "Proton
// 9". Blank input comes back untouched, spaces included. The proton_ prefix is replaced even when
// nothing follows it, which leaves "Proton " with its trailing space.
TEST(DisplayName, Table) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"   ", "   "},
        {"Sniper", "Steam Linux Runtime (sniper)"},
        {"scout", "Steam Linux Runtime (scout)"},
        {"experimental", "Proton Experimental"},
        {"hotfix", "Proton Hotfix"},
        {"proton_", "Proton "},
        {"9.0", "Proton 9"},
        {"cachyos", "proton-cachyos"},
        {"GE-Proton9-20", "GE-Proton9-20"},
        {"legacy", "scout_ldlp"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(display_name(in), out) << '"' << in << '"';
}

// ---- installed runtimes ------------------------------------------------------

void touch(const fs::path& p, std::string_view content = "") {
    // Missing parents are created first, so tests can name a deep file directly. An existing file
    // is truncated and rewritten.
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

class RuntimeDirs : public ::testing::Test {
protected:
    // Must stay the first member: the paths below are initialized from it in declaration order.
    // None of them is created on disk here, so a test that wants a folder has to make it.
    qf::TempDir tmp{"qf-proton"};
    fs::path root = tmp.path() / "steam";
    fs::path tools = root / "compatibilitytools.d";
    fs::path common = root / "steamapps" / "common";

    // With launcher set to false the folder stays bare, which lets a test supply another marker,
    // such as a manifest or a wine binary, or leave it unusable.
    fs::path runtime(const fs::path& loc, const std::string& name, bool launcher = true) {
        fs::create_directories(loc / name);
        if (launcher) touch(loc / name / "proton", "#!/bin/sh\n");
        return loc / name;
    }
};

TEST_F(RuntimeDirs, ListsRuntimesOfBothLocations) {
    // The Steam root does not exist yet at this point, and that counts as no runtimes, not as a
    // failure.
    EXPECT_TRUE(list_installed(root).empty());
    fs::create_directories(tools / "GE-Proton9-20");  // no compatibilitytool.vdf: still a runtime
    fs::create_directories(tools / "Proton - Experimental");
    touch(tools / "plainfile");
    fs::create_directories(common / "Proton 9.0");
    fs::create_directories(common / "SteamLinuxRuntime_sniper");
    // The two locations follow different rules. In compatibilitytools.d any folder is a runtime,
    // but steamapps/common also holds games, so a folder there has to look like a runtime by name
    // or, like Tool below, carry a compatibilitytool.vdf.
    fs::create_directories(common / "Some Game");
    touch(common / "Tool" / "compatibilitytool.vdf");
    fs::create_directories(common / "proton-cachyos");
    fs::create_directories(tools / "proton-cachyos");  // in both: listed once
    // The list is sorted by byte value across both locations, so uppercase names come before
    // lowercase ones: "Tool" precedes "proton-cachyos".
    EXPECT_EQ(list_installed(root),
              (std::vector<std::string>{"GE-Proton9-20", "Proton - Experimental", "Proton 9.0",
                                        "SteamLinuxRuntime_sniper", "Tool", "proton-cachyos"}));
}

TEST_F(RuntimeDirs, FindsRuntimeFolders) {
    runtime(common, "Proton 9.0");
    runtime(common, "Proton 10.0");
    runtime(common, "SteamLinuxRuntime_sniper", false);
    // This manifest stands in place of the "proton" launcher and is enough to make the folder
    // usable.
    touch(common / "SteamLinuxRuntime_sniper" / "toolmanifest.vdf");
    runtime(common, "SteamLinuxRuntime_soldier");
    runtime(tools, "GE-Proton9-20");
    fs::create_directories(tools / "Empty");

    // The wanted key is compared with the normalized folder name, so proton_9 finds "Proton 9.0".
    // The result keeps the key as its name and the real folder as its path.
    auto p9 = find_installed("proton_9", root);
    ASSERT_TRUE(p9);
    EXPECT_EQ(p9->dir, common / "Proton 9.0");
    EXPECT_EQ(p9->proton, common / "Proton 9.0" / "proton");
    // No wine binary was created, so this is the default path used when none is found. A caller
    // must not take it as proof that the file exists.
    EXPECT_EQ(p9->wine, common / "Proton 9.0" / "dist/bin/wine");
    EXPECT_EQ(p9->name, "proton_9");

    EXPECT_FALSE(find_installed("proton_1", root));  // never "Proton 10.0"
    auto sniper = find_installed("steamlinuxruntime_sniper", root);
    ASSERT_TRUE(sniper);
    EXPECT_EQ(sniper->dir, common / "SteamLinuxRuntime_sniper");
    EXPECT_EQ(sniper->wine, sniper->dir / "dist/bin/wine");
    EXPECT_FALSE(find_installed("steamlinuxruntime", root));  // not taken by prefix
    // A community build may be found by the start of its name: GE-Proton9 matches GE-Proton9-20.
    // The checks above show that Steam's own runtimes need a full match.
    auto ge = find_installed("GE-Proton9", root);
    ASSERT_TRUE(ge);
    EXPECT_EQ(ge->dir, tools / "GE-Proton9-20");
    EXPECT_FALSE(find_installed("Empty", root));  // nothing usable in it
    // Joined to compatibilitytools.d, this path would reach the existing "Proton 9.0" folder with
    // its launcher. It is refused because the name leads out of the folder.
    EXPECT_FALSE(find_installed("../steamapps/common/Proton 9.0", root));
}

TEST_F(RuntimeDirs, WineFoundInOrder) {
    // There is no launcher here, so a wine binary alone makes the folder usable.
    auto dir = runtime(tools, "Build", false);
    touch(dir / "files/bin/wine64");
    EXPECT_EQ(find_installed("Build", root)->wine, dir / "files/bin/wine64");
    touch(dir / "files/bin/wine");
    // Both binaries are present now, and plain wine is preferred over wine64.
    EXPECT_EQ(find_installed("Build", root)->wine, dir / "files/bin/wine");
}

// Complete is stricter than present: a folder with files/ but no launcher is half an install and
// must not be skipped by the installer. A toolmanifest.vdf alone is enough, as is a launcher
// together with files/.
TEST_F(RuntimeDirs, RuntimeComplete) {
    EXPECT_FALSE(runtime_complete(tools / "missing"));
    fs::create_directories(tools / "half" / "files");
    EXPECT_FALSE(runtime_complete(tools / "half"));
    touch(tools / "slr" / "toolmanifest.vdf");
    EXPECT_TRUE(runtime_complete(tools / "slr"));
    runtime(tools, "full");
    fs::create_directories(tools / "full" / "files");
    EXPECT_TRUE(runtime_complete(tools / "full"));
}

// The result is used as a yes or no: is this a build that Steam does not supply itself? An unknown
// name such as "abc" counts as one, and different spellings of Steam's own runtimes are
// recognized, so "Proton 9.0" and "proton - experimental" are both refused.
TEST(RuntimeProvider, Table) {
    for (const char* yes : {"GE-Proton9-20", "proton-cachyos", "YQO-Proton-1.0.4", "Proton CachyOS", "abc"})
        EXPECT_TRUE(provider(yes)) << yes;
    for (const char* no : {"proton_9", "Proton 9.0", "SteamLinuxRuntime_sniper", "scout_ldlp", "proton - experimental"})
        EXPECT_FALSE(provider(no)) << no;
}

TEST(RuntimeSituation, AllRows) {
    struct Row {
        std::string wanted;
        bool carried;
        std::vector<std::string> installed;
        std::string expected;
    };
    // An installed match is looked for first, after normalizing, so "Proton 9.0" satisfies
    // proton_9. Whether the package carries the runtime makes no difference for Steam's own, which
    // end as SteamMissing either way. For a carried community build, WrongVersion lists only the
    // relatives: GE-Proton8-1 is named, "Proton 9.0" is not. For one that is not carried, Missing
    // lists everything installed.
    const std::vector<Row> rows = {
        {"proton_9", false, {"Proton 9.0"}, "Ready"},
        {"proton_9", true, {"proton_9"}, "Ready"},
        {"proton_experimental", false, {}, "SteamMissing"},
        {"proton_experimental", true, {}, "SteamMissing"},
        {"GE-Proton9-20", true, {"GE-Proton9-20"}, "AlreadyHere"},
        {"GE-Proton9-20", true, {"GE-Proton8-1", "Proton 9.0"},
         R"(WrongVersion { others: ["GE-Proton8-1"] })"},
        {"GE-Proton9-20", true, {"Proton 9.0"}, "WillInstall"},
        {"GE-Proton9-20", false, {"GE-Proton9-20"}, "Ready"},
        {"GE-Proton9-20", false, {"Proton 9.0", "x"}, R"(Missing { installed: ["Proton 9.0", "x"] })"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(debug(situation(r.wanted, r.carried, r.installed)), r.expected) << r.wanted;
}

// ---- packaged runtime installation ------------------------------------------

struct Entry {
    std::string path;
    enum Kind { File, Dir, Link, HardLink, Fifo, Device } kind = File;
    std::string data;  // content, or link target
};

enum class Compression { Gzip, Xz, None };

// Entries are written in the given order and without checks on their paths, so tests can produce
// archives that a normal tool would not. The function returns void because ASSERT_EQ can only be
// used in such functions.
void write_tar(const fs::path& out, const std::vector<Entry>& entries, Compression c = Compression::Gzip) {
    archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    // With Compression::None neither filter is added and the output is a bare tar.
    if (c == Compression::Gzip) archive_write_add_filter_gzip(a);
    else if (c == Compression::Xz) archive_write_add_filter_xz(a);
    ASSERT_EQ(archive_write_open_filename(a, out.c_str()), ARCHIVE_OK);
    for (const auto& e : entries) {
        archive_entry* en = archive_entry_new();
        archive_entry_set_pathname(en, e.path.c_str());
        if (e.kind == Entry::Dir) {
            archive_entry_set_filetype(en, AE_IFDIR);
            archive_entry_set_perm(en, 0755);
        } else if (e.kind == Entry::Link) {
            archive_entry_set_filetype(en, AE_IFLNK);
            // The target is stored as plain text and need not exist.
            archive_entry_set_symlink(en, e.data.c_str());
            archive_entry_set_perm(en, 0777);
        } else if (e.kind == Entry::Fifo || e.kind == Entry::Device) {
            archive_entry_set_filetype(en, e.kind == Entry::Fifo ? AE_IFIFO : AE_IFCHR);
            archive_entry_set_rdevmajor(en, 1);
            archive_entry_set_rdevminor(en, 3);
            archive_entry_set_perm(en, 0666);
        } else if (e.kind == Entry::HardLink) {
            archive_entry_set_filetype(en, AE_IFREG);
            archive_entry_set_perm(en, 0755);
            // A hard link entry has no contents of its own: data names an earlier path in the same
            // archive, so no size is set and nothing is written after the header.
            archive_entry_set_hardlink(en, e.data.c_str());
        } else {
            archive_entry_set_filetype(en, AE_IFREG);
            archive_entry_set_perm(en, 0755);
            // The size has to be known before the header is written, because a tar header comes
            // ahead of its data and states the length.
            archive_entry_set_size(en, static_cast<la_int64_t>(e.data.size()));
        }
        archive_write_header(a, en);
        if (e.kind == Entry::File) archive_write_data(a, e.data.data(), e.data.size());
        archive_entry_free(en);
    }
    // Closing writes the end of the archive and flushes the compressor; until then the file on
    // disk is incomplete.
    archive_write_close(a);
    archive_write_free(a);
}

// A small but complete runtime. The files folder has no entry of its own, so the extractor has to
// create missing parents. The hard link comes after the wine file it points to, since its target
// must exist when it is unpacked.
std::vector<Entry> runtime_tree(const std::string& name) {
    return {{name, Entry::Dir, ""},
            {name + "/proton", Entry::File, "#!/bin/sh\necho proton\n"},
            {name + "/files/bin/wine", Entry::File, "wine"},
            {name + "/files/lib", Entry::Link, "bin"},
            {name + "/files/bin/wine64", Entry::HardLink, name + "/files/bin/wine"}};
}

// Staging folders start with a dot, such as .GE-Proton9-20.partial, so any dot name counts as one.
// The folder itself must exist, or the iterator throws. Do not use this after installing a source
// that is itself named .proton, because its finished copy starts with a dot too.
bool leftovers(const fs::path& tools) {
    for (const auto& e : fs::directory_iterator(tools))
        if (e.path().filename().native().starts_with(".")) return true;
    return false;
}

class BundledRuntime : public RuntimeDirs {};

TEST_F(BundledRuntime, InstallsGzipAndXzArchives) {
    for (auto [file, c] : {std::pair{"GE-Proton9-20.tar.gz", Compression::Gzip},
                           std::pair{"GE-Proton8-1.tar.xz", Compression::Xz}}) {
        // The expected name is the file name up to ".tar": GE-Proton9-20.tar.gz gives
        // GE-Proton9-20, which is also the top folder inside the archive.
        const std::string name = std::string(file).substr(0, std::string(file).find(".tar"));
        const fs::path archive = tmp.path() / file;
        write_tar(archive, runtime_tree(name), c);
        qf::log::CaptureSink sink;
        auto r = install_bundled(archive, root);
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(*r, name);
        EXPECT_TRUE(fs::is_regular_file(tools / name / "proton"));
        EXPECT_EQ(fs::status(tools / name / "proton").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
        EXPECT_TRUE(fs::is_symlink(tools / name / "files/lib"));
        // A count of 2 proves that wine and wine64 share one file on disk, where a copy would give
        // 1.
        EXPECT_EQ(fs::hard_link_count(tools / name / "files/bin/wine64"), 2u);
        EXPECT_TRUE(sink.contains("qf_core::proton", qf::log::Level::Info, "proton: installed (extract): " + name));
        EXPECT_FALSE(leftovers(tools));

        // Again: already complete, skipped.
        qf::log::CaptureSink again;
        ASSERT_TRUE(install_bundled(archive, root));
        EXPECT_TRUE(again.contains("qf_core::proton", qf::log::Level::Info,
                                   "proton: already installed: " + name + " (skipping)"));
    }
}

TEST_F(BundledRuntime, DevicesAndPipesAreSkippedWithAWarning) {
    const fs::path archive = tmp.path() / "GE-Proton9-21.tar.gz";
    auto tree = runtime_tree("GE-Proton9-21");
    // The special entries sit beside a complete runtime, so the install has to drop these two and
    // still succeed.
    tree.push_back({"GE-Proton9-21/files/pipe", Entry::Fifo, ""});
    tree.push_back({"GE-Proton9-21/files/null", Entry::Device, ""});
    write_tar(archive, tree);
    qf::log::CaptureSink sink;
    auto r = install_bundled(archive, root);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(fs::is_regular_file(tools / "GE-Proton9-21/proton"));
    for (const char* name : {"pipe", "null"}) {
        std::error_code ec;
        // symlink_status does not follow links, so this would notice an entry of any kind under
        // that name.
        EXPECT_FALSE(fs::exists(fs::symlink_status(tools / "GE-Proton9-21/files" / name, ec))) << name;
        EXPECT_TRUE(sink.contains("qf_core::proton", qf::log::Level::Warn,
                                  std::string("proton: archive entry \"GE-Proton9-21/files/") + name +
                                      "\" is a device, pipe or socket"))
            << name;
    }
}

TEST_F(BundledRuntime, FolderSourceIsCopiedLinksKept) {
    const fs::path src = tmp.path() / "pkg" / ".proton" / "MyProton";
    touch(src / "proton", "#!/bin/sh\n");
    touch(src / "files" / "bin" / "wine", "w");
    fs::create_symlink("..", src / "files" / "loop");  // would loop if followed
    auto r = install_bundled(src, root);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, "MyProton");
    EXPECT_TRUE(fs::is_regular_file(tools / "MyProton" / "files/bin/wine"));
    EXPECT_TRUE(fs::is_symlink(tools / "MyProton" / "files/loop"));
    // The link text is kept exactly as written, so it points inside the new copy and not back to
    // the source.
    EXPECT_EQ(fs::read_symlink(tools / "MyProton" / "files/loop"), "..");
    EXPECT_FALSE(leftovers(tools));

    qf::log::CaptureSink sink;
    ASSERT_TRUE(install_bundled(src, root));
    EXPECT_TRUE(sink.contains("qf_core::proton", qf::log::Level::Info, "proton: already installed: MyProton (skipping)"));
}

TEST_F(BundledRuntime, ArchiveInsideFolderIsFoundOneLevelDown) {
    const fs::path proton_dir = tmp.path() / "pkg" / ".proton";
    fs::create_directories(proton_dir / "sub" / "deeper");
    write_tar(proton_dir / "sub" / "GE-Proton9-20.tar.gz", runtime_tree("GE-Proton9-20"));
    touch(proton_dir / "notes.txt", "x");
    // The suffix is matched with case, so this file is not taken for an archive. Were it picked,
    // the install would fail, because its content is plain text.
    touch(proton_dir / "Runtime.TAR.GZ", "not an archive name");
    auto r = install_bundled(proton_dir, root);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, "GE-Proton9-20");

    // Two levels down: not found, the folder itself is copied.
    const fs::path other = tmp.path() / "other" / ".proton";
    fs::create_directories(other / "a" / "b");
    write_tar(other / "a" / "b" / "X.tar.gz", runtime_tree("X"));
    auto copied = install_bundled(other, root);
    ASSERT_TRUE(copied);
    // With no archive in reach, the result takes the name of the source folder itself, and the
    // call succeeds although that folder holds no launcher.
    EXPECT_EQ(*copied, ".proton");
}

TEST_F(BundledRuntime, ArchiveFailures) {
    // A top-level plain file "proton": no folder of that name, nothing left behind.
    write_tar(tmp.path() / "flat.tar.gz", {{"proton", Entry::File, "x"}});
    auto flat = install_bundled(tmp.path() / "flat.tar.gz", root);
    ASSERT_FALSE(flat);
    // The top name of the first entry decides which folder is expected, here "proton/", but the
    // archive only delivers a file called that.
    EXPECT_EQ(flat.error().to_string(), "the archive holds no proton/");
    EXPECT_FALSE(leftovers(tools));

    write_tar(tmp.path() / "empty.tar.gz", {});
    EXPECT_EQ(install_bundled(tmp.path() / "empty.tar.gz", root).error().to_string(), "empty archive");

    write_tar(tmp.path() / "empty.tar.xz", {}, Compression::Xz);
    EXPECT_EQ(install_bundled(tmp.path() / "empty.tar.xz", root).error().to_string(), "empty tar.xz archive");
    // A missing .tar.xz reads the same as an empty one, while a missing .tar.gz below gives an Io
    // error. Callers cannot tell the two xz cases apart by the text.
    EXPECT_EQ(install_bundled(tmp.path() / "missing.tar.xz", root).error().to_string(), "empty tar.xz archive");

    auto missing = install_bundled(tmp.path() / "missing.tar.gz", root);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is<qf::core::CoreError::Io>());

    // Anything that is not .tar.xz is read as a gzip tar.
    write_tar(tmp.path() / "runtime.tgz", runtime_tree("TgzBuild"));
    // The returned name comes from the folder inside the archive, TgzBuild, and not from the file
    // name runtime.tgz.
    EXPECT_EQ(install_bundled(tmp.path() / "runtime.tgz", root).value_or(""), "TgzBuild");
}

TEST_F(BundledRuntime, EntriesLeadingOutAreRefused) {
    // Parent steps and absolute paths are refused, and so is a leading "./", even though that one
    // would stay inside.
    for (const char* bad : {"../evil", "/abs/evil", "./x/proton"}) {
        write_tar(tmp.path() / "bad.tar.gz", {{bad, Entry::File, "x"}});
        auto r = install_bundled(tmp.path() / "bad.tar.gz", root);
        EXPECT_FALSE(r) << bad;
    }
    // A hard link to a file outside.
    touch(tmp.path() / "secret", "s");
    write_tar(tmp.path() / "hard.tar.gz", {{"R", Entry::Dir, ""}, {"R/h", Entry::HardLink, "../secret"},
                                           {"R/proton", Entry::File, "x"}});
    EXPECT_FALSE(install_bundled(tmp.path() / "hard.tar.gz", root));
    // The count stays at 1 when no second name was made for the outside file.
    EXPECT_EQ(fs::hard_link_count(tmp.path() / "secret"), 1u);
    // A link planted by an earlier entry is not written through.
    write_tar(tmp.path() / "link.tar.gz",
              {{"R", Entry::Dir, ""}, {"R/out", Entry::Link, tmp.path().string()}, {"R/out/planted", Entry::File, "x"},
               {"R/proton", Entry::File, "x"}});
    auto r = install_bundled(tmp.path() / "link.tar.gz", root);
    EXPECT_FALSE(r);
    // R/out points at the temporary folder, so writing R/out/planted through the link would have
    // created this file.
    EXPECT_FALSE(fs::exists(tmp.path() / "planted"));
    EXPECT_FALSE(leftovers(tools));
}

TEST_F(BundledRuntime, StaleStagingAndIncompleteDestinationAreReplaced) {
    // Two remains of an interrupted install: a staging folder with junk in it, and a destination
    // without its launcher. Both have to go before the new tree is moved in.
    fs::create_directories(tools / ".GE-Proton9-20.partial" / "junk");
    fs::create_directories(tools / "GE-Proton9-20" / "files");  // no "proton": incomplete
    touch(tools / "GE-Proton9-20" / "files" / "stale");
    write_tar(tmp.path() / "GE-Proton9-20.tar.gz", runtime_tree("GE-Proton9-20"));
    qf::log::CaptureSink sink;
    ASSERT_TRUE(install_bundled(tmp.path() / "GE-Proton9-20.tar.gz", root));
    EXPECT_TRUE(sink.contains("qf_core::proton", qf::log::Level::Warn,
                              "proton: GE-Proton9-20 is incomplete, installing it again"));
    // The old file being gone shows that the folder was replaced as a whole and not merged with
    // the new contents.
    EXPECT_FALSE(fs::exists(tools / "GE-Proton9-20" / "files" / "stale"));
    EXPECT_TRUE(fs::is_regular_file(tools / "GE-Proton9-20" / "proton"));
    EXPECT_FALSE(leftovers(tools));
}

TEST_F(BundledRuntime, NoXzOnPath) {
    // The archive is written while PATH is still intact; only the install is meant to run without
    // xz.
    write_tar(tmp.path() / "B.tar.xz", runtime_tree("B"), Compression::Xz);
    const char* old = std::getenv("PATH");
    // A copy is needed because setenv may invalidate the pointer that getenv returned.
    const std::string saved = old ? old : "";
    setenv("PATH", (tmp.path() / "nothing-here").c_str(), 1);
    auto r = install_bundled(tmp.path() / "B.tar.xz", root);
    // PATH is restored before any ASSERT, since a failing one leaves the test at once and later
    // tests would inherit the broken value.
    setenv("PATH", saved.c_str(), 1);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().to_string().starts_with("xz decompression failed: ")) << r.error().to_string();
}

TEST_F(BundledRuntime, XzExitStatusAndEnvironment) {
    // A stand-in xz: hands out a plain tar, records its environment, fails.
    const fs::path bin = tmp.path() / "bin";
    write_tar(tmp.path() / "plain.tar", runtime_tree("C"), Compression::None);
    // The order matters: the environment is saved, a complete and valid tar is printed, and only
    // then does the script fail. Good output is therefore not enough, and the exit status has to
    // be checked too. C.tar.xz is never created, because the script ignores its input.
    touch(bin / "xz", "#!/bin/sh\nenv > '" + (tmp.path() / "xz.env").string() + "'\ncat '" +
                          (tmp.path() / "plain.tar").string() + "'\nexit 1\n");
    fs::permissions(bin / "xz", fs::perms::owner_all);
    const std::string saved = std::getenv("PATH");
    // The script's folder goes in front so that it is found as xz, and the old PATH stays behind
    // it so that env and cat still resolve.
    setenv("PATH", (bin.string() + ":" + saved).c_str(), 1);
    setenv("QF_FETCH_PASS", "hunter2", 1);
    auto r = install_bundled(tmp.path() / "C.tar.xz", root);
    unsetenv("QF_FETCH_PASS");
    setenv("PATH", saved.c_str(), 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "xz failed: 1");
    // The unpacked tree was complete, yet nothing may be moved into place once xz has reported
    // failure.
    EXPECT_FALSE(fs::exists(tools / "C"));
    EXPECT_FALSE(leftovers(tools));
    std::ifstream env(tmp.path() / "xz.env");
    const std::string text((std::istreambuf_iterator<char>(env)), std::istreambuf_iterator<char>());
    // Finding PATH shows that the environment was really recorded; without this, an empty file
    // would satisfy the next check as well.
    EXPECT_NE(text.find("PATH="), std::string::npos);
    EXPECT_EQ(text.find("QF_FETCH_PASS"), std::string::npos);
}

}  // namespace

// ---- the proton_acquire phase -----------------------------------------------

namespace {

using qf::core::install::AcquireGame;
using qf::core::install::AcquireTarget;
using qf::core::install::run_proton_acquire;

class ProtonAcquire : public RuntimeDirs {
protected:
    fs::path game_dir = tmp.path() / "games" / "x";
    std::vector<std::string> warnings, events, notes;
    // The report writes into the three vectors above, so it is declared after them. They keep
    // growing across runs within a test, which is why some tests clear them in between.
    qf::core::PhaseReport report{&warnings, [this](const std::string& t) { events.push_back(t); },
                                 [this](const std::string& t) { notes.push_back(t); }};
    AcquireGame game{"Game", "game.exe", "", "GE-Proton9-20", {{"N", "bin/game.exe"}}, {}};
    AcquireTarget target{game_dir, "ru", {}, false, root, std::nullopt, {}};

    // Reads game and target as they stand at the call, so a test can change a field and run again.
    // The optional name is the one given for this run only.
    auto run(std::optional<std::string> name = std::nullopt) {
        return run_proton_acquire(game, target, name, report);
    }
    // The folder name is an id calculated from the exact exe path and the owner's name. A
    // different spelling of the path would point to another prefix, so tests must build it as the
    // phase does.
    fs::path compatdata_of(const std::string& exe_path, const std::string& name) const {
        return root / "steamapps" / "compatdata" /
               std::to_string(qf::core::steam::appid::calculate_appid(exe_path, name));
    }
};

// An empty result is a success that says no prefix is needed. Both cases are silent: no log line,
// warning or progress text. In the second, no shortcut, registry file or prefix operation is left
// to ask for one.
TEST_F(ProtonAcquire, NoSteamRootOrNothingNeedingAPrefix) {
    qf::log::CaptureSink sink;
    target.steam_root.reset();
    EXPECT_EQ(run().value(), std::nullopt);
    target.steam_root = root;
    game.shortcuts.clear();
    EXPECT_EQ(run().value(), std::nullopt);
    EXPECT_TRUE(sink.records().empty());
    EXPECT_TRUE(warnings.empty() && events.empty() && notes.empty());
}

TEST_F(ProtonAcquire, SteamLinuxRuntimeAndNative) {
    qf::log::CaptureSink sink;
    game.runtime = "Sniper";
    EXPECT_EQ(run().value(), std::nullopt);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("игра просит Steam Linux Runtime (sniper). Префикс ей не нужен;"));
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(sink.contains("qf_core::install", qf::log::Level::Info, "[phase] proton_acquire — skipped: игра просит"));

    warnings.clear();
    // The override wins over the game's own "Sniper". A native build is an ordinary choice, so it
    // is logged but gives no warning.
    target.runtime_override = "native";
    EXPECT_EQ(run().value(), std::nullopt);
    EXPECT_TRUE(warnings.empty());
    EXPECT_TRUE(sink.contains("qf_core::install", qf::log::Level::Info,
                              "[phase] proton_acquire — skipped: the build is native to Linux"));
}

TEST_F(ProtonAcquire, InstalledRuntimePreparesTheOwnersPrefix) {
    runtime(tools, "GE-Proton9-20");
    game.reg_files = {{"base", {"a.reg"}}};
    game.install_subpath = "sub";
    qf::log::CaptureSink sink;
    auto r = run();
    // Two layers are checked: the outer one says the phase did not fail, the inner one that a
    // prefix was prepared.
    ASSERT_TRUE(r && *r);
    // The install subpath goes between the game folder and the shortcut's exe. None of these files
    // exist on disk, as only the text of the path enters the id.
    const fs::path cd = compatdata_of((game_dir / "sub" / "bin/game.exe").string(), "N");
    EXPECT_EQ((*r)->compatdata, cd);
    EXPECT_TRUE(fs::is_directory(cd));
    EXPECT_EQ((*r)->owner, "N");
    // The owner's exe is given relative to the game folder, subpath included, while the id above
    // uses the full path.
    EXPECT_EQ((*r)->owner_exe, "sub/bin/game.exe");
    EXPECT_EQ((*r)->proton, tools / "GE-Proton9-20" / "proton");
    EXPECT_EQ((*r)->steam_root, root);
    EXPECT_EQ((*r)->reg_files, game.reg_files);
    EXPECT_TRUE(sink.contains("qf_core::install", qf::log::Level::Info,
                              "[phase] proton_acquire                       starting"));
    EXPECT_TRUE(sink.contains("qf_core::install", qf::log::Level::Info, "  owner=N appid="));
}

TEST_F(ProtonAcquire, NameGivenByTheRunWinsAndNoShortcutMeansTheGameOwns) {
    runtime(common, "Proton 9.0");
    game.shortcuts.clear();
    // Without shortcuts this flag is what makes a prefix necessary; otherwise the phase would end
    // early with nothing to do.
    target.prefix_operation = true;
    // The game still asks for GE-Proton9-20, which is not installed, so success shows that the
    // name given to the run was used.
    auto r = run("Proton 9.0");
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->owner, "Game");
    // With no shortcut to take over, the game's own name and exe go into the id.
    EXPECT_EQ((*r)->compatdata, compatdata_of(game_dir.string() + "/game.exe", "Game"));
}

TEST_F(ProtonAcquire, PackagedRuntimeIsInstalledFromTheInstallFolder) {
    target.lang = "en";
    fs::create_directories(game_dir / ".proton");
    write_tar(game_dir / ".proton" / "GE-Proton9-20.tar.gz", runtime_tree("GE-Proton9-20"));
    // The loose spelling is normalized to GE-Proton9-20 before it is compared with the package, so
    // it need not match the archive name.
    game.runtime = "ge proton 9.20";
    auto r = run();
    ASSERT_TRUE(r && *r) << (r ? "no prefix" : r.error().to_string());
    EXPECT_TRUE(fs::is_regular_file(tools / "GE-Proton9-20" / "proton"));
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0], "Unpacking GE-Proton9-20 from the package");
    EXPECT_EQ(notes[1], "GE-Proton9-20 приехал в пакете — развернул в " + (tools / "GE-Proton9-20").string());
}

TEST_F(ProtonAcquire, MissingCommunityBuild) {
    target.lang = "en";
    // The game has a shortcut here and could not start without its Proton, so the phase fails as a
    // whole.
    auto r = run();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<qf::core::CoreError::ProtonUnavailable>());
    EXPECT_EQ(r.error().to_string(),
              "Proton not available: Proton GE-Proton9-20 is needed and is not installed. Install it through Steam "
              "(Library → Tools, or `steam steam://install/<appid>`) and run the installer again.");
    // The language is matched exactly: "en" gives the English text, but "en-US" falls back to the
    // Russian one.
    target.lang = "en-US";
    EXPECT_TRUE(run().error().to_string().starts_with("Proton not available: Нужен Proton GE-Proton9-20, но"));

    // Without a shortcut: only a warning.
    game.shortcuts.clear();
    // The chosen "base" selects the registry files listed under that key, which is now the only
    // reason for a prefix.
    target.chosen = {"base"};
    game.reg_files = {{"base", {"a.reg"}}};
    auto w = run();
    ASSERT_TRUE(w);
    EXPECT_EQ(*w, std::nullopt);
    const std::vector<std::string> expected{
        "proton_acquire: Proton 'GE-Proton9-20' not installed — skipping reg import"};
    // Nothing was cleared since the two failed runs, so a single entry also shows that those
    // reported through the error alone.
    EXPECT_EQ(warnings, expected);
    EXPECT_EQ(events, expected);
}

TEST_F(ProtonAcquire, MissingSteamRuntime) {
    game.runtime = "proton 9.0";
    auto r = run();
    ASSERT_TRUE(r);
    // One of Steam's own runtimes is downloaded by Steam at launch, so a lone shortcut can go on
    // without a prefix for now. The text goes out as a warning and a note, but not as an event.
    EXPECT_EQ(*r, std::nullopt);
    const std::string note = "proton_9 на диске нет — Steam скачает его сам, когда игра запустится";
    EXPECT_EQ(warnings, std::vector<std::string>{note});
    EXPECT_EQ(notes, std::vector<std::string>{note});
    EXPECT_TRUE(events.empty());

    game.shortcuts.push_back({"Second", "b.exe"});
    // With a second shortcut the same missing runtime becomes an error.
    EXPECT_TRUE(run().error().is<qf::core::CoreError::ProtonUnavailable>());
}

TEST_F(ProtonAcquire, RuntimeNameThatIsNotAPlainFolderName) {
    // Even with such a folder present, a name leading elsewhere is not looked up.
    runtime(tools, "evil");
    // From compatibilitytools.d this path leads straight back to the folder just made, so a lookup
    // without a name check would succeed.
    game.runtime = "../compatibilitytools.d/evil";
    fs::create_directories(game_dir / ".proton");
    auto r = run();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<qf::core::CoreError::ProtonUnavailable>());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0],
              "proton_acquire: runtime name \"../compatibilitytools.d/evil\" is not a plain folder name — treated "
              "as unavailable");
    // The same text reaches both the warnings and the events, exactly once each.
    EXPECT_EQ(events, warnings);
}

TEST_F(ProtonAcquire, CompatdataThatCannotBeMade) {
    runtime(tools, "GE-Proton9-20");
    touch(root / "steamapps" / "compatdata");  // a file where the folder goes
    auto r = run();
    ASSERT_TRUE(r);
    // Failing to create the folder does not stop the install, even with a shortcut: the phase
    // succeeds without a prefix and warns.
    EXPECT_EQ(*r, std::nullopt);
    ASSERT_EQ(warnings.size(), 1u);
    // Only the start is compared, because the rest holds the calculated id and the system's own
    // error text.
    EXPECT_TRUE(warnings[0].starts_with("proton_acquire: failed to create " + (root / "steamapps" / "compatdata").string()));
    EXPECT_EQ(events, warnings);
}

}  // namespace
