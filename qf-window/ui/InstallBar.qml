import QtQuick
import QuenFax
import QuenFax.Widgets

// The install progress bar of both modes, `width` wide and 36 px high: the
// amber fill over the dark track with its under-glow, the percent light
// over the track and dark over the fill, the soft marker at the fill's
// target edge, and a slow pulse of the fill while the size is unknown. A
// failed install turns it red.
Item {
    id: root

    property real fraction: 0
    property bool known: false
    property bool failed: false

    readonly property var look: InstallLook.bar(known, fraction)
    readonly property string percentText: look.percent
    readonly property real fillWidth: width * look.fill
    readonly property bool markerShown: look.marker
    readonly property color base: failed ? "#f2604c" : "#e8a33d"
    readonly property color fillTop: failed ? "#ff8c7a" : "#f2b457"
    readonly property color markerCentre: failed ? "#f2604c" : "#f2b457"
    readonly property color fillBottom: InstallLook.darker(failed ? "#f2604c" : "#e8a33d", 0.28)
    property real shownFill: fillWidth
    // The animation clock for the pulse: it only runs while the size is
    // unknown, so a known size renders no frames of its own.
    property real clock: 0
    readonly property real pulse: InstallLook.pulse(known, clock)

    implicitHeight: 36
    height: 36

    Behavior on shownFill {
        NumberAnimation { duration: 140; easing.type: Easing.Bezier; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] }
    }

    FrameAnimation {
        running: !root.known
        onTriggered: root.clock = elapsedTime * 1000
    }

    function tint(c, a) { return Qt.rgba(c.r, c.g, c.b, a) }

    Rectangle {
        objectName: "track"
        width: root.width
        height: 36
        radius: 8
        color: "#1c1d22"
    }

    Item {
        objectName: "glow"
        y: 36
        width: root.fillWidth
        height: 6
        opacity: 0.7
        Rectangle {
            anchors.fill: parent
            gradient: Gradient {
                GradientStop { position: 0; color: root.tint(root.base, root.failed ? 0.45 : 0.28) }
                GradientStop { position: 1; color: root.tint(root.base, 0) }
            }
        }
    }

    Loader {
        objectName: "lightPercent"
        active: root.percentText !== ""
        width: root.width
        height: 36
        sourceComponent: PlainText {
            text: root.percentText
            font.family: "Manrope"
            font.pixelSize: 19
            font.weight: 700
            color: "#a2a8b2"
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    // The fill: a rounded rectangle as wide as the track, cut square at
    // the fill's width, so its left end keeps the track's rounding and its
    // right end takes it only at the track's end.
    Item {
        id: fill
        objectName: "fill"
        width: root.shownFill
        height: 36
        clip: true
        opacity: root.pulse
        Rectangle {
            width: root.width
            height: 36
            radius: 8
            gradient: Gradient {
                GradientStop { position: 0; color: root.fillTop }
                GradientStop { position: 0.46; color: root.base }
                GradientStop { position: 1; color: root.fillBottom }
            }
        }
        Rectangle {
            objectName: "highlight"
            x: 2
            y: 3
            width: Math.max(0, root.shownFill - 2)
            height: 1
            color: Qt.rgba(1, 1, 1, 0.22)
        }
        Loader {
            objectName: "darkPercent"
            active: root.percentText !== ""
            width: root.width
            height: 36
            sourceComponent: PlainText {
                text: root.percentText
                font.family: "Manrope"
                font.pixelSize: 19
                font.weight: 700
                color: "#0b0e12"
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }

    Loader {
        objectName: "marker"
        active: root.markerShown
        x: root.width * Math.max(0, Math.min(1, root.fraction)) - 5
        width: 10
        height: 36
        sourceComponent: Rectangle {
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: root.tint(root.base, 0) }
                GradientStop { position: 0.5; color: root.tint(root.markerCentre, 0.85) }
                GradientStop { position: 1; color: root.tint(root.base, 0) }
            }
        }
    }
}
