import QtQuick

// One received input of the probe, newest on top.
Text {
    width: 480
    font.family: "JetBrains Mono"
    font.pixelSize: 15
    color: "#a2a8b2"
    wrapMode: Text.NoWrap
}
