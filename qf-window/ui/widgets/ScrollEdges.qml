import QtQuick

// Laid over a scroll view: fades in the background colour where content runs
// on beyond the top or bottom edge, and a short amber flash when the host
// reports that a user scroll reached an edge. Input passes through.
Item {
    id: root

    property real topDistance: 0
    property real bottomDistance: 0
    property bool flashTop: false
    property bool flashBottom: false
    property color fadeColor: Colors.backdrop
    property real fadeHeight: 28
    property real fadeReach: 48
    property real inset: 0
    property real rightGap: 0

    readonly property real topStrength: Math.max(0, Math.min(1, topDistance / fadeReach))
    readonly property real bottomStrength: Math.max(0, Math.min(1, bottomDistance / fadeReach))
    property real topFlashOpacity: flashTop ? 0.55 : 0
    property real bottomFlashOpacity: flashBottom ? 0.55 : 0
    readonly property real bandWidth: width - 2 * inset - rightGap

    enabled: false

    Behavior on topFlashOpacity {
        NumberAnimation {
            duration: Motion.flashRise
            easing.type: Easing.Bezier
            easing.bezierCurve: Motion.easeOut
        }
    }
    Behavior on bottomFlashOpacity {
        NumberAnimation {
            duration: Motion.flashRise
            easing.type: Easing.Bezier
            easing.bezierCurve: Motion.easeOut
        }
    }

    Timer {
        objectName: "topTimer"
        interval: Motion.flashHold
        running: root.flashTop
        onTriggered: root.flashTop = false
    }
    Timer {
        objectName: "bottomTimer"
        interval: Motion.flashHold
        running: root.flashBottom
        onTriggered: root.flashBottom = false
    }

    function tone(c, a) { return Qt.rgba(c.r, c.g, c.b, a) }

    Rectangle {
        objectName: "topFade"
        x: root.inset
        y: root.inset
        width: root.bandWidth
        height: root.fadeHeight
        gradient: Gradient {
            GradientStop { position: 0; color: root.tone(root.fadeColor, 0.92 * root.topStrength) }
            GradientStop { position: 1; color: root.tone(root.fadeColor, 0) }
        }
    }
    Rectangle {
        objectName: "topFlash"
        x: root.inset
        y: root.inset
        width: root.bandWidth
        height: 10
        gradient: Gradient {
            GradientStop { position: 0; color: root.tone(Colors.accent, root.topFlashOpacity) }
            GradientStop { position: 1; color: root.tone(Colors.accent, 0) }
        }
    }
    Rectangle {
        objectName: "bottomFade"
        x: root.inset
        y: root.height - root.inset - root.fadeHeight
        width: root.bandWidth
        height: root.fadeHeight
        gradient: Gradient {
            GradientStop { position: 0; color: root.tone(root.fadeColor, 0) }
            GradientStop { position: 1; color: root.tone(root.fadeColor, 0.92 * root.bottomStrength) }
        }
    }
    Rectangle {
        objectName: "bottomFlash"
        x: root.inset
        y: root.height - root.inset - 10
        width: root.bandWidth
        height: 10
        gradient: Gradient {
            GradientStop { position: 0; color: root.tone(Colors.accent, 0) }
            GradientStop { position: 1; color: root.tone(Colors.accent, root.bottomFlashOpacity) }
        }
    }
}
