import QtQuick
import QuenFax

// The question in gamepad mode: an opaque page over the whole window with
// the full-size body in wide margins and, while there is one, the hint line
// centred below it.
Rectangle {
    id: frame

    property var actions: null
    property string body: ""
    property int focusIndex: 0
    property string hint: ""
    property bool glyphsShown: false
    property string detail: ""
    property string title: ""
    property string tone: "warning"
    signal picked(string answerId)

    color: "#08090c"

    // The page hides the screen beneath, so it takes every press, release
    // and wheel turn its answer rows do not.
    MouseArea {
        objectName: "shield"
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onWheel: (wheel) => { wheel.accepted = true }
    }

    ModalBody {
        id: content
        x: 96
        y: 48
        width: frame.width - 192
        height: frame.height - 48 - 32 - (hintLine.active ? hintLine.height + 16 : 0)
        actions: frame.actions
        body: frame.body
        focusIndex: frame.focusIndex
        glyphsShown: frame.glyphsShown
        detail: frame.detail
        title: frame.title
        tone: frame.tone
        onPicked: (answerId) => frame.picked(answerId)
    }

    Loader {
        id: hintLine
        objectName: "hintLine"
        active: frame.hint !== ""
        x: 96
        width: frame.width - 192
        y: frame.height - 32 - height
        sourceComponent: ModalHintLine {
            width: frame.width - 192
            text: frame.hint
        }
    }
}
