import QtQuick
import QuenFax
import QuenFax.Widgets

// The body of both checkbox blocks: a card with the box and the label. It
// shows what its row says and never flips its own tick; a click only
// reports. The gamepad card wraps its label and rings itself while
// focused; the mouse card keeps the label on one line.
Rectangle {
    id: block

    property bool mouse: false
    property bool checked: false
    property bool focused: false
    property string label: ""

    signal clicked()

    readonly property bool hovered: touch.containsMouse
    readonly property real cardHeight: mouse ? 44 : 56
    readonly property real padX: mouse ? 14 : 16
    readonly property real gap: mouse ? 12 : 14
    readonly property real boxSize: mouse ? 20 : 22
    readonly property real minimumHeight: cardHeight
    readonly property real preferredHeight: cardHeight
    readonly property real maximumHeight: cardHeight
    readonly property real stretch: 0

    implicitHeight: cardHeight
    radius: 8
    color: checked ? Colors.accentShade
         : ((!mouse && focused) || hovered) ? Colors.hoverFill
         : Colors.surfaceSunken
    border.color: focused ? Colors.accentLight : checked ? (mouse ? Colors.accent : Colors.accentTint) : Colors.border
    border.width: focused ? 2 : 1

    Loader {
        objectName: "focusRing"
        active: !block.mouse && block.focused
        x: -5
        y: -5
        sourceComponent: Rectangle {
            width: block.width + 10
            height: block.cardHeight + 10
            color: "transparent"
            border.width: 5
            border.color: Colors.focusHalo
            radius: 13
        }
    }

    MouseArea {
        id: touch
        objectName: "touch"
        anchors.fill: parent
        hoverEnabled: true
        onClicked: block.clicked()
    }

    CheckBox {
        id: box
        objectName: "box"
        x: block.padX
        y: (block.cardHeight - block.boxSize) / 2
        size: block.boxSize
        tickSize: block.mouse ? 13 : 14
        checked: block.checked
        focused: block.focused
    }

    PlainText {
        objectName: "label"
        x: block.padX + block.boxSize + block.gap
        width: Math.max(0, block.width - x - block.padX)
        height: block.cardHeight
        text: block.label
        font.family: "Golos Text"
        font.pixelSize: block.mouse ? 15 : 17
        color: Colors.text
        verticalAlignment: Text.AlignVCenter
        wrapMode: block.mouse ? Text.NoWrap : Text.WordWrap
        elide: block.mouse ? Text.ElideRight : Text.ElideNone
        clip: true
    }
}
