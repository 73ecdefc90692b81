import QtQuick
import QuenFax.Widgets

// A question's detail text in a dark box, in the monospace face.
Rectangle {
    id: box

    property string text: ""
    property bool compact: false
    readonly property real pad: compact ? 10 : 14

    readonly property real naturalHeight: detailText.height + 2 * pad

    height: naturalHeight
    clip: true
    color: "#0b0e12"
    radius: 8
    border.width: 1
    border.color: "#16191f"

    PlainText {
        id: detailText
        x: box.pad
        y: box.pad
        width: box.width - 2 * box.pad
        text: box.text
        font.family: "JetBrains Mono"
        font.pixelSize: box.compact ? 12 : 15
        color: "#6c737f"
        wrapMode: Text.WordWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
