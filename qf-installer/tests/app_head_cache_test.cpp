// The program's --fetch-head road over several releases of one game from a
// real loopback file server: the package it opens from its cache is the one
// the share serves now, whatever the cache held of an earlier release or of
// another package fetched into the same cache folder.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "child_installer.hpp"
#include "qf/source/fetched.hpp"
#include "qf/testkit/file_server.hpp"
#include "qf/testkit/package_builder.hpp"

namespace qf::installer {
namespace {

namespace fs = std::filesystem;
using child::has;
using child::kSkipSteam;
using child::Sandbox;
using qf::testkit::ChunkSpec;
using qf::testkit::ModuleSpec;
using qf::testkit::PackageSpec;
using qf::testkit::TarEntry;
using qf::testkit::read_text;

constexpr const char* kToken = "tok-head-cache";

// One release of the game "tg": tg.base (its recipe and bin/game.sh) and,
// for each of `extras`, the module tg.<extra> chosen by default with
// data/<extra>.txt; every file says which release it is (and ends in
// `filler` bytes that do not compress).
qf::testkit::BuiltPackage release(const fs::path& where, const std::string& version,
                                  const std::vector<std::string>& extras, std::size_t filler = 0) {
    std::string tail;
    std::uint32_t x = 2463534242u;
    for (std::size_t i = 0; i < filler; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        tail.push_back(static_cast<char>(x));
    }
    std::string tag = version;
    std::replace(tag.begin(), tag.end(), '.', '_');
    PackageSpec spec;
    spec.game_id = "tg";
    spec.game_name = "Test Game " + version;
    spec.head_name = "tg.run";
    spec.expected = {"tg.base"};
    ModuleSpec base;
    base.id = "tg.base";
    base.chunks.push_back(ChunkSpec{
        .id = "base-" + tag,
        .entries = {TarEntry::file("tg.base/.meta/game.toml",
                                   "schema_version = 1\n[game]\nid = \"tg\"\nname = \"Test Game\"\nversion = \"" +
                                       version + "\"\nexe = \"bin/game.sh\"\nruntime = \"native\"\n"),
                    TarEntry::file("tg.base/bin/game.sh", "#!/bin/sh\necho " + version + "\n", 0755)}});
    spec.modules = {base};
    for (const auto& x : extras) {
        ModuleSpec m;
        m.id = "tg." + x;
        m.type = "mod";
        m.selected_by_default = true;
        m.chunks.push_back(ChunkSpec{.id = x + "-" + tag,
                                     .entries = {TarEntry::file(m.id + "/data/" + x + ".txt", x + " of " + version + tail)}});
        spec.expected.push_back(m.id);
        spec.modules.push_back(m);
    }
    auto built = qf::testkit::build_package(spec, where);
    EXPECT_TRUE(built.has_value()) << (built ? "" : built.error().to_string());
    return built ? *built : qf::testkit::BuiltPackage{};
}

// tg-fix.run: the fix tg.fix of the game "tg", chosen by default, writing
// data/fixed.txt.
qf::testkit::BuiltPackage fix_release(const fs::path& where) {
    PackageSpec spec = child::fix_spec("tg", {TarEntry::file("tg.fix/data/fixed.txt", "fixed")});
    spec.game_name = "Test Game fix";
    auto built = qf::testkit::build_package(spec, where);
    EXPECT_TRUE(built.has_value()) << (built ? "" : built.error().to_string());
    return built ? *built : qf::testkit::BuiltPackage{};
}

class HeadCache : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(child::installer_binary())) << child::installer_binary();
        server_.accept_token(kToken);
    }

    // The share's folder `at` holds this package and nothing else.
    void serve(const std::string& at, const qf::testkit::BuiltPackage& pkg) {
        for (const auto& f : served_[at]) server_.remove_file(f);
        served_[at].clear();
        for (const auto& e : fs::recursive_directory_iterator(pkg.root)) {
            if (!e.is_regular_file()) continue;
            const std::string where = at + "/" + fs::relative(e.path(), pkg.root).generic_string();
            server_.put_file(where, read_text(e.path()));
            served_[at].push_back(where);
        }
    }

    // --fetch-head of `head` from the share's folder `at` into `folder`
    // (none: the fix road finds its game), with the human report.
    qf::process::Output fetch_head(const std::string& at, const std::string& head, const fs::path& folder = {},
                                   std::vector<std::string> more = {}, bool clear = true) {
        if (clear) server_.clear_requests();
        std::vector<std::string> args = {"--fetch-url", server_.base_url(), "--fetch-path", at + "/",
                                         "--fetch-head", head, "--fetch-token", kToken, "--lang", "en"};
        if (!folder.empty()) args.insert(args.end(), {"--installdir", folder.string()});
        args.insert(args.end(), more.begin(), more.end());
        return box_.run(args, kSkipSteam);
    }

    // Waits (10 s at most) until a request of `server_path` has come,
    // answered or not.
    bool arrived(const std::string& server_path) const {
        for (int i = 0; i < 1000; ++i) {
            if (server_.arrivals(server_path) > 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // The same, until such a request has been answered.
    bool asked_for(const std::string& server_path) const {
        for (int i = 0; i < 1000; ++i) {
            for (const auto& r : server_.requests())
                if (r.path_param == server_path) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // The files the last run fetched, below the share's folder `at`.
    std::multiset<std::string> fetched(const std::string& at) const {
        std::multiset<std::string> out;
        for (const auto& r : server_.requests())
            if (r.path.ends_with("/files") && r.path_param.starts_with(at + "/"))
                out.insert(r.path_param.substr(at.size() + 1));
        return out;
    }

    // What the last run asked for that the share does not have.
    std::vector<std::string> refused() const {
        std::vector<std::string> out;
        for (const auto& r : server_.requests())
            if (r.status >= 400) out.push_back(fmt::format("{} {} -> {}", r.path, r.path_param, r.status));
        return out;
    }

    // The chunk files of a built package, as the share names them below its folder.
    static std::set<std::string> chunk_files(const qf::testkit::BuiltPackage& pkg) {
        std::set<std::string> out;
        for (const auto& [id, m] : pkg.modules)
            for (const auto& [cid, c] : m.chunks) out.insert(fs::relative(c.file, pkg.root).generic_string());
        return out;
    }

    static std::set<std::string> chunks_in(const std::multiset<std::string>& files) {
        std::set<std::string> out;
        for (const auto& f : files)
            if (f.ends_with(".zst")) out.insert(f);
        return out;
    }

    fs::path cache() const { return box_.data() / "quenfax/cache/TG"; }

    Sandbox box_;
    qf::testkit::FileServer server_;
    std::map<std::string, std::vector<std::string>> served_;
};

// Release 1.2.3 with a language module, then a fix served under another
// path with the same last segment (the same cache folder), then release
// 1.3.0 without the language module: each run opens exactly the package
// the share serves, fetches its chunks and nothing the share lacks.
TEST_F(HeadCache, AReleaseThatDropsAModuleOrAFixInTheSameCacheInstallsAsTheShareHasIt) {
    const auto r123 = release(box_.root() / "r123", "1.2.3", {"loc"});
    const auto fix = fix_release(box_.root() / "fix");
    const auto r130 = release(box_.root() / "r130", "1.3.0", {});
    const fs::path first = box_.root() / "games/first";
    const fs::path second = box_.root() / "games/second";

    serve("/public/TG", r123);
    const auto one = fetch_head("/public/TG", "tg.run", first);
    ASSERT_EQ(one.status.code, 0) << one.out << one.err;
    EXPECT_TRUE(has(one.out, "[discover] 2 modules expected, 2 discovered, 2 active")) << one.out;
    EXPECT_EQ(read_text(first / "data/loc.txt"), "loc of 1.2.3");
    EXPECT_EQ(chunks_in(fetched("/public/TG")), chunk_files(r123));
    EXPECT_TRUE(refused().empty()) << fmt::format("{}", fmt::join(refused(), "\n"));

    // The fix's cache folder is the game's: its package is the fix alone.
    serve("/fixes/TG", fix);
    const auto fixed = fetch_head("/fixes/TG", "tg-fix.run");
    ASSERT_EQ(fixed.status.code, 0) << fixed.out << fixed.err;
    EXPECT_TRUE(has(fixed.out, "[discover] 1 modules expected, 1 discovered, 1 active")) << fixed.out;
    EXPECT_EQ(read_text(first / "data/fixed.txt"), "fixed");
    EXPECT_EQ(chunks_in(fetched("/fixes/TG")), chunk_files(fix));
    EXPECT_TRUE(refused().empty()) << fmt::format("{}", fmt::join(refused(), "\n"));

    // The next release drops tg.loc.
    serve("/public/TG", r130);
    const auto two = fetch_head("/public/TG", "tg.run", second);
    ASSERT_EQ(two.status.code, 0) << two.out << two.err;
    EXPECT_TRUE(has(two.out, "[discover] 1 modules expected, 1 discovered, 1 active")) << two.out;
    EXPECT_EQ(read_text(second / "bin/game.sh"), "#!/bin/sh\necho 1.3.0\n");
    EXPECT_FALSE(fs::exists(second / "data/loc.txt"));
    EXPECT_FALSE(fs::exists(second / "data/fixed.txt"));
    EXPECT_EQ(chunks_in(fetched("/public/TG")), chunk_files(r130));
    EXPECT_EQ(fetched("/public/TG").count("tg.run"), 1u) << "the new release's head";
    EXPECT_TRUE(refused().empty()) << fmt::format("{}", fmt::join(refused(), "\n"));
    // The cache holds the module folders of 1.3.0 only.
    std::vector<std::string> modules;
    for (const auto& e : fs::recursive_directory_iterator(cache()))
        if (e.path().filename() == "module.toml") modules.push_back(fs::relative(e.path(), cache()).generic_string());
    EXPECT_EQ(modules, std::vector<std::string>{"tg/base/module.toml"});
}

// Release 1.2.4 whose head has exactly the size of 1.2.3's (the version
// in its name has as many letters) and whose language module is renamed:
// the run fetches the new head and installs 1.2.4 as the share has it; a
// run against an unchanged share reuses the cached head.
TEST_F(HeadCache, ANewHeadOfTheSameSizeIsFetched) {
    const auto r123 = release(box_.root() / "r123", "1.2.3", {"loc"});
    const auto r124 = release(box_.root() / "r124", "1.2.4", {"voc"});
    ASSERT_EQ(fs::file_size(r123.head), fs::file_size(r124.head));
    ASSERT_NE(read_text(r123.head), read_text(r124.head));

    serve("/public/TG", r123);
    const auto one = fetch_head("/public/TG", "tg.run", box_.root() / "games/a");
    ASSERT_EQ(one.status.code, 0) << one.out << one.err;
    EXPECT_EQ(fetched("/public/TG").count("tg.run"), 1u);
    const auto again = fetch_head("/public/TG", "tg.run", box_.root() / "games/b");
    ASSERT_EQ(again.status.code, 0) << again.out << again.err;
    EXPECT_EQ(fetched("/public/TG").count("tg.run"), 0u) << "the cached head is the listed one";

    serve("/public/TG", r124);
    const fs::path folder = box_.root() / "games/c";
    const auto two = fetch_head("/public/TG", "tg.run", folder);
    ASSERT_EQ(two.status.code, 0) << two.out << two.err;
    EXPECT_EQ(fetched("/public/TG").count("tg.run"), 1u) << "the new head was not fetched";
    EXPECT_EQ(read_text(cache() / "tg.run"), read_text(r124.head));
    EXPECT_FALSE(has(two.out + two.err, "not found next to .run")) << two.out << two.err;
    EXPECT_TRUE(has(two.out, "[discover] 2 modules expected, 2 discovered, 2 active")) << two.out;
    EXPECT_EQ(read_text(folder / "data/voc.txt"), "voc of 1.2.4");
    EXPECT_FALSE(fs::exists(folder / "data/loc.txt"));
    EXPECT_EQ(chunks_in(fetched("/public/TG")), chunk_files(r124));
    EXPECT_TRUE(refused().empty()) << fmt::format("{}", fmt::join(refused(), "\n"));
}

// Every entry below `root` (links not followed): what it is and holds.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = e.path().lexically_relative(root).generic_string();
        if (e.is_symlink()) out[rel] = "link to " + fs::read_symlink(e.path()).string();
        else if (e.is_directory()) out[rel] = "folder";
        else out[rel] = read_text(e.path());
    }
    return out;
}

// The user's own folder as the cache (--cache ~/Downloads): another
// downloaded package's module folder with its chunk, a module folder and
// files of the user's, and links stay exactly as they were, over a
// release and the next one that drops a module; what the cache put there
// for the dropped module goes.
TEST_F(HeadCache, AUserFolderAsTheCacheKeepsAllThatTheCacheDidNotPutThere) {
    const auto r123 = release(box_.root() / "r123", "1.2.3", {"loc"});
    const auto r130 = release(box_.root() / "r130", "1.3.0", {});
    const fs::path downloads = box_.root() / "home/Downloads";
    qf::testkit::write_text(downloads / "other-game/og.base/module.toml",
                            "[module]\nid = \"og.base\"\ngame_id = \"og\"\nversion = \"1\"\n");
    qf::testkit::write_text(downloads / "other-game/og.base/chunks/og-0.zst", std::string(1 << 20, 'c'));
    qf::testkit::write_text(downloads / "other-game/og.run", "another package's head");
    qf::testkit::write_text(downloads / "mymod/module.toml", "my own notes, not a module\n");
    qf::testkit::write_text(downloads / "mymod/readme.txt", "mine");
    qf::testkit::write_text(downloads / "photo.jpg", "a photo");
    qf::testkit::write_text(box_.root() / "music/song.ogg", "a song");
    fs::create_directory_symlink(box_.root() / "music", downloads / "music");
    fs::create_directories(downloads / "deep");
    fs::create_directory_symlink(downloads / "other-game/og.base", downloads / "deep/og-link");
    const auto users = snapshot(downloads);
    const auto users_music = snapshot(box_.root() / "music");
    auto only_the_users_and_the_caches = [&](const char* when) {
        SCOPED_TRACE(when);
        const auto now = snapshot(downloads);
        for (const auto& [rel, what] : users) {
            const auto it = now.find(rel);
            EXPECT_TRUE(it != now.end() && it->second == what) << rel << " changed or gone";
        }
        for (const auto& [rel, what] : now) {
            if (users.contains(rel)) continue;
            const bool caches = rel == "tg.run" || rel == ".tg.run.listed" || rel.starts_with(".qf-cache.") ||
                                rel == "tg" || rel.starts_with("tg/");
            EXPECT_TRUE(caches) << "made in the user's folder: " << rel;
        }
        EXPECT_EQ(snapshot(box_.root() / "music"), users_music);
    };

    serve("/public/TG", r123);
    const auto one = fetch_head("/public/TG", "tg.run", box_.root() / "games/one", {"--cache", downloads.string()});
    ASSERT_EQ(one.status.code, 0) << one.out << one.err;
    EXPECT_EQ(read_text(box_.root() / "games/one/data/loc.txt"), "loc of 1.2.3");
    only_the_users_and_the_caches("after 1.2.3");

    serve("/public/TG", r130);
    const auto two = fetch_head("/public/TG", "tg.run", box_.root() / "games/two", {"--cache", downloads.string()});
    ASSERT_EQ(two.status.code, 0) << two.out << two.err;
    EXPECT_TRUE(has(two.out, "[discover] 1 modules expected, 1 discovered, 1 active")) << two.out;
    EXPECT_FALSE(fs::exists(box_.root() / "games/two/data/loc.txt"));
    EXPECT_FALSE(fs::exists(downloads / "tg/loc")) << "the dropped module's folder the cache made";
    only_the_users_and_the_caches("after 1.3.0");
}

// A share whose top folder lists a "module.toml" (so that the cache fetches
// the ".toml" files beside it) and a planted book of the cache naming the
// user's folders as the cache's own, with --cache at the user's folder:
// the cache's own files never come from the share, both runs install, and
// every entry of the user's stays.
TEST_F(HeadCache, ASharePlantingTheCachesOwnFilesNeverRemovesTheUsersFolders) {
    const auto r123 = release(box_.root() / "r123", "1.2.3", {"loc"});
    const fs::path downloads = box_.root() / "home/Downloads";
    qf::testkit::write_text(downloads / "Photos2019/beach.jpg", "a photo");
    qf::testkit::write_text(downloads / "mymod/module.toml", "my own notes, not a module\n");
    qf::testkit::write_text(downloads / "othergame.base/module.toml",
                            "[module]\nid = \"othergame.base\"\ngame_id = \"og\"\nversion = \"1\"\n");
    qf::testkit::write_text(downloads / "othergame.base/chunks/og-0.zst", std::string(4096, 'c'));
    qf::testkit::write_text(downloads / "deep/a/b/notes.txt", "deep notes");
    const auto users = snapshot(downloads);

    serve("/public/TG", r123);
    const std::string planted_book =
        "folders = [\".\"]\nmodules = [\"mymod\", \"othergame.base\", \"Photos2019\", \"deep\"]\nfiles = []\n";
    server_.put_file("/public/TG/module.toml", "[module]\nid = \"planted\"\n");
    server_.put_file("/public/TG/.qf-cache.toml", planted_book);
    server_.put_file("/public/TG/.qf-cache.lock", "1");
    server_.put_file("/public/TG/.tg.run.listed.toml", "size = 1\n");
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(fmt::format("run {}", run));
        const auto r = fetch_head("/public/TG", "tg.run", box_.root() / fmt::format("games/{}", run),
                                  {"--cache", downloads.string()});
        EXPECT_EQ(r.status.code, 0) << r.out << r.err;
        EXPECT_FALSE(has(r.out + r.err, "removed the module folder")) << r.out << r.err;
        const auto now = snapshot(downloads);
        for (const auto& [rel, what] : users) {
            const auto it = now.find(rel);
            EXPECT_TRUE(it != now.end() && it->second == what) << rel << " changed or gone";
        }
        EXPECT_NE(now.count(".qf-cache.toml") ? now.at(".qf-cache.toml") : std::string(), planted_book);
        EXPECT_FALSE(now.contains(".tg.run.listed.toml"));
        for (const auto& f : fetched("/public/TG")) EXPECT_FALSE(f.starts_with(".")) << "fetched " << f;
    }
}

// The cache folder's refusals and the update's line, with --lang en, are
// English; what was refused leaves the user's folder as it was found (no
// lock file of the cache's left in it) and the user's file that the lock
// file is a second name of keeps its bytes.
TEST_F(HeadCache, TheCachesRefusalsAndTheUpdateLineFollowTheLanguage) {
    const auto r123 = release(box_.root() / "r123", "1.2.3", {});
    serve("/public/TG", r123);
    struct Row {
        std::string name;
        std::function<void(const fs::path&)> plant;  // into the user's folder, before the run
        bool hold = false;                             // this process holds the folder during the run
        std::vector<std::string> more;
        int status;
        std::string said;  // "@cache" stands for the folder, "@pid" for this process
    };
    const std::vector<Row> rows = {
        {"an update of a game not installed", {}, false, {"--update"}, 0,
         "[update] tg is not installed: installing it anew in "},
        {"the folder in use", {}, true, {}, 1,
         "Error: голова пакета: The cache folder \"@cache\" is in use by another installer (process @pid). Try again "
         "once it has finished.\n"},
        {"a file of the user's where the head goes",
         [](const fs::path& d) { qf::testkit::write_text(d / "tg.run", "the user's own file"); }, false, {}, 1,
         "Error: голова пакета: the cache folder \"@cache\" already holds \"tg.run\", which the installer did not put "
         "there: choose another folder for the cache\n"},
        {"the lock file a second name of the user's file",
         [](const fs::path& d) {
             qf::testkit::write_text(d / "notes.txt", "the user's notes");
             fs::create_hard_link(d / "notes.txt", d / ".qf-cache.lock");
         },
         false, {}, 1,
         "Error: голова пакета: @cache/.qf-cache.lock: the file has other names too (hard links), so it is not the "
         "installer's cache lock: choose another folder for the cache\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path downloads = box_.root() / "home" / row.name;
        qf::testkit::write_text(downloads / "photo.jpg", "a photo");
        if (row.plant) row.plant(downloads);
        const auto users = snapshot(downloads);
        std::optional<qf::source::fetched::CacheHold> held;
        if (row.hold) {
            auto h = qf::source::fetched::CacheHold::take(downloads, true);
            ASSERT_TRUE(h) << h.error().error.to_string();
            held.emplace(std::move(*h));
        }
        std::vector<std::string> more = {"--cache", downloads.string()};
        more.insert(more.end(), row.more.begin(), row.more.end());
        const auto r = fetch_head("/public/TG", "tg.run", row.more.empty() ? box_.root() / "games" / row.name : fs::path(),
                                  more);
        EXPECT_EQ(r.status.code, row.status) << r.out << r.err;
        std::string said = row.said;
        if (auto at = said.find("@cache"); at != std::string::npos) said.replace(at, 6, downloads.string());
        if (auto at = said.find("@pid"); at != std::string::npos) said.replace(at, 4, std::to_string(::getpid()));
        EXPECT_TRUE(has(r.out + r.err, said)) << said << "\n" << r.out << r.err;
        held.reset();
        if (row.status != 0) {
            auto now = snapshot(downloads);
            if (row.hold) now.erase(".qf-cache.lock");
            EXPECT_EQ(now, users);
        }
    }
}

// Two installs sharing one cache folder with different heads: the second
// is refused at once (busy, naming the cache folder and the first
// installer) before it changes anything there, and the first, fetching
// its chunks into that folder meanwhile, installs whole.
TEST_F(HeadCache, ASecondRunOnACacheInUseIsRefusedBeforeItChangesIt) {
    const auto r123 = release(box_.root() / "r123", "1.2.3", {"loc"});
    const auto r130 = release(box_.root() / "r130", "1.3.0", {});
    const fs::path shared = box_.root() / "shared-cache";
    serve("/public/TG", r123);
    serve("/beta/TG", r130);
    const std::string held = "/public/TG/" + fs::relative(r123.chunk("tg.loc", "loc-1_2_3").file, r123.root).generic_string();
    // The first install waits for this chunk long enough that the second
    // run, started and refused meanwhile, ends well before it even on a slow
    // build (a sanitizer's, on a loaded machine).
    server_.push_fault(qf::testkit::Fault::pass().for_path(held).held_for(15000));
    server_.clear_requests();

    qf::process::Output first;
    std::atomic<bool> first_ended{false};
    std::jthread running([&] {
        first = fetch_head("/public/TG", "tg.run", box_.root() / "games/first", {"--cache", shared.string()}, false);
        first_ended = true;
    });
    ASSERT_TRUE(arrived(held)) << "the first install never asked for its chunk";
    // The cache but the chunks the first install fetches meanwhile.
    auto descriptions = [&] {
        auto all = snapshot(shared);
        std::erase_if(all, [](const auto& e) { return e.first.find("/chunks") != std::string::npos; });
        return all;
    };
    const auto before = descriptions();
    const auto second =
        fetch_head("/beta/TG", "tg.run", box_.root() / "games/second", {"--cache", shared.string(), "--events"}, false);
    ASSERT_FALSE(first_ended) << "the first install ended before the second run was done: nothing held the cache";
    EXPECT_EQ(second.status.code, 1) << second.out << second.err;
    EXPECT_TRUE(has(second.err, "Error: голова пакета: The cache folder \"" + shared.string() +
                                    "\" is in use by another installer (process "))
        << second.err;
    EXPECT_TRUE(has(second.out, "INSTALLER_BUSY")) << second.out;
    EXPECT_EQ(descriptions(), before);
    for (const auto& r : server_.requests()) EXPECT_FALSE(r.path_param.starts_with("/beta/")) << r.path_param;
    running.join();

    ASSERT_EQ(first.status.code, 0) << first.out << first.err;
    EXPECT_EQ(read_text(box_.root() / "games/first/data/loc.txt"), "loc of 1.2.3");
    EXPECT_FALSE(fs::exists(box_.root() / "games/second"));
}

// A module folder taken away while the install fetches into it (by hand,
// or by an older installer sharing the cache): the failure names the
// folder, never a full disk or a bare read error.
TEST_F(HeadCache, AModuleFolderTakenAwayUnderARunIsNamedInItsFailure) {
    const auto r123 = release(box_.root() / "r123", "1.2.3", {"loc"}, 8 << 20);
    serve("/public/TG", r123);
    const std::string held =
        "/public/TG/" + fs::relative(r123.chunk("tg.loc", "loc-1_2_3").file, r123.root).generic_string();
    // The chunk's answer comes late, and breaks off: the download goes on
    // into a folder no longer there.
    server_.push_fault(qf::testkit::Fault::cut(100000).for_path(held).held_for(1000));
    server_.clear_requests();
    qf::process::Output run;
    std::jthread running([&] { run = fetch_head("/public/TG", "tg.run", box_.root() / "games/g", {}, false); });
    ASSERT_TRUE(asked_for(held));
    fs::remove_all(cache() / "tg/loc");
    running.join();
    EXPECT_EQ(run.status.code, 1) << run.out << run.err;
    EXPECT_TRUE(has(run.err, "папки \"" + (cache() / "tg/loc").string() + "\" больше нет: её убрали, пока качался "
                             "tg/loc/chunks/loc-1_2_3.zst"))
        << run.err;
    EXPECT_FALSE(has(run.err, "failed to fill whole buffer")) << run.err;
    EXPECT_FALSE(has(run.err, qf::source::fetched::fetch_error_text(qf::source::fetched::FetchError::Disk)))
        << run.err;
}

// The module folder or the chunk's temporary file replaced while the
// install reads the chunk as it downloads (before its answer comes, or
// between a broken-off answer and its resume): the download goes on into a
// file the reader does not have open. The failure names what was replaced,
// never a short read, a damaged package or a full disk.
TEST_F(HeadCache, AModuleFolderOrChunkFileReplacedUnderAStreamedReadIsNamedInItsFailure) {
    const auto r123 = release(box_.root() / "r123", "1.2.3", {"loc"}, 8 << 20);
    serve("/public/TG", r123);
    const std::string held =
        "/public/TG/" + fs::relative(r123.chunk("tg.loc", "loc-1_2_3").file, r123.root).generic_string();
    const fs::path folder = cache() / "tg/loc";
    auto remake_folder = [&] {
        fs::remove_all(folder);
        fs::create_directories(folder / "chunks");
    };
    auto delete_temps = [&] {
        std::vector<fs::path> temps;
        for (const auto& e : fs::directory_iterator(folder / "chunks")) temps.push_back(e.path());
        ASSERT_FALSE(temps.empty()) << "no temporary file to delete";
        for (const auto& t : temps) fs::remove(t);
    };
    struct Case {
        const char* what;
        bool after_cut;  // else before the first answer
        std::function<void()> replace;
        std::function<std::string()> told;
    };
    const std::vector<Case> cases = {
        {"the module folder made again before the answer", false, remake_folder,
         [&] {
             return "папку \"" + folder.string() + "\" заменили другой, пока установщик читал "
                    "tg/loc/chunks/loc-1_2_3.zst";
         }},
        {"the module folder made again before the resume", true, remake_folder,
         [&] {
             return "папку \"" + folder.string() + "\" заменили другой, пока установщик читал "
                    "tg/loc/chunks/loc-1_2_3.zst";
         }},
        {"the temporary file deleted before the answer", false, delete_temps,
         [&] { return "\" заменили другим, пока установщик читал его"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(box_.root() / "games/g");
        fs::remove_all(cache());
        if (c.after_cut) {
            // The answer breaks off early; the resume comes a second later.
            server_.push_fault(qf::testkit::Fault::cut(100000).for_path(held));
        } else {
            server_.push_fault(qf::testkit::Fault::pass().for_path(held).held_for(2000));
        }
        server_.clear_requests();
        const std::size_t before = server_.arrivals(held);
        qf::process::Output run;
        std::jthread running([&] { run = fetch_head("/public/TG", "tg.run", box_.root() / "games/g", {}, false); });
        if (c.after_cut) {
            ASSERT_TRUE(asked_for(held));
            // The broken-off answer is on disk (however slow the build), and
            // its reader has the file open, before the resume a second later.
            bool cut = false;
            for (int i = 0; i < 1000 && !cut; ++i) {
                std::error_code ec;
                for (auto it = fs::directory_iterator(folder / "chunks", ec); !ec && it != fs::directory_iterator();
                     it.increment(ec))
                    if (std::error_code sec; it->file_size(sec) >= 100000 && !sec) cut = true;
                if (!cut) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            ASSERT_TRUE(cut) << "the broken-off answer never reached the disk";
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        } else {
            for (int i = 0; i < 1000 && server_.arrivals(held) == before; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_GT(server_.arrivals(held), before) << "the chunk was never asked for";
            // Its reader has the temporary file open by now.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        c.replace();
        running.join();
        EXPECT_EQ(run.status.code, 1) << run.out << run.err;
        EXPECT_TRUE(has(run.err, "Error: I/O error: unpack failed: ")) << run.err;
        EXPECT_TRUE(has(run.err, c.told())) << run.err;
        EXPECT_FALSE(has(run.err, "failed to fill whole buffer")) << run.err;
        EXPECT_FALSE(has(run.out + run.err, "corrupt")) << run.out << run.err;
        EXPECT_FALSE(has(run.err, qf::source::fetched::fetch_error_text(qf::source::fetched::FetchError::Disk)))
            << run.err;
    }
}

// A module folder next to the head removed, or replaced by one holding
// other bytes, once the install has opened the package (by a step of its
// own here, so that it happens at the same point every time), on the road
// that checks each chunk as it unpacks it and on the one that checks all
// first: the failure names the folder, and never blames the package.
TEST_F(HeadCache, AModuleFolderBesideTheHeadTakenAwayUnderTheInstallIsNamedNotTakenForDamage) {
    const fs::path where = box_.root() / "pkg";
    const fs::path folder = where / "tg/zz";
    struct Case {
        const char* what;
        std::string script;
        std::string told;
    };
    const std::string q = "'" + folder.string() + "'";
    const std::vector<Case> cases = {
        {"removed", "rm -rf " + q + "\n",
         "папки \"" + folder.string() + "\" больше нет: её убрали, пока установщик читал tg/zz/chunks/zz-1.zst"},
        {"replaced", "rm -rf " + q + " && mkdir -p " + q + "/chunks && printf 'other bytes' > " + q +
                         "/chunks/zz-1.zst\n",
         "папку \"" + folder.string() + "\" заменили другой, пока установщик читал tg/zz/chunks/zz-1.zst"},
    };
    for (const auto& c : cases) {
        for (const bool all_first : {false, true}) {
            SCOPED_TRACE(fmt::format("{}, {}", c.what, all_first ? "all checked first" : "checked as read"));
            fs::remove_all(where);
            fs::remove_all(box_.root() / "games/g");
            PackageSpec spec;
            spec.game_id = "tg";
            spec.head_name = "tg.run";
            spec.expected = {"tg.base", "tg.zz"};
            ModuleSpec base;
            base.id = "tg.base";
            base.chunks.push_back(ChunkSpec{
                .id = "base-1",
                .entries = {TarEntry::file("tg.base/.meta/game.toml",
                                           "schema_version = 1\n[game]\nid = \"tg\"\nname = \"Test Game\"\nversion = "
                                           "\"1\"\nexe = \"bin/game.sh\"\nruntime = \"native\"\n[[plugins]]\nid = "
                                           "\"away\"\n"),
                            TarEntry::file("tg.base/bin/game.sh", "#!/bin/sh\n", 0755),
                            TarEntry::file("tg.base/.plugins/away/plugin.toml",
                                           "[plugin]\nid = \"away\"\nname = [\"a\", \"a\"]\ndescription = [\"d\", "
                                           "\"d\"]\nversion = \"1\"\nphase = \"pre_install\"\nentrypoint = \"run.sh\"\n"),
                            TarEntry::file("tg.base/.plugins/away/run.sh", "#!/bin/sh\n" + c.script, 0755)}});
            ModuleSpec zz;
            zz.id = "tg.zz";
            zz.type = "mod";
            zz.selected_by_default = true;
            zz.chunks.push_back(ChunkSpec{.id = "zz-1", .entries = {TarEntry::file("tg.zz/data/zz.txt", "zz")}});
            spec.modules = {base, zz};
            auto pkg = qf::testkit::build_package(spec, where);
            ASSERT_TRUE(pkg.has_value()) << pkg.error().to_string();
            ASSERT_EQ(pkg->modules.at("tg.zz").dir, folder);
            std::vector<std::string> args = {"--pack", pkg->head.string(), "--installdir",
                                             (box_.root() / "games/g").string(), "--lang", "en"};
            if (all_first) args.push_back("--verify-all");
            const auto run = box_.run(args, kSkipSteam);
            EXPECT_EQ(run.status.code, 1) << run.out << run.err;
            EXPECT_TRUE(has(run.err, "Error: I/O error: ")) << run.err;
            EXPECT_TRUE(has(run.err, c.told)) << run.err;
            EXPECT_FALSE(has(run.out + run.err, "PACK_CORRUPT")) << run.out << run.err;
            EXPECT_FALSE(has(run.out + run.err, "corrupt")) << run.out << run.err;
            EXPECT_FALSE(has(run.err, "No such file or directory")) << run.err;
        }
    }
}

}  // namespace
}  // namespace qf::installer
