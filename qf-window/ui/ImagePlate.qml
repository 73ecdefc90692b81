import QtQuick
import QuenFax
import QuenFax.Widgets

// A package picture across the page, kept whole in a rounded plate as tall
// as the picture at this width (up to a limit); without a picture, a dark
// placeholder naming the missing asset.
Rectangle {
    id: plate

    property url picture: ""
    property string fallbackText: ""
    property int heightLimit: 0
    property bool mouseMode: false

    readonly property bool hasPicture: shown.status === Image.Ready && shown.sourceSize.width !== 0
    readonly property real plateHeight: BlockLook.plateHeight(width, hasPicture ? shown.sourceSize.width : 0,
                                                              hasPicture ? shown.sourceSize.height : 0,
                                                              heightLimit, mouseMode)
    readonly property real minimumHeight: plateHeight
    readonly property real preferredHeight: 0
    readonly property real maximumHeight: plateHeight
    readonly property real stretch: 1

    implicitHeight: plateHeight
    color: hasPicture ? "transparent" : Colors.surfaceSunken
    border.width: hasPicture ? 0 : 1
    border.color: Colors.borderStrong
    radius: mouseMode ? 8 : 12
    clip: true

    Image {
        id: shown
        objectName: "picture"
        visible: plate.hasPicture
        width: plate.width
        height: plate.plateHeight
        source: plate.picture
        fillMode: Image.PreserveAspectFit
        smooth: true
    }
    Loader {
        objectName: "corners"
        active: plate.hasPicture
        sourceComponent: CornerMask {
            width: plate.width
            height: plate.plateHeight
            radius: plate.radius
        }
    }
    Loader {
        objectName: "fallback"
        active: !plate.hasPicture
        x: 16
        y: (plate.plateHeight - height) / 2
        sourceComponent: PlainText {
            width: Math.max(0, plate.width - 32)
            text: plate.fallbackText
            font.family: "JetBrains Mono"
            font.pixelSize: plate.mouseMode ? 12 : 13
            color: Colors.faint
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.NoWrap
            elide: Text.ElideRight
        }
    }
}
