// The wizard's steps against the window state: destination and folder
// browser on real folders, the ready step (contents, changes, Steam row,
// depots, runtime row), the already-installed check on a real library
// database and install record, components and settings, the mode switch.

#include "fixture.hpp"

#include <sys/stat.h>

#include "qf/common/log.hpp"
#include "qf/core/preflight.hpp"
#include "qf/installer/gui/logic.hpp"
#include "qf/library/db.hpp"
#include "qf/library/sidecar.hpp"
#include "qf/testkit/package_builder.hpp"

namespace {

using namespace qf::installer::driver::testing;
namespace fs = std::filesystem;
namespace media = qf::core::media;
using namespace qf::installer;
using pages::ScreenKind;

const i18n::Catalog& en() {
    static const auto c = i18n::Catalog::load("en");
    return c;
}

media::Candidate candidate(std::string label, fs::path mount, std::uint64_t free, bool removable,
                           std::optional<media::Unusable> why = std::nullopt) {
    media::Candidate c;
    c.label = std::move(label);
    c.mount = mount;
    c.fs_type = "ext4";
    c.target = mount / "Games" / "Night";
    c.free = free;
    c.removable = removable;
    c.unusable = std::move(why);
    return c;
}

class StepsTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        env_.push_back(std::make_unique<qf::testkit::EnvGuard>("XDG_DATA_HOME", (dir_ / "data").string()));
        services_.candidates = [this](std::string_view, std::uint64_t) { return media_; };
    }
    void go_to(ScreenKind kind) {
        auto& st = wizard_->state();
        for (std::size_t i = 0; i < st.screens.size(); ++i)
            if (st.screens[i].kind == kind) {
                st.screen_index = i;
                wizard_->show_screen();
                return;
            }
        FAIL() << "no such screen";
    }
    void publish(summary::PackageSummary pkg) {
        summary::set_package(std::make_shared<const summary::PackageSummary>(std::move(pkg)));
    }
    void carry(const std::function<void(content::Meta&)>& fill) {
        auto meta = std::make_shared<content::Meta>();
        fill(*meta);
        content::publish_meta(meta);
    }
    // Builds a one-module package of the game "night", publishes it as the
    // package the wizard installs and gives the wizard its identity;
    // `digest` is the package's digest as a resume ledger keeps it.
    void publish_night(std::string& digest) {
        qf::testkit::PackageSpec spec;
        spec.game_id = "night";
        qf::testkit::ModuleSpec base;
        base.id = "night.base";
        base.chunks.push_back({"c1", qf::testkit::Container::Tar, {qf::testkit::TarEntry::file("bin/a", "a")}});
        spec.modules.push_back(base);
        auto built = qf::testkit::build_package(spec, dir_ / "pkg");
        ASSERT_TRUE(built) << built.error().to_string();
        auto opened = qf::source::modular_run::ModularRun::open(built->head);
        ASSERT_TRUE(opened);
        publish(*summary::PackageSummary::from_modules(opened->modules(), ""));
        services_.identity = driver::package_identity(built->head);
        ASSERT_TRUE(services_.identity);
        digest = qf::core::resume::package_digest(opened->chunk_ids());
    }
    // A resume ledger of the game "night" in `folder`, as a stopped install
    // of the package with that digest leaves it.
    static void leave_ledger(const fs::path& folder, const std::string& package, std::uint64_t total,
                             std::uint64_t bytes) {
        auto ledger = qf::core::resume::Ledger::fresh(folder, "night", package, total);
        ledger.bytes = bytes;
        ledger.save();
    }
    std::vector<media::Candidate> media_;
};

// --- destination ---------------------------------------------------------------

