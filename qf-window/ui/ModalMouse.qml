import QtQuick
import QuenFax

// The question in mouse mode: a dark scrim over the whole window and on it
// a centred 560 px panel with a tone-coloured border and top strip,
// holding the compact body.
Rectangle {
    id: frame

    property var actions: null
    property string body: ""
    property int focusIndex: 0
    property string detail: ""
    property string title: ""
    property string tone: "warning"
    signal picked(string answerId)

    readonly property var look: OverlayLooks.mousePanel(tone)

    color: "#e0000000"

    // The scrim takes every press, release and wheel turn: neither closes
    // the question nor reaches the screen beneath.
    MouseArea {
        objectName: "scrim"
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onWheel: (wheel) => { wheel.accepted = true }
    }

    Rectangle {
        id: panel
        objectName: "modalPanel"
        width: 560
        // Never taller than the window less 24 above and below: the
        // question's detail box gives way.
        height: Math.min(content.implicitHeight + 44, Math.max(0, frame.height - 48))
        x: Math.round((frame.width - width) / 2)
        y: Math.round((frame.height - height) / 2)
        color: "#13161b"
        radius: 14
        border.width: 1
        border.color: frame.look.border

        // The strip takes the panel's top 4 px, rounded with its corners.
        Item {
            objectName: "toneStrip"
            width: panel.width
            height: 4
            clip: true
            Rectangle {
                width: panel.width
                height: 2 * panel.radius
                radius: panel.radius
                color: frame.look.strip
            }
        }

        ModalBody {
            id: content
            x: 22
            y: 4 + 22
            width: 516
            height: panel.height - 4 - 44
            compact: true
            actions: frame.actions
            body: frame.body
            focusIndex: frame.focusIndex
            detail: frame.detail
            title: frame.title
            tone: frame.tone
            onPicked: (answerId) => frame.picked(answerId)
        }
    }
}
