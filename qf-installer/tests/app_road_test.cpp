// The pieces of the install road in-process: the install lock, the game
// recipe extraction, the result code of a failed run and the wizard's worker.

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "qf/common/log.hpp"
#include "qf/common/paths.hpp"
#include "qf/core/resume.hpp"
#include "qf/installer/lock.hpp"
#include "qf/installer/recipe.hpp"
#include "qf/installer/road.hpp"
#include "qf/installer/worker.hpp"
#include "qf/source/modular_run.hpp"
#include "qf/source/verify.hpp"
#include "qf/testkit/package_builder.hpp"

namespace qf::installer {
namespace {

namespace fs = std::filesystem;
using qf::core::CoreError;
using qf::core::ErrorCode;
using qf::testkit::ChunkSpec;
using qf::testkit::ModuleSpec;
using qf::testkit::PackageSpec;
using qf::testkit::TarEntry;

// The parent folders are made first because an output stream does not create them. Opening the
// file this way empties it, so a second call replaces the text. The unnamed stream is closed at
// the end of its statement, so a test can read the file straight afterwards.
void write(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

TEST(InstallLock, SecondHolderIsBusyWithTheFirstHoldersNames) {
    qf::TempDir dir("lock");
    {
        // Both takes come from this one process, so the lock has to refuse a second holder within
        // a process as well as between two. The inner block bounds the life of `first`, and the
        // take after it must succeed.
        auto first = lock::InstallLock::take(dir.path(), "game.one", false);
        ASSERT_TRUE(first.has_value());
        auto second = lock::InstallLock::take(dir.path(), "game.two", false);
        ASSERT_FALSE(second.has_value());
        EXPECT_EQ(second.error().kind, lock::LockError::Kind::Busy);
        EXPECT_EQ(second.error().game, "game.one");
        EXPECT_EQ(second.error().process, std::to_string(::getpid()));

        write(dir.path() / "install.who", "");
        EXPECT_EQ(lock::InstallLock::take(dir.path(), "x", false).error().message,
                  "Установщик уже занят: ставится «другая игра» (процесс ?). Повторите, когда закончит.");
        // The first line is the game and the process comes after it. With one line only the game
        // is known, and the carriage return must not end up in its name.
        write(dir.path() / "install.who", "only\r\n");
        auto one_line = lock::InstallLock::take(dir.path(), "x", false);
        EXPECT_EQ(one_line.error().game, "only");
        EXPECT_EQ(one_line.error().process, "?");
    }
    // Released with the first lock; both files stay.
    auto again = lock::InstallLock::take(dir.path(), "game.three", false);
    EXPECT_TRUE(again.has_value());
    EXPECT_TRUE(fs::exists(dir.path() / "install.lock"));
    // The file still held "only" from the block above, so reading "game.three" here shows that a
    // successful take writes its own name over the old one.
    std::ifstream in(dir.path() / "install.who");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "game.three");
}

TEST(InstallLock, UnopenableLockFileIsAnIoError) {
    qf::TempDir dir("lock");
    fs::create_directories(dir.path() / "install.lock");  // a folder where the file should be
    auto r = lock::InstallLock::take(dir.path(), "g", false);
    ASSERT_FALSE(r.has_value());
    // Io keeps this apart from Busy: nobody holds the lock here, so there is no other game to
    // name.
    EXPECT_EQ(r.error().kind, lock::LockError::Kind::Io);
    EXPECT_TRUE(r.error().message.starts_with("замок установщика ")) << r.error().message;
}

// The id "rg" marks the packed recipe. The tests compare it with the config they get back to tell
// which recipe was read.
constexpr std::string_view kRecipe =
    "schema_version = 1\n[game]\nid = \"rg\"\nname = \"Recipe Game\"\nversion = \"2\"\nexe = \"bin/g.sh\"\n";

// Each test gets a freshly built and opened package of two chunks, with the recipe in the second
// only, and an empty game folder. TMPDIR points into a folder of the fixture, so scratch folders
// left behind by the extraction can be found.
class Recipe : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TMPDIR", tmp_.path().c_str(), 1);
        PackageSpec spec;
        spec.game_id = "rg";
        spec.expected = {"rg.base"};
        ModuleSpec base;
        base.id = "rg.base";
        // This chunk holds the program but no recipe, so the search for recipe chunks has to pass
        // over it.
        base.chunks.push_back(ChunkSpec{.id = "c0", .entries = {TarEntry::file("rg.base/bin/g.sh", "x")}});
        // The recipe, a plugin and a link leading out of the package share one chunk, so a single
        // extraction shows both what is copied and what is left out.
        base.chunks.push_back(ChunkSpec{
            .id = "c1",
            .entries = {TarEntry::file("rg.base/.meta/game.toml", std::string(kRecipe)),
                        TarEntry::file("rg.base/.plugins/p1/plugin.toml", "id = 'p1'\n"),
                        TarEntry::symlink("rg.base/.plugins/p1/secret", "/etc/passwd")}});
        spec.modules = {base};
        auto built = qf::testkit::build_package(spec, pkg_.path());
        ASSERT_TRUE(built.has_value());
        auto opened = qf::source::modular_run::ModularRun::open(built->head);
        ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
        // The run can be opened only once the package is built, so the member starts empty and is
        // filled here. A fatal failure above ends SetUp, and gtest then skips the test body, so
        // the tests may use `run_` without checking it.
        run_.emplace(std::move(*opened));
    }
    void TearDown() override { ::unsetenv("TMPDIR"); }

