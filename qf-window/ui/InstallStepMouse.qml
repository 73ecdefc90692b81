import QtQuick
import QuenFax
import QuenFax.Widgets

// The mouse install step, the mouse shell's install host's content: the
// heading with the status line, the progress bar, the stage chips in one
// or two rows, and a lower area holding the screenshot band and the tips
// (at most 320 px high while there are screenshots and the log is closed)
// with the install's latest message under them; the live log slides up
// over that area while the log is shown. Building it asks the driver to
// start the install, which starts one only for a request not yet served.
Box {
    id: root
    objectName: "installStepMouse"

    direction: Box.Column
    spacing: 12

    required property MainWindow ui

    readonly property bool failed: ui.installError !== ""
    readonly property bool hasShots: ui.screenshotRows.length > 0
    readonly property bool hasTips: ui.tips.length > 0
    readonly property real panelsCap: ui.logShown || !hasShots ? 100000 : 320
    readonly property alias logPanel: logPanel

    Component.onCompleted: ui.start_install()

    Column {
        id: headingGroup
        objectName: "headingGroup"
        Box.fixedHeight: implicitHeight
        spacing: 4
        PlainText {
            objectName: "heading"
            width: root.width
            text: InstallLook.mouseHeading(ui.installError, ui.installStopped, ui.installState, ui.stageTitle,
                                           ui.words.installFailed, ui.words.installStopped, ui.words.installDone)
            font.family: "Manrope"
            font.pixelSize: 24
            font.weight: 800
            color: root.failed ? "#ff8c7a" : "#f2f3f5"
            wrapMode: Text.NoWrap
            clip: true
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Loader {
            objectName: "resumeNote"
            // What the stop kept or removed, as the driver says it.
            active: InstallLook.resumeNote(ui.installStopped, ui.installError) && ui.stopNote !== ""
            visible: active
            width: root.width
            sourceComponent: PlainText {
                width: root.width
                text: ui.stopNote
                font.pixelSize: 14
                color: "#4bde87"
                wrapMode: Text.WordWrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
        PlainText {
            objectName: "status"
            width: root.width
            text: InstallLook.mouseStatus(ui.installError, ui.sizeText, ui.speedText, ui.etaText, ui.words.etaPrefix)
            font.pixelSize: 14
            color: root.failed ? "#ff8c7a" : "#a2a8b2"
            wrapMode: Text.WordWrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    InstallBar {
        id: bar
        objectName: "bar"
        Box.fixedHeight: 36
        fraction: ui.progressFraction
        known: ui.sizeKnown
        failed: root.failed
    }

    Column {
        id: chips
        objectName: "chips"
        Box.fixedHeight: implicitHeight
        spacing: 6
        Box {
            id: firstRow
            objectName: "firstRow"
            width: root.width
            height: 38
            spacing: 8
            Repeater {
                model: ui.stageChipsFirst
                StageChipBox {
                    Box.stretch: 1
                    Box.fixedHeight: 38
                    title: model.title
                    chipState: model.state
                }
            }
        }
        Loader {
            objectName: "secondRow"
            active: ui.stageChipsSecond.count > 0
            visible: active
            width: root.width
            height: active ? 38 : 0
            sourceComponent: Box {
                width: root.width
                height: 38
                spacing: 8
                Repeater {
                    model: ui.stageChipsSecond
                    StageChipBox {
                        Box.stretch: 1
                        Box.fixedHeight: 38
                        title: model.title
                        chipState: model.state
                    }
                }
            }
        }
    }

    Item {
        id: bottom
        objectName: "bottomArea"
        Box.stretch: 1
        Box.preferredHeight: 0
        Box.minimumHeight: inner.minimumHeight
        Box.maximumHeight: inner.maximumHeight
        clip: true

        Box {
            id: inner
            width: bottom.width
            height: bottom.height
            direction: Box.Column
            spacing: 12

            Item {
                id: panels
                objectName: "panels"
                Box.minimumHeight: 120
                Box.maximumHeight: root.panelsCap
                Box.preferredHeight: 0
                Box.stretch: 1
                clip: true

                Box {
                    id: stack
                    width: panels.width
                    height: panels.height
                    direction: Box.Column
                    spacing: 8

                    Item {
                        objectName: "filler"
                        visible: !root.hasShots
                        Box.stretch: 1
                    }
                    Loader {
                        id: bandSlot
                        objectName: "band"
                        active: root.hasShots
                        Box.stretch: 1
                        Box.minimumHeight: 0
                        Box.maximumHeight: 100000
                        Box.preferredHeight: item ? item.preferredHeight : 0
                        sourceComponent: ScreenshotBand { gamepad: false }
                    }
                    Loader {
                        objectName: "tips"
                        active: root.hasTips
                        Box.fixedHeight: 104
                        sourceComponent: TipsPanel { gamepad: false }
                    }
                }
            }

            Loader {
                objectName: "note"
                active: ui.statusText !== ""
                Box.fixedHeight: item ? item.implicitHeight : 0
                // The newest log line, drawn as the log draws its lines.
                sourceComponent: LogText {
                    text: ui.statusText
                    font.pixelSize: 12
                }
            }
        }

        Item {
            id: logOverlay
            objectName: "logOverlay"
            width: bottom.width
            height: bottom.height
            // Only opening and closing slide; the area settling its height
            // moves the panel at once.
            property real openShare: ui.logShown ? 1 : 0
            Behavior on openShare {
                NumberAnimation { duration: 280; easing.type: Easing.Bezier; easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1] }
            }
            y: (1 - openShare) * bottom.height
            InstallLogMouse {
                id: logPanel
                anchors.fill: parent
                shown: logOverlay.y < logOverlay.height
            }
        }
    }
}
