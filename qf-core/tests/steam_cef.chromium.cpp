// The debugger exchange and the client scripts against headless Chromium's
// DevTools endpoint, with a page titled "SharedJSContext" standing in for the
// client: it defines the client objects the scripts call and records the calls.

#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "qf/common/paths.hpp"
#include "qf/core/steam/cef.hpp"
#include "qf/core/steam/cef_testing.hpp"
#include "qf/testkit/steam_root.hpp"

#include "chromium_client.hpp"

namespace fs = std::filesystem;
using namespace qf::core::steam;
using cef::CefError;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

using test::start_client;

class CefChromium : public ::testing::Test {
protected:
    static void SetUpTestSuite() { browser_ = start_client(why_); }
    static void TearDownTestSuite() {
        browser_.reset();
        cef::testing::set_endpoint(std::nullopt);
    }
    void SetUp() override {
        if (!browser_) GTEST_SKIP() << why_;
        ASSERT_EQ(eval("reset()"), json(true));
    }
    static json eval(const std::string& expression) {
        auto r = cef::run(expression);
        EXPECT_TRUE(r.has_value()) << expression << ": " << r.error().to_string();
        return r ? *r : json();
    }
    static json calls() { return eval("calls"); }

    static inline std::unique_ptr<qf::testkit::HeadlessChromium> browser_;
    static inline std::string why_;
};

}  // namespace

TEST_F(CefChromium, ListingAndEvaluation) {
    cef::forget_answer();
    EXPECT_TRUE(cef::available());
    auto list = cef::contexts();
    ASSERT_TRUE(list.has_value());
    EXPECT_FALSE(list->empty());
    auto path = cef::context_path();
    ASSERT_TRUE(path.has_value());
    EXPECT_TRUE(path->starts_with("/devtools/page/"));

    EXPECT_EQ(eval("({a: [1, 'два'], b: null})"), (json{{"a", {1, "два"}}, {"b", nullptr}}));
    EXPECT_EQ(eval("undefined"), json(nullptr));
    EXPECT_EQ(eval("new Promise((r) => setTimeout(() => r(42), 50))"), json(42));
    EXPECT_EQ(eval("3039052226"), json(3039052226U));

    auto thrown = cef::run("(() => { throw new Error('boom'); })()");
    ASSERT_FALSE(thrown.has_value());
    EXPECT_EQ(thrown.error().kind(), CefError::Kind::Refused);
    EXPECT_FALSE(thrown.error().detail().empty());

    const std::string big = "'" + std::string(70000, 'q') + "'.length";
    EXPECT_EQ(eval(big), json(70002 - 2));
    EXPECT_EQ(eval(cef::as_string("кавычка \" и \\ обратная")), json("кавычка \" и \\ обратная"));
}

TEST_F(CefChromium, InstallAppCancelsAFinishedDialogAndContinuesItsOwn) {
    eval("installInfo = {eInstallState: 14}; onInstallUrl = (url) => {"
         " installInfo = {eInstallState: 7, rgApps: [{nAppID: 1493710}]}; }; true");
    ASSERT_TRUE(cef::install_app(1493710).has_value());
    EXPECT_EQ(calls(), json::parse(R"([["CancelInstall"],["ExecuteSteamURL","steam://install/1493710"],)"
                                   R"(["SetInstallFolder",0],["ContinueInstall"]])"));
}

