import QtQuick

// One QR code on a white square plate with an optional caption beneath;
// a click on the plate is reported.
Item {
    id: root

    property url image
    property string caption: ""
    property real captionSize: 14
    property real size: 160
    property bool highlighted: false

    signal clicked()

    width: size
    height: captionCell.active ? size + 8 + 1.5 * captionSize : size
    implicitWidth: width
    implicitHeight: height

    Rectangle {
        id: plate
        objectName: "plate"
        width: root.size
        height: root.size
        color: "#ffffff"
        radius: 8
        border.width: root.highlighted ? 2 : 1
        border.color: root.highlighted ? Colors.accentLight : Colors.borderStrong

        Loader {
            objectName: "halo"
            active: root.highlighted
            sourceComponent: FocusHalo {
                hostWidth: root.size
                hostHeight: root.size
                radius: 8
            }
        }

        MouseArea {
            objectName: "touch"
            anchors.fill: parent
            hoverEnabled: true
            onClicked: root.clicked()
        }

        // Inside the frame: the square picture's corners stay within the
        // rounded border, which is drawn over it.
        Image {
            objectName: "picture"
            anchors.fill: parent
            anchors.margins: 4
            source: root.image
            fillMode: Image.PreserveAspectFit
            // QR modules stay sharp when the plate is scaled.
            smooth: false
        }
        Rectangle {
            objectName: "frame"
            anchors.fill: parent
            color: "transparent"
            radius: plate.radius
            border.width: plate.border.width
            border.color: plate.border.color
        }
    }

    Loader {
        id: captionCell
        objectName: "caption"
        active: root.caption !== ""
        visible: active
        y: root.size + 8
        sourceComponent: PlainText {
            width: root.size
            height: 1.5 * root.captionSize
            text: root.caption
            font.family: "Golos Text"
            font.pixelSize: root.captionSize
            font.weight: 400
            color: Colors.caption
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignTop
            wrapMode: Text.NoWrap
            // A caption longer than the tile ends in an ellipsis (centred
            // and clipped, it lost both of its ends).
            elide: Text.ElideRight
        }
    }
}