    // Looks only at the top level of the temporary folder, by name prefix. False means that no
    // scratch folder remains, after a failed extraction as well as a good one.
    bool meta_dirs_left() const {
        for (const auto& e : fs::directory_iterator(tmp_.path()))
            if (e.path().filename().string().starts_with("qf-meta-")) return true;
        return false;
    }

    qf::TempDir tmp_{"rtmp"};
    qf::TempDir pkg_{"rpkg"};
    qf::TempDir game_{"rgame"};
    // Declared after the folders, so it is destroyed before them and the package's folder outlives
    // the run opened on it.
    std::optional<qf::source::modular_run::ModularRun> run_;
};

TEST_F(Recipe, FoundBySuffixAndDryRunTouchesNothing) {
    EXPECT_EQ(recipe::recipe_chunks(run_->archive_map()), std::vector<std::string>{"c1"});
    // The first flag is false here and true in the tests that install. The config still comes
    // back, but the game folder is not even created.
    auto cfg = recipe::extract_game_config(*run_, game_.path() / "g", false, false);
    ASSERT_TRUE(cfg.has_value());
    EXPECT_EQ(cfg->game.id, "rg");
    EXPECT_FALSE(fs::exists(game_.path() / "g"));
    EXPECT_FALSE(meta_dirs_left());
}

TEST_F(Recipe, InstallCopiesRecipeAndPluginsAndStartsALedger) {
    const fs::path g = game_.path();
    auto cfg = recipe::extract_game_config(*run_, g, true, false);
    ASSERT_TRUE(cfg.has_value());
    EXPECT_TRUE(fs::is_regular_file(g / ".meta/game.toml"));
    EXPECT_TRUE(fs::is_regular_file(g / ".plugins/p1/plugin.toml"));
    // symlink_status looks at the link itself, so a copied link would be noticed whether or not
    // its target exists.
    EXPECT_FALSE(fs::exists(fs::symlink_status(g / ".plugins/p1/secret"))) << "links are not copied";
    auto ledger = qf::core::resume::Ledger::read(g);
    ASSERT_TRUE(ledger.has_value());
    EXPECT_EQ(ledger->game_id, "rg");
    // The ledger started here names the game but leaves the package digest empty.
    EXPECT_EQ(ledger->package, "");
    EXPECT_FALSE(meta_dirs_left());
}

