// The finish screen's actions: Return through the finish focus map, the
// save-log pills, the hint about a saved log, and which addresses reach the
// desktop's opener.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "fixture.hpp"
#include "qf/common/log.hpp"
#include "qf/installer/gui/finish_focus.hpp"
#include "qf/installer/gui/logic.hpp"
#include "qf/installer/open_link.hpp"

namespace qf::installer::driver::testing {
namespace {

namespace ff = gui::finish_focus;

class FinishTest : public DriverTest {
protected:
    // A links file with `links` web links, a notes file with one note whose
    // action opens `note_url`, both in English.
    void content(int links, const std::string& note_url = "https://notes.example/read") {
        const fs::path folder = dir_ / "content";
        fs::create_directories(folder);
        std::ofstream l(folder / "links.en.txt");
        for (int i = 0; i < links; ++i) l << "Link " << i << " | Title " << i << " | https://x.example/" << i << "\n";
        std::ofstream n(folder / "notes.en.txt");
        n << "ok|Plain note\n";
        n << "warn|Read me|before you play|Read|" << note_url << "\n";
        content_env_.push_back(std::make_unique<qf::testkit::EnvGuard>("QF_LINKS_DIR", folder.string()));
        content_env_.push_back(std::make_unique<qf::testkit::EnvGuard>("QF_NOTES_DIR", folder.string()));
    }
    // Ends an install (which builds the notes) and shows the finish screen.
    void to_finish(const std::string& error = {}, std::vector<std::uint32_t> app_ids = {}) {
        to_install();
        qf::core::install::InstallOutcome outcome;
        outcome.in_library = !app_ids.empty();
        outcome.app_ids = std::move(app_ids);
        send(progress::Finished{outcome});
        tick();
        window_.set_install_error(error);
        auto& st = wizard_->state();
        st.screen_index = st.screens.size() - 1;
        wizard_->show_screen();
        ASSERT_EQ(window_.screen(), "finish");
    }
    // Dropped before the fixture's own guards put the variables back.
    std::vector<std::unique_ptr<qf::testkit::EnvGuard>> content_env_;

    std::vector<fs::path> saved_logs(const fs::path& folder) {
        std::vector<fs::path> out;
        if (!fs::is_directory(folder)) return out;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().extension() == ".log") out.push_back(e.path());
        return out;
    }
};

TEST_F(FinishTest, NotePillsTakeThePositionsAfterThePrimaryAndReturnDoesWhatAClickDoes) {
    content(3);
    start();
    to_finish();
    // Notes: the ones the run made, then the file's two; only the last has
    // a pill.
    const auto& notes = window_.finish_notes();
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes[notes.size() - 1].main_label, "Read");
    EXPECT_EQ(notes[notes.size() - 1].focus_slot, 1);
    EXPECT_EQ(window_.finish_number_b(), 1);
    EXPECT_EQ(window_.finish_focus_count(), 3 + 3 + 1) << "links + 3 + the note pill";
    EXPECT_EQ(window_.finish_focus_count(), ff::content_count(ff::Shape::of(window_)));

    // 0 primary, 1 the note pill, 2 save-log, 3-5 tiles, 6 close.
    window_.set_focus_index(1);
    EXPECT_EQ(window_.finish_lit(), "note-main");
    window_.callbacks.finish_action("activate", 1);
    EXPECT_EQ(opened_, std::vector<std::string>{"https://notes.example/read"});
    EXPECT_FALSE(window_.qr_open());

    window_.callbacks.finish_action("activate", 4);
    EXPECT_TRUE(window_.qr_open());
    EXPECT_EQ(window_.qr_index(), 1) << "tile 1 lives at k + 2 + 1";
    EXPECT_EQ(window_.focus_index(), 0);
    window_.callbacks.finish_action("activate", 6);
    EXPECT_FALSE(window_.qr_open()) << "Return closes the open overlay, whatever the position";
    EXPECT_EQ(port_.quits, 0);

