import QtQuick
import QuenFax.Widgets

// One of the two large cards of the gamepad language page: the pad button
// that picks it, a title and a subtitle. The warm look marks the current
// language, the light border and the outer ring the pad's focus.
Rectangle {
    id: root

    property string title: ""
    property string subtitle: ""
    property url glyph
    property bool selected: false
    property bool focused: false
    property bool showGlyph: true

    signal clicked()
    signal moved()

    height: 104
    radius: 12
    color: selected ? Colors.accentShade : Colors.surface
    border.width: selected || focused ? 2 : 1
    border.color: focused ? Colors.accentLight : selected ? Colors.accent : Colors.border

    Loader {
        objectName: "ring"
        active: root.focused
        sourceComponent: FocusHalo {
            hostWidth: root.width
            hostHeight: root.height
            radius: root.radius
        }
    }

    Loader {
        objectName: "glyphRow"
        active: root.showGlyph
        x: 26
        width: 52
        height: 104
        sourceComponent: Item {
            Glyph {
                objectName: "glyph"
                y: 26
                size: 52
                source: root.glyph
            }
        }
    }

    Item {
        id: texts
        objectName: "texts"
        x: root.showGlyph ? 98 : 26
        width: Math.max(root.width - (root.showGlyph ? 124 : 52),
                        Math.max(titleText.implicitWidth, subtitleText.implicitWidth))
        height: 104

        PlainText {
            id: titleText
            objectName: "title"
            y: 21.5
            width: texts.width
            height: 39
            text: root.title
            font.family: "Manrope"
            font.pixelSize: 28
            font.weight: 700
            color: Colors.text
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.NoWrap
        }
        PlainText {
            id: subtitleText
            objectName: "subtitle"
            y: 64.5
            width: texts.width
            height: 18
            text: root.subtitle
            font.family: "Golos Text"
            font.pixelSize: 15
            color: Colors.caption
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.NoWrap
        }
    }

    MouseArea {
        objectName: "touch"
        anchors.fill: parent
        onClicked: root.clicked()
        onPositionChanged: if (pressed) root.moved()
    }
}
