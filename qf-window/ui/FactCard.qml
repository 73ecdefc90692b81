import QtQuick
import QuenFax.Widgets

// One fact about the failure: a small caption over a monospace value that
// wraps between its words, and inside a word only when the word alone is
// longer than the line (a path or a code).
Rectangle {
    id: card

    property string label: ""
    property string value: ""
    property bool compact: false
    readonly property real pad: compact ? 8 : 12

    implicitWidth: Math.max(caption.implicitWidth, valueText.implicitWidth) + 2 * pad
    implicitHeight: caption.height + 2 + valueText.height + 2 * pad
    color: "#0b0e12"
    radius: 8
    border.width: 1
    border.color: "#16191f"

    PlainText {
        id: caption
        x: card.pad
        y: card.pad
        width: card.width - 2 * card.pad
        text: card.label
        font.family: "Golos Text"
        font.pixelSize: card.compact ? 10 : 12
        font.letterSpacing: 0.8
        color: "#6c737f"
        wrapMode: Text.NoWrap
        clip: true
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    PlainText {
        id: valueText
        x: card.pad
        y: caption.y + caption.height + 2
        width: card.width - 2 * card.pad
        text: card.value
        font.family: "JetBrains Mono"
        font.pixelSize: card.compact ? 13 : 16
        color: "#f2f3f5"
        wrapMode: Text.Wrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
