import QtQuick
import QuenFax
import QuenFax.Widgets

// What the last copy or save on the error screen came to, always in green.
PlainText {
    property bool compact: false

    font.family: "Golos Text"
    font.pixelSize: compact ? 12 : 14
    color: OverlayLooks.errorResult
    wrapMode: Text.WordWrap
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
