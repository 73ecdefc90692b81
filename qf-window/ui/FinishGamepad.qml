import QtQuick
import QuenFax
import QuenFax.Widgets

// The finish screen in gamepad mode, drawn for a 1280 x 800 handheld: a
// backdrop that mirrors the window's finish state for its body and its QR
// overlay, derives the tone, the mode switch and the focus positions (from
// the window's finish focus map, the one the driver answers Return with),
// and passes every action on to the window's finish_action.
Rectangle {
    id: finishFrame
    objectName: "finishGamepad"

    required property MainWindow ui

    color: Colors.backdrop

    readonly property string finishStatus: ui.finishStatus
    readonly property string finishTone: finishStatus === "error" ? "error" : "ok"
    readonly property string finishHeadline: ui.finishHeadline
    readonly property string finishBadge: ui.finishBadge
    readonly property string finishGameTitle: ui.finishGameTitle
    // The game title, or the error text after a failure.
    readonly property string finishDetail: ui.finishSubject
    readonly property string finishPrimaryLabel: ui.finishPrimaryLabel
    readonly property string finishInLibrary: ui.finishInLibrary
    readonly property string finishHint: ui.finishHint
    readonly property string finishSaveLogLabel: ui.finishSaveLogLabel
    readonly property string finishCloseLabel: ui.finishCloseLabel
    readonly property string finishSupportTitle: ui.finishSupportTitle
    readonly property string finishSupportNote: ui.finishSupportNote
    readonly property string finishReportTitle: ui.finishReportLabel
    readonly property string finishReport: ui.finishErrorText
    // The window's three further finish texts: the extra panel's heading
    // and text, and the more pill's label.
    readonly property string finishExtraTitle: ui.finishExtraA
    readonly property string finishExtra: ui.finishExtraB
    readonly property string finishMoreLabel: ui.finishExtraC
    readonly property var finishLinks: ui.finishLinks
    // Rows below it get a QR tile.
    readonly property int finishTileLimit: ui.finishNumberA
    readonly property var finishNotes: ui.finishNotes
    // The note pills' positions after the primary card.
    readonly property int finishNoteActions: ui.finishNumberB
    readonly property string walletTitle: ui.walletTitle
    readonly property string walletAddress: ui.walletAddress
    readonly property url walletQr: ui.walletQr
    readonly property int walletCopies: ui.walletCopies
    readonly property string copyAddressLabel: ui.copyAddressLabel
    readonly property string copiedLabel: ui.copiedLabel
    readonly property bool qrOpen: ui.qrOpen
    readonly property bool qrClosed: !qrOpen
    readonly property int qrIndex: ui.qrIndex
    readonly property string qrHint: ui.qrHint
    readonly property string qrCloseLabel: ui.qrCloseLabel
    readonly property string qrNextLabel: ui.qrNextLabel
    readonly property int focusIndex: ui.focusIndex
    readonly property bool glyphsShown: ui.platformFlag
    readonly property int finishSaveLogFocus: ui.finishSaveLogFocus
    readonly property int finishMoreFocus: ui.finishMoreFocus
    readonly property int finishCloseFocus: ui.finishCloseFocus
    readonly property url modeIcon: Pictures.tinted(ui.mouseMode ? "gamepad-2" : "mouse-pointer-2", Colors.caption)
    readonly property string modeLabel: ui.mouseMode ? ui.words.modeLarge : ui.words.modeMouse
    // The lit item ("primary", "note-alt", "note-main", "save-log", "tile",
    // "more", "close"; "" while the overlay is open) and its row.
    readonly property string lit: ui.finishLit
    readonly property int litIndex: ui.finishLitIndex

    // The note rows of the note pills next to the focus, -1 for none.
    readonly property int nextNote: ui.finishNextNote
    readonly property int prevNote: ui.finishPrevNote

    function action(id, index) { ui.finish_action(id, index) }
    // The window's keys come here first: the notes list takes the arrows
    // and the page keys while it has lines to show that way.
    function keyScroll(key) { return !qrOpen && body.keyScroll(key) }
    function modeToggle() { ui.switchMode() }

    FinishBodyGamepad {
        id: body
        objectName: "body"
        frame: finishFrame
        width: finishFrame.width
        height: finishFrame.height
    }

    Loader {
        objectName: "qrOverlay"
        width: finishFrame.width
        height: finishFrame.height
        active: finishFrame.qrOpen
        sourceComponent: FinishQrOverlayGamepad { frame: finishFrame }
    }
}
