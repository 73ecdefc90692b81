import QtQuick

// The selection mark of a choice row: a check box, or a radio ring with a
// dot. It only draws; the row takes clicks and focus.
Rectangle {
    id: root

    property bool selected: false
    property bool muted: false
    property bool radio: false

    width: 20
    height: 20
    implicitWidth: 20
    implicitHeight: 20
    color: "transparent"
    radius: radio ? 10 : 5
    border.width: 2
    border.color: selected && !muted ? Colors.accent : Colors.faint

    Loader {
        objectName: "fill"
        active: root.selected
        readonly property real side: root.radio ? 9 : 11
        x: (20 - side) / 2
        y: (20 - side) / 2
        sourceComponent: Rectangle {
            width: root.radio ? 9 : 11
            height: width
            radius: root.radio ? 5 : 2
            color: root.muted ? Colors.faint : Colors.accent
        }
    }
}
