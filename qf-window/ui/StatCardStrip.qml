import QtQuick
import QuenFax

// One row of statistic cards, each from its preferred width with the rest
// shared out equally; never wraps.
Box {
    id: strip

    property bool mouse: false
    property var cards: null

    readonly property int count: cards ? cards.count : 0
    readonly property real cardHeight: mouse ? 32 : 96
    readonly property real preferredHeight: count > 0 ? cardHeight : 0
    readonly property real stretch: 0

    direction: Box.Row
    spacing: mouse ? 8 : 14

    Repeater {
        id: gamepadCards
        model: strip.mouse ? null : strip.cards
        delegate: StatCardGamepad {
            required property var model
            label: model.text
            tone: model.tone
            value: model.value
        }
    }
    Repeater {
        id: mouseCards
        model: strip.mouse ? strip.cards : null
        delegate: StatCardMouse {
            required property var model
            label: model.text
            tone: model.tone
            value: model.value
        }
    }
    function cardAt(i) { return mouse ? mouseCards.itemAt(i) : gamepadCards.itemAt(i) }
}
