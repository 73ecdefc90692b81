import QtQuick
import QuenFax
import QuenFax.Widgets

// The body of both card blocks: a dark panel with a title and an optional
// body text, a hover look while it takes clicks, the focus look with its
// ring outside the panel, and the amber look of a checked block. The mode
// sets the sizes and how the texts sit (from the top, or centred).
Rectangle {
    id: card

    property bool mouse: false
    property string title: ""
    property string body: ""
    property bool clickable: false
    property bool focused: false
    property bool checked: false

    signal clicked()

    readonly property bool hovered: touch.containsMouse
    readonly property real padX: mouse ? 14 : 20
    readonly property real padY: mouse ? 8 : 20
    readonly property real gap: mouse ? 2 : 10
    readonly property real textWidth: Math.max(0, width - 2 * padX)
    readonly property real bodyHeight: bodyHost.item ? bodyHost.item.implicitHeight : 0
    readonly property real content: titleText.implicitHeight + (bodyHost.item ? gap + bodyHeight : 0)
    readonly property real contentHeight: padY + content + padY
    readonly property real cardHeight: Math.max(mouse ? 62 : 184, contentHeight)
    readonly property real minimumHeight: cardHeight
    readonly property real preferredHeight: contentHeight
    readonly property real maximumHeight: cardHeight
    readonly property real stretch: 0

    implicitHeight: cardHeight
    radius: mouse ? 8 : 12
    color: checked ? Colors.accentShade
         : focused ? Colors.surfaceSunken
         : hovered ? Colors.hoverFill
         : Colors.surface
    border.color: focused ? Colors.accentLight : checked ? Colors.accentTint : Colors.border
    border.width: focused ? 2 : 1

    Loader {
        objectName: "focusRing"
        active: card.focused
        x: -5
        y: -5
        sourceComponent: Rectangle {
            width: card.width + 10
            height: card.height + 10
            color: "transparent"
            border.width: 5
            border.color: Colors.focusHalo
            radius: card.radius + 5
        }
    }

    MouseArea {
        id: touch
        objectName: "touch"
        anchors.fill: parent
        enabled: card.clickable
        hoverEnabled: true
        onClicked: card.clicked()
    }

    PlainText {
        id: titleText
        objectName: "titleText"
        x: card.padX
        y: card.mouse ? card.padY + Math.max(0, (card.height - 2 * card.padY - card.content) / 2) : card.padY
        width: card.textWidth
        text: card.title
        font.family: card.mouse ? "Golos Text" : "Manrope"
        font.pixelSize: card.mouse ? 15 : 22
        font.weight: card.mouse ? 600 : 700
        color: Colors.text
        wrapMode: Text.WordWrap
    }
    Loader {
        id: bodyHost
        objectName: "bodyText"
        active: card.body !== ""
        x: card.padX
        y: titleText.y + titleText.height + card.gap
        sourceComponent: PlainText {
            width: card.textWidth
            text: card.body
            font.family: "Golos Text"
            font.pixelSize: card.mouse ? 13 : 15
            color: card.checked ? Colors.accent : Colors.caption
            wrapMode: Text.WordWrap
        }
    }
}
