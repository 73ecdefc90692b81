import QtQuick

// One line of monospaced log text coloured by its tone word. Always plain
// text: a line is whatever a plugin or a file name said, never markup.
Text {
    property string tone: ""

    textFormat: Text.PlainText
    font.family: "JetBrains Mono"
    font.weight: 400
    font.preferShaping: false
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
