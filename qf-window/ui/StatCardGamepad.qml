import QtQuick
import QuenFax
import QuenFax.Widgets

// A statistic card in the gamepad styling: the caption at the top, the
// value at the bottom.
Rectangle {
    id: card

    property string label: ""
    property string tone: ""
    property string value: ""

    readonly property real minimumWidth: 36
    readonly property real preferredWidth: Math.max(caption.implicitWidth, shown.implicitWidth) + 36
    readonly property real minimumHeight: 96
    readonly property real preferredHeight: 96
    readonly property real maximumHeight: 96
    Box.stretch: 1

    color: Colors.surface
    border.width: 1
    border.color: Colors.border
    radius: 12

    PlainText {
        id: caption
        objectName: "caption"
        x: 18
        y: 16
        width: Math.max(0, card.width - 36)
        text: card.label
        font.family: "Golos Text"
        font.pixelSize: 12
        font.letterSpacing: 1.2
        color: Colors.muted
        wrapMode: Text.NoWrap
        elide: Text.ElideRight
    }
    StatValue {
        id: shown
        objectName: "value"
        x: 18
        y: card.height - 16 - implicitHeight
        width: Math.max(0, card.width - 36)
        text: card.value
        tone: card.tone
        font.family: "Manrope"
        font.pixelSize: 26
        font.weight: 700
    }
}
