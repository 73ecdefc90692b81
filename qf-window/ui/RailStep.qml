import QtQuick
import QuenFax.Widgets

// One entry of the mouse frame's step rail: a status dot and the section's
// title. The entry at the current step is active, those before it done, the
// rest upcoming. It only shows; it takes no input.
Item {
    id: root

    property string title: ""
    property int number: 1
    property int current: 1

    readonly property bool active: number === current
    readonly property bool done: !active && number < current
    readonly property string look: active ? "active" : done ? "done" : "upcoming"

    implicitHeight: Math.max(8, titleText.implicitHeight)
    property real preferredHeight: implicitHeight
    property real minimumHeight: implicitHeight

    Rectangle {
        objectName: "dot"
        width: 8
        height: 8
        radius: 4
        y: (root.height - 8) / 2
        color: root.active ? Colors.accent : root.done ? Colors.ok : Colors.borderStrong
    }

    PlainText {
        id: titleText
        objectName: "title"
        x: 18
        width: Math.max(0, root.width - 18)
        height: root.height
        text: root.title
        font.family: "Golos Text"
        font.pixelSize: 13
        font.weight: root.active ? 600 : 400
        color: root.active ? Colors.text : root.done ? Colors.caption : Colors.muted
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: Text.AlignLeft
        elide: Text.ElideRight
        wrapMode: Text.NoWrap
        maximumLineCount: 1
    }
}
