import QtQuick
import QuenFax.Widgets
import QuenFax

// The content of a question: tone mark, title, body text, optional detail
// box, and one answer row per action at the bottom. It draws no background
// of its own; the frame gives it its place.
Item {
    id: content

    property var actions: null
    property string body: ""
    property bool compact: false
    property int focusIndex: 0
    property bool glyphsShown: false
    property string detail: ""
    property string title: ""
    property string tone: "warning"
    signal picked(string answerId)

    readonly property real outerSpacing: compact ? 12 : 18

    // The header at its natural height (the detail box whole); a frame that
    // gives less room makes the detail box give way, never the answers.
    readonly property real detailNatural: detailHost.item ? detailHost.item.naturalHeight : 0
    readonly property real textNatural: titleText.height + 8 + bodyText.height
                                        + (detailHost.active ? 8 + detailNatural : 0)
    readonly property real detailRoom: Math.max(0, height - 2 * outerSpacing - actionColumn.height
                                                    - titleText.height - 8 - bodyText.height - 8)

    implicitWidth: Math.max(header.implicitWidth, actionColumn.implicitWidth)
    implicitHeight: Math.max(mark.height, textNatural) + actionColumn.height + 2 * outerSpacing

    Row {
        id: header
        objectName: "modalHeader"
        width: content.width
        spacing: content.compact ? 14 : 18

        ModalToneMark {
            id: mark
            tone: content.tone
            large: !content.compact
        }
        Column {
            id: textColumn
            width: header.width - mark.width - header.spacing
            spacing: 8

            PlainText {
                id: titleText
                objectName: "modalTitle"
                width: textColumn.width
                text: content.title
                font.family: "Manrope"
                font.weight: Font.ExtraBold
                font.pixelSize: content.compact ? 22 : 32
                color: "#f2f3f5"
                wrapMode: Text.WordWrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            PlainText {
                id: bodyText
                objectName: "modalBodyText"
                width: textColumn.width
                text: content.body
                font.family: "Golos Text"
                font.pixelSize: content.compact ? 14 : 19
                color: "#a2a8b2"
                wrapMode: Text.WordWrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Loader {
                id: detailHost
                objectName: "detailBox"
                active: content.detail !== ""
                visible: active
                width: textColumn.width
                sourceComponent: DetailBox {
                    width: textColumn.width
                    height: Math.min(naturalHeight, content.detailRoom)
                    text: content.detail
                    compact: content.compact
                }
            }
        }
    }

    Column {
        id: actionColumn
        objectName: "actionColumn"
        width: content.width
        anchors.bottom: content.bottom
        spacing: 8

        Repeater {
            model: content.actions
            ActionButton {
                required property int index
                required property var model
                width: actionColumn.width
                modalAction: ({label: model.label, detail: model.detail, id: model.id, tone: model.tone})
                focused: index === content.focusIndex
                compact: content.compact
                glyphsShown: content.glyphsShown
                onClicked: content.picked(modalAction.id)
            }
        }
    }
}
