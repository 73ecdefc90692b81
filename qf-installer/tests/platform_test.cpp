/*
 * Checks how the handheld, game session and gamepad flags are detected, and how they turn into an
 * input mode and the start sheet's values. SysRoot builds a small tree of system files in a
 * temporary folder, and its root goes to the detection functions, so results come from files the
 * test wrote and not from the machine running it. The environment is passed in the same way, as a
 * map. Table-driven tests print the case's name or text on failure, because the line number is the
 * same for all rows.
 */
#include "qf/installer/platform.hpp"

#include <gtest/gtest.h>


#include "qf/common/log.hpp"
#include "qf/common/paths.hpp"
#include "scratch.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qf::installer::platform;
using qf::installer::GuiMode;

// A stand-in system root with DMI files and input devices.
class SysRoot {
public:
    const fs::path& root() const { return dir_.path(); }

    // A product of nullopt leaves the product_name file out altogether, which differs from writing
    // an empty one. The text is written as given, so a case can include the trailing newline or
    // stray spaces.
    void dmi(const std::string& vendor, std::optional<std::string> product) {
        scratch::write(root() / "sys/devices/virtual/dmi/id/sys_vendor", vendor);
        if (product) scratch::write(root() / "sys/devices/virtual/dmi/id/product_name", *product);
    }
    // The caps text becomes the whole content of the entry's key file, and missing folders on the
    // way are created.
    void device(const std::string& entry, const std::string& caps) {
        scratch::write(root() / "sys/class/input" / entry / "device/capabilities/key", caps);
    }

private:
    qf::TempDir dir_{"qf-sysroot"};
};

// Bit 48 of a capability word: key code 304.
const std::string kSouth = "1000000000000";

// Spaces and newlines around the two values are ignored, but case and extra words count: "  Valve
// " matches, while "valve" and "Valve Corporation" do not.
TEST(Platform, DeckNeedsValveAndAKnownProductExactly) {
    struct Case {
        const char* name;
        std::string vendor;
        std::optional<std::string> product;
        bool deck;
    };
    const Case cases[] = {
        {"jupiter", "Valve\n", "Jupiter\n", true},
        {"galileo", "  Valve  ", "Galileo", true},
        {"lower vendor", "valve", "Jupiter", false},
        {"vendor with more words", "Valve Corporation", "Jupiter", false},
        {"lower product", "Valve", "jupiter", false},
        {"other product", "Valve", "Index", false},
        {"no product file", "Valve", std::nullopt, false},
        {"other vendor", "LENOVO", "Jupiter", false},
    };
    for (const auto& c : cases) {
        // Each case needs its own root: in a shared one, "no product file" would find the
        // product_name left by the case before it.
        SysRoot sys;
        sys.dmi(c.vendor, c.product);
        EXPECT_EQ(Platform::detect_in(sys.root(), {}).deck, c.deck) << c.name;
    }
}

TEST(Platform, DmiFilesThatCannotBeReadAreEmpty) {
    SysRoot sys;
    // Nothing has been written yet, so this is the missing file: it reads as an empty string and
    // not as an error.
    EXPECT_EQ(read_dmi(sys.root(), "sys_vendor"), "");
    // The byte 0xFF cannot occur in UTF-8. It empties the vendor alone; the product beside it is
    // still read, and yet the deck flag stays false because both must match.
    sys.dmi(std::string("Val\xFF" "ve"), std::string("Jupiter"));
    EXPECT_EQ(read_dmi(sys.root(), "sys_vendor"), "");
    EXPECT_EQ(read_dmi(sys.root(), "product_name"), "Jupiter");
    EXPECT_FALSE(Platform::detect_in(sys.root(), {}).deck);
}

TEST(Platform, GamescopeSessionIsTheWholeValueInAnyCase) {
    struct Case {
        std::optional<std::string> value;
        bool game_mode;
    };
    // The variable can hold a colon-separated list, but a list that merely contains gamescope does
    // not count. Only the case of the letters is free.
    const Case cases[] = {
        {"gamescope", true},   {"GameScope", true},          {"GAMESCOPE", true},
        {"gamescope:KDE", false}, {"KDE:gamescope", false},  {"", false},
        {std::nullopt, false}, {std::string("gamescope\xFF"), false},
    };
    for (const auto& c : cases) {
        Environment env;
        // With nullopt the key stays out of the map, so "unset" and "set to an empty string" are
        // tested separately.
        if (c.value) env["XDG_CURRENT_DESKTOP"] = *c.value;
        EXPECT_EQ(is_game_mode(env), c.game_mode) << (c.value ? *c.value : "(unset)");
    }
}

