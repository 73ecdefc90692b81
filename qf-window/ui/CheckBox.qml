import QtQuick
import QuenFax.Widgets

// The box of a checkbox block: amber with a dark tick when checked, an
// empty outlined square otherwise (lighter while focused).
Rectangle {
    id: box

    property bool checked: false
    property bool focused: false
    property real size: 22
    property real tickSize: 14

    width: size
    height: size
    radius: 5
    color: checked ? Colors.accent : "transparent"
    border.width: checked ? 0 : 2
    border.color: focused ? Colors.caption : Colors.faint

    PlainText {
        objectName: "tick"
        x: (box.size - implicitWidth) / 2
        y: (box.size - implicitHeight) / 2
        text: box.checked ? "✓" : ""
        font.family: "Golos Text"
        font.pixelSize: box.tickSize
        font.weight: 700
        color: Colors.surfaceDeep
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
