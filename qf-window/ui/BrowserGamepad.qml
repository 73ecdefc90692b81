import QtQuick
import QuenFax
import QuenFax.Widgets

// The gamepad folder browser panel: title and path, the places as chips,
// the folder rows, the folder that choosing would give and the cancel, up
// and choose buttons. Focus runs over the chips, the rows, then the three
// buttons; the list scrolls to keep the focused row in view.
Item {
    id: root

    required property MainWindow ui

    signal close()
    signal choose()
    signal enter(int row)
    signal place(int row)
    signal up()

    readonly property int placeCount: ui.places ? ui.places.count : 0
    readonly property int folderCount: ui.folders ? ui.folders.count : 0
    readonly property bool refused: ui.browseRefusal !== ""
    readonly property bool listError: ui.browseError !== ""
    readonly property int cancelSlot: placeCount + folderCount

    Column {
        id: header
        objectName: "header"
        width: root.width
        spacing: 2
        PlainText {
            objectName: "title"
            width: parent.width
            clip: true
            text: root.ui.browseTitle
            font.family: "Manrope"
            font.pixelSize: 32
            font.weight: 800
            color: Colors.text
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        PlainText {
            objectName: "path"
            width: parent.width
            elide: Text.ElideRight
            text: root.ui.browsePath
            font.family: "JetBrains Mono"
            font.pixelSize: 15
            color: Colors.muted
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    Loader {
        id: placesBlock
        objectName: "placesBlock"
        active: root.placeCount > 0
        y: header.height + 14
        width: root.width
        sourceComponent: Column {
            width: placesBlock.width
            spacing: 6
            PlainText {
                objectName: "placesHeading"
                width: parent.width
                clip: true
                text: root.ui.browsePlaces
                font.family: "Golos Text"
                font.pixelSize: 12
                font.letterSpacing: 1
                color: Colors.muted
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Row {
                objectName: "chips"
                height: 48
                spacing: 8
                Repeater {
                    model: root.ui.places
                    Rectangle {
                        id: chip
                        required property var model
                        required property int index
                        readonly property bool focused: root.ui.focusIndex === index
                        objectName: "chip" + index
                        width: chipLabel.implicitWidth + 8 + chipDetail.implicitWidth + 28
                        height: 48
                        radius: 8
                        color: Colors.surfaceDeep
                        border.width: focused ? 2 : 1
                        border.color: focused ? Colors.accentLight : Colors.surfaceRaised
                        MouseArea {
                            anchors.fill: parent
                            onClicked: root.place(chip.index)
                        }
                        PlainText {
                            id: chipLabel
                            objectName: "label"
                            x: 14
                            height: 48
                            verticalAlignment: Text.AlignVCenter
                            text: chip.model.label
                            font.family: "Golos Text"
                            font.pixelSize: 15
                            font.weight: 600
                            color: Colors.text
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                        PlainText {
                            id: chipDetail
                            objectName: "detail"
                            x: 14 + chipLabel.implicitWidth + 8
                            height: 48
                            verticalAlignment: Text.AlignVCenter
                            text: chip.model.detail
                            font.family: "Golos Text"
                            font.pixelSize: 13
                            color: Colors.muted
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }
                }
            }
        }
    }

    Item {
        id: listBlock
        objectName: "listBlock"
        y: placesBlock.y + (placesBlock.item ? placesBlock.item.height + 14 : 0)
        width: root.width
        height: Math.max(0, root.height - y - 14 - 72 - 14 - 48)

        PlainText {
            id: listHeading
            objectName: "listHeading"
            width: parent.width
            clip: true
            text: root.listError ? root.ui.browseError : root.ui.browseFolders
            font.family: "Golos Text"
            font.pixelSize: 12
            font.letterSpacing: 1
            color: root.listError ? Colors.warn : Colors.muted
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        // The system's own words for what went wrong, under the heading in
        // the window's language; the list is empty then.
        PlainText {
            objectName: "listErrorDetail"
            visible: root.listError && text !== ""
            y: listHeading.height + 6
            width: parent.width
            text: root.ui.browseErrorDetail
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
            font.family: "JetBrains Mono"
            font.pixelSize: 14
            color: Colors.muted
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Flickable {
            id: list
            objectName: "folderList"
            y: listHeading.height + 6
            width: parent.width
            height: Math.max(0, Math.min(parent.height - y, rows.implicitHeight))
            clip: true
            contentWidth: width
            contentHeight: rows.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            // Follows the focus; a drag moves the list until the focus moves
            // again.
            contentY: -root.ui.folderListOffset(root.ui.focusIndex, root.placeCount, height, rows.implicitHeight)
            Column {
                id: rows
                width: list.width
                spacing: 4
                Repeater {
                    model: root.ui.folders
                    Item {
                        id: row
                        required property var model
                        required property int index
                        readonly property bool refused: model.note !== ""
                        readonly property bool focused: root.ui.focusIndex === root.placeCount + index
                        objectName: "folder" + index
                        width: rows.width
                        height: 52
                        opacity: refused ? 0.72 : 1.0
                        layer.enabled: refused
                        Rectangle {
                            objectName: "card"
                            anchors.fill: parent
                            radius: 8
                            color: Colors.surfaceDeep
                            border.width: row.focused ? 2 : 1
                            border.color: row.focused ? Colors.accentLight : Colors.surfaceRaised
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: root.enter(row.index)
                        }
                        PlainText {
                            objectName: "name"
                            x: 12
                            width: Math.max(0, row.width - 24 - (refusal.visible ? refusal.implicitWidth + 10 : 0))
                            height: 52
                            verticalAlignment: Text.AlignVCenter
                            elide: Text.ElideRight
                            text: row.model.name
                            font.family: "Golos Text"
                            font.pixelSize: 17
                            color: row.refused ? Colors.muted : Colors.text
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                        PlainText {
                            id: refusal
                            objectName: "refusal"
                            visible: row.refused
                            x: row.width - 12 - implicitWidth
                            height: 52
                            verticalAlignment: Text.AlignVCenter
                            text: row.model.note
                            font.family: "Golos Text"
                            font.pixelSize: 14
                            color: Colors.warn
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }
                }
            }
        }
    }

    Rectangle {
        id: target
        objectName: "targetBlock"
        y: root.height - 48 - 14 - 72
        width: root.width
        height: 72
        radius: 10
        color: Colors.surfaceDeep
        border.width: 1
        border.color: root.refused ? Colors.accentTint : Colors.surfaceRaised
        Column {
            x: 14
            width: parent.width - 28
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            PlainText {
                objectName: "chosenCaption"
                width: parent.width
                clip: true
                text: root.ui.browseChosen
                font.family: "Golos Text"
                font.pixelSize: 11
                font.letterSpacing: 1
                color: Colors.muted
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            PlainText {
                objectName: "target"
                width: parent.width
                // A long path keeps its ends: where it starts and the
                // game's own folder at the end.
                elide: Text.ElideMiddle
                text: root.ui.browseDestination
                font.family: "JetBrains Mono"
                font.pixelSize: 15
                color: root.refused ? Colors.warn : Colors.text
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }

    Item {
        objectName: "footer"
        y: root.height - 48
        width: root.width
        height: 48
        GlyphButton {
            objectName: "cancel"
            glyph: Pictures.glyphMenu
            label: root.ui.browseCancel
            showGlyph: root.ui.platformFlag
            focused: root.ui.focusIndex === root.cancelSlot
            onClicked: root.close()
        }
        GlyphButton {
            objectName: "up"
            x: choose.x - 12 - width
            glyph: Pictures.glyphB
            label: root.ui.browseUp
            showGlyph: root.ui.platformFlag
            focused: root.ui.focusIndex === root.cancelSlot + 1
            onClicked: root.up()
        }
        PrimaryButton {
            id: choose
            objectName: "choose"
            x: parent.width - width
            width: implicitWidth
            label: root.refused ? root.ui.browseRefusal : root.ui.browseHere
            live: !root.refused
            focused: root.ui.focusIndex === root.cancelSlot + 2
            onClicked: if (!root.refused) root.choose()
        }
    }
}
