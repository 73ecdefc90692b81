import QtQuick
import QuenFax
import QuenFax.Widgets

// A statistic's value, coloured by its tone word; one line, elided.
PlainText {
    property string tone: ""

    color: BlockLook.statColour(tone)
    wrapMode: Text.NoWrap
    elide: Text.ElideRight
}
