import QtQuick
import QuenFax
import QuenFax.Widgets

// One answer row of a question: its label, an optional second line and,
// while glyphs are shown, the controller badge of its tone. The look
// follows only the tone and the focus; a click anywhere reports it.
Rectangle {
    id: row

    // label, detail, id, tone
    property var modalAction: ({})
    property bool compact: false
    property bool focused: false
    property bool glyphsShown: false
    signal clicked()

    readonly property string tone: row.modalAction && row.modalAction.tone ? row.modalAction.tone : ""
    readonly property string label: row.modalAction && row.modalAction.label ? row.modalAction.label : ""
    readonly property string detail: row.modalAction && row.modalAction.detail ? row.modalAction.detail : ""
    readonly property bool safeTone: tone === "safe"
    readonly property bool dangerTone: tone === "danger"
    readonly property var look: OverlayLooks.actionButton(tone, focused)
    readonly property url glyphImage: look.glyph === "a" ? Pictures.glyphA
                                    : look.glyph === "x" ? Pictures.glyphX : Pictures.glyphY

    implicitWidth: 28 + labelText.implicitWidth + (glyphsShown ? 42 : 0)
    height: compact ? 56 : 72
    radius: 10
    color: look.fill
    border.color: look.border
    border.width: look.borderWidth

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: row.clicked()
    }

    Loader {
        objectName: "actionGlyph"
        active: row.glyphsShown
        x: 14
        width: 30
        height: row.height
        sourceComponent: Item {
            Glyph {
                size: 30
                y: (parent.height - 30) / 2
                source: row.glyphImage
                Accessible.role: Accessible.Graphic
            }
        }
    }

    Column {
        id: texts
        x: row.glyphsShown ? 56 : 14
        width: row.width - x - 14
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2

        PlainText {
            id: labelText
            objectName: "actionLabel"
            width: texts.width
            text: row.label
            font.family: "Golos Text"
            font.weight: Font.DemiBold
            font.pixelSize: row.compact ? 15 : 18
            color: row.look.text
            elide: Text.ElideRight
            maximumLineCount: 1
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Loader {
            objectName: "actionDetail"
            active: row.detail !== ""
            width: texts.width
            sourceComponent: PlainText {
                width: texts.width
                text: row.detail
                font.pixelSize: row.compact ? 12 : 14
                color: row.look.detail
                elide: Text.ElideRight
                maximumLineCount: 1
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
}
