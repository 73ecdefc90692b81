import QtQuick

// The bold tone badge of an install's result: a bright disc with a dark glyph.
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
         : Colors.ok

    PlainText {
        objectName: "glyph"
        anchors.centerIn: parent
        text: root.tone === "error" ? "✕" : root.tone === "warn" ? "!" : "✓"
        font.pixelSize: root.glyphSize
        font.family: "Manrope"
        font.weight: 800
        color: Colors.surfaceDeep
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.NoWrap
    }
}
