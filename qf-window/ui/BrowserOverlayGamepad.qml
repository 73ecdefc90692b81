import QtQuick
import QuenFax
import QuenFax.Widgets

// The gamepad folder browser's full-window layer: an opaque backdrop that
// takes every press, wheel turn and hover itself, with the browser panel
// 40 px in from every edge.
Rectangle {
    id: root

    required property MainWindow ui

    color: Colors.backdrop

    MouseArea {
        objectName: "backdropInput"
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        preventStealing: true
        onWheel: (wheel) => { wheel.accepted = true }
    }

    BrowserGamepad {
        objectName: "panel"
        ui: root.ui
        x: 40
        y: 40
        width: Math.max(0, root.width - 80)
        height: Math.max(0, root.height - 80)
        onClose: root.ui.back()  // closes it, the focus back on the change button
        onChoose: root.ui.browse_choose()
        onEnter: (row) => root.ui.browse_enter(row)
        onPlace: (row) => root.ui.browse_place(row)
        onUp: root.ui.browse_up()
    }
}
