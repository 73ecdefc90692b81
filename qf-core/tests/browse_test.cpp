/*
 * Tests the folder browser against real temporary folders: what a listing holds and in what order,
 * how a parent and a destination path are worked out, and that the write probe leaves a folder as
 * it found it. The listing test passes its own probe to force a refusal; the others use the real
 * probe_write.
 */
#include "qf/core/browse.hpp"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "qf/common/paths.hpp"

namespace fs = std::filesystem;
namespace browse = qf::core::browse;

namespace {

// A file that cannot be opened reads as an empty string, so comparing with known text also catches
// a file that has vanished.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> names(const browse::Listing& l) {
    std::vector<std::string> out;
    for (const auto& e : l.entries) out.push_back(e.name);
    return out;
}

}  // namespace

// Hidden folders, plain files and broken links are to be left out, and a link to a folder kept.
// Names sort without regard to case, and a refused folder goes last: "backup" would otherwise
// stand before "beta".
TEST(BrowseList, OrderHiddenAndLinks) {
    qf::TempDir tmp;
    for (const char* d : {"beta", "Alpha", "alpha", "Games", ".cache", "backup", "Яблоко"})
        fs::create_directory(tmp.path() / d);
    std::ofstream(tmp.path() / "file.txt") << "x";
    fs::create_directory_symlink(tmp.path() / "beta", tmp.path() / "link-to-beta");
    fs::create_symlink(tmp.path() / "gone", tmp.path() / "broken");

    // "backup" stands for a folder on a read-only medium.
    const browse::Probe probe = [&](const fs::path& p) -> std::expected<void, browse::Refusal> {
        if (p.filename() == "backup") return std::unexpected(browse::Refusal::read_only());
        return {};
    };
    const auto l = browse::list(tmp.path(), probe);
    EXPECT_FALSE(l.error);
    EXPECT_EQ(l.path, tmp.path());
    EXPECT_EQ(l.parent, tmp.path().parent_path());

    auto got = names(l);
    // Alpha and alpha keep the file system's order between themselves.
    auto a1 = std::find(got.begin(), got.end(), "Alpha"), a2 = std::find(got.begin(), got.end(), "alpha");
    ASSERT_TRUE(a1 != got.end() && a2 != got.end());
    EXPECT_EQ(std::abs(a1 - a2), 1);
    // Puts the pair into one fixed order, so that a single expected list serves either order the
    // file system gives.
    if (a2 < a1) std::iter_swap(a1, a2);
    EXPECT_EQ(got, (std::vector<std::string>{"Alpha", "alpha", "beta", "Games", "link-to-beta", "Яблоко", "backup"}));
    ASSERT_TRUE(l.entries.back().refusal);
    EXPECT_EQ(l.entries.back().refusal->kind, browse::Refusal::Kind::ReadOnly);
    EXPECT_EQ(l.entries.front().path, tmp.path() / l.entries.front().name);
}

// A failed listing still fills in path and parent, so the caller can go up from it.
TEST(BrowseList, UnreadableFolder) {
    qf::TempDir tmp;
    std::ofstream(tmp.path() / "plain") << "x";
    const auto l = browse::list(tmp.path() / "plain", browse::probe_write);
    EXPECT_TRUE(l.entries.empty());
    ASSERT_TRUE(l.error);
    EXPECT_EQ(*l.error, "Not a directory (os error 20)");
    EXPECT_EQ(l.parent, tmp.path());
    EXPECT_EQ(l.path, tmp.path() / "plain");
}

TEST(BrowseParent, RootsHaveNone) {
    EXPECT_EQ(browse::parent_of("/"), std::nullopt);
    EXPECT_EQ(browse::parent_of(""), std::nullopt);
    EXPECT_EQ(browse::parent_of("/a"), fs::path("/"));
    // The trailing slash is ignored here; the standard parent_path() would give "/a/b" for the
    // same input.
    EXPECT_EQ(browse::parent_of("/a/b/"), fs::path("/a"));
    EXPECT_EQ(browse::parent_of("rel"), fs::path(""));
    EXPECT_EQ(browse::destination("/run/media/deck/SD", "My Game"), fs::path("/run/media/deck/SD/My Game"));
}

TEST(BrowseProbe, LeavesNothingAndNeverClobbers) {
    qf::TempDir tmp;
    ASSERT_TRUE(browse::probe_write(tmp.path()));
    EXPECT_TRUE(fs::is_empty(tmp.path()));

    // A user's own file of that name stays as it was.
    std::ofstream(tmp.path() / ".qf-write-probe") << "mine";
    // The name being taken counts as success, as the system reports that only for a folder that is
    // there.
    ASSERT_TRUE(browse::probe_write(tmp.path()));
    EXPECT_EQ(slurp(tmp.path() / ".qf-write-probe"), "mine");

    // A planted link is not followed.
    qf::TempDir other;
    const fs::path victim = other.path() / "victim";
    std::ofstream(victim) << "keep";
    fs::remove(tmp.path() / ".qf-write-probe");
    fs::create_symlink(victim, tmp.path() / ".qf-write-probe");
    ASSERT_TRUE(browse::probe_write(tmp.path()));
    EXPECT_EQ(slurp(victim), "keep");
    EXPECT_TRUE(fs::is_symlink(tmp.path() / ".qf-write-probe"));
    // One entry, the link itself, so no temporary file was left under another name.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);

    // The probe goes directly in the folder: a missing one fails.
    auto missing = browse::probe_write(tmp.path() / "missing");
    ASSERT_FALSE(missing);
    // A missing folder is reported as the general kind with the system's text, not as read-only.
    EXPECT_EQ(missing.error(), browse::Refusal::other("No such file or directory (os error 2)"));
}
