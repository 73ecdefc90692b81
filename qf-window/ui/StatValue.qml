import QtQuick
import QuenFax

// A statistic's value, coloured by its tone word; one line, elided.
Text {
    property string tone: ""

    color: BlockLook.statColour(tone)
    wrapMode: Text.NoWrap
    elide: Text.ElideRight
}
