import QtQuick
import QuenFax
import QuenFax.Widgets

// The mouse install step's log panel, slid over the step's lower area: the
// title and hint over the log box of 18 px rows (8 px padding above and
// below, 12 px at the sides) with its fades and a small tail pill.
Rectangle {
    id: root
    objectName: "installLogMouse"

    readonly property alias log: box
    property alias shown: box.shown

    color: "#08090c"

    Item {
        id: header
        x: 20
        y: 6
        width: root.width - 40
        height: Math.max(title.implicitHeight, hint.implicitHeight)
        PlainText {
            id: title
            objectName: "logTitle"
            height: header.height
            text: ui.words.details
            font.family: "Manrope"
            font.pixelSize: 22
            font.weight: 800
            color: "#f2f3f5"
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        PlainText {
            id: hint
            objectName: "logHint"
            x: title.implicitWidth + 24
            width: Math.max(0, header.width - x)
            height: header.height
            text: ui.words.logHintMouse
            font.pixelSize: 15
            color: "#6c737f"
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    LiveLog {
        id: box
        x: 20
        y: header.y + header.height + 12
        width: root.width - 40
        // Whole rows below the padding, as the gamepad log: followed to
        // its newest line, or stepped by the keys, no row is cut at the top.
        height: {
            const room = root.height - 16 - y - 2 - padBottom
            return room <= 0 ? Math.max(0, root.height - 16 - y) : 2 + padBottom + Math.floor(room / rowHeight) * rowHeight
        }
        rowHeight: 18
        padTop: 8
        padBottom: 8
        padSide: 12
        boxRadius: 5
        fadeHeight: 16
        fadeReach: 28
        pillFontSize: 12
        pillHeight: 30
        pillPadX: 12
        pillGap: 8
        row: Component {
            RichLogLineMouse {
                x: 12
                width: ListView.view ? ListView.view.width - 24 : 0
                required stamp
                required text
                required tone
            }
        }
    }
}
