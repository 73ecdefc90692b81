import QtQuick

// The small button of the finish screens: an optional glyph and a label;
// the amber look marks a note's main action. Its width follows its content:
// `pad` on both sides, 8 px between the glyph cell and the label.
Rectangle {
    id: root

    property string label: ""
    property real fontSize: 15
    property url glyph
    property bool showGlyph: false
    property real glyphSize: 22
    property real pad: 16
    property real pillHeight: 40
    property bool accent: false
    property bool focused: false

    signal clicked()

    readonly property real labelX: showGlyph ? pad + glyphSize + 8 : pad

    width: labelX + labelText.implicitWidth + pad
    height: pillHeight
    implicitWidth: width
    implicitHeight: height
    radius: 5
    color: touch.pressed ? Colors.borderStrong
         : touch.containsMouse ? Colors.hoverFill
         : accent ? Colors.accentShade
         : Colors.hoverFill
    border.width: focused ? 2 : 1
    border.color: focused ? Colors.accentLight
                : accent ? Colors.accent
                : Colors.borderStrong

    Loader {
        objectName: "halo"
        active: root.focused
        sourceComponent: FocusHalo {
            hostWidth: root.width
            hostHeight: root.pillHeight
            radius: 5
        }
    }

    MouseArea {
        id: touch
        objectName: "touch"
        anchors.fill: parent
        hoverEnabled: true
        onClicked: root.clicked()
    }

    Loader {
        objectName: "glyphCell"
        x: root.pad
        width: root.glyphSize
        height: root.pillHeight
        active: root.showGlyph
        visible: active
        sourceComponent: Item {
            Glyph {
                objectName: "glyph"
                size: root.glyphSize
                y: (root.pillHeight - root.glyphSize) / 2
                source: root.glyph
            }
        }
    }

    PlainText {
        id: labelText
        objectName: "label"
        x: root.labelX
        height: root.pillHeight
        text: root.label
        font.family: "Golos Text"
        font.pixelSize: root.fontSize
        font.weight: root.accent ? 600 : 400
        color: root.accent ? Colors.text : Colors.caption
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: Text.AlignLeft
        wrapMode: Text.NoWrap
    }
}
