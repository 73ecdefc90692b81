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
    minimumWidth: ui.mouseMode ? 1024 : 1280
    minimumHeight: ui.mouseMode ? 640 : 800
    width: ui.mouseMode ? 1024 : 1280
    height: ui.mouseMode ? 640 : 800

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
    }
}
