import QtQuick
import QuenFax

// A checklist: one status line per item, 7 px apart (4 px in the mouse
// styling). Display only: no focus slot, no pointer area.
Item {
    id: list

    property bool mouse: false
    property var items: null
    property var clock: null

    readonly property int count: items ? items.count : 0
    readonly property real rowHeight: mouse ? 32 : 46
    readonly property real gap: mouse ? 4 : 7
    readonly property real blockHeight: count > 0 ? count * rowHeight + (count - 1) * gap : 0
    readonly property real minimumHeight: blockHeight
    readonly property real preferredHeight: blockHeight
    readonly property real maximumHeight: blockHeight
    readonly property real stretch: 0

    implicitHeight: blockHeight

    Repeater {
        id: lines
        objectName: "lines"
        model: list.items
        delegate: ChecklistRow {
            required property var model
            required property int index
            mouse: list.mouse
            y: index * (list.rowHeight + list.gap)
            width: list.width
            label: model.text
            tone: model.tone
            value: model.detail
            clock: list.clock
        }
    }
    function lineAt(i) { return lines.itemAt(i) }
}
