import QtQuick
import QuenFax
import QuenFax.Widgets

// The gamepad finish screen's content, three bands over the window: the
// 56 px top bar (wordmark, game title, mode switch, badge), the main area
// (left: the result, the primary card, the notes and the save-log pill;
// right: the 392 px panel with the support texts, the link QR tiles, the
// report, the wallet) and the 76 px bottom bar (close pill, hint, primary
// button). Every row and column is a Box; everything shown and every click
// goes through the frame.
Item {
    id: root

    required property Item frame

    readonly property int linkCount: frame.finishLinks.count
    readonly property int tileCount: Math.max(0, Math.min(linkCount, frame.finishTileLimit))
    readonly property int gridRows: Math.ceil(tileCount / 2)
    // The support heading asks for support only with a link or a wallet to
    // give it through; the panel shows while it holds anything.
    readonly property bool supportShown: linkCount > 0 || frame.walletAddress !== ""
    readonly property bool panelShown: supportShown || frame.finishReportTitle !== "" || frame.finishExtra !== ""

    // A scrolled panel follows the focus: a lit tile or the more pill comes
    // into view; past the panel's items (the close pill) its end shows, with
    // the report and the wallet; before them its top.
    // The notes list follows the focus the same way: a lit note pill's row
    // comes into view (a long list once lit a pill far below, unseen).
    function showLit() {
        const lit = frame.lit
        if (lit === "note-main" || lit === "note-alt") {
            notesView.positionViewAtIndex(frame.litIndex, ListView.Contain)
            return
        }
        const room = panelScroll.contentHeight - panelScroll.height
        if (room <= 0) {
            panelScroll.contentY = 0
            return
        }
        const item = lit === "tile" ? tileRepeater.itemAt(frame.litIndex) : lit === "more" ? morePill
                   : lit === "wallet" || lit === "wallet-copy" ? walletHost : null
        if (item) {
            const top = item.mapToItem(panelColumn, 0, 0).y - 24
            panelScroll.contentY = StepLooks.followOffset(top, item.height + 48, panelScroll.height,
                                                          panelScroll.contentHeight, panelScroll.contentY)
        } else {
            panelScroll.contentY = lit === "close" ? room : 0
        }
    }
    // The arrows read the notes as a page's arrows read its text: while the
    // focus is in the left column and the note pill it would move to (or,
    // with none, the column's end) lies beyond the next step, the list
    // moves a step; the page keys page it, wherever the focus is (the notes
    // are the screen's one text that pages). Plain notes (a package's
    // warnings) have no focus stop, so the list moving is how they come
    // into view, down to the last and back up to the first.
    function keyScroll(key) {
        const lit = frame.lit
        const view = notesView.height, content = notesView.contentHeight
        const at = notesView.contentY - notesView.originY
        if (key === Qt.Key_PageDown || key === Qt.Key_PageUp) {
            if (content <= view) return false
            notesView.contentY = notesView.originY + StepLooks.pageScroll(at, view, content,
                                                                         key === Qt.Key_PageDown ? 1 : -1)
            return true
        }
        if (lit !== "primary" && lit !== "note-main" && lit !== "note-alt" && lit !== "save-log") return false
        if (key !== Qt.Key_Up && key !== Qt.Key_Down) return false
        const down = key === Qt.Key_Down
        // Down from the save-log pill leaves the column; up from the primary
        // card first reads the list back to its top (no focus stop lies
        // that way in it), and only then leaves.
        if (down && lit === "save-log") return false
        const row = down ? frame.nextNote : frame.prevNote
        // A row far off is not made: it is beyond the step either way.
        const stop = row >= 0 ? notesView.itemAtIndex(row) : null
        const to = StepLooks.arrowScroll(at, view, content, down ? 1 : -1, stop !== null,
                                         stop ? stop.y - notesView.originY : 0, stop ? stop.height : 0)
        if (to < 0) return false
        notesView.contentY = notesView.originY + to
        return true
    }
    Component.onCompleted: Qt.callLater(root.showLit)
    Connections {
        target: root.frame
        function onLitChanged() { Qt.callLater(root.showLit) }
        function onLitIndexChanged() { Qt.callLater(root.showLit) }
    }

    Box {
        objectName: "bandColumn"
        anchors.fill: parent
        direction: Box.Column

        // --- top bar --------------------------------------------------------
        Rectangle {
            id: topBar
            objectName: "topBar"
            Box.fixedHeight: 56
            color: Colors.surfaceDeep

            Box {
                objectName: "topRow"
                anchors.fill: parent
                leftPadding: 24
                rightPadding: 24
                spacing: 20

                Item {
                    objectName: "logoColumn"
                    Box.fixedWidth: 76.96
                    Wordmark {
                        objectName: "logo"
                        size: 13
                        y: (56 - 13) / 2
                    }
                }
                PlainText {
                    objectName: "gameTitle"
                    Box.stretch: 1
                    Box.minimumWidth: 0
                    height: 56
                    text: root.frame.finishGameTitle
                    font.family: "Golos Text"
                    font.pixelSize: 15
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
                        implicitWidth: modePill.width
                        height: 56
                        Rectangle {
                            id: modePill
                            objectName: "modePill"
                            y: 12
                            width: 12 + 16 + 8 + modeText.implicitWidth + 12
                            height: 32
                            radius: 8
                            border.width: 1
                            border.color: Colors.surfaceRaised
                            color: modeTouch.containsMouse ? Colors.hoverFill : Colors.surfaceDeep
                            MouseArea {
                                id: modeTouch
                                objectName: "modeTouch"
                                anchors.fill: parent
                                hoverEnabled: true
                                onClicked: root.frame.modeToggle()
                            }
                            Image {
                                objectName: "modeIcon"
                                x: 12
                                y: 8
                                width: 16
                                height: 16
                                sourceSize: Qt.size(16, 16)
                                source: root.frame.modeIcon
                            }
                            PlainText {
                                id: modeText
                                objectName: "modeLabel"
                                x: 36
                                height: 32
                                text: root.frame.modeLabel
                                font.family: "Golos Text"
                                font.pixelSize: 13
                                font.weight: 500
                                color: Colors.caption
                                verticalAlignment: Text.AlignVCenter
                                wrapMode: Text.NoWrap
                                Accessible.name: text
                            }
                        }
                    }
                }
                Item {
                    objectName: "statusColumn"
                    Box.fixedWidth: 20 + 10 + badgeText.implicitWidth
                    ToneDot {
                        objectName: "badgeDot"
                        y: (56 - 20) / 2
                        tone: root.frame.finishStatus
                        size: 20
                        glyphSize: 12
                    }
                    PlainText {
                        id: badgeText
                        objectName: "badge"
                        x: 30
                        height: 56
                        text: root.frame.finishBadge
                        font.family: "JetBrains Mono"
                        font.pixelSize: 14
                        color: root.frame.finishStatus === "error" ? Colors.error
                             : root.frame.finishStatus === "warn" ? Colors.warn
                             : Colors.ok
                        verticalAlignment: Text.AlignVCenter
                        wrapMode: Text.NoWrap
                        Accessible.name: text
                    }
                }
            }

            Rectangle {
                objectName: "topDivider"
                y: 55
                width: topBar.width
                height: 1
                color: Colors.surfaceRaised
            }
        }

        // --- main area ------------------------------------------------------
        Box {
            objectName: "mainRow"
            Box.stretch: 1
            Box.minimumHeight: 0
            Box.preferredHeight: 0
            leftPadding: 40
            rightPadding: 40
            topPadding: 20
            spacing: 24

            Box {
                id: leftColumn
                objectName: "leftColumn"
                Box.stretch: 1
                Box.minimumWidth: 0
                direction: Box.Column
                spacing: 16

                Box {
                    objectName: "statusBlock"
                    direction: Box.Column
                    spacing: 12
                    Box.fixedHeight: Math.max(40, headline.implicitHeight) + 12 + detail.implicitHeight

                    Box {
                        objectName: "headingRow"
                        alignment: Box.Start
                        spacing: 14
                        Box.fixedHeight: Math.max(40, headline.implicitHeight)
                        Item {
                            objectName: "markColumn"
                            Box.fixedWidth: 40
                            ToneMark {
                                objectName: "statusMark"
                                y: (parent.height - 40) / 2
                                size: 40
                                glyphSize: 20
                                tone: root.frame.finishTone
                            }
                        }
                        PlainText {
                            id: headline
                            objectName: "headline"
                            text: root.frame.finishHeadline
                            font.family: "Manrope"
                            font.pixelSize: 42
                            font.weight: 800
                            color: Colors.text
                            verticalAlignment: Text.AlignVCenter
                            wrapMode: Text.NoWrap
                            Accessible.name: text
                        }
                    }
                    PlainText {
                        id: detail
                        objectName: "detail"
                        width: leftColumn.width
                        text: root.frame.finishDetail
                        font.family: "Golos Text"
                        font.pixelSize: 18
                        color: Colors.caption
                        wrapMode: Text.WordWrap
                        Accessible.name: text
                    }
                }

                Rectangle {
                    id: card
                    objectName: "primaryCard"
                    Box.fixedHeight: 104
                    radius: 12
                    border.width: 2
                    border.color: Colors.accent
                    color: cardTouch.pressed ? Colors.accentPressed : Colors.accentShade

                    Loader {
                        objectName: "cardHalo"
                        active: root.frame.lit === "primary"
                        sourceComponent: FocusHalo {
                            hostWidth: card.width
                            hostHeight: 104
                            radius: 12
                        }
                    }
                    MouseArea {
                        id: cardTouch
                        objectName: "cardTouch"
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: root.frame.action("primary", 0)
                    }
                    Box {
                        objectName: "cardRow"
                        anchors.fill: parent
                        leftPadding: 28
                        rightPadding: 28
                        spacing: 22
                        Loader {
                            objectName: "cardGlyph"
                            active: root.frame.glyphsShown
                            visible: active
                            Box.fixedWidth: 52
                            sourceComponent: Item {
                                Glyph {
                                    objectName: "glyph"
                                    size: 52
                                    y: (104 - 52) / 2
                                    source: Pictures.glyphA
                                }
                            }
                        }
                        Box {
                            objectName: "cardText"
                            Box.stretch: 1
                            Box.minimumWidth: 0
                            direction: Box.Column
                            alignment: Box.Center
                            spacing: 4
                            PlainText {
                                objectName: "cardLabel"
                                text: root.frame.finishPrimaryLabel
                                font.family: "Manrope"
                                font.pixelSize: 32
                                font.weight: 800
                                color: Colors.text
                                wrapMode: Text.NoWrap
                                elide: Text.ElideRight
                                Accessible.name: text
                            }
                            PlainText {
                                objectName: "inLibrary"
                                visible: text !== ""
                                text: root.frame.finishInLibrary
                                font.family: "Golos Text"
                                font.pixelSize: 16
                                color: Colors.caption
                                wrapMode: Text.WordWrap
                                Accessible.name: text
                            }
                        }
                    }
                }

                Item {
                    objectName: "notesArea"
                    Box.stretch: 1
                    Box.minimumHeight: 0
                    Box.preferredHeight: 0
                    // Rows are made as they come into view: thousands of
                    // notes show at once, not after all are built.
                    ListView {
                        id: notesView
                        objectName: "notesView"
                        anchors.fill: parent
                        clip: true
                        boundsBehavior: Flickable.StopAtBounds
                        spacing: 8
                        cacheBuffer: 400
                        model: root.frame.finishNotes
                        // NoteRow has properties named like the
                        // model's fields, so these come from model.
                        delegate: NoteRow {
                            objectName: "note" + index
                            width: notesView.width
                            height: implicitHeight
                            title: model.title
                            detail: model.detail
                            tone: model.tone
                            mainLabel: model.mainLabel
                            altLabel: model.altLabel
                            titleSize: 16
                            detailSize: 14
                            dotSize: 22
                            pillFontSize: 15
                            pillHeight: 40
                            minRowHeight: 52
                            padX: 18
                            padY: 14
                            mainFocused: root.frame.lit === "note-main" && root.frame.litIndex === index
                            altFocused: root.frame.lit === "note-alt" && root.frame.litIndex === index
                            onMainPressed: root.frame.action("note-main", index)
                            onAltPressed: root.frame.action("note-alt", index)
                        }
                    }
                    ScrollEdges {
                        objectName: "notesEdges"
                        anchors.fill: parent
                        fadeColor: Colors.backdrop
                        fadeHeight: 40
                        fadeReach: 48
                        topDistance: Math.max(0, notesView.contentY - notesView.originY)
                        bottomDistance: Math.max(0, notesView.contentHeight - (notesView.contentY - notesView.originY)
                                                    - notesView.height)
                    }
                }

                Item {
                    objectName: "saveLogRow"
                    Box.fixedHeight: 46
                    ActionPill {
                        objectName: "saveLogPill"
                        label: root.frame.finishSaveLogLabel
                        glyph: Pictures.glyphX
                        glyphSize: 26
                        fontSize: 15
                        pillHeight: 42
                        pad: 16
                        accent: false
                        showGlyph: root.frame.glyphsShown
                        focused: root.frame.lit === "save-log"
                        onClicked: root.frame.action("save-log", 0)
                    }
                }
            }

            Rectangle {
                id: panel
                objectName: "rightPanel"
                visible: root.panelShown
                Box.fixedWidth: 392
                clip: true
                radius: 12
                color: Colors.surface
                border.width: 1
                border.color: Colors.border

                // Four tiles, the report and the wallet together can need
                // more than the panel's height: the column then keeps its
                // natural height and scrolls inside the panel (by touch, and
                // with the focus, below).
                Flickable {
                    id: panelScroll
                    objectName: "panelScroll"
                    anchors.fill: parent
                    contentWidth: width
                    contentHeight: panelColumn.height
                    boundsBehavior: Flickable.StopAtBounds
                    interactive: contentHeight > height
                    clip: true

                Box {
                    id: panelColumn
                    objectName: "panelColumn"
                    width: panelScroll.width
                    height: Math.max(panelScroll.height, minimumHeight)
                    direction: Box.Column
                    padding: 24
                    topPadding: 24
                    rightPadding: 24
                    bottomPadding: 24
                    spacing: 18

                    Column {
                        objectName: "supportHeading"
                        visible: root.supportShown
                        spacing: 6
                        Box.fixedHeight: supportTitle.implicitHeight + 6 + supportNote.implicitHeight
                        PlainText {
                            id: supportTitle
                            objectName: "supportTitle"
                            width: 344
                            text: root.frame.finishSupportTitle
                            font.family: "Manrope"
                            font.pixelSize: 20
                            font.weight: 700
                            color: Colors.text
                            wrapMode: Text.WordWrap
                            Accessible.name: text
                        }
                        PlainText {
                            id: supportNote
                            objectName: "supportNote"
                            width: 344
                            text: root.frame.finishSupportNote
                            font.family: "Golos Text"
                            font.pixelSize: 15
                            color: Colors.caption
                            wrapMode: Text.WordWrap
                            Accessible.name: text
                        }
                    }

                    // Two columns of 165, 14 apart both ways, one tile per
                    // link up to the tile limit (the rest are not shown and
                    // take no room).
                    Item {
                        objectName: "linkGrid"
                        Box.fixedHeight: root.gridRows > 0 ? root.gridRows * 194 + (root.gridRows - 1) * 14 : 0
                        Grid {
                            objectName: "linkCells"
                            columns: 2
                            spacing: 14
                            Repeater {
                                id: tileRepeater
                                model: root.frame.finishLinks
                                // QrTile has an image property of its
                                // own: the row's fields come from model.
                                delegate: QrTile {
                                    readonly property bool own: index < root.frame.finishTileLimit
                                    visible: own
                                    objectName: own ? "tile" + index : ""
                                    size: 165
                                    caption: model.label
                                    captionSize: 14
                                    image: model.image
                                    highlighted: root.frame.lit === "tile" && root.frame.litIndex === index
                                    onClicked: root.frame.action("qr", index)
                                }
                            }
                        }
                    }

                    Loader {
                        id: morePill
                        objectName: "morePill"
                        active: root.frame.finishMoreLabel !== ""
                        visible: active
                        Box.fixedHeight: 42
                        // The pill keeps its natural width inside a holder:
                        // the Loader sizes its item to the cell, which once
                        // made the pill 0 wide.
                        Box.maximumWidth: item ? item.implicitWidth : 0
                        sourceComponent: Item {
                            implicitWidth: morePillItem.width
                            implicitHeight: 42
                            readonly property alias pill: morePillItem
                            ActionPill {
                                id: morePillItem
                                objectName: "morePillButton"
                                label: root.frame.finishMoreLabel
                                glyph: Pictures.glyphY
                                glyphSize: 24
                                fontSize: 15
                                pillHeight: 42
                                showGlyph: root.frame.glyphsShown
                                focused: root.frame.lit === "more"
                                onClicked: root.frame.action("more", 0)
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
                        objectName: "reportPanel"
                        active: root.frame.finishReportTitle !== ""
                        visible: active
                        Box.fixedHeight: item ? item.implicitHeight : 0
                        sourceComponent: NotePanel {
                            width: 344
                            caption: root.frame.finishReportTitle
                            body: root.frame.finishReport
                            captionSize: 13
                            bodySize: 13
                            bodyColor: Colors.textSoft
                            mono: true
                            pad: 16.08
                        }
                    }
                    Item {
                        objectName: "lowerSpacer"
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
                            width: 344
                            compact: false
                            title: root.frame.walletTitle
                            address: root.frame.walletAddress
                            qr: root.frame.walletQr
                            copyLabel: root.frame.copyAddressLabel
                            copiedLabel: root.frame.copiedLabel
                            focused: root.frame.lit === "wallet"
                            copyFocused: root.frame.lit === "wallet-copy"
                            copies: root.frame.walletCopies
                            onQrClicked: root.frame.action("qr-wallet", 0)
                        }
                    }
                    Loader {
                        objectName: "extraPanel"
                        active: root.frame.finishExtra !== ""
                        visible: active
                        Box.fixedHeight: item ? item.implicitHeight : 0
                        sourceComponent: NotePanel {
                            width: 344
                            caption: root.frame.finishExtraTitle
                            body: root.frame.finishExtra
                            captionSize: 13
                            bodySize: 16
                            bodyColor: Colors.accent
                            pad: 16.08
                        }
                    }
                }
                }
                // What the scrolled panel hides above or below fades out.
                ScrollEdges {
                    objectName: "panelEdges"
                    width: panel.width
                    height: panel.height
                    inset: 1
                    fadeColor: Colors.surface
                    fadeHeight: 28
                    fadeReach: 48
                    topDistance: Math.max(0, panelScroll.contentY)
                    bottomDistance: Math.max(0, panelScroll.contentHeight - panelScroll.contentY - panelScroll.height)
                }
            }
        }

        // --- bottom bar -----------------------------------------------------
        Rectangle {
            id: bottomBar
            objectName: "bottomBar"
            Box.fixedHeight: 76
            color: Colors.surfaceDeep

            // Along the bar's top edge, as on the wizard's pages (drawn
            // across its middle, it ran through the buttons).
            ChromeDivider {
                objectName: "bottomLine"
                width: bottomBar.width
            }

            Box {
                objectName: "bottomRow"
                anchors.fill: parent
                leftPadding: 24
                rightPadding: 24
                spacing: 12

                Item {
                    objectName: "closeSlot"
                    Box.fixedWidth: closePill.width
                    ActionPill {
                        id: closePill
                        objectName: "closePill"
                        y: (76 - 52) / 2
                        label: root.frame.finishCloseLabel
                        glyph: Pictures.glyphB
                        glyphSize: 28
                        fontSize: 16
                        pad: 18
                        pillHeight: 52
                        accent: false
                        showGlyph: root.frame.glyphsShown
                        focused: root.frame.lit === "close"
                        onClicked: root.frame.action("close", 0)
                    }
                }
                PlainText {
                    objectName: "hint"
                    Box.stretch: 1
                    Box.minimumWidth: 0
                    height: 76
                    text: root.frame.finishHint
                    font.family: "Golos Text"
                    font.pixelSize: 15
                    color: Colors.muted
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideMiddle
                    wrapMode: Text.NoWrap
                    Accessible.name: text
                }
                Item {
                    objectName: "primarySlot"
                    Box.fixedWidth: primaryButton.width
                    Rectangle {
                        id: primaryButton
                        objectName: "primaryButton"
                        y: (76 - 52) / 2
                        width: (root.frame.glyphsShown ? 22 + 28 + 10 : 22) + buttonLabel.implicitWidth + 22
                        height: 52
                        radius: 8
                        color: buttonTouch.pressed ? Colors.accentPressed
                             : buttonTouch.containsMouse ? Colors.accentLight
                             : Colors.accent
                        MouseArea {
                            id: buttonTouch
                            objectName: "buttonTouch"
                            anchors.fill: parent
                            hoverEnabled: true
                            onClicked: root.frame.action("primary", 0)
                        }
                        Loader {
                            objectName: "buttonGlyph"
                            x: 22
                            active: root.frame.glyphsShown
                            visible: active
                            sourceComponent: Glyph {
                                objectName: "glyph"
                                size: 28
                                y: (52 - 28) / 2
                                source: Pictures.glyphA
                            }
                        }
                        PlainText {
                            id: buttonLabel
                            objectName: "buttonLabel"
                            x: root.frame.glyphsShown ? 60 : 22
                            height: 52
                            text: root.frame.finishPrimaryLabel
                            font.family: "Golos Text"
                            font.pixelSize: 17
                            font.weight: 600
                            color: Colors.surfaceDeep
                            verticalAlignment: Text.AlignVCenter
                            wrapMode: Text.NoWrap
                            Accessible.name: text
                        }
                    }
                }
            }
        }
    }
}
