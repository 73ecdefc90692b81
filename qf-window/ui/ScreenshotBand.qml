import QtQuick
import QuenFax

// The game's screenshots beside the install progress: one picture at a
// time, the next every 10 s with a crossfade, paused while the log is open.
// The host creates it only while there are screenshots; `gamepad` picks the
// page's instance (12 px corners) over the mouse step's (8 px).
Item {
    id: root

    property var images: ui.screenshotRows
    property bool gamepad: false
    readonly property alias rotation: band

    readonly property real preferredWidth: layers.preferredWidth
    readonly property real preferredHeight: layers.preferredHeight
    readonly property real maximumHeight: 100000

    BandRotation {
        id: band
        count: root.images.length
    }

    Timer {
        objectName: "advanceTimer"
        interval: band.interval
        repeat: true
        running: !ui.logShown && band.count > 1
        onTriggered: band.tick()
    }

    SlideLayers {
        id: layers
        anchors.fill: parent
        images: root.images
        rowA: band.rowA
        rowB: band.rowB
        showB: band.showB
        cornerRadius: root.gamepad ? 12 : 8
    }
}
