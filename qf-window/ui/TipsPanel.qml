import QtQuick
import QuenFax

// The install tips beside the progress: one tip under the tips heading,
// the next every 10 s, faded out and in; paused while the log is open. It
// goes on from the window's tip index, so a panel built anew (the other
// input mode's) continues where the last one stopped. `gamepad` picks the
// page's instance (40 px inset, centred heading, 34 px tips) over the
// mouse step's (32 px, left heading, 16 px).
Rectangle {
    id: root

    property var tips: ui.tips
    property bool gamepad: false
    readonly property alias rotation: tipsRotation

    readonly property real preferredHeight: caption.preferredHeight
    readonly property real minimumHeight: gamepad ? 120 : 104
    readonly property real maximumHeight: gamepad ? Math.max(120, caption.preferredHeight) : 104

    color: "#2a1e0e"
    border.width: 1
    border.color: "#4a3517"
    radius: 8

    TipsRotation {
        id: tipsRotation
        row: ui.tipIndex
        count: root.tips.length
    }

    Timer {
        objectName: "advanceTimer"
        interval: tipsRotation.interval
        repeat: true
        running: !ui.logShown && tipsRotation.count >= 2
        onTriggered: tipsRotation.advanceTick()
    }
    Timer {
        objectName: "captionTimer"
        interval: tipsRotation.captionDelay
        running: tipsRotation.out
        onTriggered: {
            tipsRotation.captionTick()
            ui.tipIndex = tipsRotation.row
            ui.tipCounter = tipsRotation.changes
        }
    }

    SlideCaption {
        id: caption
        anchors.fill: parent
        captions: root.tips
        captionRow: tipsRotation.row
        captionOut: tipsRotation.out
        heading: ui.words.tipsHeading
        inset: root.gamepad ? 40 : 32
        headingSize: root.gamepad ? 13 : 11
        headingSpacing: root.gamepad ? 1.3 : 1.1
        headingCentred: root.gamepad
        captionSize: root.gamepad ? 34 : 16
    }
}
