import QtQuick
import QuenFax

// A page made of content blocks: one BlockRow per record of `blocks`, top
// to bottom, 20 px apart in the gamepad styling and 12 px in the mouse
// styling. It draws nothing itself and does not scroll; its limits are the
// column's (the box rules of the window), which the host reads. Blocks
// report clicks through `action`, which the host forwards to the window.
Box {
    id: view

    property var blocks: null
    property bool mouseMode: false
    property int focusIndex: 0

    signal action(string id, int index)

    // The hosts hand every step the window; the page view takes everything
    // through the properties above and leaves it unused.
    property QtObject ui: null

    // The clock every pending checklist mark of the page pulses by.
    readonly property alias pulse: pulseClock

    direction: Box.Column
    alignment: Box.Stretch
    spacing: mouseMode ? 12 : 20

    PulseClock { id: pulseClock; visible: false }

    Repeater {
        id: rows
        objectName: "blockRows"
        model: view.blocks
        delegate: BlockRow { pageView: view }
    }

    // The row at a position, for hosts and tests.
    function rowAt(i) { return rows.itemAt(i) }
    readonly property int rowCount: rows.count
}
