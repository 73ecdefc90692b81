import QtQuick
import QuenFax.Widgets

// Every shared widget in its states, one section per picture. The gallery
// program loads this at each window size, picks the section, moves and
// presses the pointer where a state needs it, and grabs the window.
Rectangle {
    id: root

    property string section: "buttons"
    property url qrPlate: "image://qf/gallery/qr"

    color: Colors.backdrop

    component Caption: Text {
        color: Colors.muted
        font.pixelSize: 11
        font.letterSpacing: 1
    }

    component Group: Column {
        property alias title: heading.text
        spacing: 8
        Caption { id: heading }
    }

    Flow {
        x: 24
        y: 24
        width: root.width - 48
        height: root.height - 48
        spacing: 22
        flow: Flow.LeftToRight

        // ---- buttons, glyphs, marks, badges --------------------------------
        Group {
            visible: root.section === "buttons"
            title: "PRIMARY"
            Row {
                spacing: 14
                PrimaryButton { objectName: "primary"; label: "Next"; width: implicitWidth + 40 }
                PrimaryButton { objectName: "primaryFocused"; label: "Install"; focused: true }
                PrimaryButton { objectName: "primaryCompact"; label: "Continue"; compact: true }
                PrimaryButton { label: "Compact focused"; compact: true; focused: true }
                PrimaryButton { objectName: "primaryEmpty"; label: "" }
            }
        }
        Group {
            visible: root.section === "buttons"
            title: "SECONDARY"
            Row {
                spacing: 14
                SecondaryButton { objectName: "secondary"; label: "Back" }
                SecondaryButton { objectName: "secondaryFocused"; label: "Back"; focused: true }
                SecondaryButton { label: "Choose folder"; compact: true }
                SecondaryButton { label: "" }
            }
        }
        Group {
            visible: root.section === "buttons"
            title: "GLYPH"
            Row {
                spacing: 14
                GlyphButton { objectName: "glyphMenu"; label: "Menu"; glyph: Pictures.glyphMenu }
                GlyphButton { objectName: "glyphBack"; label: "Back"; glyph: Pictures.glyphB; focused: true }
                GlyphButton { label: "Change"; glyph: Pictures.glyphX }
                GlyphButton { label: "No glyph shown"; glyph: Pictures.glyphX; showGlyph: false }
                GlyphButton { label: "Empty cell" }
                GlyphButton { label: "" ; glyph: Pictures.glyphA }
            }
        }
        Group {
            visible: root.section === "buttons"
            title: "WORDMARK AND GLYPHS"
            Row {
                spacing: 18
                Wordmark { objectName: "wordmark13"; anchors.verticalCenter: parent.verticalCenter }
                Wordmark { size: 12; anchors.verticalCenter: parent.verticalCenter }
                Wordmark { size: 11; anchors.verticalCenter: parent.verticalCenter }
                Wordmark { size: 26; anchors.verticalCenter: parent.verticalCenter }
                Glyph { source: Pictures.glyphA; size: 52 }
                Glyph { source: Pictures.glyphB; size: 52 }
                Glyph { source: Pictures.glyphX; size: 52 }
                Glyph { source: Pictures.glyphY; size: 52 }
                Glyph { source: Pictures.glyphMenu; size: 52 }
                Glyph { source: Pictures.glyphA; size: 30; anchors.verticalCenter: parent.verticalCenter }
                Image {
                    width: 24; height: 24
                    anchors.verticalCenter: parent.verticalCenter
                    sourceSize: Qt.size(24, 24)
                    source: Pictures.tinted("gamepad-2", Colors.caption)
                }
                Image {
                    width: 24; height: 24
                    anchors.verticalCenter: parent.verticalCenter
                    sourceSize: Qt.size(24, 24)
                    source: Pictures.tinted("mouse-pointer-2", Colors.caption)
                }
                Image {
                    width: 64; height: 64
                    source: Pictures.icon
                }
            }
        }
        Group {
            visible: root.section === "buttons"
            title: "MARK"
            Row {
                spacing: 14
                Mark { objectName: "markOff" }
                Mark { muted: true }
                Mark { objectName: "markOn"; selected: true }
                Mark { objectName: "markMuted"; selected: true; muted: true }
                Mark { radio: true }
                Mark { radio: true; muted: true }
                Mark { objectName: "radioOn"; radio: true; selected: true }
                Mark { radio: true; selected: true; muted: true }
            }
        }
        Group {
            visible: root.section === "buttons"
            title: "TONE DOT / TONE MARK"
            Row {
                spacing: 14
                ToneDot { objectName: "dotOk"; tone: "ok" }
                ToneDot { objectName: "dotWarn"; tone: "warn" }
                ToneDot { objectName: "dotError"; tone: "error" }
                ToneDot { tone: "OK" }
                ToneDot { tone: "ok"; size: 40; glyphSize: 24 }
                ToneDot { tone: "error"; size: 40; glyphSize: 24 }
                ToneMark { objectName: "markOk"; tone: "ok"; size: 40; glyphSize: 24 }
                ToneMark { tone: "warn"; size: 40; glyphSize: 24 }
                ToneMark { objectName: "markError"; tone: "error"; size: 40; glyphSize: 24 }
                ToneMark { tone: ""; size: 40; glyphSize: 24 }
                ToneMark { tone: "ok"; size: 18; glyphSize: 30 }
            }
        }

        // ---- log rows, tail pill, scroll edges ------------------------------
        Group {
            visible: root.section === "logs"
            title: "LOG ROWS, GAMEPAD"
            Column {
                width: 560
                Repeater {
                    model: [["12:00:01", "Reading the package", ""],
                            ["12:00:02", "Verified 1,204 files", "ok"],
                            ["12:00:03", "Steam is still running", "warn"],
                            ["12:00:04", "Cannot write to the folder", "error"],
                            ["12:00:05", "Fetching chunk 17 of 240", "info"],
                            ["12:00:06", "Unpacking data.pak", "active"],
                            ["", "No stamp on this line", "muted"],
                            ["12:00:07", "A very long message that does not fit the row is cut at the right end with an ellipsis", "ok"],
                            ["12:00:08", "", ""]]
                    RichLogLineGamepad {
                        objectName: "gamepadLine" + index
                        width: 560
                        stamp: modelData[0]
                        text: modelData[1]
                        tone: modelData[2]
                    }
                }
            }
        }
        Group {
            visible: root.section === "logs"
            title: "LOG ROWS, MOUSE"
            Column {
                width: 380
                Repeater {
                    model: [["12:00:01", "Reading the package", ""],
                            ["12:00:02", "Verified 1,204 files", "ok"],
                            ["12:00:03", "Steam is still running", "warn"],
                            ["12:00:04", "Cannot write to the folder", "error"],
                            ["", "Tone words are case-sensitive: OK", "OK"],
                            ["12:00:07", "A very long message that does not fit the row is cut at the right end", "info"]]
                    RichLogLineMouse {
                        width: 380
                        stamp: modelData[0]
                        text: modelData[1]
                        tone: modelData[2]
                    }
                }
            }
        }
        Group {
            visible: root.section === "logs"
            title: "TAIL PILL"
            Row {
                spacing: 14
                TailPill { objectName: "tail"; label: "Newer lines"; height: 44 }
                TailPill { objectName: "tailFocused"; label: "Newer lines"; height: 44; focused: true }
                TailPill { label: "Newer lines"; height: 30; fontSize: 12; padX: 12 }
                TailPill { label: "Newer lines"; height: 30; fontSize: 12; padX: 12; focused: true }
                TailPill { label: ""; height: 44 }
            }
        }
        Group {
            visible: root.section === "logs"
            title: "SCROLL EDGES"
            Row {
                spacing: 14
                Repeater {
                    model: [[0, 0, 0, 0], [24, 48, 0, 0], [96, 96, 0.55, 0.55]]
                    Rectangle {
                        width: 220
                        height: 150
                        color: Colors.surface
                        border.width: 2
                        border.color: Colors.border
                        clip: true
                        Column {
                            x: 10
                            y: -12
                            Repeater {
                                model: 9
                                Text {
                                    text: "Content line " + (index + 1)
                                    color: Colors.text
                                    font.pixelSize: 15
                                    height: 20
                                }
                            }
                        }
                        ScrollEdges {
                            objectName: "edges" + index
                            anchors.fill: parent
                            inset: 2
                            fadeColor: Colors.surface
                            topDistance: modelData[0]
                            bottomDistance: modelData[1]
                            Component.onCompleted: {
                                topFlashOpacity = modelData[2]
                                bottomFlashOpacity = modelData[3]
                            }
                        }
                    }
                }
            }
        }

        // ---- finish screen widgets -------------------------------------------------
        Group {
            visible: root.section === "notes"
            title: "NOTE ROWS"
            Column {
                spacing: 10
                NoteRow { objectName: "noteOk"; width: 600; title: "The game is installed" }
                NoteRow {
                    objectName: "noteWarn"
                    width: 600; tone: "warn"
                    title: "Steam was not restarted"
                    detail: "Start it yourself to see the new shortcuts."
                    mainLabel: "Start Steam"
                }
                NoteRow {
                    objectName: "noteError"
                    width: 600; tone: "error"
                    title: "Two files could not be written"
                    detail: "The disk is full. Free some space and run the installer again to finish the install."
                    mainLabel: "Open log"; altLabel: "Copy"
                    mainFocused: true
                }
                NoteRow {
                    width: 600; tone: "ok"
                    title: "A long note title wraps at word boundaries inside the text column, and the card grows with it while the pill stays centred"
                    altLabel: "Details"; altFocused: true
                }
                NoteRow {
                    width: 420; tone: "warn"
                    dotSize: 18; padX: 12; padY: 10; minRowHeight: 36
                    titleSize: 13; detailSize: 12; pillFontSize: 12; pillHeight: 28
                    title: "Mouse sizes"; detail: "Smaller padding and text"; mainLabel: "Open"; altLabel: "Later"
                }
            }
        }
        Group {
            visible: root.section === "qr"
            title: "ACTION PILL"
            Row {
                spacing: 14
                ActionPill { objectName: "pillPlain"; label: "Later" }
                ActionPill { objectName: "pillAccent"; label: "Open"; accent: true }
                ActionPill { label: "More"; showGlyph: true; glyph: Pictures.glyphY }
                ActionPill { label: "Focused"; accent: true; focused: true }
                ActionPill { label: "" }
            }
        }
        Group {
            visible: root.section === "notes"
            title: "NOTE PANEL"
            Row {
                spacing: 14
                NotePanel {
                    objectName: "panelReport"
                    width: 344
                    caption: "REPORT"
                    body: "install: cannot write /games/data/pak01.bin: No space left on device (os error 28)"
                    mono: true; bodyColor: Colors.textSoft; bodySize: 13; captionSize: 13; pad: 16.08
                }
                NotePanel {
                    width: 226
                    caption: "REPORT"
                    body: "The install stopped at stage 3 of 6."
                    mono: true; bodyColor: Colors.textSoft; bodySize: 11; captionSize: 11; pad: 10
                }
                NotePanel { width: 226; body: "A panel without a caption, in Golos Text." }
            }
        }
        Group {
            visible: root.section === "qr"
            title: "QR TILE / WALLET"
            Row {
                spacing: 18
                QrTile { objectName: "qrCaptioned"; size: 165; image: root.qrPlate; caption: "Community chat" }
                QrTile { objectName: "qrHighlighted"; size: 165; image: root.qrPlate; caption: "A caption far wider than the plate"; highlighted: true }
                QrTile { objectName: "qrEmpty"; size: 49; captionSize: 12 }
                QrTile { size: 49; captionSize: 12; image: root.qrPlate; highlighted: true }
                Column {
                    spacing: 12
                    WalletBlock {
                        objectName: "wallet"
                        width: 344
                        address: "UQBvI0aFLnw2QbZgjMPCLRdtRHxhUyinQudg6sdiohIwg5jL"
                        qr: root.qrPlate
                        title: "SUPPORT THE AUTHORS"
                        copyLabel: "Copy address"; copiedLabel: "Copied"
                    }
                    WalletBlock {
                        objectName: "walletCopied"
                        width: 226; compact: true
                        qr: root.qrPlate
                        title: "SUPPORT THE AUTHORS"
                        copyLabel: "Copy address"; copiedLabel: "Copied"
                        Component.onCompleted: copied = true
                    }
                    WalletBlock {
                        width: 226; compact: true
                        title: "NO QR CODE"
                        copyLabel: "Copy address"; copiedLabel: "Copied"
                    }
                }
            }
        }
    }
}
