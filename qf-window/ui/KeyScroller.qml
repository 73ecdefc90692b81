import QtQuick
import QuenFax

// The keys of a page taller than its view: the up and down arrows move the
// text while no focus stop lies near that way (the window's focus-up and
// focus-down name the stop they would move to), and the page keys page it.
// The page hands its scroll area and how to find a focus stop's item;
// `press` answers whether the key was taken.
QtObject {
    id: scroller

    property Flickable flick: null
    property MainWindow ui: null
    // The item of a content focus position, or null.
    property var stopAt: null
    // Extra room kept around a stop brought into view (a focus halo).
    property real margin: 0

    function stopItem(index) {
        if (!ui || !stopAt || index < 0 || index >= ui.contentCount) return null
        return stopAt(index)
    }
    function topOf(item) { return item.mapToItem(flick.contentItem, 0, 0).y - margin }

    function press(key) {
        if (!flick || !ui || !ui.pageKeys) return false
        const view = flick.height, content = flick.contentHeight, at = flick.contentY
        if (key === Qt.Key_PageDown || key === Qt.Key_PageUp) {
            if (content <= view) return false
            flick.contentY = StepLooks.pageScroll(at, view, content, key === Qt.Key_PageDown ? 1 : -1)
            return true
        }
        if (key !== Qt.Key_Up && key !== Qt.Key_Down) return false
        const down = key === Qt.Key_Down
        const stop = stopItem(down ? ui.focusDown : ui.focusUp)
        const to = StepLooks.arrowScroll(at, view, content, down ? 1 : -1, stop !== null,
                                         stop ? topOf(stop) : 0, stop ? stop.height + 2 * margin : 0)
        if (to < 0) return false
        flick.contentY = to
        return true
    }
}