TEST_F(Recipe, InterruptedInstallOfTheSamePackageReusesTheRecipe) {
    const fs::path g = game_.path();
    // The recipe in the folder has the id "left" and the packed one "rg", so the id returned tells
    // which of them was used.
    write(g / ".meta/game.toml", "schema_version = 1\n[game]\nid = \"left\"\nname = \"Left\"\nversion = \"1\"\nexe = \"bin/g.sh\"\n");
    {
        // The digest is computed from the chunk ids of the opened run, which makes this the ledger
        // of the same package.
        auto l = qf::core::resume::Ledger::fresh(g, "left", qf::core::resume::package_digest(run_->chunk_ids()), 0);
        l.save();
    }
    qf::log::CaptureSink logs;
    auto cfg = recipe::extract_game_config(*run_, g, true, false);
    ASSERT_TRUE(cfg.has_value());
    EXPECT_EQ(cfg->game.id, "left");
    EXPECT_TRUE(logs.contains("qf_installer", qf::log::Level::Info, "[meta] continuing"));

    // The test changes nothing else between the two calls, so this file alone turns the answer
    // from "left" to "rg".
    write(g / ".quenfax/install.toml", "x");  // a finished install: unpack again
    auto again = recipe::extract_game_config(*run_, g, true, false);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->game.id, "rg");
}

TEST_F(Recipe, DamagedRecipeChunkCopiesNothingAndSaysWhy) {
    const auto& map = run_->archive_map();
    ASSERT_TRUE(map.chunks.contains("c1"));
    const fs::path file = run_->chunk_origin("c1").location;
    // The byte is flipped after the package was opened, so the map still holds the digest of the
    // undamaged chunk, and the damage can only show when the chunk is read.
    ASSERT_TRUE(qf::testkit::flip_byte(file, 0));
    const fs::path g = game_.path();
    // The returned config only says that there is none; the reason comes back through this out
    // parameter.
    std::optional<qf::source::verify::VerifyError> corrupt;
    auto cfg = recipe::extract_game_config(*run_, g, true, false, &corrupt);
    EXPECT_FALSE(cfg.has_value());
    ASSERT_TRUE(corrupt.has_value());
    const auto* c = corrupt->get<qf::source::verify::ChunkCorrupt>();
    ASSERT_NE(c, nullptr) << corrupt->debug();
    EXPECT_EQ(c->chunk, "c1");
    EXPECT_EQ(c->expected, map.chunks.at("c1").sha256);
    EXPECT_FALSE(fs::exists(g / ".meta"));
    EXPECT_FALSE(fs::exists(g / ".plugins"));
    EXPECT_FALSE(qf::core::resume::Ledger::read(g).has_value()) << "no ledger is started for a damaged chunk";
    EXPECT_FALSE(meta_dirs_left());
}

// The recipe step decodes the chunk only until the members it needs are
// out, while its digest still covers every stored byte: a chunk whose last
// frame is cut off, recorded with the digest of what is stored, gives its
// recipe.
TEST(RecipeDecode, StopsAfterTheNeededMembersAndStillHashesTheWholeChunk) {
    qf::TempDir tmp{"rdec"};
    std::string tail(512 * 1024, '\0');
    // A xorshift generator with a fixed start value: the bytes hardly compress, and they are the
    // same on every run. The start value must not be zero, since zero would stay zero. At 64 KiB a
    // frame, the 512 KiB tail spans about eight frames, far beyond the recipe.
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (auto& ch : tail) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        ch = static_cast<char>(x);
    }
    // The order of entries matters: recipe and plugin come first and the big tail last, so the
    // damaged end lies behind all that the recipe step needs.
    auto spec_with = [&](std::optional<std::string> digest) {
        PackageSpec spec;
        spec.game_id = "rg";
        spec.expected = {"rg.base"};
        ModuleSpec base;
        base.id = "rg.base";
        ChunkSpec c{.id = "c1",
                    .entries = {TarEntry::file("rg.base/.meta/game.toml", std::string(kRecipe)),
                                TarEntry::file("rg.base/.plugins/p1/plugin.toml", "id = 'p1'\n"),
                                TarEntry::file("rg.base/data/tail.bin", tail)},
                    .frame_bytes = 64 * 1024};
        c.sha256_override = std::move(digest);
        base.chunks.push_back(std::move(c));
        spec.modules = {base};
        return spec;
    };
    // The checks are EXPECT rather than ASSERT because ASSERT returns without a value, which a
    // lambda returning the package cannot do.
    auto build_cut = [&](const fs::path& where, std::optional<std::string> digest) {
        auto built = qf::testkit::build_package(spec_with(std::move(digest)), where);
        EXPECT_TRUE(built.has_value());
        const fs::path file = built->chunk("rg.base", "c1").file;
        EXPECT_TRUE(qf::testkit::cut_short(file, 11));
        return *built;
    };
    // The digest of the cut chunk is known only after cutting, so the package is built twice. The
    // first build supplies the cut bytes to hash, and the second records that hash and is cut in
    // the same way. This works because both builds store the same bytes.
    const auto first = build_cut(tmp.path() / "a", std::nullopt);
    auto stored = qf::testkit::read_file(first.chunk("rg.base", "c1").file);
    ASSERT_TRUE(stored.has_value());
    const auto built = build_cut(tmp.path() / "b", qf::testkit::sha256_hex(*stored));
    auto opened = qf::source::modular_run::ModularRun::open(built.head);
    ASSERT_TRUE(opened.has_value());
    std::optional<qf::source::verify::VerifyError> corrupt;
    auto cfg = recipe::extract_game_config(*opened, tmp.path() / "g", true, false, &corrupt);
    ASSERT_TRUE(cfg.has_value()) << (corrupt ? corrupt->to_string() : "no recipe");
    EXPECT_EQ(cfg->game.id, "rg");
    EXPECT_TRUE(fs::is_regular_file(tmp.path() / "g/.plugins/p1/plugin.toml"));
    // The cut-off frame is still damage for the unpack, which decodes it all.
    EXPECT_FALSE(opened->extract_chunk_to_progress("c1", tmp.path() / "u", [](std::uint64_t) {}));
}

