import QtQuick
import QuenFax
import QuenFax.Widgets

// The gamepad list of choices for the components and the settings pages:
// a two-line heading, the problem box while there is a problem, the rows in
// a scroll view that takes the height left, and the note while there is
// one. It keeps no choice of its own: a row's click goes out through
// `pick` with the row's id.
Item {
    id: root

    property string title: ""
    property string summary: ""
    property string problem: ""
    property string recommendedLabel: ""
    property var rows: null
    property string note: ""
    property int focusIndex: 0

    signal pick(string id)

    readonly property real headingHeight: titleText.implicitHeight + 2 + summaryText.implicitHeight
    readonly property real problemHeight: problem !== "" ? 52 + 12 : 0
    readonly property real noteHeight: note !== "" ? noteText.implicitHeight + 12 : 0
    readonly property alias scrollArea: area

    PlainText {
        id: titleText
        objectName: "title"
        width: root.width
        clip: true
        text: root.title
        font.family: "Manrope"
        font.pixelSize: 32
        font.weight: 800
        color: Colors.text
        wrapMode: Text.NoWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    PlainText {
        id: summaryText
        objectName: "summary"
        y: titleText.implicitHeight + 2
        width: root.width
        clip: true
        text: root.summary
        font.family: "Golos Text"
        font.pixelSize: 15
        color: Colors.muted
        wrapMode: Text.NoWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Rectangle {
        id: problemBox
        objectName: "problemBox"
        visible: root.problem !== ""
        y: root.headingHeight + 12
        width: root.width
        height: 52
        radius: 8
        color: Colors.noteWarnFill
        border.width: 1
        border.color: Colors.accentTint

        PlainText {
            objectName: "problemText"
            x: 12
            width: Math.max(0, parent.width - 24)
            height: 52
            text: root.problem
            font.family: "Golos Text"
            font.pixelSize: 15
            color: Colors.warn
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.WordWrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    Flickable {
        id: area
        objectName: "scrollArea"
        y: root.headingHeight + 12 + root.problemHeight
        width: root.width
        height: Math.max(0, root.height - y - root.noteHeight)
        clip: true
        contentWidth: Math.max(width, column.minimumWidth)
        contentHeight: column.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        flickableDirection: Flickable.VerticalFlick

        Column {
            id: column
            objectName: "rows"
            width: area.contentWidth
            spacing: 6
            property real minimumWidth: 0

            Repeater {
                id: repeater
                model: root.rows
                ChoiceRowGamepad {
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
                    recommendedText: root.recommendedLabel
                    onPick: (picked) => root.pick(picked)
                    onFocusedChanged: if (focused) root.follow()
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
        font.pixelSize: 14
        color: Colors.muted
        wrapMode: Text.WordWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    // The focused row stays in view: moving the focus onto a row, a pick
    // that rebuilds the rows, the list's first layout and a change of its
    // height bring it in by the least scroll that shows it whole; the
    // offset is assigned, so dragging and the wheel move the list as
    // before. (A gamepad has no other way to scroll, and the confirm key
    // picks the focused row, seen or not.) A rebuild keeps the offset the
    // list had before it, so the picked row stays where it was.
    property real keptY: 0
    // Set until the column has laid out rows made anew (the new focused row
    // is born focused, so no focus change tells of it).
    property bool rebuilt: true
    function follow() {
        let row = null
        for (let k = 0; k < column.children.length && !row; ++k) {
            const child = column.children[k]
            if ("rowId" in child && child.focused) row = child
        }
        if (!row) return
        column.forceLayout()
        // Rows made anew are placed over more than one layout pass; until
        // the focused one has its place the list keeps its old offset.
        if (rebuilt && row.rowIndex > 0 && row.y <= 0) {
            area.contentY = Math.max(0, Math.min(keptY, area.contentHeight - area.height))
            return
        }
        const from = rebuilt ? keptY : area.contentY
        rebuilt = false
        area.contentY = StepLooks.followOffset(row.y, row.height, area.height, area.contentHeight, from)
    }
    // A rebuild first empties the column, and the view falls back to its
    // top: the offset it had before is the one to keep.
    Connections {
        target: root.rows
        ignoreUnknownSignals: true
        function onModelAboutToBeReset() {
            root.keptY = area.contentY
            root.rebuilt = true
        }
    }
    Connections {
        target: column
        function onPositioningComplete() { if (root.rebuilt && repeater.count > 0) root.follow() }
    }
    onHeightChanged: Qt.callLater(root.follow)
}
