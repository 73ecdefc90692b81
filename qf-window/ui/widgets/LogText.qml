import QtQuick

// One line of monospaced log text coloured by its tone word. Always plain
// text: a line is whatever a plugin or a file name said, never markup.
//
// A line of Latin, Greek or Cyrillic letters (and their accents) takes the
// font's plain glyph path: no contextual shaping, so "->" or "!=" show as
// the characters they are, and a flooded log does not shape every line it
// shows. Any other script (right to left, joined, Indic) is shaped.
Text {
    property string tone: ""

    textFormat: Text.PlainText
    font.family: "JetBrains Mono"
    font.weight: 400
    font.preferShaping: /[^\u0000-\u058f]/.test(text)
    horizontalAlignment: Text.AlignLeft
    wrapMode: Text.NoWrap
    elide: Text.ElideRight
    color: tone === "ok" ? Colors.ok
         : tone === "warn" ? Colors.warn
         : tone === "error" ? Colors.errorLight
         : tone === "info" ? Colors.info
         : tone === "active" ? Colors.accent
         : tone === "muted" ? Colors.faint
         : Colors.muted
}
