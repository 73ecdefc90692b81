/*
 * Runs the module operations (copy, rename, remove, replace, extract) against real files in a
 * temporary folder and compares outcome texts and the resulting tree. OpsTest gives each test a
 * root the operations may change and a sibling folder outside it that must stay untouched. Single
 * operations go through ops::apply(), lists through ops::run(), and the install phase through
 * run_operations(), which turns outcomes into notes, warnings or an error. Archives are written
 * with libarchive so that entries can carry paths and links an ordinary tar tool would not
 * produce. A WriteBudget, where one is passed, is shared between calls, so the order of those
 * calls decides how much is left.
 */
#include "qf/core/ops.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "qf/common/log.hpp"
#include "qf/common/paths.hpp"
#include "qf/testkit/env_guard.hpp"

namespace fs = std::filesystem;
namespace ops = qf::core::ops;
using qf::config::module::Operation;
using qf::config::module::OperationKind;
using qf::config::module::OperationRoot;
using Kind = ops::Outcome::Kind;

namespace {

// Opens the path as it stands, so an existing file is truncated in place, and a link or second
// name there would be written through. Tests therefore plant links after the files they rely on.
void put(const fs::path& p, std::string_view data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

// Reads raw bytes, NULs and line ends included. A missing file gives an empty string, so absence
// has to be checked with fs::exists().
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The target comes before the source, as in "copy to, from". Fields not set here keep the defaults
// of Operation; the tests depend on backup being on by default and switch it off where a .qf-bak
// would get in the way.
Operation op(OperationKind kind, std::string target, std::string source = {}) {
    Operation o;
    o.type = kind;
    o.target = std::move(target);
    o.source = std::move(source);
    return o;
}

// find and replace are taken as plain text unless regex is passed, which is what makes "$" and "\"
// literal in most tests.
Operation replace_op(std::string target, std::string find, std::string with, bool regex = false) {
    Operation o = op(OperationKind::Replace, std::move(target));
    o.find = std::move(find);
    o.replace = std::move(with);
    o.regex = regex;
    return o;
}

// The member order lets tests write short braces: path, data, mode, then type and link. The fixed
// mtime lets a test check that unpacking restores the time instead of leaving the present one.
struct TarEntry {
    std::string path;
    std::string data;
    unsigned mode = 0644;
    enum { File, Dir, Symlink } type = File;
    std::string link;
    time_t mtime = 1600000000;
};

// A real tar archive, compressed by the writer's own gzip or zstd filter.
void write_tar(const fs::path& out, const std::vector<TarEntry>& entries, std::string_view filter) {
    archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    // Filters have to be added before the archive is opened. An empty filter name adds none and
    // gives a plain tar.
    if (filter == "gzip") archive_write_add_filter_gzip(a);
    if (filter == "zstd") archive_write_add_filter_zstd(a);
    // A failed ASSERT leaves only this helper, not the test that called it, so the caller would go
    // on with a missing or partial archive.
    ASSERT_EQ(archive_write_open_filename(a, out.c_str()), ARCHIVE_OK) << archive_error_string(a);
    for (const TarEntry& t : entries) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, t.path.c_str());
        archive_entry_set_mtime(e, t.mtime, 0);
        if (t.type == TarEntry::Dir) {
            archive_entry_set_filetype(e, AE_IFDIR);
        } else if (t.type == TarEntry::Symlink) {
            archive_entry_set_filetype(e, AE_IFLNK);
            archive_entry_set_symlink(e, t.link.c_str());
        } else {
            archive_entry_set_filetype(e, AE_IFREG);
            // A tar header carries the length ahead of the data, so the size has to be set before
            // the header is written. Links and folders have no data and get none.
            archive_entry_set_size(e, static_cast<la_int64_t>(t.data.size()));
        }
        archive_entry_set_perm(e, t.mode);
        ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK) << archive_error_string(a);
        if (t.type == TarEntry::File && !t.data.empty())
            archive_write_data(a, t.data.data(), t.data.size());
        archive_entry_free(e);
    }
    // Closing writes out what the filter still holds and the end-of-archive marker. Without it the
    // compressed archives would be cut short.
    archive_write_close(a);
    archive_write_free(a);
}

struct OpsTest : ::testing::Test {
    // Has to stay the first member: root and outside are built from its path, and members are
    // initialised in the order of their declaration.
    qf::TempDir tmp;
    fs::path root = tmp.path() / "game";
    // A sibling of root, so that "../outside" from the root would really reach it if a climb were
    // allowed.
    fs::path outside = tmp.path() / "outside";
    void SetUp() override {
        fs::create_directories(root);
        fs::create_directories(outside);
    }
    // Uses one folder as the target root, the source root and the install folder for the
    // variables, and passes no write budget. Tests that need these apart call ops::apply()
    // themselves.
    ops::Outcome apply(const Operation& o) { return ops::apply(o, root, root, root); }
};

}  // namespace

TEST_F(OpsTest, ContainmentRefusesEveryWayOut) {
    fs::create_directory_symlink(outside, root / "out-link");
    // The link is made before data exists; a symbolic link may dangle, and the folder is created
    // on the next line.
    fs::create_directory_symlink(root / "data", root / "in-link");
    fs::create_directories(root / "data");
    // Leads to a name that does not exist. An existence check would see nothing there, yet
    // creating the file would place it outside, so the link itself has to be resolved.
    fs::create_symlink(outside / "nothing-yet", root / "dangling-out");

    // The last row is refused although its ".." only cancels the component before it and would end
    // at "x": a ".." component is not allowed even where the sum stays inside. It also shows the
    // escaping of quotes, backslashes and tabs in messages.
    const std::pair<const char*, const char*> refused[] = {
        {"", "empty path"},
        {"   ", "empty path"},
        {"../x", "\"../x\" climbs out of its root"},
        {"a/../../x", "\"a/../../x\" climbs out of its root"},
        {"/etc/x", "\"/etc/x\" is absolute"},
        {"out-link", "\"out-link\" resolves outside its root"},
        {"out-link/new/deeper.txt", "\"out-link/new/deeper.txt\" resolves outside its root"},
        {"dangling-out", "\"dangling-out\" resolves outside its root"},
        {"a\"b\\c\t/../x", "\"a\\\"b\\\\c\\t/../x\" climbs out of its root"},
    };
    for (const auto& [rel, text] : refused) {
        auto r = ops::inside(root, rel);
        ASSERT_FALSE(r) << rel;
        EXPECT_EQ(r.error(), text);
    }
    // The returned path keeps the "./" as written. fs::path compares component by component, so a
    // normalised result would not be equal here.
    EXPECT_EQ(ops::inside(root, "./a/b"), root / "./a/b");
    EXPECT_EQ(ops::inside(root, "not/yet/there.txt"), root / "not/yet/there.txt");
    EXPECT_TRUE(ops::inside(root, "in-link/x"));
    // Two dots inside a longer name are ordinary characters, not a step upwards.
    EXPECT_TRUE(ops::inside(root, "a..b/c"));

    // Every kind refuses before it touches anything.
    auto copy = op(OperationKind::Copy, "out-link/f", "src");
    // The source exists, so the failure below can only come from the target.
    put(root / "src", "x");
    EXPECT_EQ(apply(copy), ops::Outcome::failed("\"out-link/f\" resolves outside its root"));
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(apply(op(OperationKind::Copy, "f", "../outside")),
              ops::Outcome::failed("\"../outside\" climbs out of its root"));
}

