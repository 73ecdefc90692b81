import QtQuick
import QuenFax
import QuenFax.Widgets

// The gamepad install page, the gamepad shell's install page content (the
// full window width, the page area's height): the stage chips, the
// progress bar, the size and status texts, a lower region with the
// screenshots, the last log lines and the tips, over which the full log
// slides up while the log is shown, and the install's latest message.
// Building it asks the driver to start the install, which starts one only
// for a request not yet served.
Box {
    id: root
    objectName: "installPageGamepad"

    direction: Box.Column
    leftPadding: 40
    rightPadding: 40
    topPadding: 8
    bottomPadding: 8
    spacing: 14

    required property MainWindow ui

    readonly property bool failed: ui.installError !== ""
    readonly property real contentWidth: width - 80
    readonly property alias logView: logView

    Component.onCompleted: ui.start_install()

    // The open log takes the arrows and the page keys while it has lines
    // to show that way.
    function keyScroll(key) { return ui.logShown && logView.keyScroll(key) }

    Box {
        id: chipRow
        objectName: "chipRow"
        Box.fixedHeight: 52
        spacing: 10
        Repeater {
            model: ui.stageChips
            StageChipGamepad {
                Box.stretch: 1
                Box.fixedHeight: 52
                title: model.title
                stepText: model.stepText
                chipState: model.state
            }
        }
    }

    InstallBar {
        objectName: "bar"
        Box.fixedHeight: 36
        fraction: ui.progressFraction
        known: ui.sizeKnown
        failed: root.failed
    }

    Item {
        id: textRow
        objectName: "textRow"
        Box.fixedHeight: Math.max(sizeText.implicitHeight, status.implicitHeight)
        PlainText {
            id: sizeText
            objectName: "sizeText"
            text: ui.sizeText
            font.family: "Manrope"
            font.pixelSize: 18
            font.weight: 700
            color: "#f2f3f5"
            wrapMode: Text.NoWrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        PlainText {
            id: status
            objectName: "status"
            width: Math.min(implicitWidth, Math.max(0, textRow.width - sizeText.implicitWidth))
            x: textRow.width - width
            text: InstallLook.gamepadStatus(ui.installError, ui.speedText, ui.etaText, ui.words.etaPrefix, ui.stageTitle,
                                            ui.installStopped, ui.installState, ui.words.installStopped,
                                            ui.words.installDone)
            font.pixelSize: 15
            color: root.failed ? "#ff8c7a" : "#a2a8b2"
            elide: Text.ElideRight
            wrapMode: Text.NoWrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    Item {
        id: region
        objectName: "lowerRegion"
        Box.stretch: 1
        Box.preferredHeight: 0
        clip: true

        Box {
            id: media
            objectName: "mediaRow"
            width: region.width
            height: region.height
            spacing: 16
            Loader {
                objectName: "band"
                active: ui.screenshotRows.length > 0
                Box.stretch: 2
                Box.preferredWidth: 0
                sourceComponent: ScreenshotBand { gamepad: true }
            }
            Box {
                id: rightColumn
                objectName: "rightColumn"
                direction: Box.Column
                spacing: 12
                Box.stretch: 1
                Box.preferredWidth: 0
                Loader {
                    objectName: "recent"
                    active: !ui.logShown
                    Box.stretch: 1
                    Box.preferredHeight: 0
                    sourceComponent: RecentLinesGamepad {}
                }
                Loader {
                    objectName: "tips"
                    active: ui.tips.length > 0
                    Box.minimumHeight: 120
                    Box.preferredHeight: item ? item.preferredHeight : 120
                    Box.maximumHeight: item ? item.maximumHeight : 120
                    sourceComponent: TipsPanel { gamepad: true }
                }
            }
        }

        Rectangle {
            id: logPanel
            objectName: "logPanel"
            width: region.width
            height: region.height
            color: "#08090c"
            // Only opening and closing slide; the region settling its
            // height moves the panel at once.
            property real openShare: ui.logShown ? 1 : 0
            Behavior on openShare {
                NumberAnimation { duration: 280; easing.type: Easing.Bezier; easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1] }
            }
            y: (1 - openShare) * region.height

            Item {
                id: header
                x: 20
                y: 8
                width: logPanel.width - 40
                height: Math.max(logTitle.implicitHeight, logHint.implicitHeight)
                PlainText {
                    id: logTitle
                    objectName: "logTitle"
                    height: header.height
                    text: ui.words.details
                    font.family: "Manrope"
                    font.pixelSize: 22
                    font.weight: 800
                    color: "#f2f3f5"
                    verticalAlignment: Text.AlignVCenter
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                PlainText {
                    id: logHint
                    objectName: "logHint"
                    x: logTitle.implicitWidth + 24
                    height: header.height
                    text: ui.words.logHintCouch
                    font.pixelSize: 15
                    color: "#6c737f"
                    verticalAlignment: Text.AlignVCenter
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            InstallLogGamepad {
                id: logView
                x: 20
                y: header.y + header.height + 12
                width: root.width - 120
                // Whole rows below the padding: followed to its newest line,
                // or stepped by the keys, no row is cut at the top.
                height: {
                    const room = footer.y - 12 - y - 2 - padBottom
                    return room <= 0 ? Math.max(0, footer.y - 12 - y) : 2 + padBottom + Math.floor(room / rowHeight) * rowHeight
                }
                shown: logPanel.y < region.height
            }

            Item {
                id: footer
                objectName: "logFooter"
                x: 20
                y: logPanel.height - 16 - 48
                width: logPanel.width - 40
                height: 48
                GlyphButton {
                    objectName: "saveLog"
                    x: 12
                    glyph: Pictures.glyphX
                    label: ui.words.saveLog
                    showGlyph: ui.platformFlag
                    // The open panel's one content focus stop.
                    focused: ui.logShown && ui.contentCount === 1 && ui.focusIndex === 0
                    onClicked: ui.save_log()
                }
            }
        }
    }

    Loader {
        objectName: "detail"
        active: ui.detailText !== ""
        Box.fixedHeight: item ? item.implicitHeight : 0
        // The newest log line, drawn as the log draws its lines.
        sourceComponent: LogText {
            text: ui.detailText
            font.pixelSize: 13
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
