import QtQuick
import QuenFax
import QuenFax.Widgets

// A block page in the gamepad frame: the page view in a scroll area that
// the user drags, flicks or wheels, with edge fades over it that flash when
// a move ends at the top or the bottom.
Item {
    id: root

    required property MainWindow ui

    readonly property Item view: pageHost.item
    readonly property real viewMinWidth: view && ("minimumWidth" in view) && !isNaN(view.minimumWidth)
                                         ? view.minimumWidth : 0
    readonly property real viewHeight: view ? (("preferredHeight" in view) && !isNaN(view.preferredHeight)
                                               ? view.preferredHeight : view.implicitHeight) : 0

    Flickable {
        id: scroll
        objectName: "pageScroll"
        width: root.width
        height: root.height
        contentWidth: Math.max(root.width, root.viewMinWidth + 192)
        contentHeight: root.viewHeight + 48
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        // Runs after each user move of the viewport.
        function edgeCheck() {
            if (-contentY >= 0) edges.flashTop = true
            if (-contentY + contentHeight <= height) edges.flashBottom = true
        }
        onMovementEnded: edgeCheck()

        Loader {
            id: pageHost
            objectName: "pageView"
            x: 96
            y: 24
            width: scroll.contentWidth - 192
            height: root.viewHeight
            active: root.ui.hasScreen("PageView")
            source: active ? Qt.resolvedUrl("PageView.qml") : ""
            onLoaded: {
                if ("blocks" in item) item.blocks = Qt.binding(() => root.ui.pageBlocks)
                if ("focusIndex" in item) item.focusIndex = Qt.binding(() => root.ui.focusIndex)
                if (item.action) item.action.connect((id, index) => root.ui.block_action(id, index))
            }
        }
    }

    // The keys move the focus over blocks the view may not show: the block
    // holding the focus comes into view by the least scroll that shows it
    // whole (its top when it is taller than the view), as the gamepad lists
    // do: when the page opens (its first focusable block may stand below
    // the fold), when its blocks or its height change, and when the focus
    // moves. Once the move is through, so the rows are laid out.
    function rowOf(f) {
        const page = view
        if (!page || !("rowCount" in page)) return null
        for (let i = 0; i < page.rowCount; ++i) {
            const row = page.rowAt(i)
            if (!row || !row.model || row.model.focusCount <= 0) continue
            if (f >= row.model.focusBase && f < row.model.focusBase + row.model.focusCount) return row
        }
        return null
    }
    function showFocused() {
        const row = rowOf(root.ui.focusIndex)
        if (!row) return
        // 16 px either side, so the focus halo shows whole too.
        scroll.contentY = StepLooks.followOffset(pageHost.y + row.y - 16, row.height + 32, scroll.height,
                                                 scroll.contentHeight, scroll.contentY)
    }

    // The arrows read the text between the focus stops, the page keys page.
    KeyScroller {
        id: keys
        flick: scroll
        ui: root.ui
        margin: 16
        stopAt: (f) => root.rowOf(f)
    }
    function keyScroll(key) { return keys.press(key) }
    Connections {
        target: root.ui
        function onFocusIndexChanged() { Qt.callLater(root.showFocused) }
    }
    Component.onCompleted: Qt.callLater(root.showFocused)
    onViewHeightChanged: Qt.callLater(root.showFocused)
    onHeightChanged: Qt.callLater(root.showFocused)

    ScrollEdges {
        id: edges
        objectName: "pageEdges"
        width: root.width
        height: root.height
        fadeHeight: 40
        fadeReach: 64
        fadeColor: Colors.backdrop
        topDistance: Math.max(0, scroll.contentY)
        bottomDistance: Math.max(0, scroll.contentHeight - scroll.contentY - root.height)
    }
}
