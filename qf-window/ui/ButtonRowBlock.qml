import QtQuick
import QuenFax
import QuenFax.Widgets

// A row of primary buttons packed from the left, 12 px apart, each as wide
// as its label + 44 px; the row never wraps and runs past the right edge
// when it must. Button i reports its position.
Item {
    id: bar

    property var buttons: null
    property int focusBase: 0
    property int focusIndex: 0

    signal pressed(int index)

    readonly property int count: buttons ? buttons.count : 0
    readonly property real minimumWidth: line.implicitWidth
    readonly property real minimumHeight: count > 0 ? 48 : 0
    readonly property real preferredHeight: count > 0 ? 48 : 0
    readonly property real maximumHeight: count > 0 ? 48 : Infinity
    readonly property real stretch: 0

    implicitHeight: preferredHeight

    Row {
        id: line
        spacing: 12
        Repeater {
            id: buttonRepeater
            objectName: "buttons"
            model: bar.buttons
            delegate: PrimaryButton {
                required property var model
                required property int index
                objectName: "button"
                width: implicitWidth
                label: model.text
                focused: bar.focusIndex === bar.focusBase + index
                onClicked: bar.pressed(index)
            }
        }
    }
    function buttonAt(i) { return buttonRepeater.itemAt(i) }
}
