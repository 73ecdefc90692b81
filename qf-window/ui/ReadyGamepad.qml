import QtQuick
import QuenFax
import QuenFax.Widgets

// The gamepad wizard's ready page: the ready body at the gamepad sizes in a
// scrolling frame of its own over the shell's page area, 96 px in from the
// sides and 16 px from the top and bottom. The body's callbacks go to the
// window; the two option cards flip their window flags. The focused
// control is kept in view (nothing else can scroll the page from a
// gamepad).
Item {
    id: root

    required property MainWindow ui

    readonly property alias body: body
    readonly property alias scrollArea: area

    Flickable {
        id: area
        objectName: "scrollArea"
        anchors.fill: parent
        clip: true
        contentWidth: Math.max(width, body.minimumWidth + 192)
        contentHeight: body.preferredHeight + 32
        boundsBehavior: Flickable.StopAtBounds
        flickableDirection: Flickable.VerticalFlick

        ReadyBody {
            id: body
            objectName: "ready"
            ui: root.ui
            pad: true
            x: 96
            y: 16
            width: Math.max(0, area.contentWidth - 192)
            height: preferredHeight
            onRuntimeCheck: root.ui.runtime_check()
            onRuntimeInstall: root.ui.runtime_install()
            onToggleDepot: (index) => root.ui.toggle_depot(index)
            onToggleSkip: root.ui.toggle_skip()
            onToggleCloseSteam: if (!root.ui.settling) root.ui.closeSteam = !root.ui.closeSteam
            onToggleVerify: if (!root.ui.settling) root.ui.verifyInstall = !root.ui.verifyInstall
        }
    }

    // The focused control comes into view by the least scroll that shows it
    // whole: when the page opens, when the focus moves and when the body
    // changes its height (rows filled in after the page opened). A gamepad
    // has no other way to scroll the page.
    function follow() {
        const control = body.controlAt(root.ui.focusIndex)
        if (!control) return
        body.layoutNow()
        const top = control.mapToItem(body, 0, 0).y + 16
        area.contentY = StepLooks.followOffset(top, control.height, area.height, area.contentHeight, area.contentY)
    }
    KeyScroller {
        id: keys
        flick: area
        ui: root.ui
        stopAt: (f) => body.controlAt(f)
    }
    function keyScroll(key) { return keys.press(key) }
    Component.onCompleted: Qt.callLater(root.follow)
    onHeightChanged: Qt.callLater(root.follow)
    Connections {
        target: root.ui
        function onFocusIndexChanged() { root.follow() }
    }
    Connections {
        target: body
        function onPreferredHeightChanged() { Qt.callLater(root.follow) }
    }
}
