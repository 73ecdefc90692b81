import QtQuick

// The quiet tone badge of a note: "ok" is a dark green disc with a green
// tick, only warnings and errors are loud.
Rectangle {
    id: root

    property string tone: "ok"
    property real size: 22
    property real glyphSize: 13

    width: size
    height: size
    implicitWidth: size
    implicitHeight: size
    radius: size / 2
    color: tone === "error" ? Colors.error
         : tone === "warn" ? Colors.warn
         : Colors.okShade

    PlainText {
        objectName: "glyph"
        anchors.centerIn: parent
        text: root.tone === "error" ? "✕" : root.tone === "warn" ? "!" : "✓"
        font.pixelSize: root.glyphSize
        font.family: root.tone === "ok" ? "Golos Text" : "Manrope"
        font.weight: root.tone === "ok" ? 400 : 800
        color: root.tone === "ok" ? Colors.ok : Colors.surfaceDeep
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.NoWrap
    }
}