    window_.callbacks.finish_action("activate", 2);
    EXPECT_FALSE(window_.qr_open()) << "save-log saves, it opens no QR code";
    EXPECT_EQ(saved_logs(dir_).size(), 1u);
    EXPECT_NE(window_.finish_log_path(), "");

    window_.callbacks.finish_action("activate", 7);
    window_.callbacks.finish_action("activate", -3);
    EXPECT_FALSE(window_.qr_open());
    EXPECT_EQ(port_.quits, 0) << "a position that lights nothing does nothing";

    window_.callbacks.finish_action("activate", 6);
    EXPECT_EQ(port_.quits, 1) << "the close button's position quits";
    window_.callbacks.finish_action("activate", 0);
    EXPECT_EQ(port_.quits, 2);
}

// Five links on the gamepad: four tiles, then the more pill, which opens the
// overlay on the fifth link; every position lights an item, and the
// overlay's next button goes round every link. With four links there is no
// pill; the mouse screen lists every link in its own positions.
TEST_F(FinishTest, EveryLinkIsReachableByKeysWithoutAnEmptyStop) {
    content(5);
    start();
    window_.set_mouse_mode(false);
    to_finish();
    EXPECT_EQ(window_.finish_number_a(), 4);
    EXPECT_EQ(window_.finish_extra_c(), "More links");
    // k = 1: tiles 3-6, more 7, close 8.
    EXPECT_EQ(window_.focus_count(), 9) << "no shell footer positions on the finish screen";
    for (int p = 0; p < 9; ++p) {
        window_.set_focus_index(p);
        EXPECT_NE(window_.finish_lit(), "") << "position " << p << " lights nothing";
    }
    window_.set_focus_index(7);
    EXPECT_EQ(window_.finish_lit(), "more");
    window_.callbacks.finish_action("activate", 7);
    ASSERT_TRUE(window_.qr_open());
    EXPECT_EQ(window_.qr_index(), 4) << "the first link without a tile";
    EXPECT_EQ(window_.qr_next_label(), "Next");
    std::vector<int> seen;
    for (int i = 0; i < 5; ++i) {
        window_.callbacks.finish_action("qr-next", 0);
        seen.push_back(window_.qr_index());
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));
    window_.callbacks.finish_action("qr-close", 0);
    window_.callbacks.finish_action("activate", 6);
    EXPECT_EQ(window_.qr_index(), 3);
    window_.callbacks.finish_action("qr-close", 0);
    window_.callbacks.finish_action("activate", 8);
    EXPECT_EQ(port_.quits, 1);

    // The mouse screen: every link row has its position, no pill.
    window_.set_mouse_mode(true);
    EXPECT_EQ(window_.focus_count(), 9) << "primary, note, save-log, 5 links, close";
    window_.set_focus_index(7);
    EXPECT_EQ(window_.finish_lit(), "tile");
    EXPECT_EQ(window_.finish_lit_index(), 4);
}

