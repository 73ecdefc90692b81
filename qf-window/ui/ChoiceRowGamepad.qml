import QtQuick
import QuenFax
import QuenFax.Widgets

// One choice of the gamepad components or settings list: the group's
// caption above the first row of a group, then the card with its mark,
// title, description, recommended label and size. The look follows the
// row's flags, the pointer and the list's focus (StepLooks); a click asks
// the list to pick the row's id, nothing on a locked row.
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
    readonly property var look: StepLooks.choiceCard(locked, ticked, hovered, focused)
    readonly property real captionHeight: newGroup ? caption.implicitHeight + 4 : 0
    readonly property real cardHeight: Math.max(56, texts.implicitHeight + 16)
    // 12 + mark 20 + 10 + text column + 10 + size + 12
    readonly property real minimumWidth: 64 + sizeLabel.implicitWidth

    implicitWidth: minimumWidth + labelText.implicitWidth
    implicitHeight: captionHeight + cardHeight
    height: implicitHeight

    PlainText {
        id: caption
        objectName: "caption"
        visible: root.newGroup
        width: root.width
        clip: true
        text: root.group
        font.family: "Golos Text"
        font.pixelSize: 13
        font.letterSpacing: 1
        color: Colors.muted
        wrapMode: Text.NoWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Item {
        id: cardGroup
        objectName: "cardGroup"
        y: root.captionHeight
        width: root.width
        height: root.cardHeight
        opacity: root.look.opacity

        Rectangle {
            id: card
            objectName: "card"
            anchors.fill: parent
            radius: 8
            color: root.look.fill
            border.width: root.look.borderWidth
            border.color: root.look.border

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
                radio: StepLooks.roundMark(root.mode)
            }

            Column {
                id: texts
                objectName: "texts"
                x: 42
                width: Math.max(0, card.width - 64 - sizeLabel.width)
                y: (card.height - height) / 2
                spacing: 1
                Component.onCompleted: forceLayout()

                PlainText {
                    id: labelText
                    objectName: "label"
                    width: texts.width
                    text: root.title
                    font.family: "Golos Text"
                    font.pixelSize: 17
                    font.weight: 600
                    color: Colors.text
                    // One line at rest; the focused row shows its whole name,
                    // wrapped at its words (the card grows to it).
                    elide: root.focused ? Text.ElideNone : Text.ElideRight
                    wrapMode: root.focused ? Text.Wrap : Text.NoWrap
                    // The card follows at once, not a frame later.
                    onImplicitHeightChanged: texts.forceLayout()
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                PlainText {
                    objectName: "description"
                    visible: root.description !== ""
                    width: texts.width
                    text: root.description
                    font.family: "Golos Text"
                    font.pixelSize: 14
                    color: Colors.muted
                    wrapMode: Text.WordWrap
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                PlainText {
                    objectName: "recommended"
                    visible: root.recommended
                    width: texts.width
                    text: root.recommendedText
                    font.family: "Golos Text"
                    font.pixelSize: 13
                    color: Colors.accent
                    wrapMode: Text.NoWrap
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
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
                font.pixelSize: 14
                color: Colors.muted
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.NoWrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
}
