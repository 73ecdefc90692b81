import QtQuick
import QuenFax
import QuenFax.Widgets

// The gamepad settings page: the package's yes/no settings as the same list
// as the components page, without a summary, a problem box or recommended
// labels; a pick goes to setting_pick.
Item {
    id: root

    required property MainWindow ui

    implicitWidth: 192
    implicitHeight: 32

    ComponentsGamepad {
        id: list
        objectName: "settings"
        x: 96
        y: 16
        width: Math.max(0, root.width - 192)
        height: Math.max(0, root.height - 32)
        title: root.ui.settingsTitle
        rows: root.ui.settingsRows
        note: root.ui.settingsNote
        // A question over the page holds the focus for its own items:
        // no row is lit beneath it, so the list stays where it was and
        // takes the focus back in place once the question closes.
        focusIndex: root.ui.modalOpen || root.ui.choiceOpen ? -1 : root.ui.focusIndex
        onPick: (id) => root.ui.setting_pick(id)
    }
}
