import QtQuick
import QuenFax.Widgets

// One received input of the probe, newest on top.
PlainText {
    width: 480
    font.family: "JetBrains Mono"
    font.pixelSize: 15
    color: "#a2a8b2"
    wrapMode: Text.NoWrap
}
