import QtQuick
import QuenFax.Widgets

// A log row: an optional dim stamp, 8 px, then the message taking the rest
// of the width. The two variants set the text size and the row height.
LogRow {
    id: root

    property real fontSize: 14
    property real rowHeight: 24

    readonly property real messageX: stampCell.active ? stampCell.width + 8 : 0

    height: rowHeight
    implicitHeight: rowHeight

    Loader {
        id: stampCell
        objectName: "stamp"
        active: root.stamp !== ""
        visible: active
        sourceComponent: Text {
            height: root.rowHeight
            text: root.stamp
            textFormat: Text.PlainText
            font.family: "JetBrains Mono"
            font.weight: 400
            font.preferShaping: false
            font.pixelSize: root.fontSize
            color: Colors.faint
            wrapMode: Text.NoWrap
            verticalAlignment: Text.AlignVCenter
        }
    }

    LogText {
        id: message
        objectName: "message"
        x: root.messageX
        width: Math.max(0, root.width - x)
        height: root.rowHeight
        text: root.text
        tone: root.tone
        font.pixelSize: root.fontSize
        verticalAlignment: Text.AlignVCenter
    }
}
