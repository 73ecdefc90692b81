import QtQuick
import QuenFax
import QuenFax.Widgets

// The ready step's row about the already installed base game: one sentence
// on whether it is left alone or unpacked again, and the button that flips
// the choice. Green while the modules on disk are skipped, dark otherwise.
// Padding 10 on the mouse page, 14 on the gamepad page.
Rectangle {
    id: root

    property bool pad: false
    property bool skipped: false
    property string label: ""
    property string action: ""
    property bool focused: false

    signal toggle()

    readonly property var look: StepLooks.baseRow(skipped)
    readonly property real padding: pad ? 14 : 10
    readonly property real innerHeight: Math.max(labelText.implicitHeight, button.height)

    implicitHeight: innerHeight + 2 * padding
    height: implicitHeight
    radius: 10
    color: look.fill
    border.width: 1
    border.color: look.border

    PlainText {
        id: labelText
        objectName: "label"
        x: root.padding
        y: root.padding + (root.innerHeight - height) / 2
        width: Math.max(0, root.width - 2 * root.padding - 12 - button.width)
        text: root.label
        font.family: "Golos Text"
        font.pixelSize: root.pad ? 16 : 13
        color: Colors.text
        wrapMode: Text.WordWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    ReadyActionButton {
        id: button
        objectName: "button"
        x: root.width - root.padding - width
        y: root.padding + (root.innerHeight - height) / 2
        pad: root.pad
        label: root.action
        focused: root.focused
        onClicked: root.toggle()
    }
}
