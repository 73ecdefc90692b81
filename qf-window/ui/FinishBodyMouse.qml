import QtQuick
import QuenFax
import QuenFax.Widgets

// The mouse finish screen's content, under the QR overlay: a 40 px title
// bar (wordmark, game title, the input-mode switch, close), a 196 px left
// rail (wordmark, the wizard's sections, the badge) and the content column:
// the status line, the subject, the wide primary button, and below them the
// notes column (note rows, the save-log pill, the removable note) beside the
// 250 px side panel (support texts, link tiles, wallet, error report, the
// saved log). Every row and column is a Box; everything it shows and every
// click goes through the frame.
Item {
    id: root

    required property Item frame

    readonly property bool qrClosed: !frame.qrOpen
    readonly property int linkCount: frame.finishLinks.count
    // The link grid: four 49 px columns while every label fits its pill;
    // a wider label widens every column (up to the grid's 226 px) and the
    // grid takes as many columns as fit, so no label runs into its
    // neighbour or past the panel.
    // Where the panel is too short for the rows that wide columns need, the
    // grid keeps as many columns as its rows need and the labels are
    // shortened to their columns instead.
    property real widestLabel: 0
    // No column is narrower than the longest word of a label: a caption
    // breaks between its words, never inside one ("Сообщест|во" once).
    property real widestWord: 0
    readonly property real naturalTile: Math.min(226, Math.max(49, widestLabel + 12))
    readonly property real wordTile: Math.min(226, Math.max(49, widestWord + 12))
    readonly property int wordColumns: Math.max(1, Math.floor((226 + 10) / (wordTile + 10)))
    readonly property real gridRoom: sideColumnBox.height - 24 - 8 * 5 - supportHeadingBox.height - logBlockColumn.height
                                     - (walletHost.active ? walletHost.height : 0)
                                     - (notePanelHost.active ? notePanelHost.height : 0)
    readonly property int roomRows: Math.max(1, Math.floor((gridRoom + 10) / 87))
    // Rows beyond what four columns need buy nothing: a panel too short
    // for them keeps the rows four columns take, and the labels whole.
    readonly property int fewestRows: Math.ceil(linkCount / 4)
    readonly property int roomColumns: Math.max(1, Math.min(4, Math.max(Math.floor((226 + 10) / (naturalTile + 10)),
                                                                        Math.ceil(linkCount / Math.max(roomRows, fewestRows)))))
    // Fewer columns where a word would not fit its column, while the panel
    // has the rows for them; short of rows the columns stay and the
    // captions take a smaller size, down to 9 px, that holds their words.
    readonly property int gridColumns: wordColumns >= roomColumns
                                       || Math.ceil(linkCount / wordColumns) > Math.max(roomRows, fewestRows)
                                       ? roomColumns : wordColumns
    readonly property real tileWidth: Math.min(naturalTile, (226 - 10 * (gridColumns - 1)) / gridColumns)
    readonly property int captionSize: {
        for (let size = 11; size > 9; --size)
            if (widestWord * size / 11 <= tileWidth - 2 * root.captionInset) return size
        return 9
    }
    // The caption's room inside its pill on each side: small, so that a
    // long word ("Руководство") holds its line on three narrow columns.
    readonly property int captionInset: 2
    readonly property int gridRows: Math.ceil(linkCount / gridColumns)
    // A lit note pill's row comes into view (the keys reach every pill of a
    // long notes list; the list has no drag of its own).
    function showLitNote() {
        const lit = frame.lit
        if (lit !== "note-main" && lit !== "note-alt") return
        notesView.positionViewAtIndex(frame.litIndex, ListView.Contain)
    }
    Connections {
        target: root.frame
        function onLitChanged() { Qt.callLater(root.showLitNote) }
        function onLitIndexChanged() { Qt.callLater(root.showLitNote) }
    }
    function measureLabels() {
        let widest = 0, word = 0
        for (let i = 0; i < tiles.count; ++i) {
            const t = tiles.itemAt(i)
            if (!t) continue
            widest = Math.max(widest, t.labelWidth)
            word = Math.max(word, t.wordWidth)
        }
        widestLabel = widest
        widestWord = word
    }

    // One link tile: the QR thumbnail (opens the overlay) over a pill with
    // the link's label (opens the address).
    component LinkTile: Item {
        id: tile

        required property Item frame
        required property int index
        required property url image
        required property string label

        // The label's width on one line, whatever its wrapping here.
        readonly property real labelWidth: Math.ceil(labelMetrics.advanceWidth) + 1
        // Its longest word's.
        readonly property real wordWidth: {
            let w = 0
            for (const word of tile.label.split(/\s+/)) w = Math.max(w, wordMetrics.advanceWidth(word))
            return Math.ceil(w) + 1
        }
        // Measured at the caption's full size (11 px).
        TextMetrics {
            id: labelMetrics
            font.family: "Golos Text"
            font.pixelSize: 11
            font.weight: 500
            text: tile.label
        }
        FontMetrics {
            id: wordMetrics
            font.family: "Golos Text"
            font.pixelSize: 11
            font.weight: 500
        }
        onLabelWidthChanged: Qt.callLater(root.measureLabels)
        onWordWidthChanged: Qt.callLater(root.measureLabels)

        width: 49
        height: 77
        implicitWidth: width
        implicitHeight: 77

        QrTile {
            objectName: "thumb"
            size: 49
            caption: ""
            captionSize: 12
            image: tile.image
            highlighted: tile.frame.lit === "tile" && tile.frame.litIndex === tile.index
            onClicked: tile.frame.action("qr", tile.index)
        }
        Rectangle {
            objectName: "pill"
            y: 53
            width: tile.width
            height: 24
            radius: 6
            border.width: 1
            border.color: Colors.surfaceRaised
            color: pillTouch.containsMouse ? Colors.hoverFill : Colors.surfaceSunken
            MouseArea {
                id: pillTouch
                objectName: "pillTouch"
                anchors.fill: parent
                hoverEnabled: true
                onClicked: tile.frame.action("open", tile.index)
            }
            PlainText {
                id: pillLabel
                objectName: "pillLabel"
                width: Math.max(0, tile.width - 2 * root.captionInset)
                x: root.captionInset
                y: (24 - height) / 2
                text: tile.label
                font.family: "Golos Text"
                font.pixelSize: root.captionSize
                font.weight: 500
                color: Colors.accent
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                // A label wider than its column goes onto a second line
                // (a narrow column once cut "Community chat" to a few
                // letters); only what two lines cannot hold is shortened.
                wrapMode: Text.Wrap
                maximumLineCount: 2
                lineHeightMode: Text.FixedHeight
                lineHeight: root.captionSize
                elide: Text.ElideRight
                Accessible.name: text
            }
        }
    }

    Box {
        objectName: "bodyColumn"
        anchors.fill: parent
        direction: Box.Column

        // --- title bar ----------------------------------------------------
        Rectangle {
            id: titleBar
            objectName: "titleBar"
            Box.fixedHeight: 40
            color: Colors.surfaceDeep

            Box {
                objectName: "titleRow"
                anchors.fill: parent
                leftPadding: 14
                rightPadding: 8
                spacing: 10

                Item {
                    objectName: "titleMarkCell"
                    Box.fixedWidth: 65.12
                    Wordmark {
                        objectName: "titleMark"
                        size: 11
                        y: (40 - 11) / 2
                    }
                }
                PlainText {
                    objectName: "gameTitle"
                    Box.stretch: 1
                    Box.minimumWidth: 0
                    height: 40
                    text: root.frame.finishGameTitle
                    font.family: "Golos Text"
                    font.pixelSize: 13
                    color: Colors.muted
                    elide: Text.ElideRight
                    verticalAlignment: Text.AlignVCenter
                    wrapMode: Text.NoWrap
                    Accessible.name: text
                }
                Loader {
                    objectName: "modeSwitch"
                    active: root.frame.modeLabel !== ""
                    visible: active
                    Box.fixedWidth: item ? item.implicitWidth : 0
                    sourceComponent: Item {
                        implicitWidth: modeButton.width
                        height: 40
                        Rectangle {
                            id: modeButton
                            objectName: "modeButton"
                            y: 7
                            width: 10 + 14 + 6 + modeText.implicitWidth + 10
                            height: 26
                            radius: 6
                            border.width: 1
                            border.color: Colors.surfaceRaised
                            color: modeTouch.containsMouse ? Colors.hoverFill : Colors.surfaceDeep
                            MouseArea {
                                id: modeTouch
                                objectName: "modeTouch"
                                anchors.fill: parent
                                hoverEnabled: true
                                onClicked: root.frame.toggleMode()
                            }
                            Image {
                                objectName: "modeIcon"
                                x: 10
                                y: 6
                                width: 14
                                height: 14
                                sourceSize: Qt.size(14, 14)
                                source: root.frame.modeIcon
                            }
                            PlainText {
                                id: modeText
                                objectName: "modeLabel"
                                x: 30
                                height: 26
                                text: root.frame.modeLabel
                                font.family: "Golos Text"
                                font.pixelSize: 12
                                color: Colors.caption
                                verticalAlignment: Text.AlignVCenter
                                wrapMode: Text.NoWrap
                                Accessible.name: text
                            }
                        }
                    }
                }
                Item {
                    objectName: "closeCell"
                    Box.fixedWidth: 26
                    Rectangle {
                        id: closeButton
                        objectName: "closeButton"
                        y: 7
                        width: 26
                        height: 26
                        radius: 6
                        border.color: Colors.accentLight
                        border.width: root.frame.lit === "close" ? 2 : 0
                        color: closeTouch.containsMouse ? Colors.hoverFill : "transparent"
                        MouseArea {
                            id: closeTouch
                            objectName: "closeTouch"
                            anchors.fill: parent
                            hoverEnabled: true
                            onClicked: root.frame.action("close", 0)
                        }
                        PlainText {
                            objectName: "closeGlyph"
                            x: (26 - width) / 2
                            y: (26 - height) / 2
                            text: "✕"
                            font.pixelSize: 13
                            color: Colors.caption
                            Accessible.name: text
                        }
                    }
                }
            }

            Rectangle {
                objectName: "titleRule"
                y: 39
                width: titleBar.width
                height: 1
                color: Colors.surfaceRaised
            }
        }

        // --- main row -------------------------------------------------------
        Box {
            objectName: "mainRow"
            Box.stretch: 1

            Rectangle {
                id: rail
                objectName: "rail"
                Box.fixedWidth: 196
                color: Colors.surfaceSunken

                Box {
                    objectName: "railColumn"
                    anchors.fill: parent
                    direction: Box.Column
                    alignment: Box.Start
                    padding: 18
                    topPadding: 18
                    rightPadding: 18
                    bottomPadding: 18
                    spacing: 12

                    Item {
                        objectName: "railMarkCell"
                        Box.fixedHeight: 12
                        Wordmark {
                            objectName: "railMark"
                            size: 12
                        }
                    }
                    Column {
                        objectName: "railList"
                        spacing: 1
                        Repeater {
                            model: root.frame.railTitles
                            delegate: Item {
                                id: railRow
                                required property int index
                                required property string modelData
                                readonly property bool last: index + 1 === root.frame.railTitles.length
                                readonly property real dot: last ? 9 : 7
                                objectName: "railRow" + index
                                width: 160
                                height: 28
                                Rectangle {
                                    objectName: "dot"
                                    y: (28 - railRow.dot) / 2
                                    width: railRow.dot
                                    height: railRow.dot
                                    radius: railRow.dot / 2
                                    color: railRow.last ? Colors.accent : Colors.ok
                                }
                                PlainText {
                                    objectName: "title"
                                    x: railRow.dot + 10
                                    width: 160 - 10 - railRow.dot
                                    height: 28
                                    text: railRow.modelData
                                    font.family: "Golos Text"
                                    font.pixelSize: 13
                                    font.weight: railRow.last ? 600 : 400
                                    color: railRow.last ? Colors.text : Colors.muted
                                    elide: Text.ElideRight
                                    verticalAlignment: Text.AlignVCenter
                                    Accessible.name: text
                                }
                            }
                        }
                    }
                    Item {
                        objectName: "railSpacer"
                        Box.stretch: 1
                        Box.preferredHeight: 0
                        Box.minimumHeight: 0
                    }
                    PlainText {
                        objectName: "badge"
                        width: 160
                        text: root.frame.finishBadge
                        font.family: "Golos Text"
                        font.pixelSize: 12
                        color: Colors.muted
                        wrapMode: Text.WordWrap
                        Accessible.name: text
                    }
                }

                Rectangle {
                    objectName: "railRule"
                    x: 195
                    width: 1
                    height: rail.height
                    color: Colors.surfaceRaised
                }
            }

            Box {
                id: content
                objectName: "contentColumn"
                Box.stretch: 1
                direction: Box.Column
                leftPadding: 22
                rightPadding: 22
                topPadding: 16
                bottomPadding: 16
                spacing: 10

                Box {
                    objectName: "statusLine"
                    alignment: Box.Start
                    spacing: 12
                    Box.fixedHeight: Math.max(30, headline.implicitHeight)
                    Item {
                        objectName: "markCell"
                        Box.fixedWidth: 30
                        ToneMark {
                            objectName: "statusMark"
                            y: (parent.height - 30) / 2
                            size: 30
                            glyphSize: 15
                            tone: root.frame.tone
                        }
                    }
                    PlainText {
                        id: headline
                        objectName: "headline"
                        text: root.frame.finishHeadline
                        font.family: "Manrope"
                        font.pixelSize: 24
                        font.weight: 800
                        color: Colors.text
                        verticalAlignment: Text.AlignVCenter
                        wrapMode: Text.NoWrap
                        Accessible.name: text
                    }
                }
                PlainText {
                    objectName: "subject"
                    text: root.frame.finishSubject
                    font.family: "Golos Text"
                    font.pixelSize: 14
                    color: Colors.caption
                    wrapMode: Text.WordWrap
                    Accessible.name: text
                }
                Rectangle {
                    id: primary
                    objectName: "primaryButton"
                    Box.fixedHeight: 56
                    radius: 8
                    border.color: Colors.surfaceDeep
                    border.width: root.frame.lit === "primary" ? 2 : 0
                    color: primaryTouch.pressed ? Colors.accentPressed
                         : primaryTouch.containsMouse ? Colors.accentLight
                         : Colors.accent
                    // The focus mark, as on the wizard's primary buttons: a
                    // light ring 2 px outside the body (the dark frame
                    // inside hardly shows on the amber, and Return here ends
                    // the program).
                    Rectangle {
                        objectName: "focusRing"
                        visible: root.frame.lit === "primary"
                        x: -4
                        y: -4
                        width: primary.width + 8
                        height: primary.height + 8
                        radius: primary.radius + 4
                        color: "transparent"
                        border.width: 2
                        border.color: Colors.accentLight
                        enabled: false
                    }
                    MouseArea {
                        id: primaryTouch
                        objectName: "primaryTouch"
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: root.frame.action("primary", 0)
                    }
                    PlainText {
                        objectName: "primaryLabel"
                        x: (primary.width - width) / 2
                        y: (56 - height) / 2
                        text: root.frame.finishPrimaryLabel
                        font.family: "Manrope"
                        font.pixelSize: 20
                        font.weight: 800
                        color: Colors.surfaceDeep
                        wrapMode: Text.NoWrap
                        Accessible.name: text
                    }
                }

                Box {
                    objectName: "lowerRow"
                    Box.stretch: 1
                    Box.preferredHeight: 0
                    Box.minimumHeight: 0
                    spacing: 14

                    Box {
                        id: notesColumn
                        objectName: "notesColumn"
                        Box.stretch: 1
                        Box.minimumWidth: 0
                        direction: Box.Column
                        spacing: 8

                        Item {
                            id: notesArea
                            objectName: "notesArea"
                            Box.stretch: 1
                            Box.minimumHeight: 0
                            Box.preferredHeight: 0

                            // Rows are made as they come into view: a finish
                            // of thousands of notes (a plugin's every line)
                            // shows at once, not after all of them are built.
                            ListView {
                                id: notesView
                                objectName: "notesView"
                                anchors.fill: parent
                                clip: true
                                interactive: false
                                boundsBehavior: Flickable.StopAtBounds
                                spacing: 6
                                cacheBuffer: 400
                                model: root.frame.finishNotes
                                // The row's fields come from the model
                                // (NoteRow has properties of the same
                                // names, so they are not required ones).
                                delegate: NoteRow {
                                    objectName: "note" + index
                                    width: notesView.width
                                    height: implicitHeight
                                    title: model.title
                                    detail: model.detail
                                    tone: model.tone
                                    mainLabel: model.mainLabel
                                    altLabel: model.altLabel
                                    titleSize: 13
                                    detailSize: 12
                                    pillFontSize: 12
                                    pillHeight: 28
                                    dotSize: 18
                                    padX: 12
                                    padY: 10
                                    minRowHeight: 36
                                    mainFocused: root.frame.lit === "note-main" && root.frame.litIndex === index
                                    altFocused: root.frame.lit === "note-alt" && root.frame.litIndex === index
                                    onMainPressed: root.frame.action("note-main", index)
                                    onAltPressed: root.frame.action("note-alt", index)
                                }
                            }
                            // The wheel scrolls the notes; dragging does not.
                            WheelHandler {
                                target: null
                                onWheel: (event) => {
                                    // Offsets from the list's top (a list
                                    // of rows made on demand may not start
                                    // at 0).
                                    const room = Math.max(0, notesView.contentHeight - notesView.height)
                                    const at = notesView.contentY - notesView.originY
                                    notesView.contentY = notesView.originY + Math.max(0, Math.min(room, at - event.angleDelta.y / 2))
                                }
                            }
                            VerticalScrollBar {
                                objectName: "notesBar"
                                x: notesView.width - 14
                                height: notesView.height
                                position: notesView.contentY - notesView.originY
                                contentLength: notesView.contentHeight
                                viewLength: notesView.height
                                onMoved: p => notesView.contentY = notesView.originY + p
                            }
                            ScrollEdges {
                                objectName: "notesEdges"
                                anchors.fill: parent
                                fadeColor: Colors.backdrop
                                fadeHeight: 26
                                fadeReach: 36
                                topDistance: Math.max(0, notesView.contentY - notesView.originY)
                                bottomDistance: Math.max(0, notesView.contentHeight - (notesView.contentY - notesView.originY)
                                                            - notesView.height)
                            }
                        }
                        Item {
                            objectName: "pillRow"
                            Box.fixedHeight: 30
                            ActionPill {
                                objectName: "saveLogPill"
                                label: root.frame.finishSaveLogLabel
                                fontSize: 12
                                pad: 12
                                pillHeight: 30
                                accent: false
                                showGlyph: false
                                focused: root.frame.lit === "save-log"
                                onClicked: root.frame.action("save-log", 0)
                            }
                        }
                        PlainText {
                            objectName: "removableNote"
                            visible: text !== ""
                            text: root.frame.finishRemovableNote
                            font.family: "Golos Text"
                            font.pixelSize: 12
                            color: Colors.muted
                            wrapMode: Text.WordWrap
                            Accessible.name: text
                        }
                    }

                    Rectangle {
                        id: side
                        objectName: "sidePanel"
                        // Only with something in it: with no link, wallet,
                        // report nor saved log the box held just the log's
                        // caption and read as an empty log; the notes take
                        // the width then.
                        visible: root.linkCount > 0 || root.frame.walletAddress !== ""
                                 || root.frame.finishReportLabel !== "" || root.frame.finishLogResult !== ""
                        Box.fixedWidth: 250
                        color: Colors.surface
                        border.width: 1
                        border.color: Colors.border
                        radius: 8

                        Box {
                            id: sideColumnBox
                            objectName: "sideColumn"
                            anchors.fill: parent
                            direction: Box.Column
                            padding: 12
                            topPadding: 12
                            rightPadding: 12
                            bottomPadding: 12
                            spacing: 8

                            Column {
                                id: supportHeadingBox
                                objectName: "supportHeading"
                                // Only with a link or a wallet to support
                                // the author through.
                                visible: root.frame.finishLinks.count > 0 || root.frame.walletAddress !== ""
                                spacing: 4
                                Box.fixedHeight: visible ? supportTitle.implicitHeight + 4 + supportNote.implicitHeight : 0
                                PlainText {
                                    id: supportTitle
                                    objectName: "supportTitle"
                                    width: 226
                                    text: root.frame.finishSupportTitle
                                    font.family: "Manrope"
                                    font.pixelSize: 15
                                    font.weight: 700
                                    color: Colors.text
                                    wrapMode: Text.WordWrap
                                    Accessible.name: text
                                }
                                PlainText {
                                    id: supportNote
                                    objectName: "supportNote"
                                    width: 226
                                    text: root.frame.finishSupportNote
                                    font.family: "Golos Text"
                                    font.pixelSize: 12
                                    color: Colors.caption
                                    wrapMode: Text.WordWrap
                                    Accessible.name: text
                                }
                            }
                            // Columns 10 apart both ways, filled row by row,
                            // one tile per link.
                            Item {
                                id: grid
                                objectName: "linkGrid"
                                Box.fixedHeight: root.gridRows > 0 ? root.gridRows * 77 + (root.gridRows - 1) * 10 : 0
                                Box.maximumWidth: 226
                                Grid {
                                    objectName: "linkCells"
                                    columns: root.gridColumns
                                    spacing: 10
                                    Repeater {
                                        id: tiles
                                        model: root.frame.finishLinks
                                        onCountChanged: Qt.callLater(root.measureLabels)
                                        delegate: LinkTile {
                                            frame: root.frame
                                            objectName: "tile" + index
                                            width: root.tileWidth
                                        }
                                    }
                                }
                            }
                            Item {
                                objectName: "upperSpacer"
                                Box.stretch: 1
                                Box.preferredHeight: 0
                                Box.minimumHeight: 0
                            }
                            Loader {
                                id: walletHost
                                objectName: "wallet"
                                active: root.frame.walletAddress !== ""
                                visible: active
                                Box.fixedHeight: item ? item.implicitHeight : 0
                                sourceComponent: WalletBlock {
                                    width: 226
                                    compact: true
                                    title: root.frame.walletTitle
                                    address: root.frame.walletAddress
                                    qr: root.frame.walletQr
                                    copyLabel: root.frame.walletCopyLabel
                                    copiedLabel: root.frame.walletCopiedLabel
                                    focused: root.frame.lit === "wallet"
                                    copyFocused: root.frame.lit === "wallet-copy"
                                    copies: root.frame.walletCopies
                                    onQrClicked: root.frame.action("qr-wallet", 0)
                                }
                            }
                            Item {
                                objectName: "lowerSpacer"
                                Box.stretch: 1
                                Box.preferredHeight: 0
                                Box.minimumHeight: 0
                            }
                            Loader {
                                id: notePanelHost
                                objectName: "notePanel"
                                active: root.frame.finishReportLabel !== ""
                                visible: active
                                Box.fixedHeight: item ? item.implicitHeight : 0
                                sourceComponent: NotePanel {
                                    width: 226
                                    caption: root.frame.finishReportLabel
                                    body: root.frame.finishErrorText
                                    captionSize: 11
                                    bodySize: 11
                                    bodyColor: Colors.textSoft
                                    mono: true
                                    pad: 10
                                }
                            }
                            Column {
                                id: logBlockColumn
                                objectName: "logBlock"
                                spacing: 2
                                Box.fixedHeight: logTitle.implicitHeight
                                                 + (logResult.visible ? 2 + logResult.implicitHeight : 0)
                                PlainText {
                                    id: logTitle
                                    objectName: "logTitle"
                                    width: 226
                                    text: root.frame.finishLogTitle
                                    font.family: "Golos Text"
                                    font.pixelSize: 12
                                    color: Colors.muted
                                    elide: Text.ElideRight
                                    Accessible.name: text
                                }
                                PlainText {
                                    id: logResult
                                    objectName: "logResult"
                                    width: 226
                                    visible: text !== ""
                                    text: root.frame.finishLogResult
                                    font.family: "JetBrains Mono"
                                    font.pixelSize: 11
                                    color: Colors.caption
                                    // One line that keeps both ends of the
                                    // path (the file's name last); wrapped,
                                    // a long path ran past the panel.
                                    wrapMode: Text.NoWrap
                                    elide: Text.ElideMiddle
                                    Accessible.name: text
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
