import QtQuick
import QtQuick.Window
import QuenFax

// The wizard's one window. Its size floor and first size follow the input
// mode; everything inside is WindowContent.
Window {
    id: window

    required property MainWindow ui

    title: "QuenFax Installer"
    color: "#08090c"
    visible: false
    // The larger of the mode's floor and what the open start sheet needs.
    minimumWidth: Math.max(ui.mouseMode ? 1024 : 1280, content.sheetMinimumWidth)
    minimumHeight: Math.max(ui.mouseMode ? 640 : 800, content.sheetMinimumHeight)
    width: minimumWidth
    height: minimumHeight

    // The desktop's close (the title bar, Alt+F4) while an install runs or
    // stops is the wizard's own close: it asks whether to stop, and the
    // window stays. Before the install and after it the window closes.
    onClosing: (close) => {
        if (!ui.installRunning) return
        close.accepted = false
        ui.quit()
    }

    WindowContent {
        id: content
        anchors.fill: parent
        ui: window.ui
        focus: true
        browserOverlayMouse: Component { BrowserOverlayMouse { ui: window.ui } }
        browserGamepad: Component { BrowserOverlayGamepad { ui: window.ui } }
        mouseShell: Component { MouseShell { ui: window.ui } }
        gamepadShell: Component { GamepadShell { ui: window.ui } }
        startSheet: Component { StartSheet { ui: window.ui } }
        finishMouse: Component { FinishMouse { ui: window.ui } }
        finishGamepad: Component { FinishGamepad { ui: window.ui } }

        modalMouse: Component {
            ModalMouse {
                actions: window.ui.askActions
                body: window.ui.modalBody
                focusIndex: window.ui.focusIndex
                detail: window.ui.modalDetail
                title: window.ui.modalTitle
                tone: window.ui.modalTone
                onPicked: (answerId) => window.ui.answer(answerId)
            }
        }
        modalGamepad: Component {
            ModalGamepad {
                actions: window.ui.askActions
                body: window.ui.modalBody
                focusIndex: window.ui.focusIndex
                hint: window.ui.modalHint
                glyphsShown: window.ui.platformFlag
                detail: window.ui.modalDetail
                title: window.ui.modalTitle
                tone: window.ui.modalTone
                onPicked: (answerId) => window.ui.answer(answerId)
            }
        }
        choiceList: Component {
            ChoiceList {
                title: window.ui.choiceTitle
                body: window.ui.choiceBody
                cancelLabel: window.ui.choiceCancelLabel
                rows: window.ui.choiceRows
                focusIndex: window.ui.focusIndex
                compact: window.ui.mouseMode
                onPicked: (index) => window.ui.chosen(index)
                onCancelled: window.ui.choice_cancelled()
            }
        }
        errorScreen: Component {
            ErrorScreen {
                closeLabel: window.ui.errorCloseLabel
                copyLabel: window.ui.errorCopyLabel
                retryLabel: window.ui.errorRetryLabel
                saveLabel: window.ui.errorSaveLabel
                body: window.ui.errorAdvice
                compact: window.ui.mouseMode
                facts: window.ui.errorFacts
                focusIndex: window.ui.focusIndex
                heading: window.ui.errorHeading
                hint: window.ui.errorHint
                lines: window.ui.errorLines
                glyphsShown: window.ui.platformFlag
                result: window.ui.errorStatus
                title: window.ui.errorTitle
                onClose: window.ui.error_close()
                onCopy: window.ui.error_copy()
                onRetry: window.ui.error_retry()
                onSave: window.ui.error_save()
            }
        }
    }
}
