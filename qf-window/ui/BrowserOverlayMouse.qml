import QtQuick
import QuenFax
import QuenFax.Widgets

// The mouse folder browser's full-window layer: an opaque backdrop with the
// browser panel 20 px in from every edge. The backdrop takes every press,
// wheel turn and hover itself, so nothing reaches the screen beneath.
Rectangle {
    id: root

    required property MainWindow ui

    color: Colors.backdrop
    implicitWidth: panel.implicitWidth + 40
    implicitHeight: panel.implicitHeight + 40

    MouseArea {
        objectName: "backdropInput"
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        preventStealing: true
        onWheel: (wheel) => { wheel.accepted = true }
    }

    BrowserMouse {
        id: panel
        objectName: "panel"
        ui: root.ui
        x: 20
        y: 20
        width: Math.max(0, root.width - 40)
        height: Math.max(0, root.height - 40)
        onCancel: root.ui.back()  // closes it, the focus back on the change button
        onChoose: root.ui.browse_choose()
        onEnter: (row) => root.ui.browse_enter(row)
        onCrumb: (row) => root.ui.browse_crumb(row)
        onPlace: (row) => root.ui.browse_place(row)
        onUp: root.ui.browse_up()
        onMakeFolder: (name) => root.ui.browse_make_folder(name)
    }
}
