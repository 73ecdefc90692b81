// Package head download into a cache folder from a real loopback server.

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "qf/common/clock.hpp"
#include "qf/common/log.hpp"
#include "qf/common/paths.hpp"
#include "qf/source/fetched.hpp"
#include "qf/source/module_discovery.hpp"
#include "qf/testkit/file_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qf::source::fetched;
using qf::testkit::FileServer;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void spit(const fs::path& p, std::string_view data) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// The cache's book, written plainly (the program writes it atomically).
const CacheKeeping kKeeping{[](const fs::path& p, std::string_view bytes) -> qf::IoResult<void> {
                                spit(p, bytes);
                                return {};
                            },
                            false};

struct Head : ::testing::Test {
    FileServer server;
    qf::TempDir dir{"qf-head"};
    fs::path cache;
    qf::log::CaptureSink cap;
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> progress;

    void SetUp() override {
        cache = dir.path() / "cache" / "Game";
        server.accept_token("tok");
        server.put_file("/public/Game/game.run", std::string(5000, 'H'));
        server.put_file("/public/Game/game.base/module.toml", "id = 'game.base'");
        server.put_file("/public/Game/game.base/manifest.toml", "version = 3");
        server.put_file("/public/Game/game.base/notes.txt", "not fetched");
        server.put_file("/public/Game/game.base/chunks/a.zst", "not fetched");
        server.put_file("/public/Game/.meta/game.toml", "hidden");
        server.put_file("/public/Game/extras/x.toml", "no dot in folder");
    }
    Access access() { return Access::fresh(server.base_url(), "public/Game", "tok", SourceKind::SftpgoStyle); }
    qf::IoResult<fs::path> run(std::string_view head = "game.run") {
        return download_head(access(), head, cache, [&](std::uint64_t d, std::uint64_t t, std::string_view n) {
            progress.emplace_back(d, t, std::string(n));
        }, kKeeping);
    }
    std::size_t fetched(const std::string& server_path) const {
        std::size_t n = 0;
        for (const auto& r : server.requests()) n += r.path_param == server_path && r.path.ends_with("/files");
        return n;
    }
};

TEST_F(Head, FetchesTheHeadAndTheModuleDescriptions) {
    auto r = run();
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, cache / "game.run");
    EXPECT_EQ(slurp(cache / "game.run"), std::string(5000, 'H'));
    EXPECT_EQ(slurp(cache / "game.base" / "module.toml"), "id = 'game.base'");
    EXPECT_EQ(slurp(cache / "game.base" / "manifest.toml"), "version = 3");
    EXPECT_FALSE(fs::exists(cache / "game.base" / "notes.txt"));
    EXPECT_FALSE(fs::exists(cache / "game.base" / "chunks"));
    EXPECT_FALSE(fs::exists(cache / ".meta"));
    EXPECT_FALSE(fs::exists(cache / "extras"));
    const std::uint64_t total = 5000 + 16 + 11;
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), std::make_tuple(std::uint64_t{0}, total, std::string("game.run")));
    EXPECT_EQ(progress.back(), std::make_tuple(total, total, std::string()));
}

TEST_F(Head, ReusesASameSizeHeadAndAlwaysRefetchesToml) {
    ASSERT_TRUE(run());
    spit(cache / "game.base" / "module.toml", "stale");
    server.clear_requests();
    progress.clear();
    ASSERT_TRUE(run());
    EXPECT_EQ(fetched("/public/Game/game.run"), 0u);
    EXPECT_EQ(fetched("/public/Game/game.base/module.toml"), 1u);
    EXPECT_EQ(fetched("/public/Game/game.base/manifest.toml"), 1u);
    EXPECT_EQ(slurp(cache / "game.base" / "module.toml"), "id = 'game.base'");
    // The reused head still counts as done.
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(std::get<0>(progress[1]), 5000u);

    // A cached head of another length is fetched again.
    spit(cache / "game.run", "short");
    server.clear_requests();
    ASSERT_TRUE(run());
    EXPECT_EQ(fetched("/public/Game/game.run"), 1u);
    EXPECT_EQ(slurp(cache / "game.run"), std::string(5000, 'H'));
}

