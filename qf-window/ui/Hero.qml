import QtQuick
import QuenFax
import QuenFax.Widgets

// The hero banner: the built-in backdrop, the package's picture over it
// (both cover the banner) and, with a title, a dark fade along the bottom
// with the title on it. The mode changes the radius, the default height and
// the title's size and place.
Item {
    id: hero

    property string title: ""
    property bool mouseMode: false
    property int requestedHeight: 0
    property url picture: ""

    readonly property real bannerHeight: requestedHeight > 0 ? requestedHeight : (mouseMode ? 172 : 224)
    readonly property real minimumHeight: bannerHeight
    readonly property real preferredHeight: bannerHeight
    readonly property real maximumHeight: bannerHeight
    readonly property real stretch: 0
    readonly property real radius: mouseMode ? 8 : 12
    readonly property real scrimHeight: mouseMode ? 80 : 110

    implicitHeight: bannerHeight

    Item {
        id: frame
        objectName: "frame"
        width: hero.width
        height: hero.bannerHeight
        clip: true

        Image {
            id: backdrop
            objectName: "backdrop"
            width: frame.width
            height: frame.height
            source: Pictures.heroBackdrop
            fillMode: Image.PreserveAspectCrop
            smooth: true
        }
        Image {
            objectName: "picture"
            width: frame.width
            height: frame.height
            source: hero.picture
            fillMode: Image.PreserveAspectCrop
            smooth: true
        }
        Loader {
            objectName: "scrim"
            active: hero.title !== ""
            y: hero.bannerHeight - hero.scrimHeight
            sourceComponent: Rectangle {
                width: frame.width
                height: hero.scrimHeight
                gradient: Gradient {
                    GradientStop { position: 0; color: "#0008090c" }
                    GradientStop { position: 1; color: "#f008090c" }
                }
            }
        }
        Loader {
            id: titleHost
            objectName: "title"
            active: hero.title !== ""
            x: hero.mouseMode ? 18 : 28
            y: hero.bannerHeight - height - (hero.mouseMode ? 14 : 22)
            sourceComponent: PlainText {
                text: hero.title
                font.family: "Manrope"
                font.weight: 800
                font.pixelSize: hero.mouseMode ? 26 : 40
                color: Colors.text
                wrapMode: Text.NoWrap
            }
        }
        CornerMask {
            width: frame.width
            height: frame.height
            radius: hero.radius
        }
    }
}
