import QtQuick
import QuenFax.Widgets

// The titled list of the mouse components and settings steps: heading, a
// second line, an optional hint box, the rows and an optional note. The
// frame holds two instances that differ only in what they bind; a row's
// click goes out through `pick` with the row's id, after `chose` with its
// position (the clicked row takes the focus, so the list stays where the
// click was when the rows change under it).
Item {
    id: root

    property int focusIndex: 0
    property string title: ""
    property string subtitle: ""
    property string hint: ""
    property string recommended: ""
    property string note: ""
    property var rows: null

    signal chose(int index)
    signal pick(string id)

    readonly property real headingHeight: heading.implicitHeight + 2 + subtitleText.implicitHeight
    readonly property int parts: 2 + (hint !== "" ? 1 : 0) + (note !== "" ? 1 : 0)
    readonly property real rowsHeight: column.implicitHeight

    // What the frame's content column reads.
    readonly property real minimumHeight: headingHeight + (hint !== "" ? 44 : 0)
                                          + (note !== "" ? noteText.implicitHeight : 0) + 8 * (parts - 1)
    readonly property real preferredHeight: minimumHeight + rowsHeight
    readonly property real maximumHeight: Infinity
    readonly property real minimumWidth: Math.max(heading.implicitWidth, subtitleText.implicitWidth,
                                                  hint !== "" ? 24 : 0)
    property real rowsMinimumWidth: 0

    PlainText {
        id: heading
        objectName: "heading"
        width: root.width
        text: root.title
        font.family: "Manrope"
        font.pixelSize: 20
        font.weight: 800
        color: Colors.text
        wrapMode: Text.NoWrap
    }
    PlainText {
        id: subtitleText
        objectName: "subtitle"
        y: heading.implicitHeight + 2
        width: root.width
        text: root.subtitle
        font.family: "Golos Text"
        font.pixelSize: 12
        color: Colors.muted
        wrapMode: Text.NoWrap
    }

    Rectangle {
        id: hintBox
        objectName: "hintBox"
        visible: root.hint !== ""
        y: root.headingHeight + 8
        width: root.width
        height: 44
        radius: 8
        color: Colors.noteWarnFill
        border.width: 1
        border.color: Colors.accentTint

        PlainText {
            objectName: "hintText"
            x: 12
            width: Math.max(0, parent.width - 24)
            height: 44
            text: root.hint
            font.family: "Golos Text"
            font.pixelSize: 12
            color: Colors.warn
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.WordWrap
        }
    }

    Flickable {
        id: area
        objectName: "scrollArea"
        y: root.headingHeight + 8 + (root.hint !== "" ? 44 + 8 : 0)
        width: root.width
        height: Math.max(0, root.height - y - (root.note !== "" ? noteText.implicitHeight + 8 : 0))
        clip: true
        contentWidth: Math.max(width, root.rowsMinimumWidth)
        contentHeight: root.rowsHeight
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: column
            objectName: "rows"
            width: area.contentWidth
            spacing: 4

            Repeater {
                id: repeater
                model: root.rows
                ChoiceRowMouse {
                    required property int index
                    required property var model
                    description: model.description
                    sizeText: model.sizeText
                    group: model.group
                    rowId: model.id
                    title: model.title
                    mode: model.mode
                    locked: model.locked
                    newGroup: model.newGroup
                    recommended: model.recommended
                    ticked: model.ticked
                    rowIndex: index
                    width: column.width
                    focusIndex: root.focusIndex
                    recommendedText: root.recommended
                    onPick: (picked) => {
                        root.chose(index)
                        root.pick(picked)
                    }
                }
            }
        }
    }

    PlainText {
        id: noteText
        objectName: "note"
        visible: root.note !== ""
        y: root.height - implicitHeight
        width: root.width
        text: root.note
        font.family: "Golos Text"
        font.pixelSize: 12
        color: Colors.muted
        wrapMode: Text.WordWrap
    }

    // The row at a focus position, for the frame that keeps it in view. The
    // column is laid out first: rows the model has just made again stand at
    // its top until the next frame, and a frame keeping one of them in view
    // would scroll the list there (a pick that ticked a second row once
    // threw the list back to its top).
    function rowAt(i) {
        if (i < 0 || i >= repeater.count) return null
        column.forceLayout()
        return repeater.itemAt(i)
    }

    // The widest row minimum, for the sideways scroll.
    function widest() {
        let w = 0
        for (let i = 0; i < repeater.count; ++i) {
            const item = repeater.itemAt(i)
            if (item) w = Math.max(w, item.minimumWidth)
        }
        return w
    }
    Connections {
        target: repeater
        function onItemAdded() { root.rowsMinimumWidth = Qt.binding(root.widest) }
        function onItemRemoved() { root.rowsMinimumWidth = Qt.binding(root.widest) }
    }
}
