import QtQuick
import QuenFax
import QuenFax.Widgets

// The round mark of a question's tone: a red cross, an amber "!" or a blue
// "i".
Rectangle {
    id: mark

    property string tone: "warning"
    property bool large: true
    readonly property var look: OverlayLooks.toneMark(tone)
    readonly property color markColour: look.mark

    width: large ? 56 : 40
    height: width
    radius: large ? 28 : 20
    color: look.fill
    border.width: 1
    border.color: markColour

    PlainText {
        objectName: "toneGlyph"
        text: mark.look.glyph
        font.family: "Manrope"
        font.weight: Font.ExtraBold
        font.pixelSize: mark.large ? 28 : 20
        color: mark.markColour
        x: (mark.width - width) / 2
        y: (mark.height - height) / 2
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
