import QtQuick
import QuenFax.Widgets

// The 14 px vertical scroll bar of the wizard's scrolling lists and logs,
// shown only while the content overflows: its thumb drags the content, a
// press on the track beside the thumb moves it by one visible height, an
// arrow button at either end by 10 px, the wheel over the bar scrolls it. The bar owns no scroll state: it reads
// where the view stands (`position`, 0 at the top) and reports where the
// reader moved it through `moved`, already clamped to the content; the
// view then scrolls as by the reader's own drag or wheel.
Item {
    id: bar

    property real position: 0
    property real contentLength: 0
    property real viewLength: 0
    // One wheel notch.
    property real wheelStep: 72
    // One click on an arrow button.
    readonly property real arrowStep: 10
    readonly property real arrowSize: 14

    signal moved(real position)

    readonly property real range: Math.max(0, contentLength - viewLength)
    readonly property real track: Math.max(0, height - 2 * arrowSize - 8 - thumb.height)
    readonly property alias dragging: drag.pressed

    visible: contentLength > viewLength
    width: 14

    function scrollTo(p) { moved(Math.max(0, Math.min(range, p))) }

    Rectangle {
        id: thumb
        objectName: "thumb"
        x: 4
        width: 6
        radius: 3
        color: drag.pressed && drag.onThumb ? "#5a6170" : drag.containsMouse ? "#454b57" : "#333842"
        readonly property real share: bar.viewLength / Math.max(1, bar.contentLength)
        height: Math.max(24, (bar.height - 2 * bar.arrowSize - 8) * share)
        y: bar.arrowSize + 4 + bar.track * Math.max(0, Math.min(1, bar.position / Math.max(1, bar.range)))
    }

    MouseArea {
        id: drag
        objectName: "scrollBarArea"
        anchors.fill: parent
        hoverEnabled: true
        preventStealing: true
        property bool onThumb: false
        property real lastY: 0
        onPressed: mouse => {
            onThumb = mouse.y >= thumb.y && mouse.y < thumb.y + thumb.height
            lastY = mouse.y
            if (!onThumb)
                bar.scrollTo(bar.position + (mouse.y < thumb.y ? -bar.viewLength : bar.viewLength))
        }
        // Each move goes on from where the view stands now, not from where
        // it stood at the press: content that moved under a held thumb (a
        // log trimming its oldest lines) keeps the reader's place.
        onPositionChanged: mouse => {
            if (!pressed || !onThumb || bar.track <= 0) return
            const dy = mouse.y - lastY
            lastY = mouse.y
            if (dy !== 0) bar.scrollTo(bar.position + dy / bar.track * Math.max(1, bar.range))
        }
        onReleased: onThumb = false
        onWheel: wheel => bar.scrollTo(bar.position - wheel.angleDelta.y / 120 * bar.wheelStep)
    }

    component Arrow: Item {
        id: arrow
        required property Item owner
        property url source
        property real step: 0
        width: arrow.owner.arrowSize
        height: arrow.owner.arrowSize
        Rectangle {
            anchors.fill: parent
            anchors.margins: 1
            radius: 3
            color: press.pressed ? "#454b57" : press.containsMouse ? "#333842" : "transparent"
        }
        Image {
            anchors.centerIn: parent
            width: 8
            height: 6
            sourceSize: Qt.size(16, 12)
            source: arrow.source
            opacity: press.containsMouse ? 1 : 0.8
        }
        MouseArea {
            id: press
            anchors.fill: parent
            hoverEnabled: true
            preventStealing: true
            onClicked: arrow.owner.scrollTo(arrow.owner.position + arrow.step)
        }
    }

    Arrow {
        owner: bar
        objectName: "arrowUp"
        source: Pictures.arrowUp
        step: -bar.arrowStep
    }
    Arrow {
        owner: bar
        objectName: "arrowDown"
        y: bar.height - height
        source: Pictures.arrowDown
        step: bar.arrowStep
    }
}