// Six links on the gamepad, by keys alone: the more pill opens the overlay
// on the fifth link, whose two buttons (next, then close) are the only
// positions; Return on next goes round every link, Tab reaches close.
TEST_F(FinishTest, SixLinksTheOverlayNextGoesRoundEveryLinkByKeys) {
    content(6);
    start();
    window_.set_mouse_mode(false);
    to_finish();
    const auto key = [this](gui::KeyAction a) { gui::perform(window_, gui::key(window_, a)); };
    window_.set_focus_index(ff::more_position(ff::Shape::of(window_)));
    ASSERT_EQ(window_.finish_lit(), "more");
    key(gui::KeyAction::Activate);
    ASSERT_TRUE(window_.qr_open());
    EXPECT_EQ(window_.qr_index(), 4);
    EXPECT_EQ(window_.focus_count(), 2) << "the overlay's next and close buttons";
    EXPECT_EQ(window_.focus_index(), 0);
    std::vector<int> seen;
    for (int i = 0; i < 6; ++i) {
        key(gui::KeyAction::Activate);
        ASSERT_TRUE(window_.qr_open());
        seen.push_back(window_.qr_index());
    }
    EXPECT_EQ(seen, (std::vector<int>{5, 0, 1, 2, 3, 4}));
    key(gui::KeyAction::Next);
    EXPECT_EQ(window_.focus_index(), 1);
    key(gui::KeyAction::Next);
    EXPECT_EQ(window_.focus_index(), 0) << "the two buttons take turns";
    key(gui::KeyAction::Previous);
    key(gui::KeyAction::Activate);
    EXPECT_FALSE(window_.qr_open());
    EXPECT_EQ(port_.quits, 0);

    // A tile opens its own code with the same next button; the wallet's has
    // none, whatever the overlay before it showed.
    window_.set_focus_index(ff::position(ff::Shape::of(window_), ff::Item::Tile, 1));
    key(gui::KeyAction::Activate);
    ASSERT_TRUE(window_.qr_open());
    EXPECT_EQ(window_.qr_index(), 1);
    EXPECT_EQ(window_.qr_next_label(), "Next");
    key(gui::KeyAction::Back);
    window_.callbacks.finish_action("qr-wallet", 0);
    EXPECT_EQ(window_.qr_next_label(), "");
    EXPECT_EQ(window_.focus_count(), 1);
    key(gui::KeyAction::Activate);
    EXPECT_FALSE(window_.qr_open());
}

// Closing the QR overlay, by Escape, by Return on its close button or by a
// click on it, puts the focus back on the tile, link row, pill or wallet
// code that opened it, in both modes: it once went to the primary, where
// the next Return (pressed to open a code again) ended the program.
TEST_F(FinishTest, ClosingTheOverlayPutsTheFocusBackOnItsOpener) {
    content(6);
    start();
    to_finish();
    window_.set_wallet_address("UQBvI0aFLnw2QbZgjMPCLRdtRHxhUyinQudg6sdiohIwg5jL");
    const auto key = [this](gui::KeyAction a) { gui::perform(window_, gui::key(window_, a)); };
    enum class Close { Escape, ReturnOnClose, Click };
    struct Case {
        bool mouse;
        ff::Item opener;
        std::int32_t index;
        Close close;
        int nexts;  // presses of the overlay's next button before the close
    };
    const Case cases[] = {
        {false, ff::Item::Tile, 1, Close::Escape, 0},      {false, ff::Item::Tile, 3, Close::ReturnOnClose, 2},
        {false, ff::Item::More, 0, Close::Escape, 3},      {false, ff::Item::Wallet, 0, Close::Escape, 0},
        {false, ff::Item::Tile, 0, Close::Click, 0},       {true, ff::Item::Tile, 5, Close::Escape, 0},
        {true, ff::Item::Wallet, 0, Close::ReturnOnClose, 0}, {true, ff::Item::Tile, 2, Close::Click, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.mouse ? "mouse" : "gamepad") << " item " << static_cast<int>(c.opener)
                                          << " row " << c.index << " close " << static_cast<int>(c.close));
        window_.set_mouse_mode(c.mouse);
        const std::int32_t at = ff::position(ff::Shape::of(window_), c.opener, c.index);
        ASSERT_GT(at, 0);
        window_.set_focus_index(at);
        key(gui::KeyAction::Activate);
        ASSERT_TRUE(window_.qr_open());
        for (int i = 0; i < c.nexts; ++i) key(gui::KeyAction::Activate);
        switch (c.close) {
        case Close::Escape: key(gui::KeyAction::Back); break;
        case Close::ReturnOnClose:
            window_.set_focus_index(window_.focus_count() - 1);
            key(gui::KeyAction::Activate);
            break;
        case Close::Click: window_.callbacks.finish_action("qr-close", 0); break;
        }
        ASSERT_FALSE(window_.qr_open());
        EXPECT_EQ(window_.focus_index(), at);
        EXPECT_EQ(window_.finish_lit(), ff::word(c.opener));
        key(gui::KeyAction::Activate);
        EXPECT_TRUE(window_.qr_open()) << "Return opens the code again";
        key(gui::KeyAction::Back);
        EXPECT_EQ(port_.quits, 0);
    }
}