TEST_F(CefChromium, InstallAppLeavesAWaitingDialogAndReportsNoDialog) {
    eval("installInfo = {eInstallState: 7, rgApps: [{nAppID: 5}]}; true");
    auto r = cef::install_app(1493710);
    EXPECT_EQ(r, std::unexpected(CefError::refused("the install dialog did not open")));
    EXPECT_EQ(calls(), json::parse(R"([["ExecuteSteamURL","steam://install/1493710"]])"));
}

// The first entry for the program is reused and the other one for it goes;
// an entry that shares only the name, the user's own or another game's,
// stays.
TEST_F(CefChromium, RegisterReusesTheFirstShortcutOfTheSameProgramAndKeepsOneOfTheSameName) {
    eval(R"(library = [
      {appid: 11, app_type: 1073741824, display_name: "Old name"},
      {appid: 12, app_type: 1073741824, display_name: "Other"},
      {appid: 13, app_type: 1073741824, display_name: "Game"},
      {appid: 14, app_type: 1, display_name: "Game"}];
      details = {11: {strShortcutExe: '"/g/game"'}, 12: {strShortcutExe: "/g/game"}, 13: {strShortcutExe: "/x"}};
      true)");
    const cef::SteamShortcut s{"Game", "/g/game", "/g", "-opt", std::string("proton_9"), true};
    auto id = cef::register_shortcut(s);
    ASSERT_TRUE(id.has_value()) << id.error().to_string();
    EXPECT_EQ(*id, cef::Registration{11U});
    EXPECT_EQ(calls(), json::parse(R"([["RequestAppDetails",11],["RequestAppDetails",12],["RequestAppDetails",13],
      ["RemoveShortcut",12],
      ["SetShortcutName",11,"Game"],["SetShortcutStartDir",11,"/g"],
      ["SpecifyCompatTool",11,"proton_9"],["SetThirdPartyControllerConfiguration",11,0],
      ["SetShortcutLaunchOptions",11,"-opt"]])"));
    EXPECT_EQ(eval("library.map((a) => a.appid)"), json::parse("[11, 13, 14]"));
}

// With the record's word: the shortcut's earlier entry goes although its
// program is another, the game's other shortcuts are neither reused nor
// removed, and a reused entry keeps the launch options the user gave it;
// options the installer wrote last are replaced.
TEST_F(CefChromium, RegisterTakesOutTheEarlierEntryAndKeepsTheUsersLaunchOptions) {
    const std::string library = R"(library = [
      {appid: 31, app_type: 1073741824, display_name: "Game"},
      {appid: 32, app_type: 1073741824, display_name: "Settings"},
      {appid: 33, app_type: 1073741824, display_name: "Game"},
      {appid: 34, app_type: 1073741824, display_name: "Game"}];
      details = {31: {strShortcutExe: '"/old/game"'}, 32: {strShortcutExe: '"/g/game"', strLaunchOptions: "-settings"},
                 33: {strShortcutExe: '"/g/game"', strLaunchOptions: "%held%"},
                 34: {strShortcutExe: '"/opt/elsewhere/game"', strLaunchOptions: "-mine"}};
      true)";
    struct Case {
        std::string held;  // the reused entry's options in the client
        bool kept;
    };
    for (const auto& c : {Case{"MYOPT=1 %command%", true}, Case{"-written", false}}) {
        SCOPED_TRACE(c.held);
        ASSERT_EQ(eval("reset()"), json(true));
        std::string text = library;
        text.replace(text.find("%held%"), 6, c.held);
        eval(text);
        cef::SteamShortcut s{"Game", "/g/game", "/g", "-opt", std::nullopt, false};
        s.earlier = 31;
        s.others = {32};
        s.written_options = "-written";
        auto id = cef::register_shortcut(s);
        ASSERT_TRUE(id.has_value()) << id.error().to_string();
        EXPECT_EQ(*id, (cef::Registration{33U, c.kept, c.kept ? c.held : ""}));
        json expected = json::parse(R"([["RequestAppDetails",31],["RequestAppDetails",33],["RequestAppDetails",34],
          ["RemoveShortcut",31],["SetShortcutName",33,"Game"],["SetShortcutStartDir",33,"/g"]])");
        if (!c.kept) expected.push_back(json::parse(R"(["SetShortcutLaunchOptions",33,"-opt"])"));
        EXPECT_EQ(calls(), expected);
        EXPECT_EQ(eval("library.map((a) => a.appid)"), json::parse("[32, 33, 34]"));
        EXPECT_EQ(eval("details[33].strLaunchOptions"), json(c.kept ? c.held : "-opt"));
        EXPECT_EQ(eval("details[34].strLaunchOptions"), json("-mine"));
    }
}

