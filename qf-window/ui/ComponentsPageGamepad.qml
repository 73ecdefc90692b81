import QtQuick
import QuenFax
import QuenFax.Widgets

// The gamepad components page: the list of the package's choices set 96 px
// in from the sides and 16 px from the top and the bottom of the shell's
// page area, bound to the components properties; a pick goes to
// component_pick. The footer's Next follows the rows.
Item {
    id: root

    required property MainWindow ui

    implicitWidth: 192
    implicitHeight: 32

    ComponentsGamepad {
        id: list
        objectName: "components"
        x: 96
        y: 16
        width: Math.max(0, root.width - 192)
        height: Math.max(0, root.height - 32)
        title: root.ui.componentsTitle
        summary: root.ui.componentsSummary
        problem: root.ui.componentsProblem
        recommendedLabel: root.ui.componentsRecommended
        rows: root.ui.componentsRows
        note: root.ui.componentsNote
        // A question over the page holds the focus for its own items:
        // no row is lit beneath it, so the list stays where it was and
        // takes the focus back in place once the question closes.
        focusIndex: root.ui.modalOpen || root.ui.choiceOpen ? -1 : root.ui.focusIndex
        onPick: (id) => root.ui.component_pick(id)
    }
}
