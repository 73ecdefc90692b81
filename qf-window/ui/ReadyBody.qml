import QtQuick
import QuenFax
import QuenFax.Widgets

// The ready step's one page body, shared by the mouse step (ReadyMouse) and
// the gamepad page (ReadyGamepad) at two size sets: the header, what will
// be installed, the runtime panel, the installed base game row, the
// dependencies, the changes, the verify option and the close-Steam card;
// above them all, why nothing can be installed (a fix package's game to
// mend not found, a package that cannot be opened), which leaves the page
// without the verify option.
// Every part but the header and the verify option exists only while its
// condition holds. The body reads the window and fires its own callbacks;
// the page that holds it forwards them.
Item {
    id: root

    required property MainWindow ui
    property bool pad: false

    signal runtimeCheck()
    signal runtimeInstall()
    signal toggleCloseSteam()
    signal toggleDepot(int index)
    signal toggleSkip()
    signal toggleVerify()

    readonly property real spacing: pad ? 16 : 10
    readonly property real cardHeight: pad ? 84 : 66
    // The column's own height: the parts at their heights and the gaps.
    readonly property real preferredHeight: column.implicitHeight
    readonly property real minimumWidth: 0
    // The runtime buttons, for a page that scrolls the focused one into
    // view.
    readonly property Item runtimeInstallButton: runtimeHost.item ? runtimeHost.item.installButton : null
    readonly property Item runtimeCheckButton: runtimeHost.item ? runtimeHost.item.checkButton : null
    // The control at a focus position (ReadySlots), for a page that scrolls
    // the focused one into view; null where none is drawn.
    function controlAt(f) {
        if (f < 0) return null
        if (f === 0) return verifyCard.visible ? verifyCard : null
        if (f === root.ui.readyCloseSlot) return closeHost.item
        if (f === root.ui.runtimeInstallSlot) return runtimeInstallButton
        if (f === root.ui.runtimeCheckSlot) return runtimeCheckButton
        if (f === root.ui.readyBaseSlot) return baseHost.item
        const depot = root.ui.readyDepotSlot
        if (depot >= 0 && f >= depot && depotsHost.item) return depotsHost.item.rowAt(f - depot)
        return null
    }

    // Lays the column out at once (it otherwise waits for the next frame).
    function layoutNow() { column.layoutNow() }

    Box {
        id: column
        objectName: "column"
        direction: Box.Column
        spacing: root.spacing
        width: root.width
        height: Math.max(root.height, implicitHeight)

        Column {
            id: header
            objectName: "header"
            spacing: 4
            PlainText {
                objectName: "title"
                width: header.width
                clip: true
                text: root.ui.readyTitle
                font.family: "Manrope"
                font.pixelSize: root.pad ? 44 : 24
                font.weight: 800
                color: Colors.text
                wrapMode: Text.NoWrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            PlainText {
                objectName: "subtitle"
                width: header.width
                text: root.ui.readySubtitle
                font.family: "Golos Text"
                font.pixelSize: root.pad ? 19 : 13
                color: Colors.caption
                wrapMode: Text.WordWrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        // A fix package that finds no game to mend says so first: which
        // game it is for and what to do. The install cannot start then.
        Loader {
            id: fixHost
            objectName: "fixHost"
            active: root.ui.locationProblem !== ""
            sourceComponent: RuntimePanel {
                objectName: "fixProblem"
                pad: root.pad
                present: false
                actionable: false
                status: root.ui.locationProblem
            }
        }
        Loader {
            id: contentsHost
            objectName: "contentsHost"
            active: root.ui.readyContentsRows.count > 0
            sourceComponent: ReadySummaryList {
                objectName: "contents"
                pad: root.pad
                rows: root.ui.readyContentsRows
                title: root.ui.readyContents
            }
        }
        Loader {
            id: runtimeHost
            objectName: "runtimeHost"
            active: root.ui.runtimeNeeded
            sourceComponent: RuntimePanel {
                objectName: "runtime"
                pad: root.pad
                present: root.ui.runtimeReady
                status: root.ui.runtimeStatus
                detail: root.ui.runtimeDetail
                installLabel: root.ui.runtimeInstallLabel
                checkLabel: root.ui.runtimeCheckLabel
                installFocused: root.ui.runtimeInstallSlot >= 0 && root.ui.focusIndex === root.ui.runtimeInstallSlot
                checkFocused: root.ui.runtimeCheckSlot >= 0 && root.ui.focusIndex === root.ui.runtimeCheckSlot
                onInstall: root.runtimeInstall()
                onCheck: root.runtimeCheck()
            }
        }
        Loader {
            id: baseHost
            objectName: "baseHost"
            active: root.ui.alreadyInstalledShown
            sourceComponent: BaseGameRow {
                objectName: "base"
                pad: root.pad
                skipped: root.ui.baseSkipped
                label: root.ui.readyBaseLabel
                action: root.ui.readyBaseAction
                focused: root.ui.readyBaseSlot >= 0 && root.ui.focusIndex === root.ui.readyBaseSlot
                onToggle: root.toggleSkip()
            }
        }
        Loader {
            id: depotsHost
            objectName: "depotsHost"
            active: root.ui.depots.count > 0
            sourceComponent: ReadyDepotsList {
                objectName: "depots"
                pad: root.pad
                choices: root.ui.depots
                title: root.ui.readyDepots
                note: root.ui.readyDepotsNote
                focusFirst: root.ui.readyDepotSlot
                focusIndex: root.ui.focusIndex
                onToggle: (index) => root.toggleDepot(index)
            }
        }
        Loader {
            id: changesHost
            objectName: "changesHost"
            active: root.ui.readyChangeRows.count > 0
            sourceComponent: ReadySummaryList {
                objectName: "changes"
                pad: root.pad
                rows: root.ui.readyChangeRows
                title: root.ui.readyChanges
                headingColour: Colors.warn
                mark: "\u2192"
                markColour: Colors.warn
                showDetail: false
            }
        }
        Item {
            objectName: "spacer"
            Box.minimumHeight: 0
            Box.preferredHeight: 0
            Box.stretch: 1
        }
        ReadyOptionCard {
            id: verifyCard
            objectName: "verify"
            // Nothing to verify on a page that can install nothing.
            visible: root.ui.locationProblem === ""
            Box.fixedHeight: root.cardHeight
            pad: root.pad
            label: root.ui.readyVerify
            look: StepLooks.optionCard(root.ui.verifyInstall, root.ui.focusIndex === 0, root.ui.readyVerifyNote)
            onClicked: root.toggleVerify()
        }
        Loader {
            id: closeHost
            objectName: "closeHost"
            active: root.ui.steamMustClose && root.ui.steamRowShown
            Box.fixedHeight: root.cardHeight
            sourceComponent: ReadyOptionCard {
                objectName: "closeSteam"
                pad: root.pad
                label: root.ui.readyCloseSteam
                look: StepLooks.closeSteamCard(root.ui.closeSteam, root.ui.steamMustClose, root.ui.locationProblem,
                                               root.ui.readyCloseSlot >= 0
                                                   && root.ui.focusIndex === root.ui.readyCloseSlot,
                                               root.ui.readyCloseSteamNote,
                                               root.ui.readyBlocked)
                onClicked: root.toggleCloseSteam()
            }
        }
    }
}
