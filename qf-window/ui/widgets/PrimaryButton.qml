import QtQuick

// The screen's main action: an amber body with a dark centred label. The
// host sizes its width (at least the label + 44 px) and passes `focused`.
Rectangle {
    id: root

    property string label: ""
    property bool compact: false
    property bool focused: false

    signal clicked()

    implicitWidth: labelText.implicitWidth + 44
    implicitHeight: compact ? 38 : 48
    height: implicitHeight
    radius: 8
    color: touch.pressed ? Colors.accentPressed
         : touch.containsMouse ? Colors.accentLight
         : Colors.accent
    border.width: focused ? 2 : 0
    border.color: Colors.surfaceDeep

    MouseArea {
        id: touch
        objectName: "touch"
        anchors.fill: parent
        hoverEnabled: true
        onClicked: root.clicked()
    }

    PlainText {
        id: labelText
        objectName: "label"
        anchors.centerIn: parent
        text: root.label
        font.family: "Golos Text"
        font.weight: 600
        font.pixelSize: root.compact ? 14 : 17
        color: Colors.surfaceDeep
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.NoWrap
    }
}