// No entry holds the new program, but the shortcut's earlier one is there:
// it is reused and given the program, so its id, the user's options and the
// client's data stay; the user's entry of the same name stays too.
TEST_F(CefChromium, RegisterGivesTheEarlierEntryTheMovedProgram) {
    eval(R"(library = [
      {appid: 31, app_type: 1073741824, display_name: "Game"},
      {appid: 34, app_type: 1073741824, display_name: "Game"}];
      details = {31: {strShortcutExe: '"/g/bin/game"', strLaunchOptions: "MYOPT=2 %command%"},
                 34: {strShortcutExe: '"/opt/elsewhere/game"', strLaunchOptions: "-mine"}};
      true)");
    cef::SteamShortcut s{"Game", "/g/bin/x64/game", "/g", "-opt", std::string("proton_9"), false};
    s.earlier = 31;
    s.written_options = "-opt";
    auto id = cef::register_shortcut(s);
    ASSERT_TRUE(id.has_value()) << id.error().to_string();
    EXPECT_EQ(*id, (cef::Registration{31U, true, "MYOPT=2 %command%"}));
    EXPECT_EQ(calls(), json::parse(R"([["RequestAppDetails",31],["RequestAppDetails",34],
      ["SetShortcutExe",31,"\"/g/bin/x64/game\""],["SetShortcutName",31,"Game"],["SetShortcutStartDir",31,"/g"],
      ["SpecifyCompatTool",31,"proton_9"]])"));
    EXPECT_EQ(eval("library.map((a) => a.appid)"), json::parse("[31, 34]"));
    EXPECT_EQ(eval("details[31].strLaunchOptions"), json("MYOPT=2 %command%"));
}

// A client that refuses to give the reused entry its moved program, by
// ignoring the call or by throwing: the other setters still run, the entry
// is read back and the registration names the call that did not take.
TEST_F(CefChromium, RegisterNamesASetterTheClientDidNotCarryOut) {
    for (const std::string how : {"ignore", "throw"}) {
        SCOPED_TRACE(how);
        ASSERT_EQ(eval("reset()"), json(true));
        eval(R"(library = [{appid: 31, app_type: 1073741824, display_name: "Old"}];
          details = {31: {strShortcutExe: '"/g/bin/game"', strLaunchOptions: "-opt"}};
          refusals.SetShortcutExe = ")" + how + R"("; true)");
        cef::SteamShortcut s{"Game", "/g/bin/x64/game", "/g", "-opt", std::nullopt, false};
        s.earlier = 31;
        s.written_options = "-opt";
        auto id = cef::register_shortcut(s);
        ASSERT_TRUE(id.has_value()) << id.error().to_string();
        EXPECT_EQ(id->appid, 31U);
        EXPECT_EQ(id->untaken, std::vector<std::string>{how == "throw" ? "SetShortcutExe: Error: SetShortcutExe refused"
                                                                        : "SetShortcutExe"});
        EXPECT_EQ(eval("details[31].strShortcutExe"), json("\"/g/bin/game\""));
        EXPECT_EQ(eval("library[0].display_name"), json("Game"));
        EXPECT_EQ(eval("calls.filter((c) => c[0] === 'SetShortcutStartDir').length"), json(1));
    }
}

// The new id takes the old one's place in each collection that holds it,
// whether the collection keeps its apps as a map or as a list; one whose
// client does not take the change is named.
TEST_F(CefChromium, MoveInCollectionsReadsEveryShapeBackAndNamesOneThatDidNotChange) {
    eval(R"(overviews[52] = {appid: 52}; makeCollection('Map', [51, 9]); makeCollection('List', [9, 51], 'list');
      makeCollection('Other', [9], 'list'); true)");
    EXPECT_EQ(cef::move_in_collections(51, 52), 2u);
    EXPECT_EQ(eval("collectionStore.userCollections.map((c) => [c.displayName, Array.isArray(c.apps) ? "
                   "c.apps.map((a) => a.appid) : Array.from(c.apps.keys())])"),
              json::parse(R"([["Map", [9, 52]], ["List", [9, 52]], ["Other", [9]]])"));

    // Where the new id is in already only the old one goes.
    eval("refusals.AddApps = 'ignore'; true");
    const auto stuck = cef::move_in_collections(9, 52);
    ASSERT_FALSE(stuck.has_value());
    EXPECT_EQ(stuck.error(), CefError::refused("не изменились коллекции «Other»"));
}

TEST_F(CefChromium, RemoveTakesOutOnlyAShortcutTheLibraryHolds) {
    eval(R"(library = [{appid: 41, app_type: 1073741824, display_name: "Tool"},
      {appid: 42, app_type: 1, display_name: "A Steam game"}]; true)");
    EXPECT_EQ(cef::remove_shortcut(41), true);
    EXPECT_EQ(cef::remove_shortcut(42), false);
    EXPECT_EQ(cef::remove_shortcut(43), false);
    EXPECT_EQ(calls(), json::parse(R"([["RemoveShortcut",41]])"));
    EXPECT_EQ(eval("library.map((a) => a.appid)"), json::parse("[42]"));
    // A client that keeps the entry is told.
    eval(R"(library.push({appid: 44, app_type: 1073741824, display_name: "Tool"}); refusals.RemoveShortcut = "ignore";
      true)");
    EXPECT_EQ(cef::remove_shortcut(44), std::unexpected(CefError::refused("RemoveShortcut не подействовал")));
}

