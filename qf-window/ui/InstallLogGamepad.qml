import QtQuick
import QuenFax
import QuenFax.Widgets

// The gamepad install page's full live log: 24 px rows with 18 px side and
// 16 px top and bottom padding, the tail pill 44 px high 12 px above the
// bottom. The page holds it for its whole life, so it keeps following (or
// its reading place) while the log panel is out of sight; the page says
// when it is (`shown`).
LiveLog {
    id: root
    objectName: "installLogGamepad"

    rowHeight: 24
    padTop: 16
    padBottom: 16
    padSide: 18
    boxRadius: 8
    fadeHeight: 22
    fadeReach: 36
    pillFontSize: 15
    pillHeight: 44
    pillPadX: 18
    pillGap: 12
    row: Component {
        RichLogLineGamepad {
            x: 18
            width: ListView.view ? ListView.view.width - 36 : 0
            required stamp
            required text
            required tone
        }
    }
}
