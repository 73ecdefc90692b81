import QtQuick
import QuenFax
import QuenFax.Widgets

// One button of the error screen's row: its label, and the controller badge
// before it while glyphs are shown; the group is centred in the button.
Rectangle {
    id: button

    property bool compact: false
    property bool primary: false
    property bool focused: false
    property url glyph
    property string label: ""
    property bool glyphsShown: false
    signal clicked()

    readonly property var look: OverlayLooks.errorAction(primary, focused)
    readonly property real glyphRoom: glyphsShown ? 26 + 10 : 0

    implicitWidth: 24 + glyphRoom + labelText.implicitWidth
    height: compact ? 46 : 58
    radius: 10
    color: look.fill
    border.color: look.border
    border.width: look.borderWidth

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }

    Item {
        id: group
        width: Math.max(0, Math.min(button.glyphRoom + labelText.implicitWidth, button.width - 24))
        height: button.height
        x: Math.round((button.width - width) / 2)

        Loader {
            objectName: "errorActionGlyph"
            active: button.glyphsShown
            width: 26
            height: group.height
            sourceComponent: Item {
                Glyph {
                    size: 26
                    y: (parent.height - 26) / 2
                    source: button.glyph
                    Accessible.role: Accessible.Graphic
                }
            }
        }
        PlainText {
            id: labelText
            objectName: "errorActionLabel"
            x: button.glyphRoom
            width: Math.max(0, group.width - x)
            anchors.verticalCenter: parent.verticalCenter
            text: button.label
            font.family: "Golos Text"
            font.weight: Font.DemiBold
            font.pixelSize: button.compact ? 14 : 17
            color: button.look.text
            // A label wider than its share of the row goes onto a second
            // line between its words ("Скопировать текст …" was cut at
            // 1024 x 640); only what two lines cannot hold is shortened.
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            lineHeight: 0.95
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
