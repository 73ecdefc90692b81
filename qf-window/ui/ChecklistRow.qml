import QtQuick
import QuenFax
import QuenFax.Widgets

// One status line of a checklist: a strip tinted by its state, the state
// mark, the label and an optional value at the right. A pending mark
// pulses with the page's shared clock, which it holds only while pending.
Rectangle {
    id: line

    property bool mouse: false
    property string label: ""
    property string tone: ""
    property string value: ""
    property var clock: null

    readonly property var look: BlockLook.checklist(tone)
    readonly property bool pending: look.pulses
    readonly property real rowHeight: mouse ? 32 : 46
    readonly property real pad: mouse ? 12 : 16
    readonly property real gap: mouse ? 10 : 12
    readonly property real markSize: mouse ? 16 : 20
    // The value's natural width, or what the row has left beside the mark
    // (the value then elides).
    readonly property real valueWidth: valueHost.item
        ? Math.min(valueHost.item.implicitWidth, Math.max(0, width - 2 * pad - markSize - 2 * gap)) : 0
    readonly property real markOpacity: pending ? BlockLook.pulse(clock ? clock.time : 0) : 1

    height: rowHeight
    implicitHeight: rowHeight
    radius: mouse ? 5 : 8
    color: look.fill
    border.width: 1
    border.color: look.border

    property var held: null
    function follow() {
        const want = pending ? clock : null
        if (held === want) return
        if (held) held.release()
        held = want
        if (held) held.hold()
    }
    onPendingChanged: follow()
    onClockChanged: follow()
    Component.onCompleted: follow()
    Component.onDestruction: if (held) held.release()

    Item {
        id: markGroup
        objectName: "markGroup"
        x: line.pad
        y: (line.rowHeight - line.markSize) / 2
        width: line.markSize
        height: line.markSize
        opacity: line.markOpacity

        Rectangle {
            objectName: "mark"
            width: line.markSize
            height: line.markSize
            radius: 5
            color: line.look.mark
            border.color: Colors.borderStrong
            border.width: line.look.markBorder
        }
        PlainText {
            objectName: "glyph"
            x: (line.markSize - implicitWidth) / 2
            y: (line.markSize - implicitHeight) / 2
            text: line.look.glyph
            font.family: "Golos Text"
            font.pixelSize: line.mouse ? 10.4 : 13
            font.weight: 700
            color: Colors.surfaceDeep
        }
    }
    PlainText {
        objectName: "label"
        x: line.pad + line.markSize + line.gap
        width: Math.max(0, line.width - x - line.pad - (valueHost.item ? line.valueWidth + line.gap : 0))
        height: line.rowHeight
        text: line.label
        font.family: "Golos Text"
        font.pixelSize: line.mouse ? 13 : 16
        color: line.look.label
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.NoWrap
        elide: Text.ElideRight
    }
    Loader {
        id: valueHost
        objectName: "value"
        active: line.value !== ""
        x: line.width - line.pad - line.valueWidth
        sourceComponent: PlainText {
            width: line.valueWidth
            height: line.rowHeight
            text: line.value
            elide: Text.ElideRight
            font.family: "JetBrains Mono"
            font.pixelSize: line.mouse ? 11 : 14
            color: Colors.muted
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.NoWrap
        }
    }
}
