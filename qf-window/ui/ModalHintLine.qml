import QtQuick
import QuenFax.Widgets

// The gamepad question's hint under the body: one centred line, clipped
// when too wide.
PlainText {
    font.pixelSize: 14
    color: "#6c737f"
    horizontalAlignment: Text.AlignHCenter
    wrapMode: Text.NoWrap
    elide: Text.ElideNone
    clip: true
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
