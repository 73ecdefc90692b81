import QtQuick

// One note of the finish screen: a card with a tone dot, a title, an
// optional detail line and up to two action pills on the right. The host
// sets the width; the height follows the content, never below
// minRowHeight. Defaults are the gamepad sizes.
Rectangle {
    id: root

    property string title: ""
    property string detail: ""
    property string tone: "ok"
    property string mainLabel: ""
    property string altLabel: ""
    property bool mainFocused: false
    property bool altFocused: false
    property real dotSize: 22
    property real padX: 18
    property real padY: 14
    property real minRowHeight: 52
    property real titleSize: 16
    property real detailSize: 14
    property real pillFontSize: 15
    property real pillHeight: 40

    signal mainPressed()
    signal altPressed()

    readonly property real padTop: detailCell.active ? padY : 0
    readonly property real innerHeight: height - 2 * padTop
    readonly property real mainX: width - padX - (mainCell.active ? mainCell.width : 0)
    readonly property real altX: (mainCell.active ? mainX - 14 : width - padX) - (altCell.active ? altCell.width : 0)
    readonly property real textX: padX + dotSize + 14
    readonly property real textRight: altCell.active ? altX - 14 : mainCell.active ? mainX - 14 : width - padX
    readonly property real stackHeight: titleText.height + (detailCell.active ? 3 + detailCell.height : 0)
    readonly property bool hasPill: mainCell.active || altCell.active

    implicitHeight: Math.max(minRowHeight,
                             Math.max(dotSize, stackHeight, hasPill ? pillHeight : 0) + 2 * padTop)
    implicitWidth: textX + titleText.implicitWidth + padX
                   + (altCell.active ? altCell.width + 14 : 0)
                   + (mainCell.active ? mainCell.width + 14 : 0)
    color: tone === "error" ? Colors.noteErrorFill
         : tone === "warn" ? Colors.noteWarnFill
         : Colors.surface
    border.width: 1
    border.color: tone === "error" ? Colors.noteErrorBorder
                : tone === "warn" ? Colors.accentTint
                : Colors.border
    radius: 8

    ToneDot {
        objectName: "dot"
        x: root.padX
        y: root.padTop + (root.innerHeight - root.dotSize) / 2
        tone: root.tone
        size: root.dotSize
        glyphSize: 0.6 * root.dotSize
    }

    PlainText {
        id: titleText
        objectName: "title"
        x: root.textX
        y: root.padTop + (root.innerHeight - root.stackHeight) / 2
        width: Math.max(0, root.textRight - root.textX)
        text: root.title
        font.family: "Golos Text"
        font.pixelSize: root.titleSize
        font.weight: 400
        color: root.tone === "error" ? Colors.errorLight
             : root.tone === "warn" ? Colors.warn
             : Colors.text
        horizontalAlignment: Text.AlignLeft
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.WordWrap
    }

    Loader {
        id: detailCell
        objectName: "detail"
        active: root.detail !== ""
        visible: active
        x: root.textX
        y: titleText.y + titleText.height + 3
        sourceComponent: PlainText {
            width: Math.max(0, root.textRight - root.textX)
            text: root.detail
            font.family: "Golos Text"
            font.pixelSize: root.detailSize
            font.weight: 400
            color: Colors.caption
            horizontalAlignment: Text.AlignLeft
            verticalAlignment: Text.AlignTop
            wrapMode: Text.WordWrap
        }
    }

    Loader {
        id: altCell
        objectName: "altPill"
        active: root.altLabel !== ""
        visible: active
        x: root.altX
        y: root.padTop + (root.innerHeight - root.pillHeight) / 2
        sourceComponent: ActionPill {
            label: root.altLabel
            fontSize: root.pillFontSize
            pillHeight: root.pillHeight
            focused: root.altFocused
            onClicked: root.altPressed()
        }
    }

    Loader {
        id: mainCell
        objectName: "mainPill"
        active: root.mainLabel !== ""
        visible: active
        x: root.mainX
        y: root.padTop + (root.innerHeight - root.pillHeight) / 2
        sourceComponent: ActionPill {
            label: root.mainLabel
            fontSize: root.pillFontSize
            pillHeight: root.pillHeight
            focused: root.mainFocused
            accent: true
            onClicked: root.mainPressed()
        }
    }
}
