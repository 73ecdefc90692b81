import QtQuick
import QuenFax
import QuenFax.Widgets

// The retry button, first in the error screen's row, present only while
// there is an unfinished install to retry (a label to show).
Loader {
    id: slot

    property string label: ""
    property bool compact: false
    property bool focused: false
    property bool glyphsShown: false
    signal clicked()

    active: label !== ""
    visible: active
    height: compact ? 46 : 58

    sourceComponent: ErrorAction {
        width: slot.width
        label: slot.label
        glyph: Pictures.glyphA
        primary: true
        focused: slot.focused
        compact: slot.compact
        glyphsShown: slot.glyphsShown
        onClicked: slot.clicked()
    }
}
