/*
 * Tests how install targets are found and ranked. FakeSystem stands in for the machine, so a mount
 * table, free byte counts and read-only folders can be set as plain data and passed to
 * candidates(), whose list best() then picks from. The parsing and holder tests feed table text
 * straight to the functions, and the RealSystem tests use the real environment and a temporary
 * folder. The last test gives hostile titles to each function that turns a title into a folder,
 * since they must agree on the fallback name.
 */
#include "qf/core/media.hpp"

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "qf/testkit/env_guard.hpp"

#include "qf/common/paths.hpp"
#include "qf/core/browse.hpp"
#include "qf/core/host.hpp"

namespace fs = std::filesystem;
namespace media = qf::core::media;
namespace browse = qf::core::browse;

namespace {

using qf::testkit::EnvGuard;

// A machine described by its mount table, free space per mount and the
// folders below which nothing can be written.
struct FakeSystem : media::System {
    // Text in the layout of /proc/mounts. Left empty, it plays a machine whose mounts could not be
    // read.
    std::string table;
    fs::path home_dir = "/home/deck";
    std::map<fs::path, std::uint64_t> free;
    std::set<fs::path> read_only;
    // Mutable because probe_write() is const in the interface, yet a test needs to see which paths
    // were asked about.
    mutable std::vector<fs::path> probed;

    std::string mounts() const override { return table; }
    // The lookup is by exact path, with no search upwards: a test has to list the very path that
    // will be measured. A path not listed plays a failed measurement, which is different from a
    // listed 0.
    std::expected<std::uint64_t, std::string> free_bytes(const fs::path& p) const override {
        auto it = free.find(p);
        if (it == free.end()) return std::unexpected(std::string("statvfs(x) failed"));
        return it->second;
    }
    std::expected<void, std::string> probe_write(const fs::path& p) const override {
        probed.push_back(p);
        // The added slash keeps the match to whole components: with /mnt/data read-only,
        // /mnt/data/Games is refused but /mnt/database is not.
        for (const auto& ro : read_only)
            if (p == ro || p.native().starts_with(ro.native() + "/"))
                return std::unexpected(std::string("Read-only file system (os error 30)"));
        return {};
    }
    fs::path home() const override { return home_dir; }
};

const media::Candidate* find_label(const std::vector<media::Candidate>& list, std::string_view label) {
    for (const auto& c : list)
        if (c.label == label) return &c;
    return nullptr;
}

}  // namespace

TEST(MediaMounts, ParsesTable) {
    const std::string table =
        "sysfs /sys sysfs rw 0 0\r\n"
        "/dev/sda2 / ext4 rw,relatime 0 0\n"
        "/dev/sdb1 /run/media/deck/My\\040Stick exfat rw 0 0\n"
        "short line\n"
        "\n"
        "/dev/x  /odd\\011tab   btrfs rw\n"
        "tmpfs /run/media/deck/ram tmpfs rw 0 0\n";
    // Only three rows survive: sysfs, tmpfs, the two-word line and the blank one are dropped. Runs
    // of spaces count as one separator. \040 becomes a space, while \011 stays as written, so it
    // is not a general octal decoder.
    const std::vector<media::Mount> want = {
        {"/", "ext4"},
        {"/run/media/deck/My Stick", "exfat"},
        {"/odd\\011tab", "btrfs"},
    };
    EXPECT_EQ(media::parse_mounts(table), want);
}

// The file system a folder lies on: the innermost mount holding it, a small
// tmpfs too (a 5 MB one was shown as the internal ext4 disk).
TEST(MediaMounts, TheHolderOfAFolderIsItsInnermostMountOfAnyType) {
    // The table keeps a second tmpfs row for the same mount point, which must not confuse the
    // search. /tmp/smaller/x shares the text /tmp/small but not the component, so it falls back to
    // the root mount. A relative path has no holder, not even "/".
    const std::string table =
        "/dev/sda2 / ext4 rw 0 0\n"
        "tmpfs /tmp/small tmpfs rw,size=5m 0 0\n"
        "/dev/sdb1 /run/media/deck/My\\040Stick exfat rw 0 0\n"
        "tmpfs /tmp/small tmpfs rw,size=9m 0 0\n";
    struct Case {
        const char* path;
        std::optional<media::Mount> holder;
    };
    for (const auto& c : {Case{"/tmp/small/Games/Night", media::Mount{"/tmp/small", "tmpfs"}},
                          Case{"/tmp/small", media::Mount{"/tmp/small", "tmpfs"}},
                          Case{"/tmp/smaller/x", media::Mount{"/", "ext4"}},
                          Case{"/run/media/deck/My Stick/Games", media::Mount{"/run/media/deck/My Stick", "exfat"}},
                          Case{"relative/path", std::nullopt}})
        EXPECT_EQ(media::holder_of(table, c.path), c.holder) << c.path;
    EXPECT_EQ(media::holder_of("", "/x"), std::nullopt);
}

