// The input probe's key names and flags, and its list of received inputs.

#include <QStringList>
#include <Qt>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qf/installer/gui/probe.hpp"
#include "qf/installer/gui/probe_window.hpp"

namespace gui = qf::installer::gui;
using gui::ProbeFlag;

namespace {

// Feeds each key code with its event text to probe_input and compares flag and name together, so a
// right name with a wrong flag still fails.
TEST(ProbeKeys, NamesAndFlags) {
    struct Case {
        int key;
        std::string text;
        ProbeFlag flag;
        std::string name;
    };
    // The rows show where a name comes from. Control characters such as "\b" get a word, printable
    // text is its own name even when the key code is unknown, and a key with neither, such as F5,
    // gives an empty name.
    const Case cases[] = {
        {Qt::Key_Return, "\r", ProbeFlag::Enter, "Enter"},
        {Qt::Key_Enter, "\r", ProbeFlag::Enter, "Enter"},
        {Qt::Key_Escape, "\x1b", ProbeFlag::Escape, "Escape"},
        {Qt::Key_Tab, "\t", ProbeFlag::Tab, "Tab"},
        // Ctrl+Tab still arrives as Tab, with or without its text.
        {Qt::Key_Tab, "", ProbeFlag::Tab, "Tab"},
        {Qt::Key_Backtab, "", ProbeFlag::Backtab, "Shift+Tab"},
        {Qt::Key_Up, "", ProbeFlag::Up, "↑ Up"},
        {Qt::Key_Down, "", ProbeFlag::Down, "↓ Down"},
        {Qt::Key_Left, "", ProbeFlag::Left, "← Left"},
        {Qt::Key_Right, "", ProbeFlag::Right, "→ Right"},
        {Qt::Key_Space, " ", ProbeFlag::Space, "Space"},
        {Qt::Key_Backspace, "\b", ProbeFlag::None, "Backspace"},
        {Qt::Key_Delete, "\x7f", ProbeFlag::None, "Delete"},
        {Qt::Key_Home, "", ProbeFlag::None, "Home"},
        {Qt::Key_End, "", ProbeFlag::None, "End"},
        {Qt::Key_PageUp, "", ProbeFlag::None, "PageUp"},
        {Qt::Key_PageDown, "", ProbeFlag::None, "PageDown"},
        {Qt::Key_A, "a", ProbeFlag::None, "a"},
        {Qt::Key_unknown, "ёж", ProbeFlag::None, "ёж"},
        {Qt::Key_F5, "", ProbeFlag::None, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gui::probe_input(c.key, c.text), (gui::ProbeInput{c.flag, c.name})) << c.name << " " << c.key;
    }
    EXPECT_EQ(gui::probe_flag_word(ProbeFlag::Backtab), "backtab");
    EXPECT_EQ(gui::probe_flag_word(ProbeFlag::None), "");
}

// Runs the plain function and the list model side by side on the same fifteen keys. With room for
// fourteen, k1 drops off the bottom, which leaves k15 down to k2.
TEST(ProbeKeys, TheListKeepsTheFourteenNewestOnTop) {
    std::vector<std::string> plain;
    gui::ProbeLines model;
    for (int i = 1; i <= 15; ++i) {
        std::string key = "k";
        key += std::to_string(i);
        gui::probe_remember(plain, key);
        model.add(key);
    }
    ASSERT_EQ(plain.size(), 14u);
    EXPECT_EQ(plain.front(), "k15");
    EXPECT_EQ(plain.back(), "k2");
    EXPECT_EQ(model.rows(), plain);
    EXPECT_EQ(model.rowCount(), 14);
    // Views read the entry through Qt::UserRole; row 0 is the newest.
    EXPECT_EQ(model.data(model.index(0), Qt::UserRole).toString(), QStringLiteral("k15"));

    // The same key twice is two entries; an empty name is an entry too.
    gui::ProbeLines twice;
    // Added in this order, the empty name ends on top, because the newest entry comes first.
    twice.add("Enter");
    twice.add("Enter");
    twice.add("");
    EXPECT_EQ(twice.rows(), (std::vector<std::string>{"", "Enter", "Enter"}));
}

}  // namespace

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>

#include "qf/installer/gui/assets.hpp"

namespace {

// The controller letters and the View sign are drawn by a face the program
// carries, not as boxes.
TEST(ProbeKeys, TheEmbeddedFontsDrawTheControllerLetters) {
    // Has to come first: the family name below can be matched to the carried face just once it is
    // registered.
    ASSERT_TRUE(qf::installer::gui::register_fonts());
    for (const char16_t c : {u'\u24B6', u'\u24B7', u'\u29C9'}) {
        QFont font(QStringLiteral("Golos Text"));
        font.setPixelSize(14);
        const QString text(QChar(static_cast<char16_t>(c)));
        QTextLayout layout(text, font);
        // A QTextLayout has glyph runs only after a line was created between beginLayout and
        // endLayout.
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        // One character must come out as a single run, drawn by one face.
        const auto runs = layout.glyphRuns();
        ASSERT_EQ(runs.size(), 1) << int(c);
        // Glyph 0 is the missing-glyph box. value(0) also returns 0 for an empty list, so a run
        // without glyphs fails here too.
        EXPECT_NE(runs.first().glyphIndexes().value(0), 0u) << int(c);
        // The run's raw font is the face chosen after fallback, which need not be the family asked
        // for.
        EXPECT_TRUE(runs.first().rawFont().supportsCharacter(QChar(static_cast<char16_t>(c)))) << int(c);
    }
    QFile symbols(qf::installer::gui::symbol_font_resource());
    ASSERT_TRUE(symbols.open(QIODevice::ReadOnly));
    // Built straight from the resource's bytes, past font matching, so a font installed on the
    // machine cannot supply the letters in its place.
    const QRawFont raw(symbols.readAll(), 14);
    for (const char16_t c : {u'\u24B6', u'\u24B7', u'\u29C9'}) EXPECT_TRUE(raw.supportsCharacter(QChar(c))) << int(c);
}

}  // namespace
