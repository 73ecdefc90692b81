import QtQuick
import QuenFax.Widgets

// A 52 px choice row of the start sheet: the label and, when there is one,
// a hint line under it. It shows as chosen only when its user says so.
Rectangle {
    id: root

    property bool selected: false
    property string label: ""
    property string hint: ""

    signal clicked()

    height: 52
    implicitHeight: 52
    radius: 10
    color: selected ? Colors.accentShade : Colors.surfaceDeep
    border.width: selected ? 2 : 1
    border.color: selected ? Colors.accent : Colors.surfaceRaised

    MouseArea {
        objectName: "touch"
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }

    Column {
        id: texts
        objectName: "texts"
        x: 14
        width: Math.max(0, root.width - 28)
        y: (52 - height) / 2
        spacing: 1

        PlainText {
            objectName: "label"
            width: texts.width
            text: root.label
            font.family: "Golos Text"
            font.pixelSize: 15
            font.weight: 600
            color: Colors.text
            wrapMode: Text.NoWrap
            clip: true
        }
        PlainText {
            objectName: "hint"
            visible: root.hint !== ""
            width: texts.width
            text: root.hint
            font.family: "Golos Text"
            font.pixelSize: 12
            color: Colors.muted
            wrapMode: Text.NoWrap
            elide: Text.ElideRight
        }
    }
}