// A typed cause decides the code by itself; the words of the message count only for errors made
// with `other`.
TEST(FailureCode, ByCauseFirstThenWords) {
    EXPECT_EQ(code_for(CoreError::io(qf::IoError::other("x"))), ErrorCode::IoError);
    EXPECT_EQ(code_for(CoreError(CoreError::SteamRunning{})), ErrorCode::SteamRunning);
    namespace v = qf::source::verify;
    EXPECT_EQ(code_for(CoreError::pack_corrupt(v::VerifyError(v::ChunkCorrupt{"c1", "game.base", "/p/c1", "aa", "bb"}))),
              ErrorCode::PackCorrupt);
    EXPECT_EQ(code_for(CoreError::pack_corrupt(v::VerifyError(v::ChunkHashMissing{"c1", "game.base", "/p/c1"}))),
              ErrorCode::PackCorrupt);
    // Neither this cause nor Cancelled has a code of its own here, so both come out as the
    // internal error.
    EXPECT_EQ(code_for(CoreError(CoreError::SteamNotFound{})), ErrorCode::InternalError);
    EXPECT_EQ(code_for(CoreError(CoreError::Cancelled{})), ErrorCode::InternalError);
    // The plugin's name contains "proton", yet the typed cause wins over the word and the code
    // stays PluginFailed.
    EXPECT_EQ(code_for(CoreError::plugin_failed("proton-fix", "exit 2")), ErrorCode::PluginFailed);
    EXPECT_EQ(code_for(CoreError::plugin_cycle("a, b")), ErrorCode::PluginFailed);
    EXPECT_EQ(code_for(CoreError::proton_unavailable("GE")), ErrorCode::ProtonUnavailable);
    // The words are matched without regard to case, and the next check finds "proton" inside a
    // longer module name.
    EXPECT_EQ(code_for(CoreError::other("Not enough Disk Space")), ErrorCode::DiskSpaceInsufficient);
    EXPECT_EQ(code_for(CoreError::other("module g.proton-hd broke")), ErrorCode::ProtonUnavailable);
    EXPECT_EQ(code_for(CoreError::other("odd")), ErrorCode::InternalError);
}

// Holds copies of what the worker passed to the install. It is written on the worker's thread and
// read by the test after the join.
struct Recorded {
    Cli cli;
    InstallHooks hooks;
    int calls = 0;
};

