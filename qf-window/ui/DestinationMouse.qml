import QtQuick
import QuenFax
import QuenFax.Widgets

// The mouse wizard's install-location step: title and needed size, one row
// per storage medium, and the path bar with the change button. The shell
// gives it its x, width, y and height; it fills what it is given.
Item {
    id: root

    required property MainWindow ui

    readonly property var view: ui.chosenView
    readonly property int rows: ui.media ? ui.media.count : 0
    // The change button's slot follows the rows; the footer comes after it.
    readonly property bool barFocused: ui.focusIndex === rows

    implicitHeight: header.height + 12 + list.implicitHeight + 12 + 56
    implicitWidth: list.implicitWidth

    Column {
        id: header
        width: root.width
        spacing: 4
        PlainText {
            objectName: "title"
            width: parent.width
            text: root.ui.destinationTitle
            font.family: "Manrope"
            font.pixelSize: 24
            font.weight: 800
            color: Colors.text
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        PlainText {
            objectName: "note"
            width: parent.width
            wrapMode: Text.WordWrap
            text: root.ui.destinationChecked + " " + root.ui.neededSizeText
            font.family: "Golos Text"
            font.pixelSize: 13
            color: root.view.usable ? Colors.caption : Colors.warn
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    Item {
        id: list
        objectName: "mediaList"
        y: header.height + 12
        width: root.width
        height: Math.max(0, root.height - header.height - 24 - 56)
        implicitHeight: column.implicitHeight
        implicitWidth: column.implicitWidth
        Column {
            id: column
            width: parent.width
            spacing: 8
            Repeater {
                model: root.ui.media
                MediumElement {
                    required property var model
                    required property int index
                    objectName: "medium" + index
                    width: column.width
                    medium: model
                    chosen: index === root.ui.chosenMedium
                    focused: index === root.ui.focusIndex
                    freeLabel: root.ui.destinationFree
                    onClicked: root.ui.pick_medium(index)
                }
            }
        }
    }

    Rectangle {
        id: bar
        objectName: "pathBar"
        y: root.height - 56
        width: root.width
        height: 56
        radius: 10
        color: Colors.surfaceDeep
        border.width: 1
        border.color: root.barFocused ? Colors.accentLight : Colors.surfaceRaised

        Column {
            objectName: "pathColumn"
            x: 16
            width: Math.min(Math.max(pathText.implicitWidth, pathNote.implicitWidth),
                            Math.max(0, bar.width - 16 - 12 - 12 - change.width))
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            PlainText {
                id: pathText
                objectName: "installPath"
                width: parent.width
                // The middle goes, as on the gamepad card: the game's own
                // folder at the end stays in view.
                elide: Text.ElideMiddle
                text: root.view.path || ""
                font.family: "JetBrains Mono"
                font.pixelSize: 13
                color: Colors.text
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            PlainText {
                id: pathNote
                objectName: "pathNote"
                text: root.view.usable ? root.ui.destinationRemaining + " " + root.view.leftText
                                       : (root.view.problem || "")
                font.family: "Golos Text"
                font.pixelSize: 12
                color: root.view.usable ? Colors.muted : Colors.warn
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        PrimaryButton {
            id: change
            objectName: "change"
            x: bar.width - 12 - width
            y: 4
            width: implicitWidth
            label: root.ui.changeLabel
            focused: root.barFocused
            onClicked: root.ui.browse_for_folder()
        }
    }
}
