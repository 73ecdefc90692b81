import QtQuick
import QuenFax
import QuenFax.Widgets

// A statistic card in the mouse styling: the caption at the left, the value
// flush right.
Rectangle {
    id: card

    property string label: ""
    property string tone: ""
    property string value: ""

    readonly property real minimumWidth: 32
    readonly property real preferredWidth: caption.implicitWidth + shown.implicitWidth + 32
    readonly property real minimumHeight: 32
    readonly property real preferredHeight: 32
    readonly property real maximumHeight: 32
    readonly property real inner: Math.max(0, width - 32)
    Box.stretch: 1

    color: Colors.surface
    border.width: 1
    border.color: Colors.border
    radius: 5

    PlainText {
        id: caption
        objectName: "caption"
        x: 12
        width: Math.min(implicitWidth, card.inner * implicitWidth / Math.max(1, implicitWidth + shown.implicitWidth))
        height: 32
        text: card.label
        font.family: "Golos Text"
        font.pixelSize: 11
        font.letterSpacing: 1.1
        color: Colors.muted
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.NoWrap
        elide: Text.ElideRight
    }
    StatValue {
        id: shown
        objectName: "value"
        x: caption.x + caption.width + 8
        width: Math.max(0, card.width - 12 - x)
        height: 32
        text: card.value
        tone: card.tone
        font.family: "Golos Text"
        font.pixelSize: 13
        font.weight: 600
        horizontalAlignment: Text.AlignRight
        verticalAlignment: Text.AlignVCenter
    }
}
