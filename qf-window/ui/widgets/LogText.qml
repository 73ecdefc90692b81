import QtQuick
import QuenFax.Widgets

// One line of monospaced log text coloured by its tone word. Always plain
// text: a line is whatever a plugin or a file name said, never markup.
//
// A line of Latin, Greek or Cyrillic letters (and their accents) takes the
// font's plain glyph path: no contextual shaping, so "->" or "!=" show as
// the characters they are, and a flooded log does not shape every line it
// shows. Any other script (right to left, joined, Indic) is shaped.
Text {
    id: line

    property alias tone: look.tone

    LineLook {
        id: look
        text: line.text
    }

    textFormat: Text.PlainText
    font.family: "JetBrains Mono"
    font.weight: 400
    font.preferShaping: look.shaped
    horizontalAlignment: Text.AlignLeft
    wrapMode: Text.NoWrap
    elide: Text.ElideRight
    color: look.tone === "ok" ? Colors.ok
         : look.tone === "warn" ? Colors.warn
         : look.tone === "error" ? Colors.errorLight
         : look.tone === "info" ? Colors.info
         : look.tone === "active" ? Colors.accent
         : look.tone === "muted" ? Colors.faint
         : Colors.muted
}