TEST_F(CefChromium, RegisterReplacesAnInvalidPlatformShortcutForANativeGame) {
    eval(R"(library = [{appid: 21, app_type: 1073741824, display_name: "Game"}];
      details = {21: {strShortcutExe: "/g/game", eAppOwnershipFlags: 16}}; true)");
    const cef::SteamShortcut s{"Game", "/g/game", "/g", "", std::nullopt, false};
    auto id = cef::register_shortcut(s);
    ASSERT_TRUE(id.has_value()) << id.error().to_string();
    EXPECT_EQ(id->appid, 3000000001U);
    EXPECT_EQ(calls(), json::parse(R"([["RequestAppDetails",21],["RemoveShortcut",21],
      ["AddShortcut","Game","/g/game","","/g"],
      ["SetShortcutName",3000000001,"Game"],["SetShortcutStartDir",3000000001,"/g"],
      ["SetShortcutLaunchOptions",3000000001,""]])"));

    eval("reset(); addShortcutResult = 0; true");
    EXPECT_EQ(cef::register_shortcut(s), std::unexpected(CefError::refused("AddShortcut вернул пусто")));
}

TEST_F(CefChromium, FormatEntrySendsArtworkIconAndCollection) {
    qf::testkit::FakeSteamRoot fake;
    const fs::path media = fake.home() / "game/.media";
    qf::testkit::write_text(media / "portrait.PNG", "P");
    qf::testkit::write_text(media / "hero.png", "H1");
    qf::testkit::write_text(media / "capsule", "C");
    qf::testkit::write_text(media / "icon.ico", "I");
    grid::Artwork art{{{"hero", media / "hero.png"}, {"hero", media / "hero.jpg"}, {"portrait", media / "portrait.PNG"},
                       {"logo", media / "logo.png"}, {"capsule", media / "capsule"}, {"icon", media / "icon.ico"}}};
    eval("overviews[77] = {appid: 77}; true");
    const auto problems = cef::format_entry(77, art, "QuenFax");
    EXPECT_EQ(problems, std::vector<std::string>{"logo: файл не прочитался"});
    EXPECT_EQ(calls(), json::parse(fmt::format(R"([["ClearCustomArtworkForApp",77,0],["SetCustomArtworkForApp",77,"UA==","png",0],
      ["ClearCustomArtworkForApp",77,1],["SetCustomArtworkForApp",77,"SDE=","png",1],
      ["ClearCustomArtworkForApp",77,3],["SetCustomArtworkForApp",77,"Qw==","png",3],
      ["SetShortcutIcon",77,{}],
      ["NewUnsavedCollection","QuenFax",true,[77]],["SaveCollection","QuenFax"]])",
                                               json((media / "icon.ico").string()).dump())));

    eval("reset(); overviews[78] = {appid: 78}; makeCollection('Other'); makeCollection('QuenFax')");
    EXPECT_TRUE(cef::format_entry(78, grid::Artwork{}, "QuenFax").empty());
    EXPECT_EQ(calls(), json::parse(R"([["AddApps","QuenFax",[78]],["Save","QuenFax"]])"));
}

// The options are set and read back from the entry: a client that does not
// take them is told.
TEST_F(CefChromium, SetLaunchOptions) {
    eval(R"(library = [{appid: 3000000001, app_type: 1073741824, display_name: "Game"}];
      details = {3000000001: {strShortcutExe: '"/g/game"', strLaunchOptions: ""}}; true)");
    ASSERT_TRUE(cef::set_launch_options(3000000001U, "STEAM_COMPAT_DATA_PATH=\"/c d\" %command%").has_value());
    EXPECT_EQ(calls(), json::parse(R"([["SetShortcutLaunchOptions",3000000001,"STEAM_COMPAT_DATA_PATH=\"/c d\" %command%"]])"));
    EXPECT_EQ(eval("details[3000000001].strLaunchOptions"), json("STEAM_COMPAT_DATA_PATH=\"/c d\" %command%"));

    eval("refusals.SetShortcutLaunchOptions = 'ignore'; true");
    EXPECT_EQ(cef::set_launch_options(3000000001U, "-other"),
              std::unexpected(CefError::refused("SetShortcutLaunchOptions не подействовал")));
}