TEST(MediaCandidates, InternalDiskAndInnermostRemovables) {
    FakeSystem sys;
    // Rows that must give no candidate: /run/media/deck, which has other mounts inside it, the
    // bare /media and /mnt, /mediaX/y, which only looks like a path below /media, and the tmpfs.
    sys.table =
        "/dev/nvme0n1p3 / ext4 rw 0 0\n"
        "/dev/nvme0n1p4 /home btrfs rw 0 0\n"
        "/dev/mmcblk0p1 /run/media/deck exfat rw 0 0\n"
        "/dev/mmcblk0p2 /run/media/deck/SD exfat rw 0 0\n"
        "/dev/sdb1 /run/media/deck/My\\040Stick vfat rw 0 0\n"
        "/dev/sdc1 /media ext4 rw 0 0\n"
        "/dev/sdd1 /mnt ext4 rw 0 0\n"
        "/dev/sde1 /mediaX/y ext4 rw 0 0\n"
        "tmpfs /run/media/deck/ram tmpfs rw 0 0\n"
        "/dev/sdf1 /mnt/data xfs rw 0 0\n";
    sys.free = {{"/home/deck", 100}, {"/run/media/deck/SD", 500},
                {"/run/media/deck/My Stick", 10}, {"/mnt/data", 500}};
    sys.read_only = {"/mnt/data"};

    // With 50 bytes needed, SD (500) and the internal disk (100) are usable, My Stick (10) is
    // short of room, and data has 500 but is read-only.
    const auto list = media::candidates(sys, "Game", 50);
    std::vector<std::string> labels;
    for (const auto& c : list) labels.push_back(c.label);
    // Usable first; byte order puts Latin labels before the Cyrillic one.
    EXPECT_EQ(labels, (std::vector<std::string>{"SD", "Внутренний диск", "My Stick", "data"}));

    const auto* internal = find_label(list, media::kInternalLabel);
    ASSERT_TRUE(internal);
    EXPECT_EQ(internal->fs_type, "btrfs");  // the deepest mount holding the home
    EXPECT_FALSE(internal->removable);
    EXPECT_EQ(internal->target, fs::path("/home/deck/Games/Game"));

    const auto* stick = find_label(list, "My Stick");
    ASSERT_TRUE(stick);
    EXPECT_TRUE(stick->removable);
    EXPECT_EQ(stick->target, fs::path("/run/media/deck/My Stick/Games/Game"));
    ASSERT_TRUE(stick->unusable);
    EXPECT_EQ(std::get<media::NoRoom>(*stick->unusable), (media::NoRoom{10, 50}));

    // Read-only wins over missing room; the probe asks about the Games folder.
    const auto* data = find_label(list, "data");
    ASSERT_TRUE(data);
    ASSERT_TRUE(data->unusable);
    EXPECT_TRUE(std::holds_alternative<media::NotWritable>(*data->unusable));
    EXPECT_NE(std::find(sys.probed.begin(), sys.probed.end(), fs::path("/mnt/data/Games")), sys.probed.end());

    // SD has the most room among the usable ones.
    EXPECT_EQ(media::best(list), std::optional<std::size_t>(0));
}

TEST(MediaCandidates, UnreadableTableAndUnmeasured) {
    FakeSystem sys;
    // With no table and no free entry there is still one candidate, the home folder's disk,
    // reported as ext4 with 0 bytes free. The failed measurement shows up as missing room, not as
    // an error.
    const auto list = media::candidates(sys, "G", 1);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].fs_type, "ext4");
    EXPECT_EQ(list[0].free, 0u);
    ASSERT_TRUE(list[0].unusable);  // could not be measured: no room for 1 byte
    EXPECT_EQ(std::get<media::NoRoom>(*list[0].unusable), (media::NoRoom{0, 1}));
    EXPECT_EQ(media::best(list), std::nullopt);

    // Needing 0 bytes makes the same unmeasured disk usable, because 0 free is not less than 0
    // needed.
    EXPECT_TRUE(media::candidates(sys, "G", 0)[0].usable());
}