TEST_F(OpsTest, SecondRunIsSkipped) {
    put(root / "bin" / "old.exe", "MZ");
    put(root / "cfg" / "game.ini", "fullscreen=0\n");
    put(root / "junk.txt", "junk");
    const std::vector<Operation> list = {
        op(OperationKind::Rename, "bin/new.exe", "bin/old.exe"),
        replace_op("cfg/game.ini", "fullscreen=0", "fullscreen=1"),
        op(OperationKind::Remove, "junk.txt"),
    };
    // The third root is the prefix. It may be missing here because no operation in the list works
    // in the prefix.
    const ops::Roots roots{root, root, std::nullopt};

    auto first = ops::run(list, roots, OperationRoot::Install);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 3u);
    EXPECT_EQ((*first)[0].outcome, ops::Outcome::done("old.exe renamed to new.exe"));
    // An operation without an id is named after its kind and target.
    EXPECT_EQ((*first)[0].name, "rename:bin/new.exe");
    EXPECT_EQ((*first)[1].outcome, ops::Outcome::done("game.ini edited (UTF-8)"));
    EXPECT_EQ((*first)[2].outcome, ops::Outcome::done("junk.txt moved to junk.txt.qf-bak"));
    EXPECT_EQ(slurp(root / "cfg" / "game.ini"), "fullscreen=1\n");
    EXPECT_EQ(slurp(root / "cfg" / "game.ini.qf-bak"), "fullscreen=0\n");

    // Each kind recognises its own finished work: for the rename the old name is gone and the new
    // one present, the edited file holds the new text, and the removed file is absent. These count
    // as skipped, not failed, so a list can be run again.
    auto second = ops::run(list, roots, OperationRoot::Install);
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)[0].outcome, ops::Outcome::skipped("new.exe is already named that"));
    EXPECT_EQ((*second)[1].outcome, ops::Outcome::skipped("game.ini already says that"));
    EXPECT_EQ((*second)[2].outcome, ops::Outcome::skipped("junk.txt is not there"));

    // Both names present: nothing is overwritten.
    put(root / "bin" / "old.exe", "MZ2");
    EXPECT_EQ(apply(list[0]), ops::Outcome::failed("new.exe is already there"));
    // With neither name present a rename is skipped as well. Only the case where both exist is a
    // failure, since going on would lose a file.
    EXPECT_EQ(apply(op(OperationKind::Rename, "a", "b")), ops::Outcome::skipped("b is not there"));
}

TEST_F(OpsTest, ExistingBackupIsKept) {
    put(root / "f.txt", "new");
    put(root / "f.txt.qf-bak", "oldest");
    // The text tells the two paths apart: "moved to" when the backup name was free, plain
    // "removed" when an older backup holds it. The oldest copy wins, because it is the one nearest
    // to the state before any change.
    EXPECT_EQ(apply(op(OperationKind::Remove, "f.txt")), ops::Outcome::done("f.txt removed"));
    EXPECT_FALSE(fs::exists(root / "f.txt"));
    EXPECT_EQ(slurp(root / "f.txt.qf-bak"), "oldest");

    put(root / "g.ini", "a=1");
    put(root / "g.ini.qf-bak", "a=0");
    // An edit follows the same rule: a=1 is lost, a=0 stays in the backup.
    EXPECT_EQ(apply(replace_op("g.ini", "a=1", "a=2")).kind, Kind::Done);
    EXPECT_EQ(slurp(root / "g.ini"), "a=2");
    EXPECT_EQ(slurp(root / "g.ini.qf-bak"), "a=0");

    // A folder goes with everything in it; a link goes, not what it points to.
    put(root / "dir" / "x" / "y", "1");
    auto rm = op(OperationKind::Remove, "dir");
    rm.backup = false;
    EXPECT_EQ(apply(rm), ops::Outcome::done("dir removed"));
    put(outside / "keep", "k");
    // The link leads to a file inside the root, so containment does not stop the removal, and the
    // file's survival shows that only the link went.
    fs::create_symlink(root / "f.txt.qf-bak", root / "link");
    rm.target = "link";
    EXPECT_EQ(apply(rm), ops::Outcome::done("link removed"));
    EXPECT_TRUE(fs::exists(root / "f.txt.qf-bak"));
}

