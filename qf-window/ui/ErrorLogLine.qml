import QtQuick
import QuenFax
import QuenFax.Widgets

// One line of the failed run's log tail; the most recent one stands out.
PlainText {
    property int index: 0
    property int count: 0
    property bool compact: false

    font.family: "JetBrains Mono"
    font.pixelSize: compact ? 12 : 15
    color: OverlayLooks.errorLogLine(index, count)
    elide: Text.ElideRight
    maximumLineCount: 1
    wrapMode: Text.NoWrap
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
