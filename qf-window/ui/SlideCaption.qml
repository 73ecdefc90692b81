import QtQuick
import QuenFax.Widgets

// The tips slideshow's text card: an optional heading line over the
// current caption, centred as one block when it fits between the paddings
// and shrunk towards nothing when it does not; the caption fades out and
// in over 240 ms when `captionOut` flips. It only shows the panel's state.
Item {
    id: root

    property var captions: []
    property int captionRow: 0
    property bool captionOut: false
    property string heading: ""
    property real inset: 32
    property real headingSize: 11
    property real headingSpacing: 1.1
    property bool headingCentred: false
    property real captionSize: 16

    readonly property bool hasHeading: heading !== ""
    readonly property string caption: captionRow >= 0 && captionRow < captions.length ? captions[captionRow] : ""
    readonly property real cellWidth: Math.max(0, width - 2 * inset)
    readonly property real headNeed: hasHeading ? headingProbe.implicitHeight : 0
    readonly property real gap: hasHeading ? 16 : 0
    readonly property real captionNeed: captionProbe.implicitHeight
    readonly property real room: Math.max(0, height - 2 * inset)
    readonly property real need: headNeed + gap + captionNeed
    readonly property bool fits: need <= room
    readonly property real squeeze: fits || headNeed + captionNeed <= 0 ? 1
                                    : Math.max(0, room - gap) / (headNeed + captionNeed)
    readonly property real headHeight: headNeed * squeeze
    readonly property real captionHeight: captionNeed * squeeze
    readonly property real blockTop: inset + (fits ? (room - need) / 2 : 0)
    readonly property real preferredHeight: 2 * inset + need
    readonly property real preferredWidth: Math.max(headingProbe.implicitWidth, captionLine.implicitWidth) + 2 * inset

    // Measuring copies: the heading's line, the caption on one line and
    // wrapped at the cell's width.
    PlainText {
        id: headingProbe
        visible: false
        text: root.heading
        font.family: "Golos Text"
        font.weight: 600
        font.pixelSize: root.headingSize
        font.letterSpacing: root.headingSpacing
    }
    PlainText {
        id: captionLine
        visible: false
        text: root.caption
        font.family: "Golos Text"
        font.pixelSize: root.captionSize
    }
    PlainText {
        id: captionProbe
        visible: false
        width: root.cellWidth
        text: root.caption
        font.family: "Golos Text"
        font.pixelSize: root.captionSize
        wrapMode: Text.WordWrap
    }

    Loader {
        objectName: "heading"
        active: root.hasHeading
        x: root.inset
        y: root.blockTop
        width: root.cellWidth
        height: root.headHeight
        sourceComponent: PlainText {
            text: root.heading
            font.family: "Golos Text"
            font.weight: 600
            font.pixelSize: root.headingSize
            font.letterSpacing: root.headingSpacing
            color: "#e8a33d"
            horizontalAlignment: root.headingCentred ? Text.AlignHCenter : Text.AlignLeft
            verticalAlignment: Text.AlignTop
            wrapMode: Text.NoWrap
            clip: true
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    Item {
        id: layer
        objectName: "captionLayer"
        x: root.inset
        y: root.blockTop + root.headHeight + root.gap
        width: root.cellWidth
        height: root.captionHeight
        opacity: root.captionOut ? 0 : 1
        Behavior on opacity {
            NumberAnimation { duration: 240; easing.type: Easing.Bezier; easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1] }
        }
        PlainText {
            id: captionText
            objectName: "caption"
            width: layer.width
            height: layer.height
            text: root.caption
            font.family: "Golos Text"
            font.pixelSize: root.captionSize
            color: "#f2f3f5"
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.WordWrap
            elide: Text.ElideRight
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