TEST(MediaBest, LaterOfEqualFreeWins) {
    // The entry with 99 is unusable and so out of the running. The two with 7 tie, and the later
    // index, 1, is expected.
    std::vector<media::Candidate> list(3);
    list[0].free = 7;
    list[1].free = 7;
    list[2].free = 99;
    list[2].unusable = media::NotWritable{"no"};
    EXPECT_EQ(media::best(list), std::optional<std::size_t>(1));
    EXPECT_EQ(media::best({}), std::nullopt);
}

TEST(MediaRealSystem, HomeFallbacks) {
    media::RealSystem sys;
    {
        // Each block limits the life of its guards, so the settings of one case do not reach the
        // next.
        EnvGuard h("HOME", std::nullopt);
        EnvGuard p("USERPROFILE", std::nullopt);
        // With neither variable set the two functions differ on purpose: home() gives a fixed
        // path, default_installdir() a relative one.
        EXPECT_EQ(sys.home(), fs::path("/home/deck"));
        EXPECT_EQ(qf::core::host::Host::default_installdir(), fs::path("Games"));
    }
    {
        EnvGuard h("HOME", std::nullopt);
        EnvGuard p("USERPROFILE", "/u");
        EXPECT_EQ(sys.home(), fs::path("/u"));
        EXPECT_EQ(qf::core::host::Host::default_installdir(), fs::path("/u/Games"));
    }
    {
        // A HOME that is set but empty is taken as it is; the /home/deck fallback is for an unset
        // variable only.
        EnvGuard h("HOME", "");
        EXPECT_EQ(sys.home(), fs::path(""));
    }
    {
        EnvGuard h("HOME", "/home/x");
        EXPECT_EQ(qf::core::host::Host::default_installdir(), fs::path("/home/x/Games"));
    }
}

TEST(MediaRealSystem, ProbeAndFreeOnRealFolders) {
    qf::TempDir tmp;
    media::RealSystem sys;
    // No Games folder yet: the probe lands in the medium's root and leaves nothing.
    ASSERT_TRUE(sys.probe_write(tmp.path() / "Games"));
    EXPECT_TRUE(fs::is_empty(tmp.path()));

    // Neither Games nor G exists here, so the size has to come from a folder above them that does.
    auto free = sys.free_bytes(tmp.path() / "Games" / "G");
    ASSERT_TRUE(free) << free.error();
    EXPECT_GT(*free, 0u);

    EXPECT_FALSE(sys.mounts().empty());
    EXPECT_FALSE(media::parse_mounts(sys.mounts()).empty());
}

namespace {

// A game title is outside input: it names one folder below the games folder
// or none at all, never a way out of it.
TEST(MediaGameFolder, TitlesThatAreNoSingleComponentGiveTheFixedName) {
    struct Case {
        std::string title, folder;
    };
    // Dots are refused only when they are the whole name, hence "..hidden" and " . " pass. "/etc"
    // matters because joining an absolute path with fs::path's operator/ discards the left side.
    // The last title needs its explicit length 3, or the literal would end at the NUL and be just
    // "a".
    const Case cases[] = {
        {"Night-Ride: Two", "Night-Ride: Two"},
        {"Игра", "Игра"},
        {"..hidden", "..hidden"},
        {" . ", " . "},
        {"", "Game"},
        {".", "Game"},
        {"..", "Game"},
        {"/", "Game"},
        {"/etc", "Game"},
        {"../..", "Game"},
        {"a/b", "Game"},
        {std::string("a\0b", 3), "Game"},
    };
    for (const auto& c : cases) EXPECT_EQ(media::game_folder(c.title), c.folder) << c.title;

    FakeSystem sys;
    sys.table = "/dev/sdb1 /run/media/deck/SD exfat rw 0 0\n";
    for (const char* title : {"/", "..", "/etc", "../../.."}) {
        // The checks hold for each candidate, usable or not: the two last components must be
        // Games/Game whatever the title.
        for (const auto& c : media::candidates(sys, title, 0)) {
            EXPECT_EQ(c.target.parent_path().filename(), "Games") << title;
            EXPECT_EQ(c.target.filename(), "Game") << title;
        }
    }
    // destination() adds the title directly to the chosen folder, with no Games level in between
    // as candidates() has.
    EXPECT_EQ(browse::destination("/run/media/deck/SD", ".."), fs::path("/run/media/deck/SD/Game"));
    EXPECT_EQ(browse::destination("/home/deck/Games", "/etc"), fs::path("/home/deck/Games/Game"));
    EXPECT_EQ(browse::destination("/home/deck/Games", "My Game"), fs::path("/home/deck/Games/My Game"));
}

}  // namespace