TEST_F(OpsTest, ReplaceLiteralAndRegex) {
    struct Case {
        std::string text, find, with;
        bool regex;
        std::string want;
    };
    // Matches are taken left to right without overlap: in "aaa" the first "aa" becomes "b" and one
    // "a" is left. "$1a" is read as a group called "1a", which does not exist and gives nothing,
    // while "${1}a" gives "aa"; "$$" gives one "$", and "$-" stays. "a*" on "baaac" also matches
    // empty before "b" and at the end, but not directly after "aaa". "^" and "$" match at each
    // line, and \w, \d and \s cover Unicode.
    const std::vector<Case> cases = {
        {"aaa", "aa", "b", false, "ba"},
        {"x=1\ny=2\n", "^(?<key>\\w+)=(\\d)$", "$key:${2}", true, "x:1\ny:2\n"},
        {"a=1", "(?P<k>a)=(1)", "$$ $1a ${1}a $9 $-", true, "$  aa  $-"},
        {"Привет мир", "\\w+", "[$0]", true, "[Привет] [мир]"},
        {"ПРИВЕТ", "(?i)привет", "ok", true, "ok"},
        {"ab٣", "\\d", "#", true, "ab#"},
        {"baaac", "a*", "-", true, "-b-c-"},
        {"a b\u00a0c", "\\s", "_", true, "a_b_c"},
        {"$1 stays", "stays", "$1", false, "$1 $1"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // One file per case keeps the result of one replacement out of the input of the next.
        const std::string file = fmt::format("r{}.txt", n++);
        put(root / file, c.text);
        auto o = replace_op(file, c.find, c.with, c.regex);
        o.backup = false;
        const auto out = apply(o);
        EXPECT_EQ(out.kind, Kind::Done) << c.find << ": " << out.text;
        EXPECT_EQ(slurp(root / file), c.want) << c.find;
    }

    put(root / "bad.txt", "x");
    const auto bad = apply(replace_op("bad.txt", "(unclosed", "y", true));
    EXPECT_EQ(bad.kind, Kind::Failed);
    EXPECT_TRUE(bad.text.starts_with("bad pattern: ")) << bad.text;
    // A missing file is a failure for an edit, whereas a removal in the same position is skipped:
    // the edit's goal is not reached, the removal's is.
    EXPECT_EQ(apply(replace_op("missing.txt", "a", "b")), ops::Outcome::failed("missing.txt is not there"));
}

TEST_F(OpsTest, InstallDirVariables) {
    // This folder need not exist; only its text is used. The brackets and the space are there
    // because they are what a pattern could misread.
    const fs::path dir = "/home/u/Games/X (1)";
    EXPECT_EQ(ops::substitute_vars("no braces", dir, true), "no braces");
    // The Windows form puts Z: in front and turns slashes into backslashes. A name in braces that
    // is not known stays as it is.
    EXPECT_EQ(ops::substitute_vars("{installdir_win}|{installdir}|{other}", dir, false),
              "Z:\\home\\u\\Games\\X (1)|/home/u/Games/X (1)|{other}");

    // In a pattern the path's backslashes and brackets match literally.
    put(root / "reg.txt", "path=Z:\\home\\u\\Games\\X (1)\\bin\n");
    // After the variable the pattern reads \\bin, which matches one backslash and "bin". The path
    // put in by the variable has to be escaped in the pattern but not in the replacement, where
    // its backslashes go into the file unchanged.
    auto o = replace_op("reg.txt", "{installdir_win}\\\\bin", "{installdir_win}\\data", true);
    o.backup = false;
    const auto r = ops::apply(o, root, root, dir);
    EXPECT_EQ(r.kind, Kind::Done) << r.text;
    EXPECT_EQ(slurp(root / "reg.txt"), "path=Z:\\home\\u\\Games\\X (1)\\data\n");
}

TEST_F(OpsTest, ReplaceKeepsEncodingModeAndLinks) {
    // UTF-16 LE with its mark comes back as UTF-16 LE with the mark.
    const std::string utf16 = std::string("\xFF\xFE", 2) + std::string("a\0=\0" "1\0", 6);
    put(root / "w.ini", utf16);
    EXPECT_EQ(apply(replace_op("w.ini", "a=1", "a=22")), ops::Outcome::done("w.ini edited (UTF-16 LE)"));
    EXPECT_EQ(slurp(root / "w.ini"), std::string("\xFF\xFE", 2) + std::string("a\0=\0" "2\0" "2\0", 8));

    // The file behind a link is replaced; the link and the file's mode stay.
    put(root / "real" / "c.cfg", "v=1");
    // A mode unlike the usual 0644, so a rewritten file that merely took the default would be
    // noticed.
    fs::permissions(root / "real" / "c.cfg", fs::perms(0640));
    // The link text is relative and is resolved from the folder the link lies in, here the root.
    fs::create_symlink("real/c.cfg", root / "c.cfg");
    auto o = replace_op("c.cfg", "v=1", "v=2");
    o.backup = false;
    EXPECT_EQ(apply(o).kind, Kind::Done);
    // If the new file were renamed over c.cfg itself, the link would be lost and real/c.cfg would
    // keep v=1. The edit has to work at the place the link leads to.
    EXPECT_TRUE(fs::is_symlink(root / "c.cfg"));
    EXPECT_EQ(slurp(root / "real" / "c.cfg"), "v=2");
    EXPECT_EQ(fs::status(root / "real" / "c.cfg").permissions() & fs::perms::all, fs::perms(0640));
    // No temporary is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "real"), fs::directory_iterator()), 1);
}

TEST_F(OpsTest, CopyFileAndFolder) {
    put(root / "mod" / "a.txt", "A");
    put(root / "mod" / "sub" / "b.txt", "B");
    put(root / "mod" / "sub" / "c.txt", "C");
    fs::create_symlink("a.txt", root / "mod" / "link.txt");

    // The target is the full name of the new file, not a folder to put it in, and missing parents
    // are created.
    EXPECT_EQ(apply(op(OperationKind::Copy, "deep/new/a.txt", "mod/a.txt")), ops::Outcome::done("a.txt written"));
    EXPECT_EQ(slurp(root / "deep" / "new" / "a.txt"), "A");
    // The four files are a.txt, b.txt, c.txt and the link, which counts as a file; the folders are
    // not counted.
    EXPECT_EQ(apply(op(OperationKind::Copy, "tree", "mod")), ops::Outcome::done("4 file(s) into tree"));
    EXPECT_EQ(slurp(root / "tree" / "sub" / "c.txt"), "C");
    EXPECT_FALSE(fs::is_symlink(root / "tree" / "link.txt"));  // copied as what it points to
    EXPECT_EQ(slurp(root / "tree" / "link.txt"), "A");
    EXPECT_EQ(apply(op(OperationKind::Copy, "x", "mod/none")), ops::Outcome::failed("none is not in the module"));

    // The source root is separate from the target root.
    const fs::path src = tmp.path() / "unpacked";
    put(src / "extra.dll", "DLL");
    EXPECT_EQ(ops::apply(op(OperationKind::Copy, "extra.dll", "extra.dll"), root, src, root).kind, Kind::Done);
    EXPECT_EQ(slurp(root / "extra.dll"), "DLL");
}

// What stands where an operation writes (a link to an outside file or
// folder, a file with a second name outside) is replaced, never written
// through; nothing outside the root changes.
TEST_F(OpsTest, WritesReplaceLinksAndSharedFilesInsteadOfWritingThrough) {
    struct Case {
        const char* what;
        // Kept as a function and run later, because the loop empties both folders before each case
        // and would wipe anything planted earlier.
        std::function<void()> plant;
        Operation op;
        std::vector<std::pair<std::string, std::string>> written;  // path below the root, its bytes
        std::string refused = {};  // the failure text, when the operation is refused
    };
    // A link to the outside is treated in two ways. As the target the operation itself names, it
    // is refused, because that path is resolved and checked first. Met below a copied folder's
    // target, it is replaced by the real file or folder. A link to an inside file passes the
    // check, so it too is replaced, and srcdir/sub/y.ini must keep its bytes.
    const std::vector<Case> cases = {
        {"a file link in a copied folder's target",
         [&] { fs::create_symlink(outside / "victim", root / "cfgdir/x.ini"); },
         op(OperationKind::Copy, "cfgdir", "srcdir"),
         {{"cfgdir/x.ini", "copied x"}, {"cfgdir/sub/y.ini", "copied y"}}},
        {"a folder link in a copied folder's target",
         [&] { fs::create_directory_symlink(outside / "outdir", root / "cfgdir/sub"); },
         op(OperationKind::Copy, "cfgdir", "srcdir"),
         {{"cfgdir/sub/y.ini", "copied y"}}},
        {"a hard link in a copied folder's target",
         [&] { fs::create_hard_link(outside / "victim", root / "cfgdir/x.ini"); },
         op(OperationKind::Copy, "cfgdir", "srcdir"),
         {{"cfgdir/x.ini", "copied x"}}},
        {"a link to an outside file named as a copy's target",
         [&] { fs::create_symlink(outside / "victim", root / "cfgdir/one.ini"); },
         op(OperationKind::Copy, "cfgdir/one.ini", "srcdir/x.ini"),
         {},
         "\"cfgdir/one.ini\" resolves outside its root"},
        {"a link to an inside file at a copied file's target",
         [&] { fs::create_symlink(root / "srcdir/sub/y.ini", root / "cfgdir/one.ini"); },
         op(OperationKind::Copy, "cfgdir/one.ini", "srcdir/x.ini"),
         {{"cfgdir/one.ini", "copied x"}, {"srcdir/sub/y.ini", "copied y"}}},
        {"a hard link at a copied file's target",
         [&] { fs::create_hard_link(outside / "victim", root / "cfgdir/one.ini"); },
         op(OperationKind::Copy, "cfgdir/one.ini", "srcdir/x.ini"),
         {{"cfgdir/one.ini", "copied x"}}},
        {"a link at a replaced file's backup name",
         [&] {
             put(root / "cfgdir/r.ini", "a=1");
             fs::create_symlink(outside / "victim", root / "cfgdir/r.ini.qf-bak");
         },
         replace_op("cfgdir/r.ini", "a=1", "a=2"),
         {{"cfgdir/r.ini", "a=2"}}},
        {"a replaced file with a second name outside",
         [&] { fs::create_hard_link(outside / "victim", root / "cfgdir/r.ini"); },
         replace_op("cfgdir/r.ini", "victim", "edited"),
         {{"cfgdir/r.ini", "edited"}, {"cfgdir/r.ini.qf-bak", "victim"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both trees are rebuilt for each case. remove_all() deletes links without following them,
        // and the new victim file starts with a link count of 1.
        fs::remove_all(root);
        fs::remove_all(outside);
        put(outside / "victim", "victim");
        fs::create_directories(outside / "outdir");
        put(root / "srcdir/x.ini", "copied x");
        put(root / "srcdir/sub/y.ini", "copied y");
        fs::create_directories(root / "cfgdir");
        c.plant();
        const auto r = apply(c.op);
        if (c.refused.empty()) {
            EXPECT_EQ(r.kind, Kind::Done) << r.text;
        } else {
            EXPECT_EQ(r, ops::Outcome::failed(c.refused));
        }
        for (const auto& [path, bytes] : c.written) {
            // symlink_status() does not follow links, so a link that happens to lead to the right
            // bytes still fails the check.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root / path))) << path;
            EXPECT_EQ(slurp(root / path), bytes) << path;
        }
        EXPECT_EQ(slurp(outside / "victim"), "victim");
        // Where a hard link was planted the count had risen to 2. Back at 1, it shows that the
        // name inside the root now belongs to a new file, and that a backup is a copy, not another
        // name for the victim.
        EXPECT_EQ(fs::hard_link_count(outside / "victim"), 1u);
        EXPECT_TRUE(fs::is_empty(outside / "outdir"));
    }
}

// A folder copied or moved into itself is refused before anything is
// written, instead of copying itself again at every level.
TEST_F(OpsTest, ATargetInsideItsSourceIsRefused) {
    put(root / "loop/f.txt", "f");
    // The comparison has to see through "./" on either side, while the message quotes both paths
    // as the module wrote them.
    const std::pair<Operation, std::string> cases[] = {
        {op(OperationKind::Copy, "loop/sub", "loop"), "\"loop/sub\" lies inside its source \"loop\""},
        {op(OperationKind::Copy, "loop/./a/b", "./loop"), "\"loop/./a/b\" lies inside its source \"./loop\""},
        {op(OperationKind::Rename, "loop/sub", "loop"), "\"loop/sub\" lies inside its source \"loop\""},
    };
    for (const auto& [o, text] : cases) {
        EXPECT_EQ(apply(o), ops::Outcome::failed(text));
        EXPECT_FALSE(fs::exists(root / "loop/sub"));
        // The second row would create loop/a on the way to loop/a/b, so parents must not be made
        // before the check.
        EXPECT_FALSE(fs::exists(root / "loop/a"));
    }
    // Beside its source is fine.
    EXPECT_EQ(apply(op(OperationKind::Copy, "loop2", "loop")), ops::Outcome::done("1 file(s) into loop2"));
    // A link in the copied folder leading outside the root is not followed.
    put(outside / "secret", "secret");
    fs::create_symlink(outside / "secret", root / "loop/leak");
    const auto r = apply(op(OperationKind::Copy, "loop3", "loop"));
    // The message names the link relative to the copied folder. This differs from link.txt in the
    // earlier copy test, which led to a file inside the root and was copied as its content.
    EXPECT_EQ(r, ops::Outcome::failed("could not copy: \"leak\" resolves outside its root"));
    EXPECT_FALSE(fs::exists(root / "loop3/leak"));
}

TEST_F(OpsTest, ExtractTarsSafely) {
    // Unpacking goes on past odd entries: "/abs.txt" loses its slash and lands in the target
    // folder, and entries with ".." are left out while the outcome is still done. The mode 04755
    // carries a set-user-ID bit that must not reach the disk.
    const std::vector<TarEntry> entries = {
        {"./", "", 0755, TarEntry::Dir},
        {"data/", "", 0755, TarEntry::Dir},
        {"data/file.txt", "hello", 0644},
        {"/abs.txt", "abs", 0644},
        {"../evil.txt", "evil", 0644},
        {"data/../../evil2.txt", "evil", 0644},
        {"bin/tool", "#!/bin/sh\n", 04755},
    };
    // The archive's name tells which format is expected, with .tgz taken as .tar.gz.
    for (const auto& [name, filter] : std::vector<std::pair<std::string, std::string>>{
             {"a.tar", ""}, {"b.tar.gz", "gzip"}, {"c.tgz", "gzip"}, {"d.tar.zst", "zstd"}}) {
        write_tar(root / name, entries, filter);
        const std::string dest = "out-" + name;
        EXPECT_EQ(apply(op(OperationKind::Extract, dest, name)), ops::Outcome::done(name + " unpacked into " + dest));
        EXPECT_EQ(slurp(root / dest / "data" / "file.txt"), "hello") << name;
        EXPECT_EQ(slurp(root / dest / "abs.txt"), "abs") << name;
        EXPECT_FALSE(fs::exists(root / "evil.txt"));
        EXPECT_FALSE(fs::exists(root / dest / "evil.txt"));
        EXPECT_FALSE(fs::exists(tmp.path() / "evil2.txt"));
        struct stat st {};
        ASSERT_EQ(::stat((root / dest / "bin" / "tool").c_str(), &st), 0);
        // The mask 07777 includes the special bits. With the plain 0777 a surviving set-user-ID
        // bit would go unnoticed.
        EXPECT_EQ(st.st_mode & 07777, 0755u) << name;  // no set-user-ID
        EXPECT_EQ(st.st_mtime, 1600000000);
    }
    // Written again over itself: files are overwritten.
    EXPECT_EQ(apply(op(OperationKind::Extract, "out-a.tar", "a.tar")).kind, Kind::Done);

    // The name alone decides, and its case counts, so .TAR.GZ is refused. The content "x" is no
    // archive either, yet the message is about the name.
    for (const char* name : {"data.TAR.GZ", "data.zip"}) {
        put(root / name, "x");
        EXPECT_EQ(apply(op(OperationKind::Extract, "o", name)),
                  ops::Outcome::failed(std::string(name) + ": only .tar, .tar.gz and .tar.zst are unpacked"));
    }
    EXPECT_EQ(apply(op(OperationKind::Extract, "o", "none.tar")), ops::Outcome::failed("none.tar is not in the module"));
}

TEST_F(OpsTest, ExtractRefusesWritingThroughLinks) {
    // The order of entries matters: the link is unpacked first, so the second entry has a
    // harmless-looking path that leads outside only through what is by then on disk.
    write_tar(root / "evil.tar",
              {{"escape", "", 0777, TarEntry::Symlink, outside.string()},
               {"escape/planted.txt", "gotcha", 0644}},
              "");
    const auto r = apply(op(OperationKind::Extract, "dest", "evil.tar"));
    EXPECT_EQ(r.kind, Kind::Failed);
    EXPECT_TRUE(r.text.starts_with("could not unpack evil.tar: ")) << r.text;
    EXPECT_TRUE(fs::is_empty(outside));

    // A link already on disk at a file's place is replaced, not written through.
    put(outside / "victim", "keep");
    fs::create_directories(root / "dest2");
    // Here the link is the last component and can be replaced. In the archive above it was a
    // parent of the entry, and going on would have meant following it.
    fs::create_symlink(outside / "victim", root / "dest2" / "f.txt");
    write_tar(root / "ok.tar", {{"f.txt", "new", 0644}}, "");
    EXPECT_EQ(apply(op(OperationKind::Extract, "dest2", "ok.tar")).kind, Kind::Done);
    EXPECT_EQ(slurp(outside / "victim"), "keep");
    EXPECT_EQ(slurp(root / "dest2" / "f.txt"), "new");

    // A corrupt zstd stream fails the unpack.
    put(root / "bad.tar.zst", "this is not zstd at all");
    EXPECT_TRUE(apply(op(OperationKind::Extract, "dest3", "bad.tar.zst")).text.starts_with("could not unpack bad.tar.zst: "));
}

// Every entry below a folder with its kind, bytes (a link: where it leads)
// and permission bits.
std::map<std::string, std::string> tree_of(const fs::path& dir) {
    std::map<std::string, std::string> out;
    // By default the iterator does not descend into linked folders, so files outside are not
    // pulled into the picture.
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path p = it->path();
        struct stat st {};
        ::lstat(p.c_str(), &st);
        // lstat() describes a link itself, and the octal mode includes the type bits: a 0644 file
        // starts with "100644 ", a 0755 folder with "40755 ". A file turned into a folder thus
        // differs even if both hold nothing.
        std::string what = fmt::format("{:o} ", st.st_mode);
        if (S_ISLNK(st.st_mode)) what += fs::read_symlink(p).string();
        else if (S_ISREG(st.st_mode)) what += slurp(p);
        out[fs::relative(p, dir).string()] = what;
    }
    return out;
}

// What an extract writes is counted against the run's bound, every file at
// its whole length; one that does not fit, or fails for any other cause,
// leaves its folder as it found it: what it made removed, what it replaced
// (a file, a link) back in place, no folder of its own left.
TEST_F(OpsTest, AFailedExtractLeavesItsFolderAsItFoundIt) {
    const std::string big(4u << 20, '\0');  // 4 MiB that zstd makes a few hundred bytes of
    put(outside / "victim", "outside");
    struct Case {
        const char* what;
        std::vector<TarEntry> entries;
        std::string fails_with;  // after "could not unpack x.tar.zst: "
        // Turned off for the case that needs a folder already standing at "sub"; in a fresh folder
        // its entries would unpack without trouble.
        bool fails_anywhere = true;  // also into a folder of its own
    };
    // The failing entry comes last in each archive, so earlier ones have already taken effect and
    // must be undone. In the first case these are a replaced file, a new folder, a replaced link
    // and a folder put where a file was.
    const std::vector<Case> cases = {
        {"past the bound",
         {{"a.txt", "replaced a"}, {"new/b.txt", "new b"}, {"link.txt", "", 0644, TarEntry::Symlink, "a.txt"},
          {"dir-over-file/", "", 0755, TarEntry::Dir}, {"new/big.bin", big}},
         "it writes more than 1.0 MB, what is left of the 1.0 MB that QF_OPS_WRITE_LIMIT allows the operations"},
        {"through a link it made",
         {{"a.txt", "replaced a"}, {"esc", "", 0777, TarEntry::Symlink, outside.string()}, {"esc/x", "x"}},
         "esc/x would be written through a link"},
        {"a file where a folder stands", {{"a.txt", "replaced a"}, {"sub", "file over folder"}},
         "Is a directory (os error 21)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root);
        put(root / "dest/a.txt", "the old a");
        put(root / "dest/sub/kept.txt", "kept");
        put(root / "dest/dir-over-file", "a file");
        fs::create_symlink(outside / "victim", root / "dest/link.txt");
        // The archives do not name shared.txt. As a second name of the victim it holds the link
        // count at 2, which would drop if the folder were rebuilt from copies instead of left in
        // place.
        fs::create_hard_link(outside / "victim", root / "dest/shared.txt");
        write_tar(root / "x.tar.zst", c.entries, "zstd");
        const auto before = tree_of(root / "dest");

        // The bound is 1 MiB, a quarter of big.bin's length, while the compressed archive is far
        // smaller. It has to be checked against the unpacked bytes.
        ops::WriteBudget budget(1u << 20);
        const auto r = ops::apply(op(OperationKind::Extract, "dest", "x.tar.zst"), root, root, root, &budget);
        EXPECT_EQ(r, ops::Outcome::failed("could not unpack x.tar.zst: " + c.fails_with));
        EXPECT_EQ(tree_of(root / "dest"), before);
        EXPECT_EQ(slurp(outside / "victim"), "outside");
        EXPECT_EQ(fs::hard_link_count(outside / "victim"), 2u);
        EXPECT_EQ(tree_of(outside).size(), 1u);

        // Into a folder that was not there: the folder goes too.
        if (!c.fails_anywhere) continue;
        // Two missing levels, so cleaning up has to remove the parent it created as well as the
        // target. The same budget is used again, which works because the first failure gave its
        // share back.
        EXPECT_EQ(ops::apply(op(OperationKind::Extract, "fresh/deeper", "x.tar.zst"), root, root, root, &budget).kind,
                  Kind::Failed);
        EXPECT_FALSE(fs::exists(root / "fresh"));
    }

    // What a failed extract counted is given back; a whole one is spent.
    write_tar(root / "small.tar", {{"s.bin", std::string(600u << 10, 's')}}, "");
    ops::WriteBudget budget(1u << 20);
    write_tar(root / "x.tar.zst", {{"big.bin", big}}, "zstd");
    EXPECT_EQ(ops::apply(op(OperationKind::Extract, "d1", "x.tar.zst"), root, root, root, &budget).kind, Kind::Failed);
    EXPECT_EQ(ops::apply(op(OperationKind::Extract, "d1", "small.tar"), root, root, root, &budget).kind, Kind::Done);
    // The expected text follows from the sizes above: 1024 KiB less the 600 KiB file would leave
    // 424 KiB, and the 420.0 KB shown means the first unpacking was charged 4 KiB more than the
    // file's bytes. Changing the file's size changes this text.
    EXPECT_EQ(ops::apply(op(OperationKind::Extract, "d2", "small.tar"), root, root, root, &budget),
              ops::Outcome::failed("could not unpack small.tar: it writes more than 420.0 KB, what is left of the "
                                   "1.0 MB that QF_OPS_WRITE_LIMIT allows the operations"));
    EXPECT_FALSE(fs::exists(root / "d2"));

    // Without a named limit the disk bounds it: its free space less what is kept for the install.
    ops::WriteBudget unnamed;
    auto meter = unnamed.start(root);
    // About 8 EiB, more than the free space of a disk, so the refusal does not depend on the
    // machine.
    const auto huge = meter.fits(UINT64_MAX / 2);
    ASSERT_FALSE(huge);
    EXPECT_TRUE(huge.error().to_string().find("the free space on its disk (") != std::string::npos)
        << huge.error().to_string();
    EXPECT_TRUE(huge.error().to_string().ends_with(") less 1.0 MB kept for the rest of the install"));
    // 1 MiB for the request and 1 MiB kept back make up the 2 MiB named in the message.
    EXPECT_TRUE(meter.fits(1u << 20)) << "this test needs 2 MiB free";

    // The limit is read from the environment, a whole number of bytes or nothing.
    for (const auto& [value, bounded] : std::vector<std::pair<const char*, bool>>{
             {"1048576", true}, {"", false}, {"1 MiB", false}, {"-1", false}}) {
        qf::testkit::EnvGuard env(ops::kWriteLimitVariable, value);
        auto m = ops::WriteBudget::from_environment().start(root);
        // Asks for one byte more than the 1048576 allowed, the smallest request that a working
        // limit must refuse.
        EXPECT_EQ(static_cast<bool>(m.fits((1u << 20) + 1)), !bounded) << value;
    }
}

// A copy counts every file at its whole length before it writes one; a file
// with holes keeps them; a folder that does not fit writes nothing.
TEST_F(OpsTest, CopyKeepsHolesAndCountsTheirLength) {
    constexpr off_t kLength = 64 << 20;
    {
        put(root / "mod/sparse.bin", "");
        const int fd = ::open((root / "mod/sparse.bin").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
        // Writing four bytes at the far end stretches the file to 64 MiB and leaves the middle
        // unallocated, so only the two ends hold data.
        ASSERT_EQ(::pwrite(fd, "tail", 4, kLength - 4), 4);
        ::close(fd);
    }
    put(root / "mod/small.txt", "small");
    // st_blocks counts units of 512 bytes whatever the block size of the file system. It shows the
    // space in use, where file_size() shows the length.
    auto blocks = [](const fs::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return static_cast<std::uint64_t>(st.st_blocks) * 512;
    };
    // If the source already takes up its space there are no holes to keep, and the checks below
    // would say nothing about the copy.
    if (blocks(root / "mod/sparse.bin") >= (1u << 20)) GTEST_SKIP() << "this file system does not keep holes";
    // A file already at the target: none of its bytes show through the holes.
    put(root / "copy.bin", std::string(1u << 20, 'x'));

    ops::WriteBudget wide(256u << 20);
    EXPECT_EQ(ops::apply(op(OperationKind::Copy, "copy.bin", "mod/sparse.bin"), root, root, root, &wide),
              ops::Outcome::done("copy.bin written"));
    EXPECT_EQ(fs::file_size(root / "copy.bin"), static_cast<std::uintmax_t>(kLength));
    // Length and content alone would also match a copy with the zeros written out; the block count
    // is what shows that the holes were kept.
    EXPECT_LT(blocks(root / "copy.bin"), 1u << 20);
    EXPECT_EQ(slurp(root / "copy.bin"), slurp(root / "mod/sparse.bin"));

    // 16 MiB is ample for the eight bytes of data but not for the 64 MiB length, so this fails
    // only if the length is what counts.
    ops::WriteBudget narrow(16u << 20);
    EXPECT_EQ(ops::apply(op(OperationKind::Copy, "two.bin", "mod/sparse.bin"), root, root, root, &narrow),
              ops::Outcome::failed("could not copy to two.bin: it writes more than 16.0 MB, what is left of the "
                                   "16.0 MB that QF_OPS_WRITE_LIMIT allows the operations"));
    EXPECT_FALSE(fs::exists(root / "two.bin"));
    // small.txt would fit by itself, but the sum for the folder is taken before the first write,
    // so not even the target folder appears.
    EXPECT_EQ(ops::apply(op(OperationKind::Copy, "tree", "mod"), root, root, root, &narrow).kind, Kind::Failed);
    EXPECT_FALSE(fs::exists(root / "tree"));
    // The two refused copies must not have used up the budget, or this small one would fail too.
    EXPECT_EQ(ops::apply(op(OperationKind::Copy, "one.txt", "mod/small.txt"), root, root, root, &narrow),
              ops::Outcome::done("one.txt written"));
}

// A copy or an extract may write into the root itself, contained as into
// any folder: never into the installer's own folder. The root itself stays
// out of reach of the other kinds, and as a source.
TEST_F(OpsTest, CopyAndExtractIntoTheRootAreContained) {
    put(root / ".quenfax/install.toml", "the record");
    put(root / "bin/game.sh", "old game");
    // Not part of the patch; it must survive, since writing into the root merges with what is
    // there and does not replace the folder.
    put(root / "saves/user.sav", "progress");
    put(root / "patch/bin/game.sh", "patched game");
    put(root / "patch/data/new.txt", "new");
    write_tar(root / "patch.tar.zst", {{"bin/game.sh", "unpacked game"}, {"data/more.txt", "more"}}, "zstd");

    // The outcome shows the root's real name, "game", because "." would tell the reader nothing.
    EXPECT_EQ(apply(op(OperationKind::Copy, ".", "patch")), ops::Outcome::done("2 file(s) into game"));
    EXPECT_EQ(slurp(root / "bin/game.sh"), "patched game");
    EXPECT_EQ(slurp(root / "data/new.txt"), "new");
    EXPECT_EQ(apply(op(OperationKind::Extract, "./", "patch.tar.zst")),
              ops::Outcome::done("patch.tar.zst unpacked into game"));
    EXPECT_EQ(slurp(root / "bin/game.sh"), "unpacked game");
    EXPECT_EQ(slurp(root / "data/more.txt"), "more");
    EXPECT_EQ(slurp(root / "saves/user.sav"), "progress");

    // Into the installer's own folder: refused, nothing written.
    put(root / "evil/.quenfax/install.toml", "planted");
    put(root / "evil/a.txt", "a");
    // The allowed bin/game.sh comes before the forbidden entry, so the comparison of trees below
    // also covers an archive that was partly unpacked.
    write_tar(root / "evil.tar", {{"bin/game.sh", "evil game"}, {"./.quenfax/install.toml", "planted"}}, "");
    // The name q/install.toml does not mention the installer's folder. It is caught by the rule
    // against writing through links.
    write_tar(root / "evil-link.tar",
              {{"q", "", 0777, TarEntry::Symlink, ".quenfax"}, {"q/install.toml", "planted"}}, "");
    // Taken after the sources and archives are in place, since they lie in the root as well. One
    // snapshot serves all rows because each must leave the tree unchanged.
    const auto before = tree_of(root);
    // "." is accepted only as the target of a copy or an extract. As a source, or for remove,
    // rename and replace, it would act on the whole root, so each of those combinations has a row.
    const std::pair<Operation, std::string> refused[] = {
        {op(OperationKind::Copy, ".", "evil"), "could not copy: .quenfax lies in the installer's own folder .quenfax"},
        {op(OperationKind::Extract, ".", "evil.tar"),
         "could not unpack evil.tar: .quenfax/install.toml lies in the installer's own folder .quenfax"},
        {op(OperationKind::Extract, ".", "evil-link.tar"),
         "could not unpack evil-link.tar: q/install.toml would be written through a link"},
        {op(OperationKind::Extract, "./.quenfax", "patch.tar.zst"),
         "\"./.quenfax\" resolves into the installer's own folder .quenfax"},
        {op(OperationKind::Remove, "."), "\".\" resolves to its root folder itself"},
        {op(OperationKind::Rename, ".", "patch"), "\".\" resolves to its root folder itself"},
        {replace_op("./", "a", "b"), "\"./\" resolves to its root folder itself"},
        {op(OperationKind::Copy, "all", "."), "\".\" resolves to its root folder itself"},
        {op(OperationKind::Extract, "all", "./"), "\"./\" resolves to its root folder itself"},
    };
    for (const auto& [o, text] : refused) {
        SCOPED_TRACE(text);
        EXPECT_EQ(apply(o), ops::Outcome::failed(text));
        EXPECT_EQ(tree_of(root), before);
    }
}

TEST_F(OpsTest, RunStopsAtRequiredFailureAndHandlesMissingPrefix) {
    put(root / "a.txt", "a");
    auto bad = op(OperationKind::Copy, "x", "missing");
    auto good = op(OperationKind::Copy, "b.txt", "a.txt");
    auto pfx = op(OperationKind::Remove, "windows/x");
    // Moves the operation to the prefix. run() takes one kind per call and passes over the rest
    // without an outcome, so positions in the result need not match positions in the list.
    pfx.where = OperationRoot::Prefix;

    qf::log::CaptureSink logs;
    auto r = ops::run({good, bad, pfx}, {root, root, std::nullopt}, OperationRoot::Install);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 2u);  // the prefix operation is of the other kind
    // An operation that is not required may fail without ending the run: the failure is its
    // outcome, and the log has it as a warning where a success is only information.
    EXPECT_EQ((*r)[1].outcome, ops::Outcome::failed("missing is not in the module"));
    EXPECT_TRUE(logs.contains("qf_core::ops", qf::log::Level::Warn, "[ops] copy:x: missing is not in the module"));
    EXPECT_TRUE(logs.contains("qf_core::ops", qf::log::Level::Info, "[ops] copy:b.txt: b.txt written"));

    auto p = ops::run({pfx}, {root, root, std::nullopt}, OperationRoot::Prefix);
    ASSERT_TRUE(p);
    // A missing prefix is an ordinary failed outcome as long as the operation is not required.
    EXPECT_EQ((*p)[0].outcome, ops::Outcome::failed("there is no prefix to work in"));

    // Required turns the same failure into an error of the whole run, and the id replaces "copy:x"
    // as the name reported.
    bad.required = true;
    bad.id = "needed";
    auto stop = ops::run({good, bad, good}, {root, root, std::nullopt}, OperationRoot::Install);
    ASSERT_FALSE(stop);
    EXPECT_EQ(stop.error().name, "needed");
    EXPECT_EQ(stop.error().text, "missing is not in the module");
}

TEST_F(OpsTest, OperationsPhaseNotesWarningsAndErrors) {
    put(root / "a.txt", "a");
    auto note_ok = op(OperationKind::Copy, "b.txt", "a.txt");
    auto optional_bad = op(OperationKind::Copy, "x", "missing");
    auto skipped = op(OperationKind::Remove, "not-there");
    std::vector<std::string> notes;
    // The lambda refers to notes, so the list has to outlive the sink and is shared by the later
    // calls that pass it.
    const qf::core::install::NoteSink sink = [&](std::string n) { notes.push_back(std::move(n)); };

    std::vector<std::string> warnings;
    // Only work that was done becomes a note and only failures become warnings; the skipped
    // removal leaves no trace in either. The copy is listed twice and noted twice, because copying
    // over an existing file is done again, not skipped.
    ASSERT_TRUE(qf::core::install::run_operations(root, {note_ok, optional_bad, skipped, note_ok},
                                                  OperationRoot::Install, std::nullopt, "en", warnings, &sink));
    EXPECT_EQ(notes, (std::vector<std::string>{"copy:b.txt: b.txt written", "copy:b.txt: b.txt written"}));
    EXPECT_EQ(warnings, (std::vector<std::string>{"Operation copy:x failed: missing is not in the module"}));

    // Only the exact code "en" gives English. "EN" and "en-US" fall to the Russian sentence like
    // "ru", while the reason at its end stays in English.
    for (const char* lang : {"EN", "en-US", "ru"}) {
        warnings.clear();
        // The sink may be null when notes are not wanted; warnings are still collected.
        ASSERT_TRUE(qf::core::install::run_operations(root, {optional_bad}, OperationRoot::Install, std::nullopt,
                                                      lang, warnings, nullptr));
        EXPECT_EQ(warnings, (std::vector<std::string>{"Операция copy:x не выполнена: missing is not in the module"}));
    }

    // Prefix operations without a compatibility-data folder.
    auto pfx = op(OperationKind::Remove, "windows/x");
    pfx.where = OperationRoot::Prefix;
    warnings.clear();
    ASSERT_TRUE(qf::core::install::run_operations(root, {pfx}, OperationRoot::Prefix, std::nullopt, "en", warnings,
                                                  nullptr));
    EXPECT_EQ(warnings, (std::vector<std::string>{"Operation remove:windows/x failed: there is no prefix to work in"}));
    pfx.required = true;
    auto err = qf::core::install::run_operations(root, {pfx}, OperationRoot::Prefix, std::nullopt, "en", warnings,
                                                 nullptr);
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().to_string(), "Required operation remove:windows/x failed: there is no prefix to work in");

    // With the folder, prefix operations work in pfx/drive_c.
    const fs::path compat = tmp.path() / "compat";
    put(compat / "pfx" / "drive_c" / "windows" / "x", "x");
    // Without a backup the file really disappears, and since the operation is still required, a
    // failure would come back as an error here.
    pfx.backup = false;
    ASSERT_TRUE(qf::core::install::run_operations(root, {pfx}, OperationRoot::Prefix, compat, "en", warnings, nullptr));
    EXPECT_FALSE(fs::exists(compat / "pfx" / "drive_c" / "windows" / "x"));

    // A required failure after two good ones: only the error, no notes.
    notes.clear();
    // Cleared by hand, because run_operations() adds to the list it is given and the earlier
    // warning would spoil the check for an empty one.
    warnings.clear();
    optional_bad.required = true;
    auto stop = qf::core::install::run_operations(root, {note_ok, note_ok, optional_bad}, OperationRoot::Install,
                                                  std::nullopt, "ru", warnings, &sink);
    ASSERT_FALSE(stop);
    EXPECT_EQ(stop.error().to_string(), "Обязательная операция copy:x не выполнена: missing is not in the module");
    // The two copies did happen on disk, but notes are handed over only when the run ends without
    // an error.
    EXPECT_TRUE(notes.empty());
    EXPECT_TRUE(warnings.empty());

    // Nothing of the requested kind: nothing happens at all.
    qf::log::CaptureSink logs;
    // There is no prefix folder either, yet this succeeds without a warning: the prefix is missed
    // only when an operation needs it.
    ASSERT_TRUE(qf::core::install::run_operations(root, {note_ok}, OperationRoot::Prefix, std::nullopt, "en",
                                                  warnings, &sink));
    EXPECT_TRUE(logs.records().empty());
    EXPECT_TRUE(notes.empty());
}

TEST(OpsNames, SuffixAndShortName) {
    // The suffix goes after the whole name instead of replacing the extension, so game.ini and
    // game.cfg cannot share a backup.
    EXPECT_EQ(ops::with_suffix("/g/game.ini"), fs::path("/g/game.ini.qf-bak"));
    EXPECT_EQ(ops::with_suffix(""), fs::path(".qf-bak"));
    // A trailing slash would leave an empty last component, so the one before it is used. "/" has
    // no name at all and stands for itself.
    EXPECT_EQ(ops::short_name("/g/dir/"), "dir");
    EXPECT_EQ(ops::short_name("/"), "/");
    // A byte that is not valid UTF-8 becomes U+FFFD, written here as EF BF BD, so the name can go
    // into messages that have to be valid text.
    EXPECT_EQ(ops::short_name(fs::path("/g/bad\xff")), "bad\xEF\xBF\xBD");
}
