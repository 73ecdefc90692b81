import QtQuick
import QuenFax

// The window's element tree, back to front; later elements are drawn above
// earlier ones and take the pointer first. The root holds keyboard focus and
// the one key handler; every screen slot is a Loader that exists while its
// condition holds. The screens themselves are set into the slots below.
Item {
    id: root

    required property MainWindow ui

    // The frame of the current screen: exactly one is present.
    property Component finishGamepad: null
    property Component finishMouse: null
    property Component gamepadShell: null
    property Component mouseShell: null
    // Overlays.
    property Component browserGamepad: null
    property Component browserOverlayMouse: null
    property Component modalGamepad: null
    property Component modalMouse: null
    property Component choiceList: null
    property Component startSheet: null
    // What the open start sheet's own layout needs of the window.
    readonly property real sheetMinimumWidth: root.ui.sheetOpen && sheetHost.item && ("minimumWidth" in sheetHost.item)
                                              ? sheetHost.item.minimumWidth : 0
    readonly property real sheetMinimumHeight: root.ui.sheetOpen && sheetHost.item && ("minimumHeight" in sheetHost.item)
                                               ? sheetHost.item.minimumHeight : 0
    property Component errorScreen: null

    focus: true
    // The page under no overlay takes the arrows first while it has text
    // to show that way, and the page keys (a page scrolls by keys too).
    Keys.onPressed: (event) => { event.accepted = root.pageKey(event.key) || root.ui.pressKey(event.key) }
    function pageKey(key) {
        if (errorHost.item && errorHost.item.keyScroll(key)) return true
        if (root.ui.atFinish && !root.ui.mouseMode && !root.ui.qrOpen)
            return finishGamepadHost.item !== null && ("keyScroll" in finishGamepadHost.item)
                   && finishGamepadHost.item.keyScroll(key)
        if (!root.ui.pageKeys) return false
        const shell = gamepadShellHost.item || mouseShellHost.item
        return shell !== null && ("keyScroll" in shell) && shell.keyScroll(key)
    }

    // Gives the keys back to the root, after a text field was used.
    function takeKeys() { root.forceActiveFocus() }

    Loader {
        id: finishGamepadHost
        objectName: "finishGamepad"
        anchors.fill: parent
        active: root.ui.atFinish && !root.ui.mouseMode
        sourceComponent: root.finishGamepad
    }
    Loader {
        objectName: "finishMouse"
        anchors.fill: parent
        active: root.ui.atFinish && root.ui.mouseMode
        sourceComponent: root.finishMouse
    }
    Loader {
        id: gamepadShellHost
        objectName: "gamepadShell"
        anchors.fill: parent
        active: !root.ui.mouseMode && !root.ui.atFinish
        sourceComponent: root.gamepadShell
    }
    Loader {
        id: mouseShellHost
        objectName: "mouseShell"
        anchors.fill: parent
        active: root.ui.mouseMode && !root.ui.atFinish
        sourceComponent: root.mouseShell
    }
    Loader {
        objectName: "browserGamepad"
        anchors.fill: parent
        // The browser's text field may hold the keys; once the browser is
        // gone they come back to the root.
        onActiveChanged: if (!active) root.takeKeys()
        active: root.ui.browserOpen && !root.ui.mouseMode
        sourceComponent: root.browserGamepad
    }
    Loader {
        objectName: "browserOverlayMouse"
        anchors.fill: parent
        // The browser's text field may hold the keys; once the browser is
        // gone they come back to the root.
        onActiveChanged: if (!active) root.takeKeys()
        active: root.ui.browserOpen && root.ui.mouseMode
        sourceComponent: root.browserOverlayMouse
    }
    Loader {
        objectName: "modalGamepad"
        anchors.fill: parent
        active: root.ui.modalOpen && !root.ui.mouseMode
        sourceComponent: root.modalGamepad
    }
    Loader {
        objectName: "modalMouse"
        anchors.fill: parent
        active: root.ui.modalOpen && root.ui.mouseMode
        sourceComponent: root.modalMouse
    }
    Loader {
        objectName: "choiceList"
        anchors.fill: parent
        active: root.ui.choiceOpen
        sourceComponent: root.choiceList
    }
    // The start sheet always exists; while it is closed it is clipped to
    // nothing, so it neither shows nor takes the pointer.
    Item {
        objectName: "startSheetClip"
        clip: true
        width: root.ui.sheetOpen ? root.width : 0
        height: root.ui.sheetOpen ? root.height : 0
        Loader {
            id: sheetHost
            objectName: "startSheet"
            width: root.width
            height: root.height
            sourceComponent: root.startSheet
        }
    }
    Loader {
        id: errorHost
        objectName: "errorScreen"
        anchors.fill: parent
        active: root.ui.errorShown
        sourceComponent: root.errorScreen
    }
}
