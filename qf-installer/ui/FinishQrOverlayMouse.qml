import QtQuick
import QuenFax
import QuenFax.Widgets

// One QR code of the mouse finish screen large enough to scan: a link's
// (qr-index 0 and up) or the wallet's (below 0), with its title, the hint
// and the address beside it, and a close button at the top right. It lies
// over the whole screen and takes every press its close button does not.
Item {
    id: root
    objectName: "finishQrOverlayMouse"

    required property Item frame

    // The row qr-index names, when there is one.
    readonly property var row: {
        const links = frame.finishLinks
        const n = links.count
        return frame.qrIndex >= 0 && frame.qrIndex < n ? links.get(frame.qrIndex) : null
    }
    readonly property bool wallet: frame.qrIndex < 0
    readonly property string shownTitle: wallet ? frame.walletTitle : row ? row.title : ""
    readonly property string shownAddress: wallet ? frame.walletAddress : row ? row.url : ""
    readonly property url shownImage: wallet ? frame.walletQr : row ? row.image : ""

    Rectangle {
        objectName: "backdrop"
        anchors.fill: parent
        color: Colors.backdrop
        opacity: 0.94
    }

    // Nothing under the overlay reacts: presses, hover and the wheel stop here.
    MouseArea {
        objectName: "shield"
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: (wheel) => { wheel.accepted = true }
    }

    Box {
        objectName: "contentRow"
        anchors.fill: parent
        alignment: Box.Center
        leftPadding: 40
        rightPadding: 40
        spacing: 28

        Box {
            id: texts
            objectName: "textColumn"
            direction: Box.Column
            alignment: Box.Center
            spacing: 12
            Box.minimumWidth: 0
            Box.preferredWidth: Math.min(320, Math.max(title.implicitWidth, hint.implicitWidth, address.implicitWidth))
            Box.maximumWidth: 320
            Box.fixedHeight: root.height

            Text {
                id: title
                objectName: "title"
                text: root.shownTitle
                font.family: "Manrope"
                font.pixelSize: 24
                font.weight: 800
                color: Colors.text
                wrapMode: Text.WordWrap
                Accessible.name: text
            }
            Text {
                id: hint
                objectName: "hint"
                text: root.frame.qrHint
                font.family: "Golos Text"
                font.pixelSize: 14
                color: Colors.caption
                wrapMode: Text.WordWrap
                Accessible.name: text
            }
            Text {
                id: address
                objectName: "address"
                text: root.shownAddress
                font.family: "JetBrains Mono"
                font.pixelSize: 12
                color: Colors.textSoft
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                Accessible.name: text
            }
        }

        Item {
            objectName: "qrColumn"
            Box.fixedWidth: 380
            Box.fixedHeight: root.height
            Rectangle {
                objectName: "plate"
                y: (root.height - 380) / 2
                width: 380
                height: 380
                radius: 16
                color: Colors.text
                Image {
                    objectName: "qrImage"
                    x: 30
                    y: 30
                    width: 320
                    height: 320
                    source: root.shownImage
                    smooth: false
                    mipmap: false
                    fillMode: Image.Stretch
                    Accessible.role: Accessible.Graphic
                }
            }
        }
    }

    Rectangle {
        id: close
        objectName: "closeButton"
        readonly property real labelWidth: Math.max(closeLabel.implicitWidth, 0)
        x: root.width - width - 24
        y: 24
        width: closeLabel.implicitWidth + 44
        height: 44
        radius: 8
        color: closeTouch.pressed ? Colors.accentPressed : closeTouch.containsMouse ? Colors.accentLight : Colors.accent
        MouseArea {
            id: closeTouch
            objectName: "closeTouch"
            anchors.fill: parent
            hoverEnabled: true
            onClicked: root.frame.action("qr-close", 0)
        }
        Text {
            id: closeLabel
            objectName: "closeLabel"
            x: (close.width - width) / 2
            y: (44 - height) / 2
            text: root.frame.qrCloseLabel
            font.family: "Manrope"
            font.pixelSize: 16
            font.weight: 700
            color: Colors.surfaceDeep
            wrapMode: Text.NoWrap
            Accessible.name: text
        }
    }
}