// A cached head is reused only while it is known to be the listed one:
// the listing's modification time and size are those recorded beside it,
// and its bytes still have the recorded digest. A head the share replaced
// with one of the same size, a cached head changed in place, a listing that
// gives no time: each is fetched again.
TEST_F(Head, ACachedHeadIsReusedOnlyWhileItIsTheListedOne) {
    struct Case {
        const char* name;
        std::function<void(Head&)> change;  // between a first run and a second
        std::size_t head_fetches;           // by the second run
        char served = 'H';                  // the head's bytes on the share then
    };
    const std::vector<Case> cases = {
        {"unchanged", [](Head&) {}, 0},
        {"same_size_new_release", [](Head& t) { t.server.put_file("/public/Game/game.run", std::string(5000, 'N')); },
         1, 'N'},
        {"same_bytes_stored_again", [](Head& t) { t.server.put_file("/public/Game/game.run", std::string(5000, 'H')); },
         1},
        {"changed_in_the_cache", [](Head& t) { spit(t.cache / "game.run", std::string(5000, 'X')); }, 1},
        {"record_lost", [](Head& t) { fs::remove(t.cache / ".game.run.listed"); }, 1},
        {"listing_without_times",
         [](Head& t) {
             t.server.set_listing("/public/Game", R"([{"name": "game.run", "size": 5000, "mode": 420},
                                                      {"name": "game.base", "mode": 2147484141}])");
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(cache);
        server.put_file("/public/Game/game.run", std::string(5000, 'H'));
        server.clear_listing("/public/Game");
        ASSERT_TRUE(run());
        EXPECT_TRUE(fs::exists(cache / ".game.run.listed"));
        c.change(*this);
        server.clear_requests();
        auto r = run();
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(fetched("/public/Game/game.run"), c.head_fetches);
        EXPECT_EQ(slurp(cache / "game.run"), std::string(5000, c.served));
        // Once fetched again, the next run reuses it (while the listing gives a time).
        server.clear_requests();
        ASSERT_TRUE(run());
        EXPECT_EQ(fetched("/public/Game/game.run"), std::string_view(c.name) == "listing_without_times" ? 1u : 0u);
    }
}

// A partial download of a head is resumed only for the release it was
// made for; the bytes of another release are never joined to this one's.
TEST_F(Head, APartialHeadOfAnotherReleaseIsNotResumed) {
    server.put_file("/public/Game/game.run", std::string(5000, 'A'));
    // A run that fetched 3000 bytes of release A and was killed.
    server.push_fault(qf::testkit::Fault::cut(3000).for_path("/public/Game/game.run"));
    server.push_fault(qf::testkit::Fault::status_code(404).for_path("/public/Game/game.run"));
    ASSERT_FALSE(download_head(access().with_clock(std::make_shared<qf::ManualClock>()), "game.run", cache, {}, kKeeping));
    server.clear_requests();
    std::error_code ec;
    ASSERT_GT(fs::file_size(cache / "game.часть", ec), 0u) << "the fault left no partial download";
    server.put_file("/public/Game/game.run", std::string(5000, 'B'));
    ASSERT_TRUE(run());
    EXPECT_EQ(slurp(cache / "game.run"), std::string(5000, 'B'));
    for (const auto& q : server.requests()) {
        if (q.path_param == "/public/Game/game.run") {
            EXPECT_EQ(q.range, "") << "resumed from release A's bytes";
        }
    }
}

// What the cache put there and the share no longer lists leaves it: a
// release that drops a module, or a description file, or another package
// fetched into the same folder. Whatever else the folder holds (a module
// folder and files of the user's, links, and what they lead to) stays
// exactly as it was.
TEST_F(Head, WhatTheShareNoLongerListsLeavesTheCacheAndNothingElse) {
    server.put_file("/public/Game/game.loc/module.toml", "id = 'game.loc'");
    server.put_file("/public/Game/game/dlc/module.toml", "id = 'dlc'");
    server.put_file("/public/Game/game/dlc/depots.toml", "x = 1");
    // Another package once fetched into this folder.
    server.put_file("/public/Other/other.run", "O");
    server.put_file("/public/Other/other/old.mod/module.toml", "id = 'old'");
    ASSERT_TRUE(download_head(Access::fresh(server.base_url(), "public/Other", "tok", SourceKind::SftpgoStyle),
                              "other.run", cache, {}, kKeeping));
    ASSERT_TRUE(fs::exists(cache / "other/old.mod/module.toml"));
    ASSERT_TRUE(run());
    EXPECT_FALSE(fs::exists(cache / "other")) << "the other package's module folder, and the folder made for it";
    ASSERT_TRUE(fs::exists(cache / "game.loc/module.toml"));
    spit(cache / "game.loc/chunks/loc-0.zst", "a chunk of the dropped module");
    spit(cache / "game.base/chunks/base-0.часть", "a partial chunk of a kept module");
    // The user's own: a module folder, files, and links where discovery looks.
    spit(cache / "mine/mymod/module.toml", "id = 'mymod'");
    spit(cache / "mine/mymod/chunks/m.zst", std::string(4096, 'm'));
    spit(cache / "other/notes.txt", "the user's notes");
    spit(cache / "game/dlc2/module.toml", "id = 'dlc2'");
    const fs::path outside = dir.path() / "outside";
    spit(outside / "linked.mod/module.toml", "id = 'linked'");
    fs::create_directory_symlink(outside, cache / "elsewhere");
    fs::create_directory_symlink(outside / "linked.mod", cache / "game" / "linked.mod");

    // The next release drops game.loc and dlc's depots.toml.
    server.remove_file("/public/Game/game.loc/module.toml");
    server.remove_file("/public/Game/game/dlc/depots.toml");
    server.clear_requests();
    auto r = run();
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_FALSE(fs::exists(cache / "game.loc"));
    EXPECT_FALSE(fs::exists(cache / "game/dlc/depots.toml"));
    EXPECT_EQ(slurp(cache / "game/dlc/module.toml"), "id = 'dlc'");
    EXPECT_EQ(slurp(cache / "game.base/manifest.toml"), "version = 3");
    EXPECT_EQ(slurp(cache / "game.base/chunks/base-0.часть"), "a partial chunk of a kept module");
    EXPECT_EQ(fetched("/public/Game/game.run"), 0u) << "the head is still the listed one";
    EXPECT_EQ(slurp(cache / "other.run"), "O") << "another head is kept";
    // The user's, untouched.
    EXPECT_EQ(slurp(cache / "mine/mymod/module.toml"), "id = 'mymod'");
    EXPECT_EQ(slurp(cache / "mine/mymod/chunks/m.zst"), std::string(4096, 'm'));
    EXPECT_EQ(slurp(cache / "other/notes.txt"), "the user's notes");
    EXPECT_EQ(slurp(cache / "game/dlc2/module.toml"), "id = 'dlc2'");
    EXPECT_EQ(fs::read_symlink(cache / "elsewhere"), outside);
    EXPECT_EQ(fs::read_symlink(cache / "game/linked.mod"), outside / "linked.mod");
    EXPECT_EQ(slurp(outside / "linked.mod/module.toml"), "id = 'linked'");
}

// A download that would write over, or through, what the cache did not
// put there is refused before anything is changed, naming it: a module
// folder of the user's where one of the share's goes, the user's file
// where the head goes, a link on the way to a module folder.
TEST_F(Head, WhatWouldWriteOverTheUsersOwnIsRefused) {
    server.put_file("/public/Game/game/dlc/module.toml", "id = 'dlc'");
    const fs::path outside = dir.path() / "outside";
    struct Case {
        const char* name;
        std::function<void()> plant;
        std::string named;
    };
    const std::vector<Case> cases = {
        {"module_folder", [&] { spit(cache / "game.base/module.toml", "the user's"); }, "game.base"},
        {"head", [&] { spit(cache / "game.run", "the user's"); }, "game.run"},
        {"link_on_the_way",
         [&] {
             fs::create_directories(outside / "game");
             fs::create_directories(cache);
             fs::create_directory_symlink(outside / "game", cache / "game");
         },
         "game"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(cache);
        fs::remove_all(outside);
        fs::create_directories(outside);
        c.plant();
        std::map<std::string, std::string> before;
        for (const auto& root : {cache, outside})
            for (const auto& e : fs::recursive_directory_iterator(root))
                before[e.path().string()] = e.is_symlink() ? fs::read_symlink(e.path()).string() : e.is_regular_file() ? slurp(e.path()) : "";
        server.clear_requests();
        auto r = run();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, qf::IoErrorKind::AlreadyExists);
        EXPECT_NE(r.error().message.find("\"" + c.named + "\""), std::string::npos) << r.error().message;
        std::map<std::string, std::string> after;
        for (const auto& root : {cache, outside})
            for (const auto& e : fs::recursive_directory_iterator(root))
                after[e.path().string()] = e.is_symlink() ? fs::read_symlink(e.path()).string() : e.is_regular_file() ? slurp(e.path()) : "";
        EXPECT_EQ(after, before);
        EXPECT_EQ(fetched("/public/Game/game.run"), 0u);
    }
}

// A folder that is the installer's own but has no book (an earlier
// installer's cache) is taken as the cache's: the module folder the share
// dropped goes, the listed ones are fetched anew.
TEST_F(Head, TheInstallersOwnFolderWithoutABookIsTakenAsTheCaches) {
    spit(cache / "game.run", std::string(5000, 'H'));
    spit(cache / "game.base/module.toml", "old");
    spit(cache / "game.old/module.toml", "id = 'game.old'");
    spit(cache / "game.old/chunks/o.zst", "o");
    CacheKeeping own = kKeeping;
    own.own_folder = true;
    auto r = download_head(access(), "game.run", cache, {}, own);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_FALSE(fs::exists(cache / "game.old"));
    EXPECT_EQ(slurp(cache / "game.base/module.toml"), "id = 'game.base'");
}

TEST_F(Head, ListedSizeZeroAlwaysFetches) {
    server.put_file("/public/Game/empty.run", "");
    ASSERT_TRUE(run("empty.run"));
    server.clear_requests();
    ASSERT_TRUE(run("empty.run"));
    EXPECT_EQ(fetched("/public/Game/empty.run"), 1u);
}

// A head named like one of the cache's own files is refused before
// anything is fetched: it would take the place of the book, the lock or a
// head's record.
TEST_F(Head, AHeadNamedLikeTheCachesOwnFilesIsRefused) {
    for (const std::string name : {".qf-cache.toml", ".qf-cache.lock", ".game.run.listed"}) {
        SCOPED_TRACE(name);
        server.put_file("/public/Game/" + name, "planted");
        server.clear_requests();
        auto r = run(name);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, qf::IoErrorKind::InvalidInput);
        EXPECT_NE(r.error().message.find("\"" + name + "\""), std::string::npos) << r.error().message;
        EXPECT_EQ(fetched("/public/Game/" + name), 0u);
        EXPECT_NE(slurp(cache / name), "planted");
    }
}

