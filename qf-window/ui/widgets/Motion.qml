pragma Singleton
import QtQuick

// Shared timing: the ease-out curve (cubic Bezier 0, 0, 0.58, 1) as
// Easing.Bezier wants it, and the widgets' intervals in milliseconds.
QtObject {
    readonly property var easeOut: [0, 0, 0.58, 1, 1, 1]
    readonly property int flashRise: 240
    readonly property int flashHold: 120
    readonly property int copiedHold: 1600
}
