import QtQuick
import QuenFax
import QuenFax.Widgets

// The ready step's runtime panel: green with "✓" while the runtime is in
// place (or none is needed), amber with "!" while it is missing; the status
// line and, when there is one, the detail line; while the runtime is
// missing, the install button (when Steam can install it) and the check
// button at its right end. Padding 10 on the mouse page, 14 on the gamepad
// page; the buttons take focus positions of their own (the window's
// runtime-install-slot and runtime-check-slot).
Rectangle {
    id: root

    property bool pad: false
    property bool present: true
    property string status: ""
    property string detail: ""
    property string installLabel: ""
    property string checkLabel: ""
    property bool installFocused: false
    property bool checkFocused: false
    // The buttons are drawn while the runtime is missing; a panel that only
    // tells (a fix without its game) has none.
    property bool actionable: true

    signal install()
    signal check()

    readonly property var look: StepLooks.runtimePanel(present)
    readonly property real padding: pad ? 14 : 10
    readonly property real actionsWidth: actions.active && actions.item ? actions.item.width : 0
    readonly property real actionsHeight: actions.active && actions.item ? actions.item.height : 0
    readonly property real textWidth: Math.max(0, width - 2 * padding - glyph.implicitWidth - 12
                                               - (actions.active ? 12 + actionsWidth : 0))
    readonly property real innerHeight: Math.max(glyph.implicitHeight, texts.implicitHeight, actionsHeight)
    // The runtime buttons, for a page that scrolls them into view.
    readonly property Item installButton: actions.item ? actions.item.installButton : null
    readonly property Item checkButton: actions.item ? actions.item.checkButton : null

    implicitHeight: innerHeight + 2 * padding
    height: implicitHeight
    radius: 10
    color: look.fill
    border.width: 1
    border.color: look.border

    PlainText {
        id: glyph
        objectName: "glyph"
        x: root.padding
        y: root.padding + (root.innerHeight - height) / 2
        text: root.look.glyph
        font.family: "Manrope"
        font.pixelSize: root.pad ? 19 : 15
        font.weight: 800
        color: root.look.glyphColour
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Column {
        id: texts
        objectName: "texts"
        x: root.padding + glyph.implicitWidth + 12
        y: root.padding + (root.innerHeight - height) / 2
        width: root.textWidth
        spacing: 2

        PlainText {
            objectName: "status"
            width: texts.width
            text: root.status
            font.family: "Golos Text"
            font.pixelSize: root.pad ? 17 : 13
            color: Colors.text
            wrapMode: Text.WordWrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Loader {
            objectName: "detailHost"
            active: root.detail !== ""
            width: texts.width
            visible: active
            sourceComponent: PlainText {
                objectName: "detail"
                width: texts.width
                text: root.detail
                font.family: "Golos Text"
                font.pixelSize: root.pad ? 14 : 11
                color: Colors.muted
                wrapMode: Text.WordWrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }

    Loader {
        id: actions
        objectName: "actionsHost"
        active: !root.present && root.actionable
        x: root.width - root.padding - root.actionsWidth
        y: root.padding
        sourceComponent: Item {
            objectName: "actions"
            readonly property Item installButton: installHost.item
            readonly property Item checkButton: checkItem
            width: (installHost.item ? installHost.item.width + 8 : 0) + checkItem.width
            height: root.pad ? 40 : 32

            Loader {
                id: installHost
                objectName: "installHost"
                active: root.installLabel !== ""
                sourceComponent: ReadyActionButton {
                    objectName: "installButton"
                    pad: root.pad
                    filled: true
                    label: root.installLabel
                    focused: root.installFocused
                    onClicked: root.install()
                }
            }
            ReadyActionButton {
                id: checkItem
                objectName: "checkButton"
                x: installHost.item ? installHost.item.width + 8 : 0
                pad: root.pad
                label: root.checkLabel
                focused: root.checkFocused
                onClicked: root.check()
            }
        }
    }
}
