import QtQuick
import QuenFax
import QuenFax.Widgets

// The ready step's optional dependencies: a heading, one tick row per
// dependency and the note under the rows. Rows are 34 high on the mouse
// page and 44 on the gamepad page, 6 apart. A click on a row asks for that
// row to flip (`toggle` with its index); the row changes only when the
// model does.
Item {
    id: root

    property var choices: null
    property string title: ""
    property string note: ""
    property bool pad: false
    // The first row's focus position (-1: the rows take none) and the
    // window's focus.
    property int focusFirst: -1
    property int focusIndex: -1

    signal toggle(int index)

    function rowAt(i) { return repeater.itemAt(i) }

    readonly property real rowHeight: pad ? 44 : 34
    readonly property real headingHeight: heading.implicitHeight
    readonly property int count: repeater.count

    implicitHeight: headingHeight + (rowHeight + 6) * count + 6 + noteText.implicitHeight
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
        color: Colors.warn
        wrapMode: Text.NoWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Repeater {
        id: repeater
        model: root.choices
        Rectangle {
            id: row
            required property int index
            required property var model
            readonly property var look: StepLooks.optionCard(model.ticked, root.focusFirst >= 0
                                                                 && root.focusIndex === root.focusFirst + index)
            objectName: "row" + index
            y: root.headingHeight + 6 + (root.rowHeight + 6) * index
            width: root.width
            height: root.rowHeight
            radius: 8
            color: look.fill
            border.width: 1
            border.color: look.border

            MouseArea {
                objectName: "touch"
                anchors.fill: parent
                onClicked: root.toggle(row.index)
            }
            Rectangle {
                objectName: "box"
                x: 12
                y: (row.height - 22) / 2
                width: 22
                height: 22
                radius: 5
                color: row.look.boxFill
                border.width: 2
                border.color: row.look.boxBorder

                PlainText {
                    objectName: "mark"
                    x: (22 - width) / 2
                    y: (22 - height) / 2
                    text: row.look.mark
                    font.family: "Golos Text"
                    font.pixelSize: 14
                    font.weight: 800
                    color: Colors.surfaceDeep
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
            PlainText {
                objectName: "label"
                x: 46
                width: Math.min(implicitWidth, Math.max(0, row.width - 46 - 24))
                height: row.height
                text: row.model.name
                font.family: "Golos Text"
                font.pixelSize: root.pad ? 16 : 13
                color: Colors.text
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                wrapMode: Text.NoWrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }

    PlainText {
        id: noteText
        objectName: "note"
        y: root.headingHeight + 6 + (root.rowHeight + 6) * root.count
        width: root.width
        text: root.note
        font.family: "Golos Text"
        font.pixelSize: root.pad ? 13 : 11
        color: Colors.muted
        wrapMode: Text.WordWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
