import QtQuick
import QuenFax
import QuenFax.Widgets

// One stage chip of the mouse install step, 38 px high: a green check on a
// done stage, the current stage in amber and bold, later stages dimmed. It
// prefers its content's width, shrinks to an elided label, and centres its
// content when its row gives it more.
Rectangle {
    id: root

    property string title: ""
    property int chipState: 0

    readonly property var look: InstallLook.chip(chipState)
    readonly property real contentWidth: mark.implicitWidth + 6 + label.implicitWidth
    readonly property real preferredWidth: 10 + contentWidth + 10
    readonly property real minimumWidth: 10 + mark.implicitWidth + 6 + Math.min(label.implicitWidth, ellipsis.implicitWidth) + 10

    height: 38
    radius: 8
    border.width: 1
    color: look.fill
    border.color: look.border

    PlainText {
        id: ellipsis
        visible: false
        text: "…"
        font.pixelSize: 13
    }

    Item {
        x: Math.max(10, (root.width - root.contentWidth) / 2)
        width: Math.min(root.contentWidth, root.width - 20)
        height: 38
        PlainText {
            id: mark
            objectName: "mark"
            height: 38
            text: root.look.mark
            font.pixelSize: 13
            color: "#4bde87"
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        PlainText {
            id: label
            objectName: "label"
            x: mark.implicitWidth + 6
            width: Math.max(0, parent.width - x)
            height: 38
            text: root.title
            font.pixelSize: 13
            font.weight: root.look.weight
            color: root.look.label
            elide: Text.ElideRight
            wrapMode: Text.NoWrap
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: root.title
        }
    }
}
