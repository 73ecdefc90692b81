import QtQuick
import QuenFax
import QuenFax.Widgets

// The live install log in a bordered box: one row per line of ui.logLines,
// newest at the bottom, short logs standing at the bottom of the box; edge
// fades, a thin scroll bar while the rows overflow, and the tail pill while
// the reader is away from the newest line. The follow-or-hold rules are the
// TailFollower's; this only measures, asks it once per feed step (the
// driver writes log-count after the rows) and places the view.
//
// Scroll positions handed to the follower are the content's offset: 0 at
// the top, negative when scrolled down. The list view keeps its rows in
// place when rows leave its front (its origin moves instead), so the
// offset is always taken relative to the view's origin.
Rectangle {
    id: root

    // Mode sizes.
    property real rowHeight: 24
    property real padTop: 16
    property real padBottom: 16
    property real padSide: 18
    property real boxRadius: 8
    property real fadeHeight: 22
    property real fadeReach: 36
    property real pillFontSize: 15
    property real pillHeight: 44
    property real pillPadX: 18
    property real pillGap: 12
    property Component row: null
    // On screen, or sliding in or out; the holder says.
    property bool shown: true

    readonly property alias following: follower.following
    readonly property alias holding: follower.holding
    // The rows as of the last feed step. A step appends before it trims,
    // so the count in between would move every measure twice for nothing.
    property int rows: 0
    readonly property int lineTotal: follower.lineTotal(ui.logCount, rows)
    readonly property bool unseen: !follower.following && follower.seenTotal < lineTotal
    readonly property real contentFull: padTop + padBottom + rowHeight * rows
    // Inside the 1 px border.
    readonly property real visibleHeight: Math.max(0, height - 2)
    // The offset as last placed or scrolled to.
    property real scroll: 0
    readonly property real bottomGap: follower.bottomGap(scroll, visibleHeight, rows)
    property bool placing: false
    property int returns: ui.logReturnCount
    // Whether the view lays out rows: only while the log is shown. Out of
    // sight the view stands at no height at the top of its content, where
    // no row is, so a flood trimming the front brings no rows into it and
    // gives none another line; only the reading place is kept, and the
    // view is placed there when it comes back. It is not moved meanwhile:
    // a list view moved while it holds no rows makes every row between its
    // old place and the new one.
    property bool laidOut: true

    color: "#0b0e12"
    border.width: 1
    border.color: "#23262d"
    radius: boxRadius

    TailFollower {
        id: follower
        rowHeight: root.rowHeight
        padding: root.padTop + root.padBottom
    }

    // Keeps `offset` as the reading place; a real move is a scroll like
    // the reader's (content growing under a still view is not).
    function settle(offset) {
        const moved = offset !== scroll
        scroll = offset
        if (moved) follower.scrolled(offset, visibleHeight, rows, lineTotal)
    }
    // Puts the view at `offset` and keeps it; out of sight only keeps it.
    function place(offset) {
        if (!laidOut) {
            settle(offset)
            return
        }
        placing = true
        view.forceLayout()
        view.contentY = view.originY - offset
        placing = false
        settle(offset)
    }
    // One whole feed step: the rows appended and trimmed and the count
    // written. The new row count resizes a log that was shorter than its
    // box; the view moving under that is not the reader's scroll (taken as
    // one, a flood into a short log would leave the newest line at its
    // oldest kept row).
    function feedStep() {
        placing = true
        rows = ui.logLines.count
        placing = false
        place(follower.step(scroll, visibleHeight, rows, ui.logCount))
    }
    function toTail() { place(follower.tail(visibleHeight, rows)) }

    // The keys read the log as the reader's own scroll does: the arrows by
    // three rows, the page keys by a page; false at the end that way (or
    // with nothing to scroll), so the key goes on to the focus.
    function keyScroll(key) {
        if (!laidOut || contentFull <= visibleHeight) return false
        const at = -scroll
        const end = contentFull - visibleHeight
        let to = 0
        if (key === Qt.Key_PageDown || key === Qt.Key_PageUp)
            to = StepLooks.pageScroll(at, visibleHeight, contentFull, key === Qt.Key_PageDown ? 1 : -1)
        else if (key === Qt.Key_Down && at < end - 0.5)
            to = at + 3 * rowHeight
        else if (key === Qt.Key_Up && at > 0.5)
            to = at - 3 * rowHeight
        else
            return false
        // A row's start at the top, but for the log's two ends.
        to = padTop + Math.round((to - padTop) / rowHeight) * rowHeight
        to = Math.max(0, Math.min(end, to))
        view.contentY = view.originY + to
        return true
    }

    // Lays the rows out again at the kept place, or parks the view: no
    // height, at the top of its content (the header, no row), its rows
    // given back. Neither is a scroll of the reader's.
    function layOut(on) {
        placing = true
        laidOut = on
        if (!on) {
            view.forceLayout()
            view.contentY = view.originY
            view.forceLayout()
        }
        placing = false
        if (on) place(scroll)
    }

    Component.onCompleted: {
        rows = ui.logLines.count
        if (!shown) layOut(false)
    }
    onReturnsChanged: toTail()
    onShownChanged: layOut(shown)
    onVisibleHeightChanged: if (follower.holding && follower.following) Qt.callLater(root.toTail)

    Connections {
        target: ui
        function onLogCountChanged() { root.feedStep() }
    }
    // A feed step appends its rows before it trims the front. While the
    // newest line is followed, the view goes to the new tail in between:
    // the rows it shows then are the ones it keeps, and the trim (rows
    // before them) leaves them in place. Laid out after the trim instead,
    // the view would first fill its old place with rows it leaves at once.
    Connections {
        target: ui.logLines
        function onRowsAboutToBeRemoved(parent, first, last) { root.toNewTail() }
    }
    function toNewTail() {
        if (!laidOut || !follower.holding || !follower.following) return
        placing = true
        view.forceLayout()
        view.contentY = view.originY - follower.tail(visibleHeight, view.count)
        placing = false
    }

    // Arms the follower once, 16 ms after the view exists: rows trimmed
    // before then count as accounted for, and the view jumps to the newest
    // line after the first layout.
    Timer {
        interval: 16
        repeat: true
        running: !follower.holding
        onTriggered: {
            follower.arm(ui.logCount, root.rows)
            if (follower.following) root.toTail()
        }
    }

    ListView {
        id: view
        objectName: "rows"
        x: 1
        width: root.width - 2
        height: root.laidOut ? Math.min(root.visibleHeight, root.contentFull) : 0
        y: 1 + root.visibleHeight - height
        clip: true
        model: ui.logLines
        interactive: root.contentFull > root.visibleHeight
        boundsBehavior: Flickable.StopAtBounds
        currentIndex: -1
        highlightFollowsCurrentItem: false
        reuseItems: true
        cacheBuffer: 0
        header: Item { height: root.padTop; width: 1 }
        footer: Item { height: root.padBottom; width: 1 }
        delegate: root.row
        onContentYChanged: {
            if (root.placing) return
            const now = Math.min(0, -(contentY - originY))
            if (now === root.scroll) return
            root.scroll = now
            follower.scrolled(root.scroll, root.visibleHeight, root.rows, root.lineTotal)
        }
    }

    // The vertical scroll bar: it scrolls the view as the reader's own drag
    // or wheel would, so the follower sees it the same way.
    VerticalScrollBar {
        id: bar
        objectName: "scrollBar"
        x: root.width - 14
        height: root.height
        position: -root.scroll
        contentLength: root.contentFull
        viewLength: root.visibleHeight
        wheelStep: 3 * root.rowHeight
        onMoved: p => view.contentY = view.originY + p
    }

    ScrollEdges {
        objectName: "edges"
        width: root.width
        height: root.height
        topDistance: Math.max(0, -root.scroll)
        bottomDistance: root.bottomGap
        fadeColor: "#0b0e12"
        fadeHeight: root.fadeHeight
        fadeReach: root.fadeReach
        inset: 1
        rightGap: 14
    }

    Loader {
        objectName: "pill"
        active: !follower.following
        sourceComponent: TailPill {
            label: root.unseen ? ui.words.logNewer : ui.words.logTail
            fontSize: root.pillFontSize
            height: root.pillHeight
            padX: root.pillPadX
            x: (root.width - width) / 2
            y: root.visibleHeight - root.pillHeight - root.pillGap
            onClicked: ui.log_return()
        }
    }
}