// Runs that take a folder and leave it unused (removing the lock file they
// made, and the folder the first one made) while others take it: the
// folder is never held by two at once, a run finding it held is refused as
// busy, and none is refused otherwise.
TEST(CacheHolds, ALockFileRemovedByALeavingRunNeverLetsTwoHoldTheFolder) {
    qf::TempDir dir{"qf-hold"};
    const fs::path cache = dir.path() / "cache";
    std::atomic<int> holders{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> other_refusals{0};
    std::atomic<int> taken{0};
    std::vector<std::thread> runs;
    for (int t = 0; t < 6; ++t) {
        runs.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                auto hold = CacheHold::take(cache, false);
                if (!hold) {
                    if (!hold.error().busy) ++other_refusals;
                    continue;
                }
                ++taken;
                if (holders.fetch_add(1) != 0) ++overlaps;
                for (int y = 0; y < 50; ++y) std::this_thread::yield();
                holders.fetch_sub(1);
                hold->leave_unused();
            }
        });
    }
    for (auto& r : runs) r.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(other_refusals.load(), 0);
    EXPECT_GT(taken.load(), 0);
}

TEST_F(Head, NameMustMatchExactly) {
    auto r = run("GAME.run");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, qf::IoErrorKind::NotFound);
    EXPECT_EQ(r.error().message, "на раздаче нет GAME.run");
}

