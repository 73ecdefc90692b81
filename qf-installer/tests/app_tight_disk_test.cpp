// Installs and updates on a nearly full disk, through the real program: what
// cannot fit is refused before anything is written, with figures that say
// how much must be freed (and freeing that much is enough); what fits is
// installed, the unpack writing fewer files at once when room is short.
// Every case keeps the user's files in the game folder and beside it.
//
// The small disks are tmpfs mounts, which need root: an ordinary user's run
// skips these tests with a message.

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "child_installer.hpp"
#include "qf/testkit/package_builder.hpp"

namespace qf::installer {
namespace {

namespace fs = std::filesystem;
using child::build_tg;
using child::has;
using child::listing;
using child::Sandbox;
using qf::testkit::ChunkSpec;
using qf::testkit::Container;
using qf::testkit::FileSpec;
using qf::testkit::ModuleSpec;
using qf::testkit::TarEntry;
using qf::testkit::read_text;
using qf::testkit::write_text;

constexpr std::uint64_t kMiB = 1ull << 20;

// tg.base: the recipe in a tar chunk, and one raw file per entry of `files`
// (archive path below tg.base, chunk id, bytes).
struct RawFile {
    std::string path;
    std::string chunk;
    std::string bytes;
};
ModuleSpec module_with(const std::vector<RawFile>& files, Container container = Container::Raw) {
    ModuleSpec base;
    base.id = "tg.base";
    base.chunks.push_back(ChunkSpec{.id = "base-0",
                                    .entries = {TarEntry::file("tg.base/.meta/game.toml", std::string(child::kRecipe)),
                                                TarEntry::file("tg.base/bin/game.sh", "#!/bin/sh\necho hi\n", 0755)}});
    for (const auto& f : files) {
        if (container == Container::Tar) {
            base.chunks.push_back(ChunkSpec{.id = f.chunk, .entries = {TarEntry::file("tg.base/" + f.path, f.bytes)}});
            continue;
        }
        ChunkSpec c;
        c.id = f.chunk;
        c.container = Container::Raw;
        c.raw = f.bytes;
        base.chunks.push_back(std::move(c));
        base.files.push_back(FileSpec{"tg.base/" + f.path, {f.chunk}});
    }
    return base;
}

// The program's run with a result document, the disk-space preflight on.
struct Ran {
    int status = -1;
    std::string doc;
    std::string said;  // standard output and error
};
Ran run(const Sandbox& box, const fs::path& head, std::vector<std::string> more = {}, child::EnvList env = {}) {
    const fs::path doc = box.root() / "result.toml";
    std::error_code ec;
    fs::remove(doc, ec);
    std::vector<std::string> args{"--pack", head.string(), "--installdir", box.game().string(),
                                  "--output-toml=" + doc.string(), "--lang", "en"};
    args.insert(args.end(), more.begin(), more.end());
    env.emplace_back("QF_SKIP_STEAM_CHECK", "1");
    const auto r = box.run(args, env);
    return Ran{r.status.code.value_or(-1), fs::exists(doc) ? read_text(doc) : std::string(), r.out + r.err};
}

// A byte count as the program prints it ("1023 B", "12.9 MB"), read back;
// nullopt when `text` does not start with one.
std::optional<double> read_bytes(const std::string& text) {
    std::size_t used = 0;
    double n = 0;
    try {
        n = std::stod(text, &used);
    } catch (...) {
        return std::nullopt;
    }
    const std::string rest = text.substr(used);
    const std::vector<std::pair<std::string, double>> units = {
        {" B", 1}, {" KB", 1024.0}, {" MB", 1024.0 * 1024}, {" GB", 1024.0 * 1024 * 1024}};
    for (const auto& [unit, scale] : units)
        if (rest.starts_with(unit)) return n * scale;
    return std::nullopt;
}

// The "need X, have Y" of a refusal: both figures.
struct Figures {
    double need = 0;
    double have = 0;
};
std::optional<Figures> figures(const std::string& text) {
    const auto at = text.find("need ");
    if (at == std::string::npos) return std::nullopt;
    const auto need = read_bytes(text.substr(at + 5));
    const auto comma = text.find(", have ", at);
    if (!need || comma == std::string::npos) return std::nullopt;
    const auto have = read_bytes(text.substr(comma + 7));
    if (!have) return std::nullopt;
    return Figures{*need, *have};
}

// Gives the tmpfs at `where` `bytes` in all.
bool resize(const fs::path& where, std::uint64_t bytes) {
    return ::mount("qf-tmpfs", where.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV,
                   fmt::format("size={},mode=0755", bytes).c_str()) == 0;
}

std::uint64_t disk_size(const fs::path& p) {
    struct statvfs s {};
    if (::statvfs(p.c_str(), &s) != 0) return 0;
    return static_cast<std::uint64_t>(s.f_blocks) * s.f_frsize;
}

// Grows the disk by what a refusal said must be freed, and a little (the
// figures are rounded to a tenth of their unit).
bool free_what_was_asked(const fs::path& where, const Figures& f) {
    const auto more = static_cast<std::uint64_t>(std::ceil(f.need - f.have)) + kMiB / 2;
    return resize(where, disk_size(where) + more);
}

// What the user keeps beside the game folder, and in it.
struct UserFiles {
    explicit UserFiles(const Sandbox& box) : box_(box) {
        write_text(box.root() / "beside/notes.txt", "the user's notes\n");
        before_ = listing(box.root() / "beside");
    }
    void add_save() { write_text(box_.game() / "saves/user.sav", "the user's progress\n"); }
    void expect_kept() const {
        EXPECT_EQ(listing(box_.root() / "beside"), before_) << "a file beside the game folder changed";
        EXPECT_EQ(read_text(box_.game() / "saves/user.sav"), "the user's progress\n");
    }

private:
    const Sandbox& box_;
    std::map<std::string, std::string> before_;
};

// An update, or a plain install again, whose changed file cannot stand on the
// disk beside the one it replaces (as it must until the new one is checked
// and placed) is refused by the preflight before anything is written, the
// old release whole; the refusal says how much must be freed, and once that
// much is free the same command installs the new release.
TEST(TightDisk, AChangedFileThatCannotStandBesideTheOldOneIsRefusedUntilThatMuchIsFreed) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
    for (const bool update : {true, false}) {
        SCOPED_TRACE(update ? "--update" : "installed again");
        Sandbox box;
        const auto old_release = build_tg(box.root() / "old", {module_with({{"data/big.bin", "big-1", std::string(20 * kMiB, 'a')}})});
        const auto new_release = build_tg(box.root() / "new", {module_with({{"data/big.bin", "big-2", std::string(20 * kMiB, 'b')}})});
        child::TmpfsMount disk(box.game(), "size=32m,mode=0755");
        ASSERT_TRUE(disk.mounted());
        UserFiles user(box);
        const Ran first = run(box, old_release.head);
        ASSERT_EQ(first.status, 0) << first.said;
        user.add_save();
        const auto installed = listing(box.game());

        std::vector<std::string> more;
        if (update) more.push_back("--update");
        const Ran refused = run(box, new_release.head, more);
        EXPECT_EQ(refused.status, 1) << refused.said;
        EXPECT_TRUE(has(refused.doc, "code = \"DISK_SPACE_INSUFFICIENT\"")) << refused.doc;
        EXPECT_FALSE(has(refused.said, "disk space OK")) << refused.said;
        EXPECT_FALSE(has(refused.said, "not enough disk space to unpack")) << "refused by the preflight\n" << refused.said;
        const auto f = figures(refused.doc + refused.said);
        ASSERT_TRUE(f.has_value()) << refused.doc << refused.said;
        EXPECT_LT(f->have, f->need) << refused.said;
        EXPECT_GE(f->need, 20.0 * kMiB) << "the new file beside the old one\n" << refused.said;
        EXPECT_EQ(listing(box.game()), installed) << "the refusal wrote something";
        user.expect_kept();

        ASSERT_TRUE(free_what_was_asked(box.game(), *f));
        const Ran done = run(box, new_release.head, more);
        EXPECT_EQ(done.status, 0) << done.said;
        if (done.status != 0) continue;
        EXPECT_TRUE(read_text(box.game() / "data/big.bin") == std::string(20 * kMiB, 'b')) << "the new release";
        EXPECT_FALSE(fs::exists(box.game() / "tg.base")) << "the module's folder is gone once placed";
        user.expect_kept();
    }
}

// Every changed file waits beside the one it replaces until the whole
// unpack is checked: an update (or a plain install again) whose changed
// files fit beside their old ones one at a time, and not all at once, is
// refused by the preflight before anything is written, with figures that
// count them all; once that much is freed the same command installs.
TEST(TightDisk, ChangedFilesThatFitBesideTheOldOnesOnlyOneAtATimeAreRefusedUntilThatMuchIsFreed) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
    for (const auto& [update, container] : {std::pair{true, Container::Raw}, std::pair{false, Container::Raw},
                                            std::pair{true, Container::Tar}}) {
        SCOPED_TRACE(fmt::format("{}, {} chunks", update ? "--update" : "installed again",
                                 container == Container::Tar ? "tar" : "raw"));
        Sandbox box;
        std::vector<RawFile> old_files, new_files;
        for (int i = 0; i < 4; ++i) {
            old_files.push_back({fmt::format("data/part{}.bin", i), fmt::format("old-{}", i), std::string(6 * kMiB, static_cast<char>('a' + i))});
            new_files.push_back({fmt::format("data/part{}.bin", i), fmt::format("new-{}", i), std::string(6 * kMiB, static_cast<char>('A' + i))});
        }
        const auto old_release = build_tg(box.root() / "old", {module_with(old_files, container)});
        const auto new_release = build_tg(box.root() / "new", {module_with(new_files, container)});
        child::TmpfsMount disk(box.game(), "size=34m,mode=0755");
        ASSERT_TRUE(disk.mounted());
        UserFiles user(box);
        const Ran first = run(box, old_release.head);
        ASSERT_EQ(first.status, 0) << first.said;
        user.add_save();
        const auto installed = listing(box.game());

        std::vector<std::string> more;
        if (update) more.push_back("--update");
        const Ran refused = run(box, new_release.head, more);
        EXPECT_EQ(refused.status, 1) << refused.said;
        EXPECT_TRUE(has(refused.doc, "code = \"DISK_SPACE_INSUFFICIENT\"")) << refused.doc;
        EXPECT_FALSE(has(refused.said, "not enough disk space to unpack")) << "refused by the preflight\n" << refused.said;
        const auto f = figures(refused.doc + refused.said);
        ASSERT_TRUE(f.has_value()) << refused.doc << refused.said;
        EXPECT_GE(f->need, 24.0 * kMiB) << "every new file beside its old one\n" << refused.said;
        EXPECT_EQ(listing(box.game()), installed) << "the refusal wrote something";
        user.expect_kept();

        ASSERT_TRUE(free_what_was_asked(box.game(), *f));
        const Ran r = run(box, new_release.head, more);
        EXPECT_EQ(r.status, 0) << r.said << r.doc;
        for (const auto& nf : new_files)
            EXPECT_TRUE(read_text(box.game() / nf.path) == nf.bytes) << nf.path << " is not the new release's";
        EXPECT_FALSE(fs::exists(box.game() / "tg.base")) << "the module's folder is gone once placed";
        EXPECT_FALSE(fs::exists(box.game() / ".quenfax/unpack"));
        user.expect_kept();
    }
}

