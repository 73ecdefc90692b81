import QtQuick
import QuenFax.Widgets

// One storage medium as a bordered card: tile and shape glyph, name, green
// file-system badge, kind, install folder, an optional warning line and the
// free amount at the right. `large` picks the gamepad card's sizes, which
// always show the chosen look.
Item {
    id: root

    // A MediumView (a model row or a record map).
    property var medium: ({})
    property bool large: false
    property bool chosen: false
    property bool focused: false
    property string freeLabel: ""

    signal clicked()

    readonly property bool usable: medium && medium.usable === true
    readonly property bool removable: medium && medium.removable === true
    readonly property string problem: (medium && medium.problem) ? medium.problem : ""
    readonly property bool lookChosen: large || chosen

    readonly property real pad: large ? 18 : 12
    readonly property real gap: large ? 16 : 12
    readonly property real tileSize: large ? 48 : 34
    readonly property real infoX: pad + tileSize + gap
    readonly property real freeWidth: Math.max(amount.implicitWidth, caption.implicitWidth)
    // The info column's share: its widest line while there is room.
    readonly property real infoRoom: Math.max(0, width - infoX - gap - gap - freeWidth - pad)
    readonly property real infoWidth: Math.min(infoRoom, Math.max(titleLine.preferred, path.implicitWidth,
                                                                  noteLoader.active ? noteLoader.item.implicitWidth : 0))
    readonly property real infoHeight: titleLine.height + (large ? 4 : 4) + path.height
                                       + (noteLoader.active ? 4 + noteLoader.item.height : 0)
    readonly property real freeHeight: amount.height + 2 + caption.height

    implicitHeight: Math.max(tileSize, infoHeight, freeHeight) + 2 * pad
    implicitWidth: infoX + titleLine.preferred + 2 * gap + freeWidth + pad
    height: implicitHeight

    opacity: usable ? 1.0 : 0.72
    layer.enabled: opacity < 1

    Rectangle {
        id: card
        objectName: "card"
        anchors.fill: parent
        radius: 10
        color: root.lookChosen ? Colors.accentShade : Colors.surfaceDeep
        border.width: root.large ? 2 : (root.chosen || root.focused ? 2 : 1)
        border.color: root.focused ? Colors.accentLight : root.lookChosen ? Colors.accent : Colors.surfaceRaised

        MouseArea {
            objectName: "touch"
            anchors.fill: parent
            onClicked: root.clicked()
        }

        Rectangle {
            objectName: "tile"
            x: root.pad
            y: root.pad
            width: root.tileSize
            height: root.tileSize
            radius: 8
            color: root.lookChosen ? Colors.accent : Colors.surfaceRaised

            Rectangle {
                objectName: "glyph"
                readonly property real side: root.large ? 16 : 34 / 3
                x: side
                y: side
                width: side
                height: side
                radius: root.removable ? side / 2 : 2
                color: root.lookChosen ? Colors.surfaceDeep : Colors.muted
            }
        }

        Item {
            objectName: "info"
            x: root.infoX
            y: root.pad + (root.height - 2 * root.pad - root.infoHeight) / 2
            width: root.infoWidth
            height: root.infoHeight

            Item {
                id: titleLine
                readonly property real preferred: name.implicitWidth + 10 + badge.width + 10 + kind.implicitWidth
                width: parent.width
                height: Math.max(name.implicitHeight, 22, kind.implicitHeight)

                PlainText {
                    id: name
                    objectName: "name"
                    width: Math.min(implicitWidth, parent.width)
                    height: parent.height
                    verticalAlignment: Text.AlignVCenter
                    text: root.medium && root.medium.label ? root.medium.label : ""
                    font.family: "Manrope"
                    font.pixelSize: root.large ? 22 : 16
                    font.weight: 700
                    color: root.usable ? Colors.text : Colors.muted
                    clip: root.large
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Rectangle {
                    id: badge
                    objectName: "badge"
                    x: name.width + 10
                    width: badgeText.implicitWidth + 16
                    height: 22
                    radius: 5
                    color: Colors.okShade
                    border.width: 1
                    border.color: Colors.okTint
                    PlainText {
                        id: badgeText
                        objectName: "badgeText"
                        x: (badge.width - implicitWidth) / 2
                        y: (22 - implicitHeight) / 2
                        text: root.medium && root.medium.filesystem ? root.medium.filesystem : ""
                        font.family: "JetBrains Mono"
                        font.pixelSize: 12
                        color: Colors.ok
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
                PlainText {
                    id: kind
                    objectName: "kind"
                    x: badge.x + badge.width + 10
                    width: Math.max(0, parent.width - x)
                    height: parent.height
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    text: root.medium && root.medium.kind ? root.medium.kind : ""
                    font.family: "Golos Text"
                    font.pixelSize: root.large ? 15 : 12
                    color: Colors.muted
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
            PlainText {
                id: path
                objectName: "path"
                y: titleLine.height + 4
                width: parent.width
                elide: Text.ElideMiddle
                text: root.medium && root.medium.path ? root.medium.path : ""
                font.family: "JetBrains Mono"
                font.pixelSize: root.large ? 14 : 12
                color: Colors.muted
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Loader {
                id: noteLoader
                objectName: "note"
                active: root.problem !== ""
                y: path.y + path.height + 4
                width: parent.width
                sourceComponent: PlainText {
                    width: noteLoader.width
                    wrapMode: Text.WordWrap
                    text: "\u26a0 " + root.problem
                    font.family: "Golos Text"
                    font.pixelSize: root.large ? 15 : 12
                    color: Colors.warn
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }

        Item {
            objectName: "free"
            x: root.width - root.pad - root.freeWidth
            y: root.pad + (root.height - 2 * root.pad - root.freeHeight) / 2
            width: root.freeWidth
            height: root.freeHeight
            PlainText {
                id: amount
                objectName: "amount"
                width: parent.width
                horizontalAlignment: Text.AlignRight
                text: root.medium && root.medium.freeText ? root.medium.freeText : ""
                font.family: "Manrope"
                font.pixelSize: root.large ? 26 : 18
                font.weight: 800
                color: !root.usable ? Colors.muted : root.lookChosen ? Colors.accent : Colors.text
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            PlainText {
                id: caption
                objectName: "caption"
                y: amount.height + 2
                width: parent.width
                horizontalAlignment: Text.AlignRight
                text: root.freeLabel
                font.family: "Golos Text"
                font.pixelSize: 12
                color: Colors.muted
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
}
