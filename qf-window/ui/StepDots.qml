import QtQuick
import QuenFax.Widgets

// The gamepad title bar's step markers: one dot per screen, the current one
// long and amber, packed against the right end of whatever width it gets.
Item {
    id: root

    property int currentStep: 1
    property int stepCount: 8

    readonly property int shown: Math.max(0, stepCount)
    readonly property bool hasCurrent: currentStep >= 1 && currentStep <= shown
    readonly property real dotsWidth: shown === 0 ? 0 : shown * 22 + (hasCurrent ? 22 : 0) + 6 * (shown - 1)

    // What the title bar's row reads: as wide as the dots, growing by the
    // number of dots.
    readonly property real minimumWidth: dotsWidth
    readonly property real preferredWidth: dotsWidth
    implicitWidth: dotsWidth
    implicitHeight: 56

    Row {
        objectName: "dots"
        x: root.width - width
        height: root.height
        spacing: 6
        Repeater {
            model: root.shown
            Item {
                required property int index
                readonly property bool current: Math.abs(index + 1 - root.currentStep) < 1e-6
                width: current ? 44 : 22
                height: root.height
                Rectangle {
                    objectName: "dot"
                    y: (parent.height - 6) / 2
                    width: parent.width
                    height: 6
                    radius: 3
                    color: parent.current ? Colors.accent : Colors.borderStrong
                }
            }
        }
    }
}
