import QtQuick
import QuenFax
import QuenFax.Widgets

// A form block: one row per field with its label as a caption and the
// answer recorded so far under it ("—" when there is none). Nothing is
// edited here; a click on a row reports the row's position.
Item {
    id: form

    property bool mouse: false
    property var fields: null
    property int focusBase: 0
    property int focusIndex: 0

    signal picked(int index)

    readonly property int count: fields ? fields.count : 0
    readonly property real rowHeight: mouse ? 52 : 64
    readonly property real gap: mouse ? 8 : 12
    readonly property real inset: mouse ? 12 : 16
    readonly property real blockHeight: count > 0 ? count * rowHeight + (count - 1) * gap : 0
    readonly property real minimumHeight: blockHeight
    readonly property real preferredHeight: blockHeight
    readonly property real maximumHeight: blockHeight
    readonly property real stretch: 0

    implicitHeight: blockHeight

    Repeater {
        id: rows
        objectName: "formRows"
        model: form.fields
        delegate: Rectangle {
            id: fieldRow
            required property var model
            required property int index
            readonly property bool focused: form.focusIndex === form.focusBase + index
            readonly property bool answered: model.value.length > 0
            objectName: "formRow"
            y: index * (form.rowHeight + form.gap)
            width: form.width
            height: form.rowHeight
            color: Colors.surfaceDeep
            radius: 10
            border.width: focused ? 2 : 1
            border.color: focused ? Colors.accent : Colors.border

            MouseArea {
                objectName: "touch"
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: form.picked(fieldRow.index)
            }
            PlainText {
                id: caption
                objectName: "caption"
                x: form.inset
                y: (form.rowHeight - (implicitHeight + 2 + answer.implicitHeight)) / 2
                width: Math.max(0, form.width - 2 * form.inset)
                text: fieldRow.model.text
                font.family: "Golos Text"
                font.pixelSize: form.mouse ? 12 : 14
                color: Colors.caption
                wrapMode: Text.NoWrap
                elide: Text.ElideRight
            }
            PlainText {
                id: answer
                objectName: "answer"
                x: form.inset
                y: caption.y + caption.implicitHeight + 2
                width: Math.max(0, form.width - 2 * form.inset)
                text: fieldRow.answered ? fieldRow.model.value : "—"
                font.family: "Golos Text"
                font.pixelSize: form.mouse ? 14 : 17
                color: fieldRow.answered ? Colors.text : Colors.muted
                wrapMode: Text.NoWrap
                elide: Text.ElideRight
            }
        }
    }
    function rowAt(i) { return rows.itemAt(i) }
}
