import QtQuick
import QuenFax
import QuenFax.Widgets

// A read-only list of the ready step: a heading and one row per record, a
// mark, the record's label and, on the contents list, its size at the right
// end. Rows are 26 high on the mouse page and 34 on the gamepad page, 6
// apart and 6 under the heading; a label too long for its row wraps at its
// words and the row grows to it (nothing here takes focus, so a long
// module name is read whole as it stands). Nothing on it takes focus or
// clicks.
Item {
    id: root

    property var rows: null
    property string title: ""
    property color headingColour: Colors.muted
    property string mark: "\u2713"
    property color markColour: Colors.ok
    property bool showDetail: true
    property bool pad: false

    readonly property real rowHeight: pad ? 34 : 26
    readonly property real headingHeight: heading.implicitHeight
    readonly property int count: repeater.count

    // The rows stand one under the other, placed at once whenever a row's
    // height changes (a column would place them a frame later).
    property real rowsHeight: 0
    function place() {
        let y = root.headingHeight + 6
        for (let i = 0; i < repeater.count; ++i) {
            const row = repeater.itemAt(i)
            if (!row) continue
            row.y = y
            y += row.height + 6
        }
        rowsHeight = y - root.headingHeight - 6
    }
    onHeadingHeightChanged: place()

    implicitHeight: headingHeight + rowsHeight
    height: implicitHeight

    PlainText {
        id: heading
        objectName: "heading"
        width: root.width
        clip: true
        text: root.title
        font.family: "Golos Text"
        font.pixelSize: 12
        font.letterSpacing: 1
        color: root.headingColour
        wrapMode: Text.NoWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Repeater {
        id: repeater
        model: root.rows
        onItemAdded: root.place()
        onItemRemoved: root.place()
        Item {
            id: row
            required property int index
            required property var model
            objectName: "row" + index
            width: root.width
            height: Math.max(root.rowHeight, labelText.implicitHeight + 8)
            onHeightChanged: root.place()

            PlainText {
                id: markText
                objectName: "mark"
                height: root.rowHeight
                text: root.mark
                font.family: "Golos Text"
                font.pixelSize: root.pad ? 16 : 13
                color: root.markColour
                verticalAlignment: Text.AlignVCenter
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            PlainText {
                id: labelText
                objectName: "label"
                x: markText.implicitWidth + 10
                // The label gives way first: it ends 10 before the spacer,
                // which ends 10 before the size when there is one.
                width: Math.min(implicitWidth, Math.max(0, row.width - x
                                                        - (root.showDetail ? 20 + detailText.width : 10)))
                height: row.height
                text: row.model.text
                font.family: "Golos Text"
                font.pixelSize: root.pad ? 17 : 13
                color: Colors.text
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.Wrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            PlainText {
                id: detailText
                objectName: "detail"
                visible: root.showDetail
                x: row.width - width
                width: root.showDetail ? implicitWidth : 0
                height: root.rowHeight
                text: root.showDetail ? row.model.sizeText : ""
                font.family: "JetBrains Mono"
                font.pixelSize: root.pad ? 15 : 12
                color: Colors.muted
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.NoWrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
}