TEST_F(Head, HostileListedNamesAreSkipped) {
    server.set_listing("/public/Game", R"([
        {"name": "game.run", "size": 5000, "mode": 420},
        {"name": "x/../../evil.mod", "size": 0, "mode": 2147484141},
        {"name": "game.base", "size": 0, "mode": 2147484141}
    ])");
    server.set_listing("/public/Game/game.base", R"([
        {"name": "module.toml", "size": 16, "mode": 420},
        {"name": "../../escape.toml", "size": 3, "mode": 420},
        {"name": "..", "size": 3, "mode": 420}
    ])");
    auto r = run();
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(fs::exists(cache / "game.base" / "module.toml"));
    EXPECT_FALSE(fs::exists(dir.path() / "cache" / "escape.toml"));
    EXPECT_FALSE(fs::exists(dir.path() / "escape.toml"));
    for (const auto& q : server.requests()) EXPECT_EQ(q.path_param.find(".."), std::string::npos) << q.path_param;
    EXPECT_TRUE(cap.contains(kLogTarget, qf::log::Level::Warn, "skipping listed name \"x/../../evil.mod\""));
    EXPECT_TRUE(cap.contains(kLogTarget, qf::log::Level::Warn, "skipping listed name \"game.base/../../escape.toml\""));
}