// An update counts only the files it writes anew: on a disk with room for
// the changed file beside its old one (and not for the whole release again)
// it installs, the unchanged file left as it was.
TEST(TightDisk, AnUpdateWhoseChangedFileFitsBesideTheOldOneInstalls) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
    Sandbox box;
    const std::string big(20 * kMiB, 'a');
    const auto old_release = build_tg(box.root() / "old", {module_with({{"data/big.bin", "big-1", big},
                                                                        {"data/small.bin", "small-1", std::string(2 * kMiB, 's')}})});
    const auto new_release = build_tg(box.root() / "new", {module_with({{"data/big.bin", "big-1", big},
                                                                        {"data/small.bin", "small-2", std::string(2 * kMiB, 't')}})});
    child::TmpfsMount disk(box.game(), "size=30m,mode=0755");
    ASSERT_TRUE(disk.mounted());
    UserFiles user(box);
    ASSERT_EQ(run(box, old_release.head).status, 0);
    user.add_save();
    struct stat before {};
    ASSERT_EQ(::stat((box.game() / "data/big.bin").c_str(), &before), 0);

    const Ran r = run(box, new_release.head, {"--update"});
    EXPECT_EQ(r.status, 0) << r.said << r.doc;
    EXPECT_TRUE(read_text(box.game() / "data/small.bin") == std::string(2 * kMiB, 't'));
    struct stat after {};
    ASSERT_EQ(::stat((box.game() / "data/big.bin").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the unchanged file was written again";
    user.expect_kept();
}

// Files an earlier unpack left in the module's folder (not in its ledger)
// are written again to their places, each staged beside what stands there:
// on a disk with room for one such pair at a time the unpack narrows to one
// file at once and the install succeeds.
TEST(TightDisk, TheUnpackNarrowsToOneFileAtATimeWhenRoomIsShort) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
    Sandbox box;
    std::vector<RawFile> files;
    for (int i = 0; i < 8; ++i)
        files.push_back({fmt::format("data/part{}.bin", i), fmt::format("part-{}", i), std::string(3 * kMiB, static_cast<char>('a' + i))});
    const auto pkg = build_tg(box.root() / "pkg", {module_with(files)});
    child::TmpfsMount disk(box.game(), fmt::format("size={},mode=0755", 24 * kMiB + 5 * kMiB));
    ASSERT_TRUE(disk.mounted());
    UserFiles user(box);
    user.add_save();
    for (const auto& f : files) write_text(box.game() / "tg.base" / f.path, f.bytes);

    const Ran r = run(box, pkg.head);
    EXPECT_EQ(r.status, 0) << r.said << r.doc;
    EXPECT_FALSE(has(r.said, "cannot sync")) << r.said;
    EXPECT_FALSE(has(read_text(box.log_file()), "cannot sync")) << read_text(box.log_file());
    for (const auto& f : files)
        EXPECT_TRUE(fs::exists(box.game() / f.path) && read_text(box.game() / f.path) == f.bytes) << f.path;
    EXPECT_FALSE(fs::exists(box.game() / "tg.base"));
    EXPECT_FALSE(fs::exists(box.game() / ".quenfax/unpack"));
    user.expect_kept();
}

