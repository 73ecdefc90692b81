import QtQuick
import QuenFax
import QuenFax.Widgets

// One stage chip of the gamepad install page, 52 px high: check, title and
// the running stage's step counter ("3 of 7"). Both 8 px gaps stay even
// when the check or the counter is empty; only the title is ever elided.
Rectangle {
    id: root

    property string title: ""
    property string stepText: ""
    property int chipState: 0

    readonly property var look: InstallLook.chip(chipState)
    readonly property real contentWidth: check.implicitWidth + 8 + label.implicitWidth + 8 + step.implicitWidth
    readonly property real preferredWidth: 16 + contentWidth + 16
    readonly property real minimumWidth: 16 + check.implicitWidth + 8 + Math.min(label.implicitWidth, ellipsis.implicitWidth)
                                         + 8 + step.implicitWidth + 16

    height: 52
    radius: 8
    border.width: 1
    color: look.fill
    border.color: look.border

    PlainText {
        id: ellipsis
        visible: false
        text: "…"
        font.pixelSize: 16
    }

    Item {
        id: content
        x: Math.max(16, (root.width - root.contentWidth) / 2)
        width: Math.min(root.contentWidth, root.width - 32)
        height: 52
        PlainText {
            id: check
            objectName: "check"
            height: 52
            text: root.look.mark
            font.pixelSize: 15
            color: "#4bde87"
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        PlainText {
            id: label
            objectName: "label"
            x: check.implicitWidth + 8
            width: Math.max(0, content.width - x - 8 - step.implicitWidth)
            height: 52
            text: root.title
            font.pixelSize: 16
            font.weight: root.look.weight
            color: root.look.label
            elide: Text.ElideRight
            wrapMode: Text.NoWrap
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        PlainText {
            id: step
            objectName: "step"
            x: label.x + label.width + 8
            height: 52
            text: root.stepText
            font.family: "JetBrains Mono"
            font.pixelSize: 13
            color: "#6c737f"
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
