import QtQuick
import QuenFax
import QuenFax.Widgets

// The pick-one list over the whole window: heading, explanation, the rows
// (scrolled so that the focused one stays in view) and the back button.
Rectangle {
    id: overlay

    property string title: ""
    property string body: ""
    property string cancelLabel: ""
    property var rows: []
    property int focusIndex: 0
    property bool compact: false
    signal picked(int index)
    signal cancelled()

    readonly property int rowCount: rows ? rows.length : 0
    readonly property real inset: compact ? 28 : 96
    readonly property real padTop: compact ? 22 : 48
    readonly property real padBottom: compact ? 18 : 32
    readonly property real gap: compact ? 12 : 18
    readonly property real blockWidth: width - 2 * inset

    color: "#08090c"

    // Opaque over everything: presses, releases and wheel turns outside the
    // rows and the button stop here.
    MouseArea {
        objectName: "shield"
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onWheel: (wheel) => { wheel.accepted = true }
    }

    PlainText {
        id: heading
        objectName: "choiceHeading"
        x: overlay.inset
        y: overlay.padTop
        width: overlay.blockWidth
        text: overlay.title
        font.family: "Manrope"
        font.weight: Font.ExtraBold
        font.pixelSize: overlay.compact ? 22 : 32
        color: "#f2f3f5"
        wrapMode: Text.WordWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    PlainText {
        id: explanation
        objectName: "choiceBody"
        x: overlay.inset
        y: heading.y + heading.height + overlay.gap
        width: overlay.blockWidth
        text: overlay.body
        font.family: "Golos Text"
        font.pixelSize: overlay.compact ? 14 : 18
        color: "#a2a8b2"
        wrapMode: Text.WordWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Flickable {
        id: list
        objectName: "choiceScroll"
        x: overlay.inset
        y: explanation.y + explanation.height + overlay.gap
        width: overlay.blockWidth
        height: Math.max(0, backButton.y - overlay.gap - y)
        clip: true
        interactive: true
        boundsBehavior: Flickable.StopAtBounds
        contentWidth: width
        contentHeight: Math.max(rowsColumn.height, height)

        // Follows the focus; a drag or a wheel turn holds until the focus
        // next moves.
        function follow() {
            contentY = OverlayLooks.choiceOffset(overlay.focusIndex, overlay.rowCount, overlay.compact, height)
        }
        onHeightChanged: follow()
        Component.onCompleted: follow()

        Column {
            id: rowsColumn
            width: list.width
            spacing: 6
            Repeater {
                model: overlay.rows
                ChoiceListRow {
                    required index
                    required property string modelData
                    width: rowsColumn.width
                    text: modelData
                    focused: index === overlay.focusIndex
                    compact: overlay.compact
                    onPicked: (row) => overlay.picked(row)
                }
            }
        }
    }

    Rectangle {
        id: backButton
        objectName: "choiceBack"
        readonly property bool focused: overlay.focusIndex === overlay.rowCount
        readonly property var look: OverlayLooks.choiceBack(focused)
        x: overlay.inset
        width: overlay.blockWidth
        height: overlay.compact ? 44 : 54
        y: overlay.height - overlay.padBottom - height
        color: look.fill
        radius: 10
        border.width: look.borderWidth
        border.color: look.border

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: overlay.cancelled()
        }
        PlainText {
            objectName: "choiceBackLabel"
            text: overlay.cancelLabel
            font.weight: Font.DemiBold
            font.pixelSize: overlay.compact ? 13 : 16
            color: backButton.look.text
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            x: (backButton.width - width) / 2
            y: (backButton.height - height) / 2
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    onFocusIndexChanged: list.follow()
    onRowCountChanged: list.follow()
    onCompactChanged: list.follow()
}
