import QtQuick
import QuenFax
import QuenFax.Widgets

// One navigation input of the probe: a mark that turns into a green tick
// once the input has arrived, the input's name and what it does.
Item {
    id: tick

    property string key: ""
    property string meaning: ""
    property bool seen: false

    readonly property var look: OverlayLooks.probeTick(seen)

    implicitHeight: Math.max(22, keyText.implicitHeight, meaningText.implicitHeight)
    height: implicitHeight

    Rectangle {
        id: box
        objectName: "tickBox"
        width: 22
        height: 22
        y: (tick.height - 22) / 2
        radius: 11
        border.width: 1
        border.color: tick.look.border
        color: tick.look.fill

        PlainText {
            objectName: "tickMark"
            text: tick.look.mark
            font.pixelSize: 14
            color: tick.look.text
            x: (box.width - width) / 2
            y: (box.height - height) / 2
        }
    }
    PlainText {
        id: keyText
        objectName: "tickKey"
        x: 22 + 10
        width: 132
        height: tick.height
        text: tick.key
        font.pixelSize: 16
        color: tick.look.detail
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.NoWrap
    }
    PlainText {
        id: meaningText
        objectName: "tickMeaning"
        x: keyText.x + keyText.width + 10
        width: Math.max(0, tick.width - x)
        height: tick.height
        text: tick.meaning
        font.pixelSize: 14
        color: "#6c737f"
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.NoWrap
    }
}
