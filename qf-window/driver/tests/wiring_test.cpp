// The driver over the program's shared pieces: the platform facts choose
// the input mode and the start sheet, the links go through the opener's
// rule, the window road's start picks the scripted install for
// --demo-install and knows the package's identity.

#include "fixture.hpp"

#include "qf/common/log.hpp"
#include "qf/installer/cli.hpp"
#include "qf/testkit/package_builder.hpp"

namespace {

using namespace qf::installer::driver::testing;
namespace fs = std::filesystem;
namespace progress = qf::core::install::progress;
using namespace qf::installer;

// One row of the table: name labels the case, facts and mode are fed in before start(), and the
// remaining fields are what the window must report afterwards.
struct PlatformCase {
    const char* name;
    platform::Platform facts;
    GuiMode mode;
    bool mouse_mode;
    bool platform_flag;
    bool sheet_open;
    bool touch_available;
    const char* input_mode;  // the sheet's input mode afterwards
};

// Combines the driver fixture with a parameter, so each row runs on a freshly built fixture and no
// window state carries over between rows.
class PlatformTable : public DriverTest, public ::testing::WithParamInterface<PlatformCase> {};

// Facts and mode are put in place before start(), because the expectations describe what start()
// derives from them.
TEST_P(PlatformTable, FactsChooseTheModeAndTheSheet) {
    const auto& c = GetParam();
    platform_ = c.facts;
    options_.input_mode = c.mode;
    // Starting from "mouse" makes the handheld row meaningful: its "touch" afterwards can only
    // come from start(), not from the initial value.
    window_.set_input_mode("mouse");
    start();
    EXPECT_EQ(window_.mouse_mode(), c.mouse_mode);
    EXPECT_EQ(window_.platform_flag(), c.platform_flag);
    EXPECT_EQ(window_.sheet_open(), c.sheet_open);
    EXPECT_EQ(window_.touch_available(), c.touch_available);
    EXPECT_EQ(window_.input_mode(), c.input_mode);
}

// Rows are best read in pairs. With the same facts {false, true, false}, Auto leaves mouse mode
// off and the sheet closed, while an explicit Mouse turns both on. Between desktop_gamepad and
// handheld_desktop only the first fact differs, and it clears the platform flag, makes touch
// available and switches the input mode to "touch". The lambda turns each name into a test name
// suffix, so names must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Platforms, PlatformTable,
    ::testing::Values(
        PlatformCase{"gamescope", {false, true, false}, GuiMode::Auto, false, true, false, false, "mouse"},
        PlatformCase{"desktop_gamepad", {false, false, true}, GuiMode::Auto, true, true, true, false, "mouse"},
        PlatformCase{"handheld_desktop", {true, false, true}, GuiMode::Auto, true, false, true, true, "touch"},
        PlatformCase{"mouse_in_gamescope", {false, true, false}, GuiMode::Mouse, true, true, true, false, "mouse"},
        PlatformCase{"gamepad_on_desktop", {false, false, false}, GuiMode::Gamepad, false, false, false, false,
                     "mouse"}),
    [](const auto& info) { return std::string(info.param.name); });

// The second argument of finish_action is the position in the list of notes: 0 holds the file
// address, 1 the web address, 2 a note without a target.
TEST_F(DriverTest, NoteTargetsOpenOnlyWebAddressesAndTheRuntimeLinkGoesThrough) {
    start();
    gui::FinishNote local, web;
    local.target = "file:///etc/passwd";
    web.target = "https://help.example/";
    window_.set_finish_notes({local, web, gui::FinishNote{}});
    qf::log::CaptureSink logs;
    window_.callbacks.finish_action("note-main", 0);
    window_.callbacks.finish_action("note-alt", 1);
    window_.callbacks.finish_action("note-main", 2);
    // Comparing the whole list also proves that the refused and the empty note never reached the
    // opener.
    EXPECT_EQ(opened_, std::vector<std::string>{"https://help.example/"});
    EXPECT_TRUE(logs.contains(driver::kLogTarget, qf::log::Level::Warn, "finish: refusing to open \"file:///etc/passwd\""));
    EXPECT_TRUE(logs.contains(driver::kLogTarget, qf::log::Level::Info, "finish: opened https://help.example/ (xdg-open)"));
    EXPECT_TRUE(logs.contains(driver::kLogTarget, qf::log::Level::Info, "finish: note 2 pressed, nothing to open"));
}

