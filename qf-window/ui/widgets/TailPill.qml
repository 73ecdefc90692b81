import QtQuick

// The capsule a log view floats over its lower edge while it does not follow
// the newest line: "↓" and a short label; a click asks for the newest line.
// Its width follows its content; the host sets the height.
Rectangle {
    id: root

    property string label: ""
    property bool focused: false
    property real fontSize: 15
    property real padX: 18

    signal clicked()

    implicitHeight: 44
    width: padX + arrow.implicitWidth + 8 + labelText.implicitWidth + padX
    implicitWidth: width
    radius: height / 2
    color: touch.pressed ? Colors.accentPressed
         : touch.containsMouse ? Colors.accentLight
         : Colors.accent

    MouseArea {
        id: touch
        objectName: "touch"
        anchors.fill: parent
        hoverEnabled: true
        onClicked: root.clicked()
    }

    Loader {
        objectName: "ring"
        active: root.focused
        x: 4
        y: 4
        sourceComponent: Rectangle {
            width: root.width - 8
            height: root.height - 8
            color: "transparent"
            border.width: 2
            border.color: Colors.surfaceDeep
            radius: height / 2
        }
    }

    PlainText {
        id: arrow
        objectName: "arrow"
        x: root.padX
        height: root.height
        text: "↓"
        font.family: "Golos Text"
        font.weight: 700
        font.pixelSize: root.fontSize
        color: Colors.surfaceDeep
        verticalAlignment: Text.AlignVCenter
    }

    PlainText {
        id: labelText
        objectName: "label"
        x: arrow.x + arrow.implicitWidth + 8
        height: root.height
        text: root.label
        font.family: "Golos Text"
        font.weight: 600
        font.pixelSize: root.fontSize
        color: Colors.surfaceDeep
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.NoWrap
    }
}
