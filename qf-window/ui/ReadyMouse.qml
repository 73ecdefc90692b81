import QtQuick
import QuenFax
import QuenFax.Widgets

// The mouse wizard's ready step: the ready body at the mouse sizes in the
// shell's step area. It asks the area for exactly its column's height, so
// that on a tall window the verify option and the close-Steam card stand at
// the bottom and on a short one the area scrolls. The body's callbacks go
// to the window; the two option cards flip their window flags.
Item {
    id: root

    required property MainWindow ui

    readonly property real minimumHeight: body.preferredHeight
    readonly property real preferredHeight: body.preferredHeight
    readonly property real minimumWidth: 0
    readonly property alias body: body

    ReadyBody {
        id: body
        objectName: "ready"
        ui: root.ui
        pad: false
        width: root.width
        height: root.height
        onRuntimeCheck: root.ui.runtime_check()
        onRuntimeInstall: root.ui.runtime_install()
        onToggleDepot: (index) => root.ui.toggle_depot(index)
        onToggleSkip: root.ui.toggle_skip()
        onToggleCloseSteam: if (!root.ui.settling) root.ui.closeSteam = !root.ui.closeSteam
        onToggleVerify: if (!root.ui.settling) root.ui.verifyInstall = !root.ui.verifyInstall
    }
}
