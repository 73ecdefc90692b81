import QtQuick
import QuenFax.Widgets

// One choice of the mouse components or settings step as a card: its mark,
// label, detail, recommended label and size; the group's caption above the
// first row of a group. A click asks the list to pick the row's id (nothing
// on a locked row); the row keeps no choice of its own.
Item {
    id: root

    // The record's fields, as the list passes them.
    property string description: ""
    property string sizeText: ""
    property string group: ""
    property string rowId: ""
    property string title: ""
    property string mode: ""
    property bool locked: false
    property bool newGroup: false
    property bool recommended: false
    property bool ticked: false

    property int rowIndex: 0
    property int focusIndex: -1
    property string recommendedText: ""

    signal pick(string id)

    readonly property bool focused: rowIndex === focusIndex
    readonly property bool hovered: touch.containsMouse
    readonly property real captionHeight: newGroup ? caption.implicitHeight + 4 : 0
    readonly property real cardHeight: Math.max(44, texts.implicitHeight + 12)
    // 12 + mark 20 + 10 + text column + 10 + size + 12
    readonly property real minimumWidth: Math.max(newGroup ? caption.implicitWidth : 0,
                                                  64 + (recommended ? recommendedLabel.implicitWidth : 0)
                                                  + sizeLabel.implicitWidth)
    readonly property real preferredWidth: Math.max(minimumWidth, 64 + labelText.implicitWidth + sizeLabel.implicitWidth)

    implicitWidth: preferredWidth
    implicitHeight: captionHeight + cardHeight
    height: implicitHeight

    PlainText {
        id: caption
        objectName: "caption"
        visible: root.newGroup
        width: root.width
        text: root.group
        font.family: "Golos Text"
        font.pixelSize: 11
        font.letterSpacing: 1
        color: Colors.muted
        wrapMode: Text.NoWrap
    }

    Item {
        id: cardGroup
        objectName: "cardGroup"
        y: root.captionHeight
        width: root.width
        height: root.cardHeight
        opacity: root.locked ? 0.72 : 1

        Rectangle {
            id: card
            objectName: "card"
            anchors.fill: parent
            radius: 8
            color: root.locked ? Colors.surfaceDeep
                 : root.ticked ? Colors.accentShade
                 : root.hovered ? Colors.hoverFill
                 : Colors.surfaceSunken
            border.width: root.focused ? 2 : 1
            border.color: root.focused ? Colors.accentLight
                        : root.ticked && !root.locked ? Colors.accent
                        : Colors.border

            MouseArea {
                id: touch
                objectName: "touch"
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: root.locked ? Qt.ArrowCursor : Qt.PointingHandCursor
                onClicked: if (!root.locked) root.pick(root.rowId)
            }

            Mark {
                objectName: "mark"
                x: 12
                y: (card.height - 20) / 2
                selected: root.ticked
                muted: root.locked
                radio: root.mode === "one"
            }

            Column {
                id: texts
                objectName: "texts"
                x: 42
                width: Math.max(0, card.width - 42 - 10 - sizeLabel.width - 12)
                y: (card.height - height) / 2
                spacing: 1

                PlainText {
                    id: labelText
                    objectName: "label"
                    width: texts.width
                    text: root.title
                    font.family: "Golos Text"
                    font.pixelSize: 14
                    font.weight: 600
                    color: Colors.text
                    // One line at rest; the focused row shows its whole name,
                    // wrapped at its words (the card grows to it).
                    elide: root.focused ? Text.ElideNone : Text.ElideRight
                    wrapMode: root.focused ? Text.Wrap : Text.NoWrap
                    // The card follows at once, not a frame later.
                    onImplicitHeightChanged: texts.forceLayout()
                }
                PlainText {
                    objectName: "detail"
                    visible: root.description !== ""
                    width: texts.width
                    text: root.description
                    font.family: "Golos Text"
                    font.pixelSize: 11
                    color: Colors.muted
                    wrapMode: Text.WordWrap
                }
                PlainText {
                    id: recommendedLabel
                    objectName: "recommended"
                    visible: root.recommended
                    width: texts.width
                    text: root.recommendedText
                    font.family: "Golos Text"
                    font.pixelSize: 11
                    color: Colors.accent
                    wrapMode: Text.NoWrap
                }
            }

            PlainText {
                id: sizeLabel
                objectName: "size"
                x: card.width - 12 - width
                width: implicitWidth
                height: card.height
                text: root.sizeText
                font.family: "JetBrains Mono"
                font.pixelSize: 12
                color: Colors.muted
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.NoWrap
            }
        }
    }
}
