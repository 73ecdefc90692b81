import QtQuick
import QuenFax
import QuenFax.Widgets

// The finish screen in mouse mode: a plain backdrop that gathers the finish
// state into one set of properties, read by its body and its QR overlay
// (neither reads the window), and passes every click on to the window's
// finish_action. The focus positions come from the window's finish focus
// map (finish-lit and finish-lit-index name the lit item), the same map the
// driver answers Return with.
Rectangle {
    id: finishFrame
    objectName: "finishMouse"

    required property MainWindow ui

    color: Colors.backdrop

    readonly property int focusIndex: ui.focusIndex
    readonly property var finishLinks: ui.finishLinks
    readonly property var finishNotes: ui.finishNotes
    readonly property var railTitles: ui.railTitles
    readonly property string finishStatus: ui.finishStatus
    // "error" only for exactly "error".
    readonly property string tone: finishStatus === "error" ? "error" : "ok"
    readonly property string finishBadge: ui.finishBadge
    readonly property string finishHeadline: ui.finishHeadline
    readonly property string finishSubject: ui.finishSubject
    readonly property string finishGameTitle: ui.finishGameTitle
    readonly property string finishErrorText: ui.finishErrorText
    readonly property string finishReportLabel: ui.finishReportLabel
    readonly property string finishPrimaryLabel: ui.finishPrimaryLabel
    readonly property string finishSaveLogLabel: ui.finishSaveLogLabel
    readonly property string finishLogTitle: ui.finishLogTitle
    // Where the log was saved, or why it could not be.
    readonly property string finishLogResult: ui.finishLogPath
    readonly property string finishRemovableNote: ui.finishRemovableNote
    readonly property string finishSupportTitle: ui.finishSupportTitle
    readonly property string finishSupportNote: ui.finishSupportNote
    readonly property string walletTitle: ui.walletTitle
    readonly property string walletAddress: ui.walletAddress
    readonly property url walletQr: ui.walletQr
    readonly property int walletCopies: ui.walletCopies
    readonly property string walletCopyLabel: ui.copyAddressLabel
    readonly property string walletCopiedLabel: ui.copiedLabel
    readonly property bool qrOpen: ui.qrOpen
    readonly property int qrIndex: ui.qrIndex
    readonly property string qrHint: ui.qrHint
    readonly property string qrCloseLabel: ui.qrCloseLabel
    readonly property string qrNextLabel: ui.qrNextLabel
    readonly property url modeIcon: Pictures.tinted(ui.mouseMode ? "gamepad-2" : "mouse-pointer-2", Colors.caption)
    readonly property string modeLabel: ui.mouseMode ? ui.words.modeLarge : ui.words.modeMouse
    // The note pills' positions (finish-number-b of them) sit between the
    // primary button and the save-log pill.
    readonly property int finishFocusOffset: ui.finishNumberB
    readonly property int saveLogFocus: ui.finishSaveLogFocus
    readonly property int closeFocus: ui.finishCloseFocus
    // The lit item: "primary", "note-alt", "note-main", "save-log", "tile",
    // "close", or "" (also while the QR overlay is open).
    readonly property string lit: ui.finishLit
    readonly property int litIndex: ui.finishLitIndex

    function action(id, index) { ui.finish_action(id, index) }
    function toggleMode() { ui.switchMode() }

    FinishBodyMouse {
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
        sourceComponent: FinishQrOverlayMouse { frame: finishFrame }
    }
}
