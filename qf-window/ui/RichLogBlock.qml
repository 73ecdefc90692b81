import QtQuick
import QuenFax
import QuenFax.Widgets

// The body of both rich-log blocks: log lines in a framed scroll area that
// follows the newest line while the reader stays at the bottom, holds the
// reader's lines in place while old lines drop out at the top, and floats
// the tail pill while away from the bottom. The follow-or-hold rules are
// the TailFollower's; this measures, asks it and places the view.
//
// `viewportY` is the content's offset: 0 at the top, negative when
// scrolled down. A jump request (a new `jump` count from the driver, after
// a pill click or an activation) brings the view back to the newest line.
Rectangle {
    id: root

    property bool mouse: false
    property var lines: null
    property int logCount: 0
    property int jump: 0
    property string tailText: ""
    property string newerText: ""
    property bool focused: false

    signal pillClicked()

    // Mode sizes.
    readonly property real rowHeight: mouse ? 18 : 24
    readonly property real padY: mouse ? 8 : 16
    readonly property real padX: mouse ? 12 : 18
    readonly property real pillHeight: mouse ? 30 : 44
    readonly property real pillGap: mouse ? 8 : 12

    readonly property real minimumHeight: mouse ? 76 : 120
    readonly property real preferredHeight: 0
    readonly property real maximumHeight: Infinity
    readonly property real stretch: 1

    readonly property alias following: follower.following
    readonly property alias holding: follower.holding
    readonly property int rows: lines ? lines.count : 0
    readonly property int lineTotal: follower.lineTotal(logCount, rows)
    readonly property bool hasNew: !follower.following && follower.seenTotal < lineTotal
    readonly property real visibleHeight: height
    readonly property real contentHeight: follower.contentHeight(visibleHeight, rows)
    readonly property real viewportY: -flick.contentY
    readonly property real bottomGap: follower.bottomGap(viewportY, visibleHeight, rows)
    readonly property string pillText: hasNew ? newerText : tailText
    readonly property Item pill: pillHost.item

    implicitHeight: minimumHeight
    color: Colors.surfaceDeep
    radius: mouse ? 5 : 8
    border.width: focused ? 2 : 1
    border.color: focused ? Colors.accentLight : Colors.border
    clip: true

    TailFollower {
        id: follower
        rowHeight: root.rowHeight
        padding: 2 * root.padY
    }

    function place(y) {
        if (isNaN(y)) return
        flick.contentY = -y
    }
    function toTail() { place(follower.tail(visibleHeight, rows)) }
    // Lines came or went (rows and count are read together, after the
    // driver's row update): hold the reader's place or follow the tail.
    function feed() { place(follower.step(viewportY, visibleHeight, rows, logCount)) }

    onRowsChanged: feedSoon.restart()
    onLogCountChanged: feedSoon.restart()
    onJumpChanged: toTail()
    onVisibleHeightChanged: if (follower.holding && follower.following) tailSoon.restart()

    // Once the current row update is through (it leaves with the block).
    Timer { id: feedSoon; interval: 0; onTriggered: root.feed() }
    Timer { id: tailSoon; interval: 0; onTriggered: if (follower.following) root.toTail() }

    // Settles once, 16 ms after the block exists: lines dropped before then
    // count as accounted for, and a long log opens on its newest line.
    Timer {
        objectName: "settle"
        interval: 16
        repeat: true
        running: !follower.holding
        onTriggered: {
            follower.arm(root.logCount, root.rows)
            if (follower.following) root.toTail()
        }
    }

    Flickable {
        id: flick
        objectName: "scroll"
        width: root.width
        height: root.height
        contentWidth: width
        contentHeight: root.contentHeight
        boundsBehavior: Flickable.StopAtBounds
        interactive: root.contentHeight > root.visibleHeight
        clip: true
        // The offset read from the view itself: this runs before the bindings
        // that follow it.
        onContentYChanged: follower.scrolled(-contentY, root.height, root.rows,
                                             follower.lineTotal(root.logCount, root.rows))

        // Short logs stand at the bottom of the box.
        readonly property real firstY: root.contentHeight - root.padY - root.rows * root.rowHeight

        Repeater {
            id: gamepadLines
            model: root.mouse ? null : root.lines
            delegate: RichLogLineGamepad {
                required property var model
                required property int index
                x: root.padX
                y: flick.firstY + index * root.rowHeight
                width: Math.max(0, flick.contentWidth - 2 * root.padX)
                height: root.rowHeight
                stamp: model.stamp
                text: model.text
                tone: model.tone
            }
        }
        Repeater {
            id: mouseLines
            model: root.mouse ? root.lines : null
            delegate: RichLogLineMouse {
                required property var model
                required property int index
                x: root.padX
                y: flick.firstY + index * root.rowHeight
                width: Math.max(0, flick.contentWidth - 2 * root.padX)
                height: root.rowHeight
                stamp: model.stamp
                text: model.text
                tone: model.tone
            }
        }
    }

    // The vertical scroll bar, while the lines overflow: dragged, pressed
    // or wheeled, it scrolls the view as the reader's own drag would.
    VerticalScrollBar {
        objectName: "scrollBar"
        x: root.width - 14
        height: root.height
        position: flick.contentY
        contentLength: root.contentHeight
        viewLength: root.visibleHeight
        wheelStep: 3 * root.rowHeight
        onMoved: p => flick.contentY = p
    }

    ScrollEdges {
        objectName: "edges"
        width: root.width
        height: root.height
        topDistance: Math.max(0, -root.viewportY)
        bottomDistance: root.bottomGap
        fadeColor: Colors.surfaceDeep
        fadeHeight: root.mouse ? 16 : 22
        fadeReach: root.mouse ? 28 : 36
        inset: root.border.width
        rightGap: 14
    }

    Loader {
        id: pillHost
        objectName: "pill"
        active: !follower.following
        sourceComponent: TailPill {
            label: root.pillText
            focused: root.focused
            fontSize: root.mouse ? 12 : 15
            height: root.pillHeight
            padX: root.mouse ? 12 : 18
            x: (root.width - width) / 2
            y: root.height - root.pillHeight - root.pillGap
            onClicked: root.pillClicked()
        }
    }

    function lineAt(i) { return mouse ? mouseLines.itemAt(i) : gamepadLines.itemAt(i) }
}
