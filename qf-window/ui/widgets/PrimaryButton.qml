import QtQuick

// The screen's main action: an amber body with a dark centred label. The
// host sizes its width (at least the label + 44 px) and passes `focused`.
// A host whose action is refused where it stands (a folder the install
// cannot write to) clears `live`: the button then says why in the warning
// colour on a dark body with a thin frame, and does not light up under the
// pointer; its click still reaches the host, which decides.
Rectangle {
    id: root

    property string label: ""
    property bool compact: false
    property bool focused: false
    property bool live: true

    signal clicked()

    implicitWidth: labelText.implicitWidth + 44
    implicitHeight: compact ? 38 : 48
    height: implicitHeight
    radius: 8
    color: !live ? Colors.surfaceDeep
         : touch.pressed ? Colors.accentPressed
         : touch.containsMouse ? Colors.accentLight
         : Colors.accent
    border.width: focused ? 2 : live ? 0 : 1
    border.color: live ? Colors.surfaceDeep : focused ? Colors.accentLight : Colors.accentTint

    // The focus mark of a live button: a light ring 2 px outside the body
    // (a frame in the body's own colour would not show on the amber; a
    // refused one has its light frame).
    Rectangle {
        objectName: "focusRing"
        visible: root.focused && root.live
        x: -4
        y: -4
        width: root.width + 8
        height: root.height + 8
        radius: root.radius + 4
        color: "transparent"
        border.width: 2
        border.color: Colors.accentLight
        enabled: false
    }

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
        color: root.live ? Colors.surfaceDeep : Colors.warn
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.NoWrap
    }
}