// The words are 64-bit hexadecimal numbers with the highest first, so the fifth from the end
// covers bits 256 to 319. Code 304 is 4 * 64 + 48, which is bit 48 of that word. Text with fewer
// than five words cannot hold it and gives false.
TEST(Platform, KeyCapabilitiesWordFiveFromTheEnd) {
    struct Case {
        std::string caps;
        bool south;
    };
    const Case cases[] = {
        {"1 0 0 0 0\n", false},                                  // bit 0 of the word, not 48
        {kSouth + " 0 0 0 0\n", true},                           // exactly five words
        {"ffff " + kSouth + " 7fff 0 0 0\n", true},              // more words before it
        {"+" + kSouth + " 0 0 0 0", true},                       // leading plus
        {"1FFFFFFFFFFFFF 0 0 0 0", true},                        // upper-case digits
        {"0 0 0 0", false},                                      // four words
        {"xyz 0 0 0 0", false},                                  // not hexadecimal
        {"+ 0 0 0 0", false},                                    // a lone plus
        {"- 0 0 0 0", false},                                    // a lone minus
        {"-1000000000000 0 0 0 0", false},                       // signed
        {"11000000000000000 0 0 0 0", false},                    // seventeen significant digits
        {"0001000000000000 0 0 0 0", true},                      // leading zeros do not count
        {"00001000000000000 0 0 0 0", true},                     // seventeen digits, sixteen significant
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(key_caps_have_south_button(c.caps), c.south) << c.caps;
}

TEST(Platform, GamepadScanLooksOnlyAtEventEntriesAndSkipsBrokenOnes) {
    {
        SysRoot sys;  // no /sys/class/input at all
        EXPECT_FALSE(has_gamepad(sys.root()));
    }
    {
        SysRoot sys;
        sys.device("js0", kSouth + " 0 0 0 0");     // a joystick node is never read
        sys.device("mouse0", kSouth + " 0 0 0 0");
        sys.device("input7", kSouth + " 0 0 0 0");  // a device folder either
        sys.device("even", kSouth + " 0 0 0 0");    // too short a prefix
        sys.device("event1", "0 0 0 0");            // malformed: the scan goes on
        sys.device("event2", "zz 0 0 0 0");
        fs::create_directories(sys.root() / "sys/class/input/event3");  // no capabilities file
        // Not one of the entries so far qualifies: the first four have the right bits under the
        // wrong name, and the event entries have bad or absent capabilities.
        EXPECT_FALSE(has_gamepad(sys.root()));
        // Here the button's word is the second of six, still fifth from the end. Folder listings
        // have no fixed order, so the result must be true wherever event9 turns up among the
        // broken entries.
        sys.device("event9", "3 " + kSouth + " 0 0 0 0");
        EXPECT_TRUE(has_gamepad(sys.root()));
    }
}

TEST(Platform, DetectLogsOneLineWithTheThreeFlags) {
    SysRoot sys;
    sys.dmi("Valve", std::string("Galileo"));
    sys.device("event0", kSouth + " 0 0 0 0");
    // The sink has to exist before detect_in runs, because the line is logged during that call.
    qf::log::CaptureSink sink;
    const auto p = Platform::detect_in(sys.root(), {{"XDG_CURRENT_DESKTOP", "gamescope"}});
    // Each flag has its own source here: the DMI files, the environment map and the event0 entry.
    EXPECT_EQ(p, (Platform{true, true, true}));
    EXPECT_TRUE(sink.contains("qf_installer::gui", qf::log::Level::Info, "gui: deck=true game_mode=true gamepad=true"));

    SysRoot empty;
    // A new sink keeps the first run's line out of the second check.
    qf::log::CaptureSink sink2;
    EXPECT_EQ(Platform::detect_in(empty.root(), {}), Platform{});
    EXPECT_TRUE(
        sink2.contains("qf_installer::gui", qf::log::Level::Info, "gui: deck=false game_mode=false gamepad=false"));
}

TEST(Platform, InputModeAndPlatformFlag) {
    struct Case {
        const char* name;
        Platform p;
        std::optional<GuiMode> gui;
        InputMode want;
    };
    // The platform flags are handheld, game session and gamepad, in that order. In these rows the
    // first wanted value is false in a game session and true elsewhere, unless --gui mouse or
    // gamepad sets it; auto acts like no option. The second ignores --gui: it is true in a game
    // session, or with a gamepad on a machine that is not the handheld.
    const Case cases[] = {
        {"gamescope session, no --gui", {false, true, false}, std::nullopt, {false, true}},
        {"desktop with a gamepad", {false, false, true}, std::nullopt, {true, true}},
        {"handheld on its desktop", {true, false, true}, std::nullopt, {true, false}},
        {"--gui mouse inside gamescope", {false, true, false}, GuiMode::Mouse, {true, true}},
        {"--gui gamepad on a desktop", {false, false, false}, GuiMode::Gamepad, {false, false}},
        {"--gui auto inside gamescope", {true, true, true}, GuiMode::Auto, {false, true}},
        {"plain desktop", {}, std::nullopt, {true, false}},
    };
    for (const auto& c : cases) EXPECT_EQ(choose_input_mode(c.p, c.gui), c.want) << c.name;
}

TEST(Platform, TheStartSheetTakesTheHandheldFlag) {
    const auto deck = sheet_input({true, false, false});
    EXPECT_TRUE(deck.touch_available);
    EXPECT_EQ(deck.input_mode, "touch");
    // The session and gamepad flags are both on here, and still touch is not offered and the input
    // mode has no value: only the first flag matters.
    const auto desktop = sheet_input({false, true, true});
    EXPECT_FALSE(desktop.touch_available);
    EXPECT_FALSE(desktop.input_mode);
}

}  // namespace
