import QtQuick
import QuenFax
import QuenFax.Widgets

// A small action button of the ready step: exactly its label's width plus
// 28 wide, 32 high on the mouse page and 40 on the gamepad page; filled
// (amber) or quiet (dark with a thin border). No hover or pressed look; the
// focused look is the 2 px focus border.
Rectangle {
    id: root

    property string label: ""
    property bool filled: false
    property bool focused: false
    property bool pad: false

    signal clicked()

    readonly property var look: StepLooks.actionButton(filled, focused)

    width: labelText.implicitWidth + 28
    height: pad ? 40 : 32
    implicitWidth: width
    implicitHeight: height
    radius: 8
    color: look.fill
    border.width: look.borderWidth
    border.color: look.border

    MouseArea {
        objectName: "touch"
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }
    PlainText {
        id: labelText
        objectName: "label"
        x: (root.width - width) / 2
        y: (root.height - height) / 2
        text: root.label
        font.family: "Golos Text"
        font.pixelSize: root.pad ? 15 : 12
        font.weight: root.look.weight
        color: root.look.label
        wrapMode: Text.NoWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
