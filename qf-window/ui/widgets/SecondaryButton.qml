import QtQuick

// The lesser action: a transparent body with a thin grey outline, exactly
// as wide as its label + 32 px.
Rectangle {
    id: root

    property string label: ""
    property bool compact: false
    property bool focused: false

    signal clicked()

    // Implicit sizes, so that a host that sizes the button (a loader) does
    // not cut it off from its label.
    implicitWidth: labelText.implicitWidth + 32
    implicitHeight: compact ? 38 : 48
    radius: 8
    color: touch.pressed ? Colors.hoverFill
         : touch.containsMouse ? Colors.surface
         : "transparent"
    border.width: focused ? 2 : 1
    border.color: focused ? Colors.accentLight : Colors.borderStrong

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
        font.weight: 400
        font.pixelSize: 14
        color: Colors.text
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.NoWrap
    }
}
