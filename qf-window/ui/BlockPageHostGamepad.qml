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