// Return on the wallet's copy button puts the address on the clipboard and
// tells the block, which says so; a clipboard that refuses it is logged.
TEST_F(FinishTest, ReturnOnTheCopyButtonCopiesTheWalletAddress) {
    content(2);
    start();
    to_finish();
    const std::string address = "UQBvI0aFLnw2QbZgjMPCLRdtRHxhUyinQudg6sdiohIwg5jL";
    window_.set_wallet_address(address);
    const auto key = [this](gui::KeyAction a) { gui::perform(window_, gui::key(window_, a)); };
    window_.set_focus_index(ff::position(ff::Shape::of(window_), ff::Item::WalletCopy));
    ASSERT_EQ(window_.finish_lit(), "wallet-copy");
    key(gui::KeyAction::Activate);
    EXPECT_EQ(window_.clipboard_text(), address);
    EXPECT_EQ(window_.wallet_copies(), 1);
    EXPECT_FALSE(window_.qr_open());
    qf::log::CaptureSink sink;
    port_.clipboard_ok = false;
    key(gui::KeyAction::Activate);
    EXPECT_EQ(window_.wallet_copies(), 1) << "a refused copy says nothing was copied";
    EXPECT_TRUE(sink.contains("qf_installer::gui", qf::log::Level::Warn, "did not accept the wallet address"));
    EXPECT_EQ(port_.quits, 0);
}

TEST_F(FinishTest, FourLinksHaveNoMorePill) {
    content(4);
    start();
    window_.set_mouse_mode(false);
    to_finish();
    EXPECT_EQ(window_.finish_extra_c(), "");
    EXPECT_EQ(window_.focus_count(), 8) << "primary, note, save-log, 4 tiles, close";
}

TEST_F(FinishTest, TheSavedLogLandsBesideThePackageAndBothScreensSayWhere) {
    const fs::path package = dir_ / "package";
    fs::create_directories(package);
    options_.package_dir = package;
    content(0);
    start();
    to_finish();
    window_.callbacks.finish_action("save-log", 0);
    const auto logs = saved_logs(package);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(saved_logs(dir_).empty()) << "not in HOME while the package folder takes it";
    EXPECT_EQ(window_.finish_log_path(), logs[0].string());
    EXPECT_EQ(window_.finish_hint(), "Log saved: " + logs[0].string());
    std::ifstream in(logs[0]);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto line : wizard_->log_text()) EXPECT_NE(text.find(std::string(line) + "\n"), std::string::npos) << line;
}

TEST_F(FinishTest, NowhereToWriteTheLog) {
    content(0);
    start();
    to_finish();
    qf::testkit::EnvGuard no_home("HOME", std::nullopt);
    qf::log::CaptureSink sink;
    window_.callbacks.finish_action("save-log", 0);
    EXPECT_EQ(window_.finish_log_path(), "nowhere to write the log");
    EXPECT_EQ(window_.finish_hint(), "Could not save the log: nowhere to write the log");
    EXPECT_TRUE(sink.contains("qf_installer::gui", qf::log::Level::Warn, "save-log: could not save the log: nowhere"));
}

TEST_F(FinishTest, TheFailureHintNamesOnlyALogReallySaved) {
    content(0);
    start();
    to_finish("disk full");
    EXPECT_EQ(window_.finish_status(), "error");
    EXPECT_EQ(window_.finish_hint(), "") << "nothing was saved yet";
    window_.callbacks.finish_action("save-log", 0);
    const auto logs = saved_logs(dir_);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(window_.finish_hint(), "Log saved: " + logs[0].string());
    wizard_->show_screen();
    EXPECT_EQ(window_.finish_hint(), "Log saved: " + logs[0].string()) << "filled again, it still names that log";
    window_.set_install_error("");
    wizard_->show_screen();
    EXPECT_EQ(window_.finish_hint(), "") << "no shortcut was written: nothing says the game is in the library";
    EXPECT_EQ(window_.finish_in_library(), "");
}