TEST(InstallWorker, ChoicesReachTheCopyAndAFailureReachesTheWindowOnce) {
    auto settings = std::make_shared<worker::InstallSettings>();
    // The command line's values are what remains when the window's choice is empty or blank.
    // Modules and folder test that, while language and skipped modules are chosen in the window
    // and must arrive.
    settings->cli.modules = {"g.cli"};
    settings->cli.installdir = "/from/cli";
    settings->package_path = "/p/game.run";
    settings->verify_all->store(true);
    settings->close_steam->store(true);
    settings->install_dir.set("   ");
    settings->language.set("en");
    settings->skip_installed.set({"g.old"});
    settings->plugin_values.set({{"k", "v"}});

    auto rec = std::make_shared<Recorded>();
    worker::WorkerPorts ports;
    // These ports stand in for the Steam checks and the install itself, so the worker's whole path
    // runs without either.
    ports.steam_running = [] { return true; };
    ports.debugger_answers = [] { return true; };  // answers: close_steam stays as given
    ports.run = [rec](const Cli& c, const std::optional<fs::path>&, const OutputMode& o, const InstallHooks& h)
        -> std::expected<void, AppError> {
        EXPECT_TRUE(o.is_none());
        rec->cli = c;
        rec->hooks = h;
        ++rec->calls;
        return std::unexpected(AppError{"it broke", {}, ErrorCode::IoError});
    };
    auto [tx, rx] = qf::make_channel<qf::core::install::InstallProgress>();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    std::thread t = worker::start_install_worker(tx, settings, cancel, nullptr, ports);
    // The join comes before any check, so the record and the channel are read only after the
    // worker has finished with them.
    t.join();
    { auto drop = std::move(tx); }

    ASSERT_EQ(rec->calls, 1);
    EXPECT_EQ(rec->cli.pack, fs::path("/p/game.run"));
    EXPECT_TRUE(rec->cli.verify_all);
    EXPECT_FALSE(rec->cli.close_steam);
    EXPECT_EQ(rec->cli.modules, std::vector<std::string>{"g.cli"});  // nothing picked: the command line's
    EXPECT_EQ(rec->cli.installdir, "/from/cli");                     // blank folder: the command line's
    EXPECT_EQ(rec->cli.lang, "en");
    EXPECT_EQ(rec->cli.skip_installed, std::vector<std::string>{"g.old"});
    EXPECT_TRUE(rec->hooks.start_steam);
    // Compares the pointers, not the values: the install must watch the very flag that the caller
    // can set later.
    EXPECT_EQ(rec->hooks.cancel, cancel);
    EXPECT_EQ(rec->hooks.plugin_values, (std::map<std::string, std::string>{{"k", "v"}}));
    EXPECT_FALSE(rec->hooks.after_lock) << "emptying was not asked for";

    auto first = rx.try_recv();
    ASSERT_TRUE(first.has_value());
    const auto& failed = std::get<qf::core::install::progress::Failed>(*first);
    EXPECT_EQ(failed.message, "it broke");
    EXPECT_EQ(failed.code, "IO_ERROR") << "the road's code goes along to the window";
    // The queue is empty after one message, so the failure was not reported a second time.
    EXPECT_FALSE(rx.try_recv().has_value());

    // With the same settings and Steam still running, only the debugger's answer differs. While it
    // answers, Steam need not be closed and the flag stays false; without an answer the window's
    // choice to close Steam takes effect.
    ports.debugger_answers = [] { return false; };
    EXPECT_TRUE(worker::settle_cli(*settings, ports).close_steam);
}

TEST(InstallWorker, EmptyingRemovesLinksAsLinksAndRefusesHome) {
    qf::TempDir dir("empty");
    const fs::path target = dir.path() / "game";
    const fs::path keep = dir.path() / "keep";
    write(keep / "precious.txt", "x");
    write(target / "sub/a.txt", "a");
    write(target / "b.txt", "b");
    // The link leads to a folder outside the one being emptied. Following it would delete
    // precious.txt, so that file shows whether the link was removed as a link.
    fs::create_directory_symlink(keep, target / "link");
    worker::empty_the_folder(target);
    // Only the contents go; the folder itself has to remain.
    EXPECT_TRUE(fs::exists(target));
    EXPECT_TRUE(fs::is_empty(target));
    EXPECT_TRUE(fs::exists(keep / "precious.txt"));

    ::setenv("HOME", keep.c_str(), 1);
    // HOME now names this folder, so the call must leave it alone, although the same call on an
    // ordinary folder has just removed everything.
    worker::empty_the_folder(keep);
    EXPECT_TRUE(fs::exists(keep / "precious.txt"));
    worker::empty_the_folder(dir.path() / "missing");  // nothing to do
}

}  // namespace
}  // namespace qf::installer
