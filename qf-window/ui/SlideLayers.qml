import QtQuick

// The screenshot slideshow's picture area: two pictures of the same size
// stacked in a dark rounded rectangle, cropped to cover it, crossfading
// over 420 ms when `showB` flips. A row the list does not have shows
// nothing. It only shows the band's state.
Rectangle {
    id: root

    property var images: []
    property int rowA: 0
    property int rowB: 0
    property bool showB: false
    property real cornerRadius: 8
    // The colour around the rectangle, painted over the pictures' corners
    // outside the rounding (the software renderer clips to rectangles).
    property color surround: "#08090c"

    function pick(row) { return row >= 0 && row < images.length ? images[row] : "" }

    readonly property real preferredWidth: Math.max(first.implicitWidth, second.implicitWidth)
    readonly property real preferredHeight: {
        const h = (img) => img.implicitWidth > 0 ? img.implicitHeight * width / img.implicitWidth : 0
        return Math.max(h(first), h(second))
    }

    color: "#0e1117"
    radius: cornerRadius
    clip: true

    Image {
        id: first
        objectName: "layerA"
        anchors.fill: parent
        source: root.pick(root.rowA)
        fillMode: Image.PreserveAspectCrop
        asynchronous: false
        opacity: root.showB ? 0 : 1
        Behavior on opacity {
            NumberAnimation { duration: 420; easing.type: Easing.Bezier; easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1] }
        }
    }
    Image {
        id: second
        objectName: "layerB"
        anchors.fill: parent
        source: root.pick(root.rowB)
        fillMode: Image.PreserveAspectCrop
        opacity: root.showB ? 1 : 0
        Behavior on opacity {
            NumberAnimation { duration: 420; easing.type: Easing.Bezier; easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1] }
        }
    }
    // Corner mask: a ring whose inner edge is the rounded outline.
    Rectangle {
        x: -40
        y: -40
        width: root.width + 80
        height: root.height + 80
        radius: root.cornerRadius + 40
        color: "transparent"
        border.width: 40
        border.color: root.surround
    }
}
