import QtQuick
import QuenFax.Widgets

// A 40 px choice row of the mouse language step: a radio ring, the label and
// an optional hint at the right end. Its owner says whether it is chosen and
// focused and answers `clicked`; the row only tracks the pointer's hover.
Rectangle {
    id: root

    property string label: ""
    property string hint: ""
    property bool selected: false
    property bool focused: false

    signal clicked()

    readonly property bool hovered: touch.containsMouse
    // 12 + 18 + 10 + label + 10 + hint + 12
    readonly property real minimumWidth: 62 + labelText.implicitWidth + hintText.implicitWidth
    readonly property real preferredWidth: minimumWidth

    implicitWidth: minimumWidth
    implicitHeight: 40
    height: 40
    radius: 8
    color: selected ? Colors.accentShade : hovered ? Colors.hoverFill : Colors.surfaceSunken
    border.width: focused ? 2 : 1
    border.color: focused ? Colors.accentLight : selected ? Colors.accent : Colors.border

    MouseArea {
        id: touch
        objectName: "touch"
        anchors.fill: parent
        hoverEnabled: true
        onClicked: root.clicked()
    }

    Rectangle {
        objectName: "ring"
        x: 12
        y: 11
        width: 18
        height: 18
        radius: 9
        color: "transparent"
        border.width: 2
        border.color: root.selected ? Colors.accent : Colors.faint

        Rectangle {
            objectName: "dot"
            x: 5
            y: 5
            width: 8
            height: 8
            radius: 4
            color: root.selected ? Colors.accent : "transparent"
        }
    }

    PlainText {
        id: labelText
        objectName: "label"
        x: 40
        width: Math.max(0, root.width - 40 - 10 - hintText.width - 12)
        height: 40
        text: root.label
        font.family: "Golos Text"
        font.pixelSize: 15
        color: Colors.text
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.NoWrap
    }

    PlainText {
        id: hintText
        objectName: "hint"
        x: root.width - 12 - width
        width: implicitWidth
        height: 40
        text: root.hint
        font.family: "Golos Text"
        font.pixelSize: 12
        color: Colors.muted
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.NoWrap
    }
}