// A disk that fills during a fresh unpack (the preflight skipped): the
// refusal's "have" is below its "need", the files the unpack was writing
// counted whole; freeing what it asks for is enough, and that run says
// nothing about paths that are not there.
TEST(TightDisk, AFullDiskSaysWhatMustBeFreedAndTheNextRunFinishesQuietly) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
    Sandbox box;
    std::vector<RawFile> files;
    for (int i = 0; i < 6; ++i)
        files.push_back({fmt::format("data/part{}.bin", i), fmt::format("part-{}", i), std::string(4 * kMiB, static_cast<char>('a' + i))});
    const auto pkg = build_tg(box.root() / "pkg", {module_with(files)});
    child::TmpfsMount disk(box.game(), "size=14m,mode=0755");
    ASSERT_TRUE(disk.mounted());
    UserFiles user(box);
    user.add_save();

    const Ran full = run(box, pkg.head, {}, {{"QF_SKIP_DISK_PREFLIGHT", "1"}});
    EXPECT_EQ(full.status, 1) << full.said;
    EXPECT_TRUE(has(full.doc, "code = \"DISK_SPACE_INSUFFICIENT\"")) << full.doc;
    EXPECT_TRUE(has(full.doc + full.said, "not enough disk space to unpack: need ")) << full.doc << full.said;
    const auto f = figures(full.doc + full.said);
    ASSERT_TRUE(f.has_value()) << full.doc << full.said;
    EXPECT_LT(f->have, f->need) << full.said;
    EXPECT_FALSE(fs::exists(box.game() / ".quenfax/install.toml"));
    user.expect_kept();

    ASSERT_TRUE(free_what_was_asked(box.game(), *f));
    std::error_code ec;
    fs::remove(box.log_file(), ec);
    const Ran done = run(box, pkg.head, {}, {{"QF_SKIP_DISK_PREFLIGHT", "1"}});
    EXPECT_EQ(done.status, 0) << done.said;
    for (const auto& file : files)
        EXPECT_TRUE(fs::exists(box.game() / file.path) && read_text(box.game() / file.path) == file.bytes) << file.path;
    EXPECT_FALSE(has(done.said, "cannot sync")) << done.said;
    if (fs::exists(box.log_file())) {
        EXPECT_FALSE(has(read_text(box.log_file()), "cannot sync")) << "in the log";
    }
    user.expect_kept();
}

}  // namespace
}  // namespace qf::installer
