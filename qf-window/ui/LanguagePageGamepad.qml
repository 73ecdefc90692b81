import QtQuick
import QuenFax
import QuenFax.Widgets

// The gamepad frame's first page: the product mark, the game's title, a
// greeting, one card per interface language and a note. A card click puts
// the focus on it and activates, exactly as the pad's confirm button does.
Item {
    id: root

    required property MainWindow ui

    // The content block: header 13 + 14 + 74 + 14 + 23, gap 44, cards 104 +
    // 14 + note 18; centred between the bars, from the top when it does not
    // fit.
    readonly property real blockHeight: 138 + 44 + 136
    readonly property real minimumHeight: blockHeight
    readonly property real preferredHeight: blockHeight
    readonly property real maximumHeight: Infinity
    readonly property real contentWidth: width - 192
    readonly property real cardWidth: (width - 206) / 2
    readonly property real blockTop: Math.max(0, (height - blockHeight) / 2)

    function pick(index) {
        ui.focusIndex = index
        ui.activate()
    }

    Wordmark {
        objectName: "mark"
        x: 96
        y: root.blockTop
        size: 13
    }
    PlainText {
        objectName: "heading"
        x: 96
        y: root.blockTop + 27
        width: root.contentWidth
        height: 74
        text: root.ui.gameTitle
        font.family: "Manrope"
        font.pixelSize: 54
        font.weight: 800
        font.letterSpacing: -0.54
        color: Colors.text
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.NoWrap
        clip: true
    }
    PlainText {
        objectName: "subheading"
        x: 96
        y: root.blockTop + 115
        width: root.contentWidth
        height: 23
        text: root.ui.words.languageGreeting
        font.family: "Golos Text"
        font.pixelSize: 19
        color: Colors.caption
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.NoWrap
    }

    LanguageChoiceCard {
        objectName: "russian"
        x: 96
        y: root.blockTop + 182
        width: root.cardWidth
        title: "Продолжить на русском"
        subtitle: "Определён по системе"
        glyph: Pictures.glyphA
        selected: root.ui.lang === "ru"
        focused: root.ui.focusIndex === 0
        showGlyph: root.ui.platformFlag
        onClicked: root.pick(0)
        onMoved: root.ui.focusIndex = 0
    }
    LanguageChoiceCard {
        objectName: "english"
        x: 96 + root.cardWidth + 14
        y: root.blockTop + 182
        width: root.cardWidth
        title: "Continue in English"
        subtitle: "Installer interface only"
        glyph: Pictures.glyphX
        selected: root.ui.lang === "en"
        focused: root.ui.focusIndex === 1
        showGlyph: root.ui.platformFlag
        onClicked: root.pick(1)
        onMoved: root.ui.focusIndex = 1
    }

    PlainText {
        objectName: "note"
        x: 96
        y: root.blockTop + 182 + 118
        width: root.contentWidth
        height: 18
        text: root.ui.words.languageNote
        font.family: "Golos Text"
        font.pixelSize: 15
        color: Colors.muted
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.NoWrap
    }
}