TEST_F(DriverTest, AnOpenerThatCannotStartIsLoggedAsAWarning) {
    services_.open = [](const std::string&) -> qf::IoResult<void> {
        // The failure comes back as a value rather than an exception, so the press must return
        // normally and leave only the warning.
        return std::unexpected(qf::IoError{qf::IoErrorKind::NotFound, 2, "no xdg-open"});
    };
    start();
    window_.set_finish_links({{{}, "a", "A", "https://a.example"}});
    qf::log::CaptureSink logs;
    window_.callbacks.finish_action("open", 0);
    EXPECT_TRUE(logs.contains(driver::kLogTarget, qf::log::Level::Warn, "finish: could not open https://a.example via xdg-open: "));
}

// The routine is called directly on the test's thread, so its events wait in the channel and are
// read after it returns.
TEST(WindowRoadStart, DemoInstallRunsTheScriptedScheduleWithoutAPackage) {
    Cli cli;
    cli.demo_install = true;
    cli.demo_blocks = true;
    auto start = driver::Start::from(cli, std::nullopt);
    EXPECT_TRUE(start.options.package_known);
    // The flag went in as true, so false here shows that the scripted install overrides it.
    EXPECT_FALSE(start.options.demo_blocks) << "the scripted install never shows the demonstration page";
    EXPECT_FALSE(start.shared->close_steam->load()) << "no ready step has said that Steam will be closed";
    auto [tx, rx] = qf::make_channel<qf::core::install::InstallProgress>();
    auto cancel = std::make_shared<std::atomic<bool>>(true);  // stops at the first check
    start.routine(tx, cancel, nullptr);
    tx = qf::Sender<qf::core::install::InstallProgress>();
    std::vector<qf::core::install::InstallProgress> events;
    while (auto e = rx.try_recv()) events.push_back(std::move(*e));
    // Stops the test before the indexing below could run past the end; std::get would then throw
    // if an event were of another kind.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(std::get<progress::PhaseStarted>(events[0]).phase, qf::core::install::InstallPhase::Preflight);
    EXPECT_EQ(std::get<progress::Warning>(events[1]).text, "Проверка места и Steam — понарошку");
}

TEST(WindowRoadStart, APackageGivesItsFolderTitleAndIdentity) {
    // The process id keeps test processes running at the same time out of each other's folder.
    const fs::path root = fs::temp_directory_path() / ("qf-driver-start-" + std::to_string(::getpid()));
    fs::remove_all(root);
    qf::testkit::PackageSpec spec;
    spec.game_id = "night";
    qf::testkit::ModuleSpec base;
    base.id = "night.base";
    base.chunks.push_back({"c1", qf::testkit::Container::Tar, {qf::testkit::TarEntry::file("bin/a", "a")}});
    base.chunks.push_back({"c2", qf::testkit::Container::Tar, {qf::testkit::TarEntry::file("bin/b", "b")}});
    spec.modules.push_back(base);
    auto built = qf::testkit::build_package(spec, root);
    // The result must hold a value before built->head and built->root are read.
    ASSERT_TRUE(built) << built.error().to_string();
    auto start = driver::Start::from(Cli{}, built->head);
    EXPECT_EQ(start.options.package_dir, built->root);
    EXPECT_EQ(start.options.game_title, "game") << "the head's file name without the carried title";
    EXPECT_EQ(start.shared->package_path, built->head.string());
    ASSERT_TRUE(start.services.identity.has_value());
    EXPECT_EQ(start.services.identity->game_id, "night");
    // The chunk ids are listed in the reverse of the order they were added above, so the match
    // does not rest on repeating the package's order.
    EXPECT_EQ(start.services.identity->digest, qf::core::resume::package_digest({"c2", "c1"}));
    fs::remove_all(root);
}

}  // namespace
