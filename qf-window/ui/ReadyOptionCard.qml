import QtQuick
import QuenFax
import QuenFax.Widgets

// An option card of the ready step (verify, close Steam): the tick box and
// the label over its note, 66 high on the mouse page and 84 on the gamepad
// page. The look is the caller's (StepLooks); a click anywhere reports it.
Rectangle {
    id: root

    property bool pad: false
    property var look: ({})
    property string label: ""

    signal clicked()

    readonly property real cardHeight: pad ? 84 : 66

    implicitHeight: cardHeight
    height: cardHeight
    radius: 10
    color: look.fill
    border.width: look.borderWidth
    border.color: look.border

    MouseArea {
        objectName: "touch"
        anchors.fill: parent
        onClicked: root.clicked()
    }

    Rectangle {
        id: box
        objectName: "box"
        x: 16
        y: (root.cardHeight - 26) / 2
        width: 26
        height: 26
        radius: 6
        color: root.look.boxFill
        border.width: 2
        border.color: root.look.boxBorder

        PlainText {
            objectName: "mark"
            x: (26 - width) / 2
            y: (26 - height) / 2
            text: root.look.mark
            font.family: "Golos Text"
            font.pixelSize: 16
            font.weight: 800
            color: Colors.surfaceDeep
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    Column {
        id: texts
        objectName: "texts"
        x: 56
        width: Math.max(0, root.width - 56 - 16)
        y: (root.cardHeight - height) / 2
        spacing: 2

        PlainText {
            objectName: "label"
            width: texts.width
            text: root.label
            font.family: "Golos Text"
            font.pixelSize: root.pad ? 18 : 14
            font.weight: 600
            color: Colors.text
            wrapMode: Text.NoWrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        PlainText {
            objectName: "note"
            width: texts.width
            text: root.look.note
            font.family: "Golos Text"
            font.pixelSize: root.pad ? 15 : 12
            color: root.look.noteColour
            wrapMode: Text.WordWrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