// Only a run that wrote a shortcut into Steam says the game is in the
// library (every run without Steam once said so).
TEST_F(FinishTest, TheLibraryIsNamedOnlyWhenAShortcutWasWritten) {
    content(0);
    start();
    to_finish("", {4242});
    EXPECT_EQ(window_.finish_status(), "ok");
    EXPECT_EQ(window_.finish_hint(), "The game is in your library; you can close this") << "success keeps its own hint";
    EXPECT_EQ(window_.finish_in_library(), "The shortcut is already in your Steam library");
    std::vector<std::string> titles;
    for (const auto& n : window_.finish_notes()) titles.push_back(n.title);
    EXPECT_NE(std::find(titles.begin(), titles.end(), "A shortcut in the Steam library"), titles.end());
}

// The real opener: a stand-in `xdg-open` first on PATH writes down its
// arguments, one line per call.
TEST_F(FinishTest, OnlyHttpAddressesReachTheOpenerAsItsOneArgument) {
    const fs::path bin = dir_ / "bin";
    fs::create_directories(bin);
    const fs::path calls = dir_ / "calls";
    {
        std::ofstream s(bin / "xdg-open");
        // One append per call, so lines of calls running at once do not mix.
        s << "#!/bin/sh\nline=$(printf '%s|' \"$#\" \"$@\")\nprintf '%s\\n' \"$line\" >> '" << calls.string() << "'\n";
    }
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    services_.open = open_link::launch_xdg_open;
    content(0, "-e");
    start();
    to_finish();
    const char* path = std::getenv("PATH");
    qf::testkit::EnvGuard on_path("PATH", bin.string() + ":" + (path ? path : ""));

    struct Case {
        std::string url;
        bool started;
    };
    const Case cases[] = {
        {"https://example.org/a b", true}, {"http://x", true},           {"HTTPS://x", false},
        {"file:///etc/passwd", false},      {"-e", false},                {"javascript:x", false},
        {"ton://transfer/x", false},        {"", false},
    };
    std::vector<gui::FinishLink> links;
    for (const auto& c : cases) links.push_back({{}, "L", "T", c.url});
    window_.set_finish_links(links);
    qf::log::CaptureSink sink;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(links.size()); ++i) window_.callbacks.finish_action("open", i);
    // A note pill and Return on the lit note pill, whose target is "-e".
    const auto note = static_cast<std::int32_t>(window_.finish_notes().size()) - 1;
    window_.callbacks.finish_action("note-main", note);
    window_.callbacks.finish_action("activate", window_.finish_notes()[window_.finish_notes().size() - 1].focus_slot);

    std::vector<std::string> want;
    for (const auto& c : cases)
        if (c.started) want.push_back("1|" + c.url + "|");
    std::vector<std::string> got;
    for (int i = 0; i < 500; ++i) {
        got.clear();
        std::ifstream in(calls);
        for (std::string line; std::getline(in, line);) got.push_back(line);
        if (got.size() >= want.size()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // nothing further comes
    got.clear();
    std::ifstream in(calls);
    for (std::string line; std::getline(in, line);) got.push_back(line);
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    for (const char* refused : {"\"HTTPS://x\"", "\"file:///etc/passwd\"", "\"-e\"", "\"javascript:x\"",
                                "\"ton://transfer/x\"", "\"\""})
        EXPECT_TRUE(sink.contains("qf_installer::gui", qf::log::Level::Warn, std::string("finish: refusing to open ") + refused))
            << refused;
}

}  // namespace
}  // namespace qf::installer::driver::testing
