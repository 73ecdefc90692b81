import QtQuick

// The soft amber ring around the item holding the gamepad focus: a 5 px band
// just outside the host's edge, corners concentric with the host's. Placed
// in the host's coordinates; takes no input and no part in layout.
Item {
    id: root

    property real hostWidth: 0
    property real hostHeight: 0
    property real radius: 8

    x: -5
    y: -5
    width: hostWidth + 10
    height: hostHeight + 10
    enabled: false

    Rectangle {
        objectName: "ring"
        anchors.fill: parent
        color: "transparent"
        border.width: 5
        border.color: Colors.focusHalo
        radius: root.radius + 5
    }
}
