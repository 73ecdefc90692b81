import QtQuick
import QuenFax.Widgets

// The last six log lines on the gamepad install page, newest at the bottom,
// each a clock stamp and the message coloured by its tone, in a dark
// rounded panel. The rows follow ui.recent-log-lines, which the driver
// rewrites in place.
Rectangle {
    id: root
    objectName: "recentLines"

    color: "#08090c"
    border.width: 1
    border.color: "#16191f"
    radius: 8
    clip: true

    readonly property real preferredHeight: 28 + lines.implicitHeight

    Column {
        id: lines
        x: 14
        width: root.width - 28
        y: root.height - 14 - height
        spacing: 4
        Repeater {
            model: ui.recentLogLines
            // The row takes its texts as plain properties (none in the
            // script heap), like the live log's rows.
            LogRow {
                id: row
                required stamp
                required text
                required tone
                width: lines.width
                height: Math.max(stamp.implicitHeight, message.implicitHeight)
                PlainText {
                    id: stamp
                    objectName: "stamp"
                    text: row.stamp
                    font.family: "JetBrains Mono"
                    font.preferShaping: false
                    font.pixelSize: 12
                    color: "#6c737f"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                // A log line as the live log draws it (shaped only when its
                // script needs it), in this panel's colours.
                LogText {
                    id: message
                    objectName: "message"
                    x: stamp.implicitWidth + 8
                    width: Math.max(0, row.width - x)
                    text: row.text
                    font.pixelSize: 12
                    color: row.tone === "error" ? "#ff8c7a" : row.tone === "warn" ? "#eccc54" : "#a2a8b2"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }
    }
}