TEST(MediumSize, DecimalUnitsRounded) {
    EXPECT_EQ(driver::medium_size(512'300'000'000, true), "512.3 ГБ");
    EXPECT_EQ(driver::medium_size(700'000'000, false), "700 MB");
    EXPECT_EQ(driver::medium_size(999'999'999, false), "1000 MB");
    EXPECT_EQ(driver::medium_size(0, true), "0 МБ");
    EXPECT_EQ(driver::medium_size(851, true), "меньше 1 МБ") << "a few bytes are not nothing";
    EXPECT_EQ(driver::medium_size(400'000, false), "under 1 MB");
}

// The gamepad log's header says what scrolls it: the arrows (the log
// takes Up, Down and the page keys), not a stick that does nothing there.
TEST(ShellWords, TheGamepadLogHintNamesTheArrows) {
    EXPECT_EQ(driver::shell_words("ru").log_hint_couch, "↑ ↓ листают лог");
    EXPECT_EQ(driver::shell_words("en").log_hint_couch, "↑ ↓ scroll the log");
}

// The install header: both amounts in the unit the total reads in.
TEST(ProgressSize, BothAmountsInTheUnitOfTheTotal) {
    struct Case {
        std::uint64_t done, total;
        bool ru;
        const char* text;
    };
    for (const auto& c : {Case{1'200'000'000, 5'000'000'000, false, "1.2 / 5.0 GB"},
                          Case{0, 1'000'000'000, true, "0.0 / 1.0 ГБ"},
                          Case{3'100'000, 40'000'000, true, "3 / 40 МБ"},
                          Case{40'000'000, 40'000'000, false, "40 / 40 MB"},
                          Case{12'000, 851'000, true, "12 / 851 КБ"},
                          Case{0, 200, false, "0 / 1 KB"},
                          Case{900, 800, false, "1 / 1 KB"}})
        EXPECT_EQ(driver::progress_size(c.done, c.total, c.ru), c.text) << c.done << " / " << c.total;
}

TEST_F(StepsTest, DestinationRowsAndTheBestMedium) {
    const std::uint64_t needed = 7'400'000'000;
    media_ = {candidate("Internal", "/", 20'000'000'000, false),
              candidate("SD", "/run/media/deck/SD", 2'000'000'000, true, media::NoRoom{2'000'000'000, needed}),
              candidate("USB", "/run/media/deck/USB", 30'000'000'000, true)};
    start();
    go_to(ScreenKind::Destination);
    ASSERT_EQ(window_.media().size(), 3u);
    const auto& internal = window_.media()[0];
    EXPECT_EQ(internal.kind, en().get("destination.internal"));
    EXPECT_EQ(internal.label, en().get("destination.internal-label"));
    EXPECT_EQ(internal.free_text, "20.0 GB");
    EXPECT_EQ(internal.left_text, "12.6 GB");
    EXPECT_TRUE(internal.usable);
    const auto& sd = window_.media()[1];
    EXPECT_EQ(sd.kind, en().get("destination.removable"));
    EXPECT_EQ(sd.label, "SD");
    EXPECT_FALSE(sd.usable);
    EXPECT_EQ(sd.left_text, "0 MB");
    // refused with the room the step asks of its folder, the header's figure
    EXPECT_EQ(sd.problem, driver::unusable_words(
                              media::NoRoom{2'000'000'000, qf::core::preflight::with_margin(
                                                               needed, qf::core::preflight::kDefaultMargin)},
                              false));
    EXPECT_NE(sd.problem.find("2.0 GB"), std::string::npos) << sd.problem;
    EXPECT_NE(sd.problem.find("8.1 GB"), std::string::npos) << sd.problem;
    EXPECT_EQ(window_.chosen_medium(), 2);
    EXPECT_EQ(window_.install_path(), "/run/media/deck/USB/Games/Night");
    EXPECT_EQ(window_.needed_size_text(), "8.1 GB") << "7.4 GB and its margin";
    EXPECT_FALSE(window_.media_expanded());

    window_.callbacks.pick_medium(-3);
    EXPECT_EQ(window_.chosen_medium(), -3);
    EXPECT_EQ(window_.install_path(), "/Games/Night");

    // a folder chosen in the browser, then the step shown again
    window_.set_install_path("/run/media/deck/SD/Other/Night");
    wizard_->remember_choice("/run/media/deck/SD/Other/Night");
    EXPECT_EQ(window_.install_path(), "/run/media/deck/SD/Other/Night");
    wizard_->show_screen();
    EXPECT_EQ(window_.install_path(), "/run/media/deck/USB/Games/Night") << "a new filling returns to the best";
    EXPECT_EQ(window_.chosen_medium(), 2);
}

TEST_F(StepsTest, NoCandidatesKeepTheInstallFolder) {
    start();
    window_.set_install_path("/kept");
    go_to(ScreenKind::Destination);
    EXPECT_EQ(window_.media().size(), 0u);
    EXPECT_EQ(window_.chosen_medium(), 0);
    EXPECT_EQ(window_.install_path(), "/kept");
}

// Opened straight on the ready step or the install screen, no destination
// step ran: the folder is still the one that step would give, and the
// ready step's header names its medium.
class OpenedPast : public StepsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(OpenedPast, TheDestinationStep) {
    media_ = {candidate("Internal", dir_, 20'000'000'000, false)};
    const fs::path target = dir_ / "Games" / "Night";
    options_.page = GetParam();
    start();
    ASSERT_EQ(window_.screen(), GetParam());
    if (std::string(GetParam()) == "ready") {
        EXPECT_EQ(window_.install_path(), target.string());
        ASSERT_EQ(window_.media().size(), 1u);
        EXPECT_EQ(window_.chosen_medium(), 0);
        EXPECT_TRUE(window_.ready_subtitle().starts_with(en().get("destination.internal-label") + " · "))
            << window_.ready_subtitle();
        // the folder-not-empty question guards the folder the screen names
        fs::create_directories(target);
        std::ofstream(target / "old.txt") << "x";
        window_.callbacks.install_requested();
        EXPECT_EQ(window_.modal_kind(), "folder");
    } else {
        window_.callbacks.start_install();
        EXPECT_EQ(shared_->install_dir.get(), target.string());
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, OpenedPast, ::testing::Values("ready", "install"));

struct ChoiceCase {
    const char* folder;
    int row;  // -1: no row takes it
};

class RememberChoice : public StepsTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(RememberChoice, TheLongestMountOnAComponentBoundaryTakesTheFolder) {
    const auto& c = GetParam();
    media_ = {candidate("Internal", "/", 90'000'000'000, false), candidate("SD", "/run/media/deck/SD", 1, true),
              candidate("SD2", "/run/media/deck/SD", 1, true), candidate("Home", "/home/deck", 1, true)};
    start();
    go_to(ScreenKind::Destination);
    window_.set_chosen_medium(7);
    const auto before = std::vector<gui::MediumView>(window_.media().begin(), window_.media().end());
    window_.set_install_path(c.folder);
    wizard_->remember_choice(c.folder);
    for (std::size_t i = 0; i < before.size(); ++i) {
        const bool winner = static_cast<int>(i) == c.row;
        EXPECT_EQ(window_.media()[i].path, winner ? std::string(c.folder) : before[i].path) << "row " << i;
    }
    EXPECT_EQ(window_.chosen_medium(), c.row < 0 ? 7 : c.row);
}

INSTANTIATE_TEST_SUITE_P(Folders, RememberChoice,
                         ::testing::Values(ChoiceCase{"/run/media/deck/SD/Games/Night", 1},
                                           ChoiceCase{"/run/media/deck/SD", 1},
                                           ChoiceCase{"/run/media/deck/SDX/Games/Night", 0},
                                           ChoiceCase{"/home/deckard/Night", 0},
                                           ChoiceCase{"/home/deck/Night", 3}, ChoiceCase{"/opt/Night", 0},
                                           ChoiceCase{"relative/Night", -1}));

// --- folder browser -------------------------------------------------------------

TEST_F(StepsTest, BrowserListsCreatesAndChooses) {
    const fs::path games = dir_ / "media" / "Games";
    fs::create_directories(games / "Data");
    fs::create_directories(games / "apps");
    fs::create_directories(games / ".hidden");
    media_ = {candidate("Internal", dir_ / "media", 90'000'000'000, false)};
    window_.set_game_title("Night");
    start();
    go_to(ScreenKind::Destination);
    window_.callbacks.browse_for_folder();
    EXPECT_TRUE(window_.browser_open());
    EXPECT_EQ(window_.browse_path(), games.string()) << "the browser opens on the medium's games folder";
    ASSERT_EQ(window_.folders().size(), 2u);
    EXPECT_EQ(window_.folders()[0].name, "apps");
    EXPECT_EQ(window_.folders()[1].name, "Data");
    EXPECT_EQ(window_.folders()[0].note, "");
    EXPECT_EQ(window_.browse_folders(), en().get("browse.folders") + " · 2");
    EXPECT_EQ(window_.browse_destination(), (games / "Night").string());
    EXPECT_EQ(window_.browse_refusal(), "");
    EXPECT_EQ(window_.new_folder_default(), "Games");
    ASSERT_EQ(window_.places().size(), 1u);
    EXPECT_EQ(window_.places()[0].path, games.string());
    EXPECT_EQ(window_.places()[0].label, en().get("destination.internal-label"));
    EXPECT_EQ(window_.places()[0].detail, "90.0 GB");

    // crumbs from the root down to the shown folder
    ASSERT_FALSE(window_.crumbs().empty());
    EXPECT_EQ(window_.crumbs()[0].label, "/");
    EXPECT_EQ(window_.crumbs()[window_.crumbs().size() - 1].label, "Games");
    EXPECT_EQ(window_.crumbs()[window_.crumbs().size() - 1].path, games.string());

    window_.callbacks.browse_enter(-1);
    EXPECT_EQ(window_.browse_path(), (games / "apps").string());
    window_.callbacks.browse_up();
    EXPECT_EQ(window_.browse_path(), games.string());

    // typed names: the part after the last slash, backslashes counted
    window_.callbacks.browse_make_folder(" a\\b/c ");
    EXPECT_TRUE(fs::is_directory(games / "c"));
    EXPECT_FALSE(fs::exists(games / "a"));
    EXPECT_EQ(window_.browse_path(), (games / "c").string());
    for (const char* bad : {" .. ", "x/", ""}) {
        qf::log::CaptureSink logs;
        window_.callbacks.browse_make_folder(bad);
        EXPECT_TRUE(logs.contains(driver::kLogTarget, qf::log::Level::Warn, "browse: unusable folder name: ")) << bad;
        EXPECT_EQ(window_.browse_path(), (games / "c").string());
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(games / "c"), fs::directory_iterator()), 0);

    // a folder two levels below what exists: its nearest existing ancestor
    wizard_->show_folder(games / "apps" / "gone" / "deeper");
    EXPECT_EQ(window_.browse_path(), (games / "apps").string());
    EXPECT_EQ(window_.crumbs()[window_.crumbs().size() - 1].label, "apps");

    window_.callbacks.browse_crumb(static_cast<std::int32_t>(window_.crumbs().size()) - 2);
    EXPECT_EQ(window_.browse_path(), games.string());
    window_.callbacks.browse_place(0);
    EXPECT_EQ(window_.browse_path(), games.string());

    window_.callbacks.browse_choose();
    EXPECT_EQ(window_.install_path(), (games / "Night").string());
    EXPECT_FALSE(window_.browser_open());
    EXPECT_EQ(window_.media()[0].path, (games / "Night").string());
}

TEST_F(StepsTest, BrowseUpAtTheRootStaysThere) {
    start();
    wizard_->show_folder("/");
    window_.callbacks.browse_up();
    EXPECT_EQ(window_.browse_path(), "/");
    ASSERT_EQ(window_.crumbs().size(), 1u);
    EXPECT_EQ(window_.crumbs()[0].path, "/");
}

// A home with a plain folder tree, a folder whose name is not UTF-8, one
// without write permission, a hidden folder and a file. As root every
// write succeeds, so there the probe refuses a folder without its
// owner-write bit; otherwise the real probe runs.
class BrowserTree : public StepsTest {
protected:
    void SetUp() override {
        StepsTest::SetUp();
        root_ = dir_ / "root";
        fs::create_directories(root_ / "Games" / "Old");
        fs::create_directories(root_ / std::string("caf\xE9") / "sub");
        fs::create_directories(root_ / ".hidden");
        fs::create_directories(root_ / "ro");
        std::ofstream(root_ / "notes.txt") << "x";
        ::chmod((root_ / "ro").c_str(), 0555);
        media_ = {candidate("System", root_, 90'000'000'000, false)};
        media_[0].target = root_ / "Games" / "Demo";
        if (::geteuid() == 0)
            services_.probe_write = [](const fs::path& folder) -> std::expected<void, qf::core::browse::Refusal> {
                std::error_code ec;
                const auto perms = fs::status(folder, ec).permissions();
                if (!ec && (perms & fs::perms::owner_write) == fs::perms::none)
                    return std::unexpected(qf::core::browse::Refusal::no_permission());
                return qf::core::browse::probe_write(folder);
            };
        window_.set_game_title("Demo");
        start();
        go_to(ScreenKind::Destination);
        window_.callbacks.browse_for_folder();
    }
    void TearDown() override {
        ::chmod((root_ / "ro").c_str(), 0755);
        StepsTest::TearDown();
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& r : window_.folders()) out.push_back(r.name);
        return out;
    }
    std::int32_t row_of(const std::string& name) const {
        for (std::size_t i = 0; i < window_.folders().size(); ++i)
            if (window_.folders()[i].name == name) return static_cast<std::int32_t>(i);
        ADD_FAILURE() << "no folder row " << name;
        return 0;
    }
    fs::path root_;
};

TEST_F(BrowserTree, UpListsTheVisibleFoldersWritableFirstAndRefusesTheReadOnlyOne) {
    ASSERT_TRUE(window_.browser_open());
    EXPECT_EQ(window_.browse_path(), (root_ / "Games").string());
    EXPECT_EQ(names(), std::vector<std::string>{"Old"});
    window_.callbacks.browse_up();
    EXPECT_EQ(window_.browse_path(), root_.string());
    EXPECT_EQ(names(), (std::vector<std::string>{"caf\xEF\xBF\xBD", "Games", "ro"})) << "no hidden folder, no file";
    EXPECT_EQ(window_.folders()[0].note, "");
    EXPECT_EQ(window_.folders()[2].note, en().get("refusal.no-permission"));
    EXPECT_EQ(window_.browse_folders(), en().get("browse.folders") + " · 3");
    EXPECT_EQ(window_.browse_refusal(), "");

    window_.callbacks.browse_enter(row_of("ro"));
    EXPECT_EQ(window_.browse_path(), (root_ / "ro").string());
    EXPECT_EQ(window_.browse_refusal(), en().get("refusal.no-permission")) << "the choose button reads it";
    EXPECT_EQ(window_.browse_destination(), (root_ / "ro" / "Demo").string());
}

TEST_F(BrowserTree, EnteringTheNonUtf8FolderChoosesItsRealBytes) {
    window_.callbacks.browse_up();
    window_.callbacks.browse_enter(row_of("caf\xEF\xBF\xBD"));
    const fs::path odd = root_ / std::string("caf\xE9");
    EXPECT_EQ(names(), std::vector<std::string>{"sub"});
    window_.callbacks.browse_choose();
    EXPECT_FALSE(window_.browser_open());
    EXPECT_EQ(window_.focus_index(), 0);
    EXPECT_EQ(window_.install_path(), (odd / "Demo").native()) << "the bytes of the folder's name are kept";
}

TEST_F(BrowserTree, MadeFolderNamesTakeTheLastPartAndEmptyOrDotNamesMakeNothing) {
    const fs::path games = root_ / "Games";
    window_.callbacks.browse_make_folder("  x/y\\New  ");
    EXPECT_TRUE(fs::is_directory(games / "New"));
    EXPECT_FALSE(fs::exists(games / "x"));
    EXPECT_FALSE(fs::exists(games / "y"));
    EXPECT_EQ(window_.browse_path(), (games / "New").string()) << "the made folder is shown";
    window_.callbacks.browse_up();
    const auto before = names();
    for (const char* bad : {"", ".", "..", "   "}) {
        window_.callbacks.browse_make_folder(bad);
        EXPECT_EQ(window_.browse_path(), games.string()) << '"' << bad << '"';
        EXPECT_EQ(names(), before) << '"' << bad << '"';
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(games), fs::directory_iterator()), 2) << "Old and New only";
}

// The chosen folder goes to the medium with the longest mount that is a
// whole-component prefix of it.
TEST_F(StepsTest, ABrowsedFolderLandsOnTheMediumWithTheLongestMount) {
    media_ = {candidate("System", "/", 90'000'000'000, false), candidate("SD", "/mnt/sd", 1'000'000'000, true)};
    start();
    go_to(ScreenKind::Destination);
    for (const auto& [folder, row] : {std::pair{"/mnt/sd/Games/Demo", 1}, std::pair{"/mnt/sdx/Demo", 0}}) {
        window_.set_install_path(folder);
        wizard_->remember_choice(folder);
        EXPECT_EQ(window_.chosen_medium(), row) << folder;
        EXPECT_EQ(window_.media()[static_cast<std::size_t>(row)].path, folder);
    }
}

TEST_F(StepsTest, AFolderThatCannotBeCreatedShowsTheError) {
    start();
    const fs::path file = dir_ / "plain-file";
    std::ofstream(file) << "x";
    // a regular file in the way of the new folder's parent
    wizard_->show_folder(file);
    window_.callbacks.browse_make_folder("new");
    EXPECT_NE(window_.browse_error(), "");
    EXPECT_EQ(window_.browse_path(), file.string());
}

// The browser's error heading is in the window's language, the system's
// text ("Not a directory", English in a Russian window) its detail.
TEST_F(StepsTest, TheBrowserErrorHeadingIsInTheWindowsLanguage) {
    options_.language = "ru";
    start();
    ASSERT_EQ(window_.lang(), "ru");
    const fs::path file = dir_ / "plain-file";
    std::ofstream(file) << "x";
    wizard_->show_folder(file);
    EXPECT_EQ(window_.browse_error(), "Эту папку не прочитать");
    EXPECT_EQ(window_.browse_error_detail(), qf::IoError::from_errno(ENOTDIR).to_string());
    window_.callbacks.browse_make_folder("new");
    EXPECT_EQ(window_.browse_error(), "Папку не создать");
    EXPECT_EQ(window_.browse_error_detail(), std::error_code(ENOTDIR, std::generic_category()).message());
    wizard_->show_folder(dir_);
    EXPECT_EQ(window_.browse_error(), "");
    EXPECT_EQ(window_.browse_error_detail(), "");
}

// "New folder" where nothing may be made (the kernel's own folder refuses
// even the superuser, as a read-only folder refuses a user): the heading
// over the list says why in the window's language (it once said nothing a
// user saw, the system's English text lying under the folder rows).
TEST_F(StepsTest, AFolderThatMayNotBeMadeSaysWhyInTheWindowsLanguage) {
    const fs::path locked = "/sys";
    if (!fs::is_directory(locked)) GTEST_SKIP() << "no /sys here";
    options_.language = "ru";
    start();
    wizard_->show_folder(locked);
    window_.callbacks.browse_make_folder("qf-new-folder");
    ASSERT_FALSE(fs::exists(locked / "qf-new-folder"));
    const std::string heading = window_.browse_error();
    const auto c = i18n::Catalog::load("ru");
    EXPECT_TRUE(heading == "Папку не создать: " + c.get("refusal.no-permission") ||
                heading == "Папку не создать: " + c.get("refusal.read-only"))
        << heading;
    EXPECT_EQ(window_.browse_path(), locked.string()) << "the browser stays where it was";
}

// --- the package's identity and its resume ledger ----------------------------------

TEST_F(StepsTest, AnUnfinishedInstallOfThisPackageIsAPlaceAndAResumeQuestion) {
    std::string digest;
    ASSERT_NO_FATAL_FAILURE(publish_night(digest));

    // the ledger as the install pipeline keeps it: the game id and the
    // digest of the chunk ids of the package it unpacks
    const fs::path left = dir_ / "sd" / "Games" / "Night";
    leave_ledger(left, digest, 54'400'000'000, 21'800'000'000);
    const fs::path other = dir_ / "usb" / "Games" / "Night";
    leave_ledger(other, qf::core::resume::package_digest({"x"}), 10, 5);
    media_ = {candidate("SD", dir_ / "sd", 1'000'000'000'000, true), candidate("USB", dir_ / "usb", 1, true)};
    start();
    go_to(ScreenKind::Destination);
    window_.callbacks.browse_for_folder();
    ASSERT_EQ(window_.places().size(), 3u) << "one unfinished install, then both media";
    EXPECT_EQ(window_.places()[0].label, en().get("browse.unfinished"));
    EXPECT_EQ(window_.places()[0].path, left.string());
    EXPECT_EQ(window_.places()[0].detail, "21.8 GB unpacked");

    go_to(ScreenKind::Ready);
    window_.set_install_path(left.string());
    window_.callbacks.install_requested();
    EXPECT_EQ(window_.modal_kind(), "resume");
    EXPECT_EQ(window_.modal_body(), i18n::fill(i18n::fill(en().get("ask.resume.body"), "{written}", "21.8 GB"),
                                               "{total}", "54.4 GB"));
    window_.set_modal_open(false);
    // A small unpack names both amounts (it read "under 1 MB of under 1 MB").
    leave_ledger(left, digest, 900'000, 400'000);
    window_.callbacks.install_requested();
    EXPECT_EQ(window_.modal_kind(), "resume");
    EXPECT_EQ(window_.modal_body(),
              i18n::fill(i18n::fill(en().get("ask.resume.body"), "{written}", "400 KB"), "{total}", "900 KB"));
    window_.set_modal_open(false);
    window_.set_install_path(other.string());
    qf::log::CaptureSink logs;
    window_.callbacks.install_requested();
    EXPECT_NE(window_.modal_kind(), "resume");
    EXPECT_TRUE(logs.contains(driver::kLogTarget, qf::log::Level::Info,
                              "resume: a ledger is here, but it belongs to another package"));
}

// A failure that leaves an unfinished install of this package behind offers
// the retry button first; the keys reach it by position (activate on the
// first button, back is close), and retry leaves the error screen for the
// ready screen. A ledger of another package offers no retry.
TEST_F(StepsTest, AFailureOverAResumableInstallOffersRetryByKeys) {
    std::string digest;
    ASSERT_NO_FATAL_FAILURE(publish_night(digest));
    const fs::path left = dir_ / "games" / "Night";
    const fs::path other = dir_ / "games" / "Other";
    leave_ledger(left, digest, 1000, 400);
    leave_ledger(other, qf::core::resume::package_digest({"x"}), 10, 5);
    const auto key = [this](gui::KeyAction a) { gui::perform(window_, gui::key(window_, a)); };
    start();

    struct Case {
        fs::path folder;
        std::string retry;  // the retry button's label; empty: no retry
        std::int32_t buttons;
    };
    for (const Case& c : {Case{other, "", 3}, Case{left, "Try the install again", 4}}) {
        SCOPED_TRACE(c.folder.string());
        routine_ = {};
        go_to(ScreenKind::Ready);
        window_.set_install_path(c.folder.string());
        to_install();
        ASSERT_EQ(routine_.senders.size(), 1u);
        send(progress::PhaseStarted{InstallPhase::Unpack});
        send(progress::Failed{"Не удалось создать префикс: Proton 11 не найден", "PROTON_UNAVAILABLE"});
        tick();
        ASSERT_TRUE(window_.error_shown());
        EXPECT_EQ(window_.error_retry_label(), c.retry);
        EXPECT_EQ(window_.focus_count(), c.buttons);
        EXPECT_EQ(window_.focus_index(), 0);
        if (c.retry.empty()) {
            // the first button is copy; the error screen stays
            key(gui::KeyAction::Activate);
            EXPECT_EQ(window_.error_status(), "The error text is on the clipboard");
            EXPECT_TRUE(window_.error_shown());
            window_.set_error_shown(false);
            continue;
        }
        qf::log::CaptureSink logs;
        key(gui::KeyAction::Activate);
        EXPECT_TRUE(logs.contains(driver::kLogTarget, qf::log::Level::Info, "error: retry — back to the summary"));
        EXPECT_FALSE(window_.error_shown());
        EXPECT_EQ(window_.screen(), "ready");
        EXPECT_EQ(window_.focus_index(), 0);
        EXPECT_EQ(port_.quits, 0);
        // a second failure over the same folder: back closes the wizard
        window_.callbacks.install_requested();
        if (window_.modal_open()) {
            // the unfinished install is offered to be resumed first
            EXPECT_EQ(window_.modal_kind(), "resume");
            window_.callbacks.answer(window_.ask_actions()[0].id);
        }
        ASSERT_EQ(window_.screen(), "install");
        window_.callbacks.start_install();
        ASSERT_EQ(routine_.senders.size(), 2u);
        send(progress::Failed{"again", "IO_ERROR"});
        tick();
        ASSERT_TRUE(window_.error_shown());
        EXPECT_EQ(window_.error_retry_label(), c.retry);
        key(gui::KeyAction::Back);
        EXPECT_EQ(port_.quits, 1);
    }
}

// --- ready step ---------------------------------------------------------------------

TEST_F(StepsTest, ReadyWithoutAPackage) {
    window_.set_game_title("  ");
    services_.steam_root = [this] { return std::optional<fs::path>(dir_ / "steam"); };
    start();
    go_to(ScreenKind::Ready);
    ASSERT_EQ(window_.ready_contents_rows().size(), 1u);
    EXPECT_EQ(window_.ready_contents_rows()[0].text, en().get("ready.demo-contents"));
    EXPECT_EQ(window_.ready_contents_rows()[0].size_text, "7.4 GB");
    EXPECT_EQ(window_.ready_size_text(), "7.4 GB");
    ASSERT_EQ(window_.ready_change_rows().size(), 1u);
    EXPECT_EQ(window_.ready_change_rows()[0].text, en().get("ready.steam-shortcut"));
    EXPECT_EQ(window_.ready_change_rows()[0].tone, "warn");
    EXPECT_FALSE(window_.runtime_needed());
    EXPECT_EQ(window_.depots().size(), 0u);
    EXPECT_FALSE(window_.already_installed_shown());
}

// A head copied without its module folder: the first page after the
// language says so, naming the module and both folders it was looked for
// in; the package's pages, components and folder step are not walked, and
// the page shows no figure, row or promise of a game and offers no Install
// (the demonstration's 7.4 GB game once stood there, and Install ended on a
// disk-write error).
TEST_F(StepsTest, AHeadWithoutItsModuleFolderSaysSoAndOffersNoInstall) {
    qf::testkit::PackageSpec spec;
    spec.game_id = "night";
    spec.head_name = "night.run";
    spec.expected = {"night.base"};
    qf::testkit::ModuleSpec base;
    base.id = "night.base";
    base.chunks.push_back({"c1", qf::testkit::Container::Tar, {qf::testkit::TarEntry::file("bin/a", "a")}});
    spec.modules.push_back(base);
    auto built = qf::testkit::build_package(spec, dir_ / "pkg");
    ASSERT_TRUE(built) << built.error().to_string();
    const fs::path alone = dir_ / "alone" / "night.run";
    fs::create_directories(alone.parent_path());
    fs::copy_file(built->head, alone);
    struct Case {
        const char* lang;
        GuiMode mode;
    };
    for (const auto& c : {Case{"en", GuiMode::Gamepad}, Case{"ru", GuiMode::Mouse}}) {
        SCOPED_TRACE(c.lang);
        Cli cli;
        cli.lang = c.lang;
        const auto from = driver::Start::from(cli, alone);
        ASSERT_TRUE(from.options.package_problem);
        EXPECT_EQ(from.options.package_problem->missing_module, "night.base");
        options_.language = c.lang;
        options_.input_mode = c.mode;
        options_.package_problem = from.options.package_problem;
        start();
        std::vector<ScreenKind> kinds;
        for (const auto& s : wizard_->state().screens) kinds.push_back(s.kind);
        if (c.mode == GuiMode::Gamepad) {
            EXPECT_EQ(kinds, (std::vector{ScreenKind::Language, ScreenKind::Ready, ScreenKind::Install, ScreenKind::Finish}));
            window_.callbacks.next_screen();
        } else {
            EXPECT_EQ(kinds, (std::vector{ScreenKind::Ready, ScreenKind::Install, ScreenKind::Finish}));
        }
        ASSERT_EQ(window_.screen(), "ready");
        const auto words = i18n::Catalog::load(c.lang);
        EXPECT_EQ(window_.ready_title(), words.get("ready.pack-title"));
        const std::string says = window_.location_problem();
        for (const std::string& part : {std::string("night.base"), (dir_ / "alone").string() + (c.lang == std::string("en") ? "," : " "),
                                       (dir_ / "alone" / "night").string() + "."})
            EXPECT_NE(says.find(part), std::string::npos) << part << " in: " << says;
        EXPECT_EQ(window_.ready_contents_rows().size(), 0u);
        EXPECT_EQ(window_.ready_change_rows().size(), 0u);
        EXPECT_EQ(window_.ready_size_text(), "");
        EXPECT_EQ(window_.ready_subtitle(), "");
        EXPECT_FALSE(window_.runtime_needed());
        EXPECT_EQ(window_.media().size(), 0u);
        EXPECT_TRUE(window_.install_blocked());
        window_.callbacks.install_requested();
        window_.callbacks.start_install();
        EXPECT_EQ(window_.screen(), "ready");
        EXPECT_TRUE(routine_.senders.empty()) << "an install was started";
    }
}

// A package whose module folders are there but cannot be read is said so
// by its own error, behind the head's path; nothing of it is shown.
TEST_F(StepsTest, APackageThatCannotBeReadSaysWhyAndOffersNoInstall) {
    qf::testkit::PackageSpec spec;
    spec.game_id = "night";
    spec.head_name = "night.run";
    spec.expected = {"night.base"};
    qf::testkit::ModuleSpec base;
    base.id = "night.base";
    base.chunks.push_back({"c1", qf::testkit::Container::Tar, {qf::testkit::TarEntry::file("bin/a", "a")}});
    spec.modules.push_back(base);
    auto built = qf::testkit::build_package(spec, dir_ / "pkg");
    ASSERT_TRUE(built) << built.error().to_string();
    std::size_t broken = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "pkg"))
        if (e.path().filename() == "manifest.toml") {
            std::ofstream(e.path(), std::ios::trunc) << "chunks = [not toml\n";
            ++broken;
        }
    ASSERT_EQ(broken, 1u);
    Cli cli;
    cli.lang = "en";
    const auto from = driver::Start::from(cli, built->head);
    ASSERT_TRUE(from.options.package_problem);
    EXPECT_EQ(from.options.package_problem->missing_module, "");
    options_.package_problem = from.options.package_problem;
    start();
    window_.callbacks.next_screen();
    ASSERT_EQ(window_.screen(), "ready");
    EXPECT_EQ(window_.ready_title(), en().get("ready.pack-title"));
    const std::string says = window_.location_problem();
    const std::string opening = "The package " + built->head.string() + " cannot be opened: ";
    EXPECT_EQ(says.substr(0, opening.size()), opening) << says;
    EXPECT_NE(says.find("manifest.toml"), std::string::npos) << says;
    EXPECT_EQ(window_.ready_contents_rows().size(), 0u);
    EXPECT_EQ(window_.ready_size_text(), "");
    EXPECT_TRUE(window_.install_blocked());
}

summary::PackageSummary two_modules() {
    summary::PackageSummary pkg;
    auto a = base_game("night.base");
    a.config.module.name = "Night";
    a.config.display.name_en = "Night";
    a.config.shortcut.emplace();
    a.config.shortcut->name = "Night Ride";
    auto b = base_game("night.voice");
    b.config.module.type = qf::config::module::ModuleType::Voiceover;
    b.config.module.name = "Voices";
    b.config.display.name_en = "Voices";
    pkg.discovered = {a, b};
    pkg.modules = {{"night.base", "Night", "basegame", 3'000'000'000}, {"night.voice", "Voices", "voiceover", 0}};
    pkg.sizes = {{"night.base", 3'000'000'000}, {"night.voice", 0}};
    pkg.needed = 3'000'000'000;
    pkg.depots = {"_CommonRedist/DirectX/Jun2010", "_CommonRedist/vcredist/2019", "_CommonRedist/dotnet/4.8"};
    return pkg;
}

TEST_F(StepsTest, ReadyContentsChangesAndSizeAgainstTheChosenMedium) {
    publish(two_modules());
    carry([](content::Meta& m) { m.run.scripts["en"] = {"fix-saves.sh"}; });
    media_ = {candidate("Internal", "/", 20'000'000'000, false)};
    services_.steam_root = [this] { return std::optional<fs::path>(dir_ / "steam"); };
    start();
    wizard_->state().components.active = {"night.base", "night.voice"};
    wizard_->state().components.steam_work = false;
    go_to(ScreenKind::Destination);
    go_to(ScreenKind::Ready);
    ASSERT_EQ(window_.ready_contents_rows().size(), 2u);
    EXPECT_EQ(window_.ready_contents_rows()[0].text, "Night");
    EXPECT_EQ(window_.ready_contents_rows()[0].size_text, "3.0 GB");
    EXPECT_EQ(window_.ready_contents_rows()[1].text, "Voices");
    EXPECT_EQ(window_.ready_contents_rows()[1].size_text, "") << "no size, no detail";
    EXPECT_EQ(window_.ready_size_text(),
              "3.0 GB · " + en().get("destination.left") + " " + window_.media()[0].left_text);
    std::vector<std::string> changes;
    for (const auto& r : window_.ready_change_rows()) changes.push_back(r.text);
    // No module needs Steam closed, but the shortcut is Steam work: the
    // Steam row comes first.
    EXPECT_EQ(changes, (std::vector<std::string>{en().get("ready.steam-start"),
                                                 i18n::fill(en().get("ready.change-shortcut"), "{name}", "Night Ride"),
                                                 i18n::fill(en().get("ready.change-script"), "{name}", "fix-saves.sh")}));
}

// The ready step promises only what the run will do: no Steam row and no
// shortcut without a Steam, and shortcuts only of the modules chosen.
TEST_F(StepsTest, ReadyPromisesOnlyWhatTheRunWillDo) {
    auto pkg = two_modules();
    auto tool = base_game("night.tool");
    tool.config.module.type = qf::config::module::ModuleType::Mod;
    tool.config.shortcut.emplace();
    tool.config.shortcut->name = "Test Tool";
    pkg.discovered.push_back(tool);
    pkg.modules.push_back({"night.tool", "Name night.tool", "mod", 0});
    publish(std::move(pkg));
    std::optional<fs::path> steam;
    services_.steam_root = [&steam] { return steam; };
    start();
    wizard_->state().components.active = {"night.base"};
    wizard_->state().components.steam_work = true;
    auto changes = [this] {
        std::vector<std::string> out;
        for (const auto& r : window_.ready_change_rows()) out.push_back(r.text);
        return out;
    };
    go_to(ScreenKind::Ready);
    EXPECT_FALSE(window_.steam_row_shown());
    EXPECT_EQ(changes(), std::vector<std::string>{}) << "no Steam: no Steam start, no shortcut";

    steam = dir_ / "steam";
    wizard_->show_screen();
    EXPECT_TRUE(window_.steam_row_shown());
    EXPECT_EQ(changes(), (std::vector<std::string>{en().get("ready.steam-start"),
                                                   i18n::fill(en().get("ready.change-shortcut"), "{name}", "Night Ride")}))
        << "the tool is not chosen: no shortcut of it";
}

// A selection the model refuses goes no further: Next stays on the page,
// which says why; the ready step lists no other set, and Install starts
// nothing. Once the refusal is gone, Next goes on.
TEST_F(StepsTest, ARefusedSelectionGoesNoFurther) {
    auto a = base_game("pick.a");
    a.config.module.type = qf::config::module::ModuleType::Mod;
    a.config.compat.conflicts_with = {"pick.b"};
    auto b = base_game("pick.b");
    b.config.module.type = qf::config::module::ModuleType::Mod;
    auto made = summary::PackageSummary::from_modules({base_game("pick.base"), a, b}, "");
    ASSERT_TRUE(made);
    publish(*made);
    media_ = {candidate("Internal", dir_, 20'000'000'000, false)};
    start();
    go_to(ScreenKind::Components);
    window_.callbacks.component_pick("pick.a");
    window_.callbacks.component_pick("pick.b");
    ASSERT_TRUE(wizard_->state().components.message);
    EXPECT_TRUE(shared_->picked_modules.get().empty());
    auto& st = wizard_->state();
    const auto at = st.screen_index;
    window_.callbacks.next_screen();
    EXPECT_EQ(st.screen_index, at) << "Next is refused";
    EXPECT_EQ(window_.components_problem(), *st.components.message);

    go_to(ScreenKind::Ready);  // reached another way
    EXPECT_TRUE(window_.ready_contents_rows().empty()) << "not the package's default set";
    window_.callbacks.install_requested();
    EXPECT_NE(st.screens[st.screen_index].kind, ScreenKind::Install);

    go_to(ScreenKind::Components);
    window_.callbacks.component_pick("pick.b");
    ASSERT_FALSE(st.components.message);
    window_.callbacks.next_screen();
    EXPECT_EQ(st.screen_index, at + 1);
    EXPECT_EQ(window_.components_problem(), "");
}

struct SteamCase {
    const char* name;
    bool row_flag;
    bool running;
    bool debugger;
    bool must_close;
    const char* first_row;  // "" for no Steam row
};

class SteamRow : public StepsTest, public ::testing::WithParamInterface<SteamCase> {};

TEST_P(SteamRow, RunningDebuggerAndFlag) {
    const auto& c = GetParam();
    services_.steam_running = [&c] { return c.running; };
    services_.debugger_answers = [&c] { return c.debugger; };
    services_.steam_root = [this] { return std::optional<fs::path>(dir_ / "steam"); };
    window_.set_game_title("");
    start();
    wizard_->state().components.steam_work = c.row_flag;
    go_to(ScreenKind::Ready);
    EXPECT_EQ(window_.steam_must_close(), c.must_close);
    EXPECT_EQ(window_.steam_row_shown(), c.row_flag);
    const std::string first = window_.ready_change_rows()[0].text;
    if (std::string(c.first_row).empty()) EXPECT_EQ(first, en().get("ready.steam-shortcut"));
    else EXPECT_EQ(first, en().get(c.first_row));
}

INSTANTIATE_TEST_SUITE_P(
    Steam, SteamRow,
    ::testing::Values(SteamCase{"closed", true, false, false, false, "ready.steam-start"},
                      SteamCase{"debugger_off", true, true, false, true, "ready.steam-restart"},
                      SteamCase{"debugger_on", true, true, true, false, "ready.steam-live"},
                      SteamCase{"no_row", false, true, false, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The close-Steam card is shown, and the install told that it may close
// Steam, exactly when Steam runs with a silent debugger and the install does
// Steam work: a module that needs Steam closed, or a shortcut written into
// Steam's files though no module declares it. A fix that writes no shortcut
// and whose modules do not need Steam closed leaves it alone.
TEST_F(StepsTest, TheCloseSteamCardAndTheInstallShareOneRule) {
    struct Case {
        const char* name;
        bool fix;
        bool needs_closed;
        bool card;
    };
    const std::vector<Case> cases = {
        {"a game, no module declares it", false, false, true},
        {"a game whose module needs Steam closed", false, true, true},
        {"a fix without shortcuts, no module declares it", true, false, false},
        {"a fix without shortcuts whose module needs Steam closed", true, true, true},
    };
    bool debugger = false;
    services_.steam_running = [] { return true; };
    services_.debugger_answers = [&debugger] { return debugger; };
    services_.steam_root = [this] { return std::optional<fs::path>(dir_ / "steam"); };
    // The game the fix mends is installed here, so its page is a fix's ready
    // page and not the one that says there is nothing to mend.
    {
        const fs::path game = dir_ / "Games" / "Calm";
        fs::create_directories(game);
        auto lib = qf::library::db::GameLibrary::open_default();
        ASSERT_TRUE(lib);
        qf::library::db::GameRow row;
        row.id = "calm";
        row.name = "Calm";
        row.version = "1.0";
        row.installdir = game.string();
        ASSERT_TRUE(lib->upsert_game(row));
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        summary::PackageSummary pkg;
        auto m = base_game("calm.base");
        if (c.fix) {
            m.config.module.type = qf::config::module::ModuleType::Fix;
            m.config.compat.target_game = "calm";
        }
        pkg.discovered = {m};
        pkg.modules = {{"calm.base", "Calm", c.fix ? "fix" : "basegame", 1000}};
        pkg.sizes = {{"calm.base", 1000}};
        publish(std::move(pkg));
        debugger = false;
        start();
        wizard_->state().components.active = {"calm.base"};
        wizard_->state().components.steam_work = c.needs_closed;
        go_to(ScreenKind::Ready);
        EXPECT_TRUE(window_.steam_must_close());
        EXPECT_EQ(window_.steam_row_shown(), c.card);
        EXPECT_EQ(window_.ready_close_slot(), c.card ? 1 : -1) << "the card takes its focus position";
        EXPECT_EQ(shared_->close_steam->load(), c.card);
        if (c.card) {
            EXPECT_EQ(window_.ready_change_rows()[0].text, en().get("ready.steam-restart"));
        }
        // The debugger answers: the card goes, and the install keeps Steam open.
        debugger = true;
        port_.with_period(2000)->fire();
        EXPECT_FALSE(window_.steam_must_close());
        EXPECT_FALSE(shared_->close_steam->load());
        debugger = false;
        port_.with_period(2000)->fire();
        EXPECT_EQ(shared_->close_steam->load(), c.card);
    }
}

TEST_F(StepsTest, TheReadyTimerRelabelsOnlyTheSteamRow) {
    bool debugger = true;
    services_.steam_running = [] { return true; };
    services_.debugger_answers = [&debugger] { return debugger; };
    services_.steam_root = [this] { return std::optional<fs::path>(dir_ / "steam"); };
    start();
    wizard_->state().components.steam_work = true;
    go_to(ScreenKind::Ready);
    ASSERT_EQ(window_.ready_change_rows()[0].text, en().get("ready.steam-live"));
    debugger = false;
    port_.with_period(2000)->fire();
    EXPECT_TRUE(window_.steam_must_close());
    EXPECT_EQ(window_.ready_change_rows()[0].text, en().get("ready.steam-restart"));
    // a first row that is no Steam row stays as it is
    wizard_->state().components.steam_work = false;
    debugger = true;
    wizard_->show_screen();
    const auto first = window_.ready_change_rows()[0].text;
    debugger = false;
    port_.with_period(2000)->fire();
    EXPECT_EQ(window_.ready_change_rows()[0].text, first);
}

TEST_F(StepsTest, DepotRowsKeepTheirTicksAndHandOverWhatIsTicked) {
    publish(two_modules());
    start();
    go_to(ScreenKind::Ready);
    ASSERT_EQ(window_.depots().size(), 3u);
    EXPECT_EQ(window_.depots()[0].name, "_CommonRedist DirectX Jun2010");
    for (const auto& d : window_.depots()) EXPECT_TRUE(d.ticked);
    EXPECT_EQ(shared_->depots.get(), summary::depots());
    window_.callbacks.toggle_depot(0);
    window_.callbacks.toggle_depot(1);
    EXPECT_EQ(shared_->depots.get(), std::vector<std::string>{"_CommonRedist/dotnet/4.8"});
    window_.callbacks.toggle_depot(1);
    window_.callbacks.toggle_depot(1);
    EXPECT_EQ(shared_->depots.get(), std::vector<std::string>{"_CommonRedist/dotnet/4.8"}) << "twice is as before";
    window_.callbacks.toggle_depot(3);
    window_.callbacks.toggle_depot(-1);
    wizard_->show_screen();  // a new filling keeps the ticks by place
    EXPECT_FALSE(window_.depots()[0].ticked);
    EXPECT_FALSE(window_.depots()[1].ticked);
    EXPECT_TRUE(window_.depots()[2].ticked);
    EXPECT_EQ(shared_->depots.get(), std::vector<std::string>{"_CommonRedist/dotnet/4.8"});
}

// --- runtime row ------------------------------------------------------------------------

class RuntimeRow : public StepsTest {
protected:
    void SetUp() override {
        StepsTest::SetUp();
        steam_ = dir_ / "steam";
        fs::create_directories(steam_ / "compatibilitytools.d");
        services_.steam_root = [this] { return std::optional<fs::path>(steam_); };
    }
    void install_tool(const std::string& name) {
        const fs::path tool = steam_ / "compatibilitytools.d" / name;
        fs::create_directories(tool);
        std::ofstream(tool / "proton") << "#!/bin/sh\n";
    }
    void wants(const std::string& runtime) {
        carry([runtime](content::Meta& m) { m.run.runtime = runtime; });
    }
    fs::path steam_;
};

TEST_F(RuntimeRow, NativeGameAndNoRuntimeWord) {
    wants("native");
    start();
    go_to(ScreenKind::Ready);
    EXPECT_TRUE(window_.runtime_needed());
    EXPECT_EQ(window_.runtime_status(), en().get("ready.runtime-native"));
    EXPECT_EQ(window_.runtime_detail(), "");
    EXPECT_EQ(window_.runtime_install_label(), "");
    EXPECT_TRUE(window_.runtime_ready());
    wants("   ");
    wizard_->show_screen();
    EXPECT_FALSE(window_.runtime_needed());
}

TEST_F(RuntimeRow, MissingWithFiveInstalledThenCheckedThenAsked) {
    for (int i = 1; i <= 5; ++i) install_tool("GE-Proton9-" + std::to_string(i));
    wants("GE-Proton10-32");
    start();
    go_to(ScreenKind::Ready);
    EXPECT_FALSE(window_.runtime_ready());
    EXPECT_EQ(window_.runtime_detail(),
              i18n::fill(en().get("ready.runtime-have"), "{installed}",
                         "GE-Proton9-1, GE-Proton9-2, GE-Proton9-3" + en().get("ready.runtime-more") + "2"));
    port_.with_period(2000)->fire();
    EXPECT_EQ(window_.runtime_detail().find("12:00"), std::string::npos) << "the refresh never says still missing";
    window_.callbacks.runtime_check();
    EXPECT_EQ(window_.runtime_detail(), i18n::fill(en().get("ready.runtime-still-missing"), "{время}", "12:00"));
    // now it is there
    install_tool("GE-Proton10-32");
    window_.callbacks.runtime_check();
    EXPECT_TRUE(window_.runtime_ready());
}

// The answer of a runtime button stays through the ready timer's looks
// until the runtime itself changes.
class RuntimeAnswer : public RuntimeRow, public ::testing::WithParamInterface<const char*> {};

TEST_P(RuntimeAnswer, StaysUntilTheRuntimeChanges) {
    wants("proton_9");
    start();
    go_to(ScreenKind::Ready);
    ASSERT_FALSE(window_.runtime_ready());
    ASSERT_EQ(window_.runtime_detail(), en().get("ready.runtime-none-installed"));
    std::string answer;
    if (std::string(GetParam()) == "install") {
        window_.callbacks.runtime_install();
        answer = en().get("ready.runtime-asked");
    } else {
        window_.callbacks.runtime_check();
        answer = i18n::fill(en().get("ready.runtime-still-missing"), "{время}", "12:00");
    }
    ASSERT_EQ(window_.runtime_detail(), answer);
    for (int i = 0; i < 3; ++i) port_.with_period(2000)->fire();
    EXPECT_EQ(window_.runtime_detail(), answer) << "the timer keeps the answer";
    // another runtime appears: the row is painted anew
    install_tool("GE-Proton9-1");
    port_.with_period(2000)->fire();
    EXPECT_EQ(window_.runtime_detail(), i18n::fill(en().get("ready.runtime-have"), "{installed}", "GE-Proton9-1"));
}

INSTANTIATE_TEST_SUITE_P(Buttons, RuntimeAnswer, ::testing::Values("install", "check"));

TEST_F(RuntimeRow, SteamRuntimeInstallOpensTheSteamLink) {
    wants("proton_9");
    start();
    go_to(ScreenKind::Ready);
    ASSERT_FALSE(window_.runtime_ready());
    ASSERT_EQ(window_.runtime_install_label(), en().get("ready.runtime-install"));
    window_.callbacks.runtime_install();
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_TRUE(opened_[0].starts_with("steam://install/")) << opened_[0];
    EXPECT_EQ(window_.runtime_detail(), en().get("ready.runtime-asked"));
}

TEST_F(RuntimeRow, ACarriedRuntimeNeedsNoInstallButton) {
    auto pkg = two_modules();
    auto proton = base_game("night.proton");
    proton.config.module.type = qf::config::module::ModuleType::Proton;
    pkg.discovered.push_back(proton);
    publish(pkg);
    wants("GE-Proton10-32");
    start();
    go_to(ScreenKind::Ready);
    EXPECT_EQ(window_.runtime_status(), i18n::fill(en().get("ready.runtime-carried"), "{runtime}", "GE-Proton10-32"));
    EXPECT_EQ(window_.runtime_install_label(), "");
    EXPECT_TRUE(window_.runtime_ready());
}

TEST_F(RuntimeRow, CancellingTheChoiceListBringsTheQuestionBack) {
    start();
    window_.set_choice_open(true);
    window_.callbacks.choice_cancelled();
    EXPECT_FALSE(window_.choice_open());
    EXPECT_TRUE(window_.modal_open());
}

// --- already installed ---------------------------------------------------------------

class AlreadyInstalled : public StepsTest {
protected:
    void SetUp() override {
        StepsTest::SetUp();
        game_ = dir_ / "games" / "Night";
        fs::create_directories(game_ / "bin");
        std::ofstream(game_ / "bin" / "app.exe") << "x";
        // the package: a base game whose archive map lists game/bin/app.exe
        const fs::path module = dir_ / "pkg" / "night.base";
        fs::create_directories(module);
        std::ofstream(module / "manifest.toml") << "[files.\"game/.meta/game.toml\"]\n[files.\"game/bin/app.exe\"]\n";
        auto pkg = two_modules();
        pkg.discovered[0].dir = module;
        publish(pkg);
        services_.identity = driver::PackageIdentity{"night", "d"};
        carry([](content::Meta& m) {
            m.run.game_id = "night";
            m.run.version = "1.2";
        });
    }
    void library(const std::string& version, const std::vector<std::string>& components) {
        auto lib = qf::library::db::GameLibrary::open_default();
        ASSERT_TRUE(lib);
        qf::library::db::GameRow row;
        row.id = "night";
        row.name = "Night";
        row.version = version;
        row.installdir = game_.string();
        ASSERT_TRUE(lib->upsert_game(row));
        std::vector<qf::library::db::ComponentRow> rows;
        for (const auto& c : components) rows.push_back({"night", c, "1"});
        ASSERT_TRUE(lib->set_components("night", rows));
    }
    void record(const std::vector<std::string>& components) {
        qf::library::sidecar::SidecarManifest m;
        m.game.id = "night";
        m.game.name = "Night";
        m.game.version = "1.2";
        for (const auto& c : components) m.components.push_back({c, "1", {}});
        ASSERT_TRUE(m.write(game_));
    }
    fs::path game_;
};

TEST_F(AlreadyInstalled, BothRecordsAgreeOnTheBaseGame) {
    library("1.2", {"night.base", "night.voice"});
    record({"night.base"});
    qf::log::CaptureSink logs;
    start();
    auto found = wizard_->already_installed();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->folder, game_);
    EXPECT_EQ(found->agreed, std::vector<std::string>{"night.base"});
    EXPECT_TRUE(logs.contains(driver::kLogTarget, qf::log::Level::Info, "installed: library says"));
    go_to(ScreenKind::Ready);
    EXPECT_TRUE(window_.already_installed_shown());
    EXPECT_FALSE(window_.base_skipped());
    EXPECT_EQ(window_.ready_base_label(), en().get("ready.base-fresh"));
    window_.callbacks.toggle_skip();
    EXPECT_EQ(shared_->skip_installed.get(), std::vector<std::string>{"night.base"});
    EXPECT_EQ(window_.install_path(), game_.string());
    EXPECT_TRUE(window_.base_skipped());
    EXPECT_EQ(window_.ready_base_label(), en().get("ready.base-skipped"));
    EXPECT_EQ(window_.ready_base_action(), en().get("ready.base-skipped-action"));
}

TEST_F(AlreadyInstalled, AnotherBuildAMissingFileOrNoRecordFindsNothing) {
    record({"night.base"});
    library("1.1", {"night.base"});
    {
        qf::log::CaptureSink logs;
        start();
        EXPECT_FALSE(wizard_->already_installed());
        EXPECT_TRUE(logs.contains(driver::kLogTarget, qf::log::Level::Info,
                                  "installed: night is here at 1.1, package is 1.2 — not the same build"));
    }
    library("1.2", {"night.base"});
    ASSERT_TRUE(wizard_->already_installed());
    fs::remove(game_ / "bin" / "app.exe");
    EXPECT_FALSE(wizard_->already_installed()) << "bin/app.exe is looked for, .meta is not";
    std::ofstream(game_ / "bin" / "app.exe") << "x";
    std::ofstream(game_ / ".quenfax" / "install.toml") << "not toml [";
    EXPECT_FALSE(wizard_->already_installed()) << "an unreadable record";
}

// The earlier install's other modules start ticked when the question comes,
// where the package's rules take them: a module one record alone lists, one
// the package no longer carries, a conflict with one already taken and a
// second language of the same group are left as the page had them.
TEST_F(AlreadyInstalled, TheEarlierModulesStartTickedWhereThePackageTakesThem) {
    struct Case {
        const char* name;
        std::vector<std::string> record, library;
        std::vector<std::string> ticked, unticked;
    };
    const std::vector<std::string> kAll = {"night.base", "night.a", "night.b", "night.c", "night.de", "night.ru"};
    const Case cases[] = {
        {"both records list the extras", {"night.base", "night.c", "night.a"}, kAll, {"night.a", "night.c"}, {"night.b"}},
        {"one record alone", {"night.base", "night.c"}, {"night.base"}, {}, {"night.a", "night.b", "night.c"}},
        {"gone from the package", {"night.base", "night.gone", "night.c"}, {"night.base", "night.gone", "night.c"},
         {"night.c"}, {"night.a", "night.b"}},
        {"a conflict: the one listed first", {"night.base", "night.b", "night.a"}, kAll, {"night.b"}, {"night.a"}},
        {"two languages of one group: the first listed", {"night.base", "night.de", "night.ru"}, kAll,
         {"night.de"}, {"night.ru"}},
        {"two languages, the other order", {"night.base", "night.ru", "night.de"}, kAll, {"night.ru"}, {"night.de"}},
    };
    auto pkg = two_modules();
    pkg.discovered.resize(1);
    pkg.discovered[0].dir = dir_ / "pkg" / "night.base";
    auto module = [&](std::string id, qf::config::module::ModuleType type) {
        auto m = base_game(id);
        m.config.module.type = type;
        pkg.discovered.push_back(m);
        return &pkg.discovered.back();
    };
    using Type = qf::config::module::ModuleType;
    module("night.ru", Type::Localization);
    module("night.de", Type::Localization);
    module("night.a", Type::Mod);
    module("night.b", Type::Mod)->config.compat.conflicts_with = {"night.a"};
    module("night.c", Type::Mod);
    publish(pkg);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        wizard_.reset();
        components::remember_installed({});
        library("1.2", c.library);
        record(c.record);
        start();
        window_.callbacks.language_picked("en");
        ASSERT_TRUE(window_.modal_open());
        ASSERT_EQ(window_.modal_kind(), "installed");
        const auto& model = wizard_->state().components;
        EXPECT_EQ(model.message, std::nullopt) << "what starts ticked can be installed";
        const auto ticked = components::ticked_choice_ids(model);
        for (const auto& id : c.ticked)
            EXPECT_NE(std::find(ticked.begin(), ticked.end(), id), ticked.end()) << id;
        for (const auto& id : c.unticked)
            EXPECT_EQ(std::find(ticked.begin(), ticked.end(), id), ticked.end()) << id;
        EXPECT_EQ(shared_->picked_modules.get(), model.active) << "the install gets the ticked set";
        EXPECT_EQ(wizard_->state().installed, std::vector<std::string>{"night.base"}) << "only the base is skipped";
        // The question names every module on disk the package carries, the
        // base game first, then the record's order (it named the base alone).
        std::vector<std::string> on_disk;
        for (const auto& id : c.record)
            if (std::find(c.library.begin(), c.library.end(), id) != c.library.end()) on_disk.push_back(id);
        std::string what;
        for (const auto& id : on_disk)
            for (const auto& m : pkg.discovered)
                if (m.id() == id) what += (what.empty() ? "" : ", ") + components::display_name(m, false);
        const std::string body = window_.modal_body();
        EXPECT_EQ(body.substr(body.find('\n') + 1), "Installed: " + what);
    }
}

// On the gamepad language page the pick of English asks about the game on
// disk, and the pick's move on waits for the answer. An answer that stays
// in the wizard goes on from the page in English, as the pick does when
// nothing is on disk (it once left the user on the language page, one more
// confirm needed); the step it goes on to settles, so that the second press
// of a double confirm does nothing there.
class InstalledLanguagePage : public AlreadyInstalled, public ::testing::WithParamInterface<std::int32_t> {};

TEST_P(InstalledLanguagePage, TheAnswerGoesOnInThePickedLanguage) {
    library("1.2", {"night.base"});
    record({"night.base"});
    options_.settle = std::chrono::milliseconds(400);
    start();
    const auto settle = [this] {
        if (FakeTimer* t = port_.with_period(400)) t->fire();
        EXPECT_FALSE(window_.settling());
    };
    const auto key = [this] { gui::perform(window_, gui::key(window_, gui::KeyAction::Activate)); };
    ASSERT_EQ(window_.screen(), "language");
    window_.set_focus_index(1);
    key();
    ASSERT_TRUE(window_.modal_open());
    ASSERT_EQ(window_.modal_kind(), "installed");
    EXPECT_EQ(window_.screen(), "language") << "the move on waits for the answer";
    settle();
    window_.set_focus_index(GetParam());
    key();
    ASSERT_FALSE(window_.modal_open());
    const std::string next = window_.screen();
    EXPECT_NE(next, "language") << "the answer left the user on the language page";
    EXPECT_EQ(window_.lang(), "en");
    EXPECT_EQ(window_.focus_index(), 0) << "the next step starts at its first item";
    EXPECT_TRUE(window_.settling());
    const auto at = wizard_->state().screen_index;
    key();  // the second press of a double confirm
    EXPECT_EQ(wizard_->state().screen_index, at);
    EXPECT_EQ(window_.screen(), next);
    EXPECT_FALSE(window_.modal_open()) << "asked once";
    settle();
    window_.callbacks.prev_screen();
    EXPECT_EQ(window_.screen(), "language") << "the page is still there to go back to";
    EXPECT_EQ(window_.lang(), "en");
    EXPECT_FALSE(window_.modal_open()) << "asked once";
}

// Each answer that stays in the wizard: add components, reinstall.
INSTANTIATE_TEST_SUITE_P(StayingAnswers, InstalledLanguagePage, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? "add_components" : "reinstall"; });

// "Reinstall everything" answers for the game in its folder: Install goes
// on without asking once more whether to update over what is there (it
// asked "The folder is not empty … Update over it?"); another folder that
// holds something is asked about as before.
TEST_F(AlreadyInstalled, ReinstallEverythingIsNotAskedAgainAtInstall) {
    library("1.2", {"night.base"});
    record({"night.base"});
    start();
    window_.callbacks.language_picked("en");
    ASSERT_TRUE(window_.modal_open());
    ASSERT_EQ(window_.modal_kind(), "installed");
    window_.callbacks.answer("other");
    ASSERT_EQ(window_.install_path(), game_.string());

    const fs::path other = dir_ / "games" / "Other";
    fs::create_directories(other);
    std::ofstream(other / "notes.txt") << "mine";
    go_to(ScreenKind::Ready);
    window_.set_install_path(other.string());
    window_.callbacks.install_requested();
    ASSERT_TRUE(window_.modal_open()) << "a folder the answer was not about";
    EXPECT_EQ(window_.modal_kind(), "folder");
    window_.callbacks.answer("other");

    window_.set_install_path(game_.string());
    go_to(ScreenKind::Ready);
    window_.callbacks.install_requested();
    EXPECT_FALSE(window_.modal_open()) << "asked again: " << window_.modal_title() << " — " << window_.modal_body();
    EXPECT_EQ(window_.screen(), "install");
    EXPECT_FALSE(shared_->empty_target->load()) << "the folder is not emptied: the game goes over it";
}

TEST_F(AlreadyInstalled, TurningTheSkipOffBringsTheDestinationBack) {
    library("1.2", {"night.base"});
    record({"night.base"});
    start();
    auto& st = wizard_->state();
    go_to(ScreenKind::Ready);
    window_.callbacks.toggle_skip();
    ASSERT_FALSE(st.installed.empty());
    std::erase_if(st.screens, [](const pages::Screen& s) { return s.kind == ScreenKind::Destination; });
    go_to(ScreenKind::Ready);
    const auto ready = st.screen_index;
    window_.callbacks.toggle_skip();
    EXPECT_TRUE(st.installed.empty());
    EXPECT_EQ(st.screens[ready].kind, ScreenKind::Destination);
    EXPECT_EQ(st.screen_index, ready + 1);
    EXPECT_EQ(window_.screen(), "ready");
    // with the destination there, turning it off again inserts nothing
    const auto count = st.screens.size();
    window_.callbacks.toggle_skip();
    window_.callbacks.toggle_skip();
    EXPECT_EQ(st.screens.size(), count);
}

// --- components and settings ---------------------------------------------------------

TEST_F(StepsTest, ComponentRowsTheSizeLineAndTheSkipReturning) {
    auto pkg = two_modules();
    pkg.discovered[1].config.display.group = "Voices";
    pkg.discovered[1].config.display.group_optional = true;
    pkg.sizes["night.voice"] = 1'000'000'000;
    publish(pkg);
    start();
    go_to(ScreenKind::Components);
    const auto& rows = window_.components_rows();
    ASSERT_FALSE(rows.empty());
    EXPECT_TRUE(rows[0].new_group) << "the first row opens its group";
    for (std::size_t i = 1; i < rows.size(); ++i)
        if (rows[i - 1].new_group && rows[i - 1].id.starts_with("group:")) {
            EXPECT_FALSE(rows[i].new_group);
        }
    std::uint64_t total = 0;
    for (const auto& id : wizard_->state().components.active) total += pkg.sizes[id];
    EXPECT_EQ(window_.components_summary(), driver::medium_size(total, false) + " · " + en().get("components.size"));
    EXPECT_EQ(window_.components_size(), en().get("components.size"));
    bool locked = false;
    for (const auto& r : rows) locked = locked || r.locked;
    EXPECT_EQ(window_.components_note(), locked ? en().get("components.note") : "");

    // unticking a module that was skipped brings the whole base game back
    wizard_->state().installed = {"night.base"};
    qf::log::CaptureSink logs;
    window_.callbacks.component_pick("night.base");
    const auto& active = wizard_->state().components.active;
    if (std::find(active.begin(), active.end(), "night.base") == active.end()) {
        EXPECT_TRUE(wizard_->state().installed.empty());
        EXPECT_TRUE(logs.contains(driver::kLogTarget, qf::log::Level::Info, " removed — the base game returns"));
    }
    EXPECT_EQ(shared_->picked_modules.get(), active);
}

// Every screen that shows a size shows the size text: decimal, and in the
// interface's language.
TEST_F(StepsTest, SizesAreDecimalInTheInterfaceLanguage) {
    options_.language = "ru";
    const auto ru = i18n::Catalog::load("ru");
    auto pkg = two_modules();
    pkg.sizes = {{"night.base", 2'500'000'000}, {"night.voice", 40'000'000}};
    pkg.modules[0].bytes = 2'500'000'000;
    pkg.modules[1].bytes = 40'000'000;
    pkg.needed = 2'540'000'000;
    pkg.discovered[1].config.display.group_optional = true;  // a row to tick
    publish(pkg);
    start();
    ASSERT_EQ(window_.lang(), "ru");
    go_to(ScreenKind::Components);
    window_.callbacks.component_pick("night.voice");
    std::vector<std::string> sizes;
    for (const auto& r : window_.components_rows()) sizes.push_back(r.size_text);
    EXPECT_EQ(sizes, std::vector<std::string>{"40 МБ"});
    EXPECT_EQ(window_.components_summary(), "2.5 ГБ · " + ru.get("components.size"));
    go_to(ScreenKind::Destination);
    EXPECT_EQ(window_.needed_size_text(), "2.8 ГБ") << "2.54 GB and its margin";
    EXPECT_EQ(driver::unusable_words(media::NoRoom{1'000'000, 2'540'000'000}, true),
              i18n::fill(i18n::fill(ru.get("unusable.no-room"), "{free}", "1 МБ"), "{needed}", "2.5 ГБ"));
    go_to(ScreenKind::Ready);
    std::vector<std::string> ready;
    for (const auto& r : window_.ready_contents_rows()) ready.push_back(r.size_text);
    EXPECT_EQ(ready, (std::vector<std::string>{"2.5 ГБ", "40 МБ"}));
    EXPECT_EQ(window_.ready_size_text(), "2.5 ГБ");
    // the folder-not-empty question
    const fs::path full = dir_ / "full";
    fs::create_directories(full);
    std::ofstream(full / "a.bin") << std::string(3'000'000, 'x');
    EXPECT_EQ(wizard_->occupant(full), "") << "files of no known game";
}

// The step's "needs" is the room the install asks for, margin and all: a
// disk that holds what is written but not its margin is refused with the
// same figure the step names, and every medium row is asked for it too.
TEST_F(StepsTest, TheStepsNeedsAndItsRefusalForRoomNameOneFigure) {
    auto pkg = two_modules();
    pkg.sizes = {{"night.base", 315'000'000}};
    pkg.modules[0].bytes = 315'000'000;
    pkg.needed = 315'000'000;
    publish(pkg);
    std::vector<std::uint64_t> asked;
    services_.candidates = [this, &asked](std::string_view, std::uint64_t needed) {
        asked.push_back(needed);
        return media_;
    };
    media_ = {candidate("Internal", dir_, 320'000'000, false)};
    services_.free_space = [](const fs::path&) { return std::optional<std::uint64_t>(320'000'000); };
    start();
    go_to(ScreenKind::Destination);
    EXPECT_EQ(window_.needed_size_text(), "346 MB");
    ASSERT_EQ(window_.media().size(), 1u);
    const auto& row = window_.media()[0];
    EXPECT_FALSE(row.usable) << "320 MB holds 315 MB but not its margin";
    EXPECT_EQ(row.problem, "not enough room: 320 MB free, 346 MB needed");
    EXPECT_EQ(row.left_text, "5 MB") << "what is left counts what is written";
    ASSERT_FALSE(asked.empty());
    for (const auto n : asked) EXPECT_EQ(n, 346'500'000u);
}

// Every folder is asked what the install's own check asks of it: what
// stands at the package's places is not asked for again, but a file the run
// writes anew stands beside the old one until the whole unpack is checked,
// so every such file is; the user's own files elsewhere in the folder free
// nothing. The header, the medium row and the question on Next name that one
// figure, for a folder holding an install and for one holding files with no
// record of them alike; a disk a little short of it is refused, one that
// holds it goes on. Showing the step, picking its row and Next each measure
// the folder once.
TEST_F(StepsTest, AFolderHoldingTheInstallIsAskedWhatTheInstallAsks) {
    constexpr std::uint64_t kFile = 5'000'000;
    qf::testkit::PackageSpec spec;
    spec.game_id = "night";
    qf::testkit::ModuleSpec base;
    base.id = "night.base";
    for (const char* name : {"a", "b"}) {
        qf::testkit::ChunkSpec c;
        c.id = std::string("c") + name;
        c.container = qf::testkit::Container::Raw;
        c.raw = std::string(kFile, name[0]);
        base.chunks.push_back(std::move(c));
        base.files.push_back({std::string("night.base/data/") + name + ".bin", {std::string("c") + name}});
    }
    spec.modules.push_back(base);
    auto built = qf::testkit::build_package(spec, dir_ / "pkg");
    ASSERT_TRUE(built) << built.error().to_string();
    auto opened = qf::source::modular_run::ModularRun::open(built->head);
    ASSERT_TRUE(opened) << opened.error().to_string();
    publish(*summary::PackageSummary::from_modules(opened->modules(), ""));

    struct Case {
        const char* name;
        std::vector<const char*> standing;               // the release's files the folder holds
        std::optional<std::vector<std::string>> record;  // the chunks its record says made them; none: no record
        std::uint64_t own;                               // bytes of the user's file at no place of the package
        bool update;
        std::vector<const char*> beside;  // the standing files the run writes anew
    };
    const Case cases[] = {
        {"a re-install writes every file anew", {"a", "b"}, std::vector<std::string>{"ca", "cb"}, 0, false, {"a", "b"}},
        {"an update writes the changed file", {"a", "b"}, std::vector<std::string>{"ca", "cb-old"}, 0, true, {"b"}},
        {"a fresh folder", {}, std::nullopt, 0, false, {}},
        {"a folder of the user's own files", {}, std::nullopt, 3'000'000, false, {}},
        {"part of the game copied by hand", {"a"}, std::nullopt, 0, false, {"a"}},
    };
    const fs::path game = dir_ / "Games" / "Night";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        wizard_.reset();
        fs::remove_all(game);
        std::uint64_t held = 0, on_disk = 0;
        for (const char* name : c.standing) {
            fs::create_directories(game / "data");
            std::ofstream(game / "data" / (std::string(name) + ".bin")) << std::string(kFile, name[0]);
            held += kFile;
        }
        if (c.own) {
            fs::create_directories(game / "notes");
            std::ofstream(game / "notes" / "mine.bin") << std::string(c.own, 'n');
        }
        if (c.record) {
            qf::library::sidecar::SidecarManifest m;
            m.game.id = "night";
            m.game.name = "Night";
            m.game.version = "1.0";
            m.components.push_back({"night.base", "1.0", *c.record});
            ASSERT_TRUE(m.write(game));
        }
        for (const char* name : c.beside) {
            struct stat st {};
            ASSERT_EQ(::stat((game / "data" / (std::string(name) + ".bin")).c_str(), &st), 0);
            on_disk += static_cast<std::uint64_t>(st.st_blocks) * 512;
        }
        // What is written (2 x 5 MB) less what stands at its places already,
        // and the room of every new file beside the one it replaces, with the
        // margin: an installed folder holds all that is written already, a
        // fresh one nothing, and the user's own files are no part of it.
        const std::uint64_t figure = qf::core::preflight::with_margin(
            (held < 2 * kFile ? 2 * kFile - held : 0) + on_disk, qf::core::preflight::kDefaultMargin);
        for (const std::uint64_t free : {figure - 2'000'000, figure}) {
            SCOPED_TRACE(free);
            media_ = {candidate("Internal", dir_, free, false)};
            services_.candidates = [this](std::string_view, std::uint64_t needed) {
                auto list = media_;
                for (auto& m : list)
                    if (m.free < needed) m.unusable = media::NoRoom{m.free, needed};
                return list;
            };
            services_.free_space = [free](const fs::path&) { return std::optional<std::uint64_t>(free); };
            std::size_t measured = 0;
            services_.room = [&measured, game](const auto& package, const auto& active, const auto& skip,
                                               const fs::path& folder, bool update) {
                if (folder == game) ++measured;
                return measure::room(package, active, skip, folder, update);
            };
            window_.set_install_path("");
            start();
            shared_->package_path = built->head.string();
            shared_->cli.update = c.update;
            go_to(ScreenKind::Destination);
            EXPECT_EQ(measured, 1u) << "the step shown";
            // the medium's row as the step first shows it, then picked
            for (int picked = 0; picked < 2; ++picked) {
                SCOPED_TRACE(picked ? "picked" : "shown");
                if (picked) {
                    measured = 0;
                    window_.callbacks.pick_medium(0);
                    EXPECT_EQ(measured, 1u) << "the row picked";
                }
                ASSERT_EQ(window_.media().size(), 1u);
                const auto row = window_.media()[0];
                if (free < figure) {
                    EXPECT_FALSE(row.usable);
                    EXPECT_EQ(row.problem, driver::unusable_words(media::NoRoom{free, figure}, false));
                } else {
                    EXPECT_TRUE(row.usable) << row.problem;
                    EXPECT_EQ(row.problem, "");
                }
                // What is left once the install is in follows the same
                // measure: what it writes less what stands at its places
                // (an update whose changed file keeps its size takes
                // nothing; it once took all it writes).
                const std::uint64_t taken = held < 2 * kFile ? 2 * kFile - held : 0;
                EXPECT_EQ(row.left_text, driver::medium_size(free > taken ? free - taken : 0, false));
            }
            ASSERT_EQ(window_.install_path(), game.string());
            EXPECT_EQ(window_.needed_size_text(), driver::medium_size(figure, false));
            const auto before = wizard_->state().screen_index;
            measured = 0;
            window_.callbacks.next_screen();
            EXPECT_EQ(measured, 1u) << "Next";
            const auto at = wizard_->state().screen_index;
            if (free < figure) {
                EXPECT_EQ(at, before) << "Next is refused";
                EXPECT_EQ(window_.modal_kind(), "space");
                EXPECT_NE(window_.modal_body().find(driver::medium_size(figure, false)), std::string::npos)
                    << window_.modal_body();
            } else {
                EXPECT_EQ(at, before + 1) << "Next goes on";
            }
            wizard_.reset();
        }
    }
}

TEST_F(StepsTest, SettingsRowsLabelsAndClicks) {
    carry([](content::Meta& m) {
        m.run.settings = {{"p", "fps", "bool", "1", "", "Show FPS"},
                          {"p", "mode", "choice", "a", "Режим", "Mode"},
                          {"p", "caps", "BOOL", "0", "Шапка", "Caps"},
                          {"p", "hud", "bool", "0", "Интерфейс", "HUD"}};
    });
    start();
    go_to(ScreenKind::Settings);
    ASSERT_EQ(window_.settings_rows().size(), 2u) << "only kind \"bool\" shows";
    EXPECT_EQ(window_.settings_rows()[0].title, "Show FPS");
    EXPECT_TRUE(window_.settings_rows()[0].ticked);
    EXPECT_FALSE(window_.settings_rows()[1].ticked);
    window_.set_lang("ru");
    wizard_->show_screen();
    EXPECT_EQ(window_.settings_rows()[0].title, "Show FPS") << "an empty Russian label falls back to English";
    EXPECT_EQ(window_.settings_rows()[1].title, "Интерфейс");
    window_.callbacks.setting_pick("fps");
    EXPECT_EQ(wizard_->state().answers.at("fps"), "0");
    EXPECT_FALSE(window_.settings_rows()[0].ticked);
    window_.callbacks.setting_pick("fps");
    EXPECT_EQ(wizard_->state().answers.at("fps"), "1");
    EXPECT_EQ(shared_->plugin_values.get().at("fps"), "1");
}

TEST_F(StepsTest, RememberedSettingsComeFromTheLibrary) {
    publish(two_modules());
    services_.identity = driver::PackageIdentity{"night", "d"};
    carry([](content::Meta& m) { m.run.settings = {{"p", "fps", "bool", "1", "", "Show FPS"}}; });
    {
        auto lib = qf::library::db::GameLibrary::open_default();
        ASSERT_TRUE(lib);
        qf::library::db::GameRow row;
        row.id = "night";
        row.installdir = "/games/night";
        ASSERT_TRUE(lib->upsert_game(row));
        auto set = lib->upsert_setting("night", "fps", "0");
        ASSERT_TRUE(set) << set.error().to_string();
    }
    start();
    EXPECT_EQ(wizard_->state().answers.at("fps"), "0");
    EXPECT_EQ(shared_->plugin_values.get().at("fps"), "0");
    go_to(ScreenKind::Settings);
    EXPECT_FALSE(window_.settings_rows()[0].ticked);
}

// --- mode switch --------------------------------------------------------------------

TEST_F(StepsTest, LeavingFullScreenResizesAndCentresAfterAMoment) {
    start();
    port_.geo = {1920, 1080, 1.0};
    window_.callbacks.mode_changed(false);
    ASSERT_FALSE(port_.fullscreen.empty());
    EXPECT_FALSE(port_.fullscreen.back());
    EXPECT_TRUE(port_.sizes.empty()) << "the resize waits for the window manager";
    auto* later = port_.with_period(140);
    ASSERT_NE(later, nullptr);
    EXPECT_FALSE(later->repeat);
    port_.geo = {1024, 640, 1.0};
    later->fire();
    EXPECT_EQ(port_.sizes, (std::vector<std::pair<int, int>>{{1024, 640}}));
    EXPECT_EQ(port_.moves, (std::vector<std::pair<int, int>>{{448, 220}}));
    window_.callbacks.mode_changed(true);
    EXPECT_TRUE(port_.fullscreen.back());
    EXPECT_EQ(port_.sizes.size(), 1u);
}

}  // namespace
