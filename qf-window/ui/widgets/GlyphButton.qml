import QtQuick

// A dark button saying which pad button does what: an optional glyph cell,
// then the label. Its width follows its content: 18 px before the first
// cell and after the last, 10 px between the 30 px glyph cell and the label.
Rectangle {
    id: root

    property string label: ""
    property url glyph
    property bool showGlyph: true
    property bool focused: false

    signal clicked()

    readonly property real labelX: showGlyph ? 18 + 30 + 10 : 18

    width: labelX + labelText.implicitWidth + 18
    height: 48
    implicitWidth: width
    implicitHeight: height
    radius: 8
    color: touch.pressed ? Colors.borderStrong
         : touch.containsMouse ? Colors.hoverFill
         : Colors.surfaceHigh
    border.width: focused ? 2 : 1
    border.color: focused ? Colors.accentLight : Colors.borderStrong

    Loader {
        objectName: "halo"
        active: root.focused
        sourceComponent: FocusHalo {
            hostWidth: root.width
            hostHeight: root.height
            radius: root.radius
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
        x: 18
        width: 30
        height: 48
        active: root.showGlyph
        visible: active
        sourceComponent: Item {
            Glyph {
                objectName: "glyph"
                size: 30
                y: 9
                source: root.glyph
            }
        }
    }

    PlainText {
        id: labelText
        objectName: "label"
        x: root.labelX
        height: 48
        text: root.label
        font.family: "Golos Text"
        font.weight: 400
        font.pixelSize: 16
        color: Colors.text
        horizontalAlignment: Text.AlignLeft
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.NoWrap
    }
}
