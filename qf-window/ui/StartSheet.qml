import QtQuick
import QuenFax
import QuenFax.Widgets

// The first question of a wizard that opens as a desktop window: a card on
// a dark backdrop asking for the interface language and, on the handheld,
// how the user will drive the installer. What shows as chosen follows the
// window; Continue hands over to the frame of the chosen input.
Rectangle {
    id: root

    required property MainWindow ui

    readonly property bool showInput: ui.touchAvailable
    readonly property string chosenLang: ui.lang
    readonly property string chosenInput: ui.inputMode

    signal go()
    signal pickInput(string mode)
    signal pickLang(string code)

    onGo: ui.start_go()
    onPickInput: (mode) => ui.start_pick_input(mode)
    onPickLang: (code) => ui.start_pick_lang(code)

    // The card's own size; the window grows to it where the mode's floor
    // is smaller.
    readonly property real minimumWidth: card.width
    readonly property real minimumHeight: column.implicitHeight

    color: "#e0000000"
    visible: ui.sheetOpen

    // Takes every click that misses the card, and does nothing with it.
    MouseArea {
        objectName: "backdrop"
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onWheel: (wheel) => wheel.accepted = true
    }

    Rectangle {
        id: card
        objectName: "card"
        width: 460
        height: column.implicitHeight
        x: (root.width - 460) / 2
        y: (root.height - column.implicitHeight) / 2
        color: Colors.surface
        border.width: 1
        border.color: Colors.surfaceRaised
        radius: 14
        // Nothing reaches past the card (its content keeps clear of the
        // rounded corners, so the box is the card's shape).
        clip: true

        MouseArea { anchors.fill: parent }

        Box {
            id: column
            objectName: "column"
            width: 460
            height: implicitHeight
            direction: Box.Column
            padding: 22
            spacing: 14

            Box {
                objectName: "header"
                direction: Box.Column
                spacing: 2
                PlainText {
                    objectName: "word"
                    text: "QUENFAX"
                    font.family: "Manrope"
                    font.pixelSize: 12
                    font.letterSpacing: 2
                    color: Colors.accent
                    wrapMode: Text.NoWrap
                }
                PlainText {
                    objectName: "title"
                    width: 416
                    text: root.ui.gameTitle
                    font.family: "Manrope"
                    font.pixelSize: 22
                    font.weight: 800
                    color: Colors.text
                    wrapMode: Text.WordWrap
                }
                PlainText {
                    objectName: "subtitle"
                    width: 416
                    text: root.ui.startSubtitle
                    font.family: "Golos Text"
                    font.pixelSize: 13
                    color: Colors.muted
                    wrapMode: Text.WordWrap
                }
            }

            Box {
                objectName: "languages"
                direction: Box.Column
                spacing: 6
                SheetChoice {
                    objectName: "russian"
                    Box.fixedHeight: 52
                    label: root.ui.startRuLabel
                    hint: root.ui.startRuHint
                    selected: root.chosenLang === "ru"
                    onClicked: root.pickLang("ru")
                }
                SheetChoice {
                    objectName: "english"
                    Box.fixedHeight: 52
                    label: root.ui.startEnLabel
                    hint: root.ui.startEnHint
                    selected: root.chosenLang === "en"
                    onClicked: root.pickLang("en")
                }
            }

            Loader {
                objectName: "inputGroup"
                active: root.showInput
                Box.fixedHeight: item ? item.implicitHeight : 0
                sourceComponent: Box {
                    direction: Box.Column
                    spacing: 6
                    PlainText {
                        objectName: "inputHeading"
                        text: root.ui.startInputLabel
                        font.family: "Golos Text"
                        font.pixelSize: 11
                        font.letterSpacing: 1
                        color: Colors.muted
                        wrapMode: Text.NoWrap
                        clip: true
                    }
                    SheetChoice {
                        objectName: "mouseRow"
                        Box.fixedHeight: 52
                        label: root.ui.startMouseLabel
                        hint: root.ui.startMouseHint
                        selected: root.chosenInput === "mouse"
                        onClicked: root.pickInput("mouse")
                    }
                    SheetChoice {
                        objectName: "touchRow"
                        Box.fixedHeight: 52
                        label: root.ui.startTouchLabel
                        hint: root.ui.startTouchHint
                        selected: root.chosenInput === "touch"
                        onClicked: root.pickInput("touch")
                    }
                }
            }

            Rectangle {
                objectName: "continue"
                Box.fixedHeight: 44
                color: Colors.accent
                radius: 10
                MouseArea {
                    objectName: "touch"
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.go()
                }
                PlainText {
                    objectName: "label"
                    x: (parent.width - width) / 2
                    y: (parent.height - height) / 2
                    text: root.ui.startGoLabel
                    font.family: "Golos Text"
                    font.pixelSize: 15
                    font.weight: 700
                    color: Colors.surfaceDeep
                }
            }
        }
    }
}
