import QtQuick
import QuenFax
import QuenFax.Widgets

// One entry of the choice list: a monospace name, amber while focused.
Rectangle {
    id: row

    property string text: ""
    property int index: 0
    property bool focused: false
    property bool compact: false
    signal picked(int index)

    readonly property var look: OverlayLooks.choiceRow(focused)

    height: OverlayLooks.choiceRowHeight(compact)
    radius: 10
    color: look.fill
    border.width: look.borderWidth
    border.color: look.border

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: row.picked(row.index)
    }

    PlainText {
        objectName: "choiceRowLabel"
        x: 14
        width: row.width - 28
        anchors.verticalCenter: parent.verticalCenter
        text: row.text
        font.family: "JetBrains Mono"
        font.pixelSize: row.compact ? 14 : 17
        color: row.look.text
        elide: Text.ElideRight
        maximumLineCount: 1
        wrapMode: Text.NoWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