TEST_F(Head, AFailedFileEndsTheDownloadWithItsName) {
    server.push_fault(qf::testkit::Fault::status_code(404).for_path("/public/Game/game.run"));
    auto r = run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "игра сейчас недоступна на раздаче — её закрыли или пакет обновился: game.run");
}

// Module folders come wherever discovery finds them beside a head: dotted
// folders beside it, its sibling folder named like it without the
// extension (the layout the package builder makes: "game/base"), folders
// nested a few levels down; never below a module folder, in a hidden
// folder, or deeper than discovery looks.
struct Layout {
    const char* name;
    std::vector<std::string> on_server;  // below /public/Game, besides game.run
    std::vector<std::string> fetched;    // below the cache
    std::vector<std::string> not_fetched;
};

TEST(HeadLayouts, ModuleFoldersAreFetchedInEveryLayoutDiscoveryTakes) {
    const std::vector<Layout> layouts = {
        {"sibling_folder",
         {"game/base/module.toml", "game/base/manifest.toml", "game/base/chunks/base-0.zst", "game/ru/module.toml",
          "game/ru/manifest.toml"},
         {"game/base/module.toml", "game/base/manifest.toml", "game/ru/module.toml", "game/ru/manifest.toml"},
         {"game/base/chunks"}},
        {"nested_beside",
         {"mods/extra/module.toml", "mods/extra/manifest.toml", "a/b/c/d/module.toml", "a/b/c/d/e/module.toml"},
         {"mods/extra/module.toml", "mods/extra/manifest.toml", "a/b/c/d/module.toml"},
         {"a/b/c/d/e"}},
        {"nested_in_sibling",
         {"game/x/y/z/w/module.toml", "game/x/y/z/w/v/module.toml"},
         {"game/x/y/z/w/module.toml"},
         {"game/x/y/z/w/v"}},
        {"never_below_a_module_or_hidden",
         {"game.base/module.toml", "game.base/sub/module.toml", ".hidden/module.toml", "game/.old/module.toml",
          "notes/readme.toml", "game.base/.qf-cache.toml", "game/base/module.toml", "game/base/.hidden.toml"},
         {"game.base/module.toml", "game/base/module.toml"},
         {"game.base/sub", ".hidden", "game/.old", "notes", "game.base/.qf-cache.toml", "game/base/.hidden.toml"}},
        {"too_deep_beside",
         {"a/b/c/d/e/module.toml"},
         {},
         {"a"}},
    };
    for (const auto& l : layouts) {
        SCOPED_TRACE(l.name);
        FileServer server;
        server.accept_token("tok");
        server.put_file("/public/Game/game.run", std::string(100, 'H'));
        for (const auto& f : l.on_server) server.put_file("/public/Game/" + f, "# " + f);
        qf::TempDir dir{"qf-head-layout"};
        const fs::path cache = dir.path() / "cache";
        auto r = download_head(Access::fresh(server.base_url(), "public/Game", "tok", SourceKind::SftpgoStyle),
                               "game.run", cache, {}, kKeeping);
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(slurp(cache / "game.run"), std::string(100, 'H'));
        for (const auto& f : l.fetched) EXPECT_EQ(slurp(cache / f), "# " + f) << f;
        for (const auto& f : l.not_fetched) EXPECT_FALSE(fs::exists(cache / f)) << f;
        for (const auto& q : server.requests())
            EXPECT_FALSE(q.path_param.find("/chunks") != std::string::npos && q.path.ends_with("/files"))
                << "no chunk is fetched with the head: " << q.path_param;
    }
}

}  // namespace
