import QtQuick
import QuenFax
import QuenFax.Widgets

// The mouse folder browser panel: title, path crumbs, places and the folder
// list side by side, the folder that choosing would give, the new-folder
// field and the cancel, up and choose buttons. It draws no background.
Item {
    id: root

    required property MainWindow ui

    signal cancel()
    signal choose()
    signal enter(int row)
    signal crumb(int row)
    signal place(int row)
    signal up()
    signal makeFolder(string name)

    readonly property bool refused: ui.browseRefusal !== ""
    readonly property bool listError: ui.browseError !== ""
    readonly property real bodyHeight: Math.max(0, height - title.height - 34 - 52 - 34 - 40 - 50)

    implicitHeight: title.height + 34 + 52 + 34 + 40 + 50 + 120
    implicitWidth: 220 + 14 + 200

    PlainText {
        id: title
        objectName: "title"
        width: root.width
        text: root.ui.browseTitle
        font.family: "Manrope"
        font.pixelSize: 20
        font.weight: 800
        color: Colors.text
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    // Path crumbs, in a strip as wide as the panel: a trail longer than the
    // strip shows its end (the folder being looked at), and a crumb's label
    // longer than half the strip loses its middle (a 200-character folder
    // name once ran the trail off the window).
    Item {
        id: crumbStrip
        objectName: "crumbStrip"
        y: title.height + 10
        width: root.width
        height: 34
        clip: true
        Row {
            id: crumbBar
            objectName: "crumbBar"
            x: Math.min(0, crumbStrip.width - width)
            height: 34
            spacing: 4
            Repeater {
                model: root.ui.crumbs
                Item {
                    id: crumbItem
                    required property var model
                    required property int index
                    readonly property bool last: root.ui.crumbLast(index, root.ui.crumbs.count)
                    readonly property bool separated: root.ui.crumbSeparated(index)
                    objectName: "crumb" + index
                    width: (separated ? separator.implicitWidth + 4 : 0) + pill.width
                    height: 34
                    PlainText {
                        id: separator
                        objectName: "separator"
                        visible: crumbItem.separated
                        height: 34
                        verticalAlignment: Text.AlignVCenter
                        text: "/"
                        font.family: "JetBrains Mono"
                        font.pixelSize: 13
                        color: Colors.muted
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    Rectangle {
                        id: pill
                        objectName: "pill"
                        x: crumbItem.separated ? separator.implicitWidth + 4 : 0
                        width: crumbLabel.width + 22
                        height: 30
                        radius: 6
                        border.width: 1
                        color: crumbItem.last ? Colors.accentShade : crumbHover.containsMouse ? Colors.hoverFill : Colors.surface
                        border.color: crumbItem.last || crumbHover.containsMouse ? Colors.accentTint : Colors.surfaceRaised
                        MouseArea {
                            id: crumbHover
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: root.crumb(crumbItem.index)
                        }
                        PlainText {
                            id: crumbLabel
                            objectName: "label"
                            readonly property real longest: Math.max(40, crumbStrip.width / 2 - 22)
                            x: (pill.width - width) / 2
                            y: (30 - implicitHeight) / 2
                            width: Math.min(implicitWidth, longest)
                            elide: Text.ElideMiddle
                            text: crumbItem.model.label
                            font.family: "JetBrains Mono"
                            font.pixelSize: 13
                            font.weight: crumbItem.last ? 600 : 400
                            color: crumbItem.last || crumbHover.containsMouse ? Colors.accentLight : Colors.accent
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }
                }
            }
        }
    }

    Item {
        id: body
        objectName: "body"
        y: crumbStrip.y + 34 + 10
        width: root.width
        height: root.bodyHeight

        PlainText {
            id: placesHeading
            objectName: "placesHeading"
            width: 220
            text: root.ui.browsePlaces
            font.family: "Golos Text"
            font.pixelSize: 11
            font.letterSpacing: 1
            color: Colors.muted
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Rectangle {
            id: placesBox
            objectName: "placesBox"
            y: placesHeading.height + 6
            width: 220
            height: Math.max(0, body.height - y)
            color: Colors.surface
            border.width: 1
            border.color: Colors.surfaceRaised
            radius: 10
            clip: true
            Column {
                x: 8
                y: 8
                spacing: 4
                Repeater {
                    model: root.ui.places
                    Rectangle {
                        id: placeItem
                        required property var model
                        required property int index
                        readonly property bool current: root.ui.placeCurrent(model.path, root.ui.browsePath)
                        objectName: "place" + index
                        width: 204
                        height: 46
                        radius: 8
                        border.color: Colors.accentTint
                        border.width: current ? 1 : 0
                        color: current ? Colors.accentShade : placeHover.containsMouse ? Colors.hoverFill : "transparent"
                        MouseArea {
                            id: placeHover
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: root.place(placeItem.index)
                        }
                        Rectangle {
                            objectName: "marker"
                            visible: placeItem.current
                            y: 11
                            width: 3
                            height: 24
                            radius: 2
                            color: Colors.accent
                        }
                        Column {
                            x: 12
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 1
                            PlainText {
                                objectName: "label"
                                width: 182
                                elide: Text.ElideRight
                                text: placeItem.model.label
                                font.family: "Golos Text"
                                font.pixelSize: 13
                                font.weight: 600
                                color: placeItem.current ? Colors.accentLight : Colors.text
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                            }
                            PlainText {
                                objectName: "detail"
                                width: 182
                                text: placeItem.model.detail
                                font.family: "Golos Text"
                                font.pixelSize: 11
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
            id: foldersColumn
            x: 220 + 14
            width: Math.max(0, body.width - x)
            height: body.height
            PlainText {
                id: foldersHeading
                objectName: "foldersHeading"
                width: parent.width
                text: root.listError ? root.ui.browseError : root.ui.browseFolders
                font.family: "Golos Text"
                font.pixelSize: 11
                font.letterSpacing: 1
                color: root.listError ? Colors.warn : Colors.muted
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Rectangle {
                id: folderBox
                objectName: "folderList"
                y: foldersHeading.height + 6
                width: parent.width
                height: Math.max(0, parent.height - y)
                color: Colors.surfaceDeep
                border.width: 1
                border.color: root.listError ? Colors.accentTint : Colors.surfaceRaised
                radius: 10
                PlainText {
                    objectName: "listErrorDetail"
                    // Only over an empty list: a folder that could not be
                    // made keeps its rows, which the text would lie under.
                    visible: root.listError && text !== "" && folderRepeater.count === 0
                    x: 16
                    y: 12
                    width: Math.max(0, parent.width - 32)
                    text: root.ui.browseErrorDetail
                    wrapMode: Text.Wrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                    font.family: "JetBrains Mono"
                    font.pixelSize: 12
                    color: Colors.muted
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Flickable {
                    id: folderView
                    objectName: "folderView"
                    anchors.fill: parent
                    anchors.margins: 1
                    clip: true
                    contentWidth: width
                    contentHeight: Math.max(height, folderRows.height + 12)
                    boundsBehavior: Flickable.StopAtBounds
                    // Dragging does not pan; the wheel and the bar scroll.
                    interactive: false
                    WheelHandler {
                        onWheel: (event) => {
                            const room = folderView.contentHeight - folderView.height
                            folderView.contentY = Math.max(0, Math.min(room, folderView.contentY - event.angleDelta.y / 2))
                        }
                    }
                    Column {
                        id: folderRows
                        y: 6
                        width: folderView.width
                        spacing: 1
                        Repeater {
                            id: folderRepeater
                            model: root.ui.folders
                            Item {
                                id: folderItem
                                required property var model
                                required property int index
                                readonly property bool refused: model.note !== ""
                                objectName: "folder" + index
                                x: 6
                                width: folderRows.width - 12
                                height: 34
                                opacity: refused ? 0.72 : 1.0
                                layer.enabled: refused
                                Rectangle {
                                    anchors.fill: parent
                                    radius: 6
                                    color: folderHover.containsMouse ? Colors.hoverFill : "transparent"
                                }
                                MouseArea {
                                    id: folderHover
                                    anchors.fill: parent
                                    hoverEnabled: true
                                    cursorShape: Qt.PointingHandCursor
                                    onClicked: root.enter(folderItem.index)
                                }
                                PlainText {
                                    objectName: "name"
                                    x: 10
                                    width: Math.max(0, folderItem.width - 20 - (endMark.visible ? endMark.implicitWidth + 8 : 0))
                                    height: 34
                                    verticalAlignment: Text.AlignVCenter
                                    elide: Text.ElideRight
                                    text: folderItem.model.name
                                    font.family: "Golos Text"
                                    font.pixelSize: 14
                                    color: folderItem.refused ? Colors.muted : Colors.text
                                    Accessible.role: Accessible.StaticText
                                    Accessible.name: text
                                }
                                PlainText {
                                    id: endMark
                                    objectName: folderItem.refused ? "refusal" : "chevron"
                                    visible: folderItem.refused || folderHover.containsMouse
                                    x: folderItem.width - 10 - implicitWidth
                                    height: 34
                                    verticalAlignment: Text.AlignVCenter
                                    text: folderItem.refused ? folderItem.model.note : "\u203a"
                                    font.family: "Golos Text"
                                    font.pixelSize: folderItem.refused ? 11 : 18
                                    color: folderItem.refused ? Colors.warn : Colors.accent
                                    Accessible.role: Accessible.StaticText
                                    Accessible.name: text
                                }
                            }
                        }
                    }
                }
                // The vertical bar, shown only while the rows overflow.
                VerticalScrollBar {
                    objectName: "scrollBar"
                    x: folderBox.width - 15
                    y: 1
                    height: folderView.height
                    position: folderView.contentY
                    contentLength: folderView.contentHeight
                    viewLength: folderView.height
                    onMoved: p => folderView.contentY = p
                }
                // Each new listing starts at its top.
                Connections {
                    target: root.ui
                    function onBrowsePathChanged() { folderView.contentY = 0 }
                }
                Connections {
                    target: root.ui.folders
                    function onModelReset() { folderView.contentY = 0 }
                }
            }
        }
    }

    Rectangle {
        id: chosenBox
        objectName: "chosenBox"
        y: body.y + body.height + 10
        width: root.width
        height: 52
        radius: 8
        color: Colors.surfaceDeep
        border.width: 1
        border.color: root.refused ? Colors.accentTint : Colors.surfaceRaised
        Column {
            x: 12
            width: parent.width - 24
            anchors.verticalCenter: parent.verticalCenter
            spacing: 1
            PlainText {
                objectName: "chosenCaption"
                width: parent.width
                text: root.ui.browseChosen
                font.family: "Golos Text"
                font.pixelSize: 10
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
                font.pixelSize: 13
                color: root.refused ? Colors.warn : Colors.text
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }

    Item {
        id: newFolderRow
        objectName: "newFolderRow"
        y: chosenBox.y + 52 + 10
        width: root.width
        height: 34
        Rectangle {
            objectName: "fieldBox"
            width: Math.max(0, parent.width - 10 - newFolder.width)
            height: 34
            radius: 4
            color: Colors.surfaceDeep
            border.width: 1
            border.color: field.activeFocus ? Colors.accent : Colors.border
            TextInput {
                id: field
                objectName: "field"
                // Follows the driver's default name until the user edits it.
                property bool edited: false
                x: 10
                width: parent.width - 20
                height: 34
                verticalAlignment: TextInput.AlignVCenter
                clip: true
                font.family: "Golos Text"
                font.pixelSize: 13
                color: Colors.text
                cursorDelegate: Rectangle {
                    width: 1
                    color: Colors.text
                    visible: field.cursorVisible
                }
                onTextEdited: edited = true
                onAccepted: root.makeFolder(text)
                Accessible.role: Accessible.EditableText
                Accessible.name: text
            }
            Binding {
                target: field
                property: "text"
                value: root.ui.newFolderDefault
                when: !field.edited
                restoreMode: Binding.RestoreNone
            }
        }
        SecondaryButton {
            id: newFolder
            objectName: "newFolder"
            x: parent.width - width
            compact: true
            label: root.ui.browseNewFolder
            onClicked: root.makeFolder(field.text)
        }
    }

    Item {
        objectName: "footer"
        y: newFolderRow.y + 34 + 10
        width: root.width
        height: 40
        SecondaryButton {
            objectName: "cancel"
            compact: true
            label: root.ui.browseCancel
            onClicked: root.cancel()
        }
        SecondaryButton {
            id: upButton
            objectName: "up"
            x: chooseButton.x - 10 - width
            compact: true
            label: root.ui.browseUp
            onClicked: root.up()
        }
        PrimaryButton {
            id: chooseButton
            objectName: "choose"
            x: parent.width - width
            width: implicitWidth
            compact: true
            label: root.refused ? root.ui.browseRefusal : root.ui.browseHere
            live: !root.refused
            onClicked: if (!root.refused) root.choose()
        }
    }
}
