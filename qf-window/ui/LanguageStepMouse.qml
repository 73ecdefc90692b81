import QtQuick
import QuenFax
import QuenFax.Widgets

// The mouse frame's first step: the game's title, the question, and one
// radio row per interface language. A click switches the language at once;
// moving on is the frame's Continue.
Item {
    id: root

    required property MainWindow ui

    // What the frame's content column reads.
    readonly property real minimumWidth: Math.max(heading.implicitWidth, question.implicitWidth,
                                                  russian.minimumWidth, english.minimumWidth)
    readonly property real minimumHeight: heading.implicitHeight + question.implicitHeight + 112
    readonly property real preferredHeight: minimumHeight
    readonly property real maximumHeight: Infinity

    function pick(index, code) {
        if (ui.settling) return
        ui.focusIndex = index
        ui.lang = code
        ui.language_picked(code)
    }

    Box {
        objectName: "column"
        anchors.fill: parent
        direction: Box.Column
        spacing: 6

        PlainText {
            id: heading
            objectName: "heading"
            text: root.ui.gameTitle
            font.family: "Manrope"
            font.pixelSize: 20
            font.weight: 700
            color: Colors.text
            verticalAlignment: Text.AlignTop
            wrapMode: Text.NoWrap
            Box.minimumHeight: implicitHeight
        }
        PlainText {
            id: question
            objectName: "question"
            text: root.ui.words.languageQuestion
            font.family: "Golos Text"
            font.pixelSize: 13
            color: Colors.muted
            verticalAlignment: Text.AlignTop
            wrapMode: Text.NoWrap
            Box.minimumHeight: implicitHeight
        }
        Item { Box.fixedHeight: 8 }
        RadioRow {
            id: russian
            objectName: "russian"
            Box.fixedHeight: 40
            label: "Русский"
            hint: root.ui.words.languageSystem
            selected: root.ui.lang === "ru"
            focused: root.ui.focusIndex === 0
            onClicked: root.pick(0, "ru")
        }
        RadioRow {
            id: english
            objectName: "english"
            Box.fixedHeight: 40
            label: "English"
            hint: root.ui.lang === "en" ? "system default" : ""
            selected: root.ui.lang === "en"
            focused: root.ui.focusIndex === 1
            onClicked: root.pick(1, "en")
        }
    }
}
