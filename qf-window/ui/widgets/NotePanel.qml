import QtQuick

// A framed block of text: an optional small caption above a wrapping body.
// The host sets the width; the height follows the content.
Rectangle {
    id: root

    property string body: ""
    property color bodyColor: Colors.caption
    property real bodySize: 16
    property string caption: ""
    property real captionSize: 13
    property bool mono: false
    property real pad: 16

    readonly property real bodyY: captionCell.active ? pad + captionCell.height + 6 : pad

    implicitWidth: Math.max(captionCell.active ? captionCell.implicitWidth : 0, bodyText.implicitWidth) + 2 * pad
    implicitHeight: bodyY + bodyText.height + pad
    color: Colors.surfaceDeep
    border.width: 1
    border.color: Colors.border
    radius: 8

    Loader {
        id: captionCell
        objectName: "caption"
        active: root.caption !== ""
        visible: active
        x: root.pad
        y: root.pad
        sourceComponent: PlainText {
            width: root.width - 2 * root.pad
            text: root.caption
            font.family: "Golos Text"
            font.pixelSize: root.captionSize
            font.weight: 400
            font.letterSpacing: 0.1 * root.captionSize
            color: Colors.muted
            wrapMode: Text.NoWrap
            horizontalAlignment: Text.AlignLeft
            verticalAlignment: Text.AlignTop
        }
    }

    PlainText {
        id: bodyText
        objectName: "body"
        x: root.pad
        y: root.bodyY
        width: root.width - 2 * root.pad
        text: root.body
        font.family: root.mono ? "JetBrains Mono" : "Golos Text"
        font.pixelSize: root.bodySize
        font.weight: 400
        color: root.bodyColor
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignLeft
        verticalAlignment: Text.AlignTop
    }
}
