import QtQuick
import QuenFax
import QuenFax.Widgets

// One QR code of the finish screen enlarged to scan: a link's (qr-index 0
// and up) or the wallet's (below 0), with its title, the hint and the
// address beside it, and a close button at the top right. It lies over the
// whole screen and takes every press its close button does not. The two
// modes set the sizes (FinishQrOverlayMouse, FinishQrOverlayGamepad).
Item {
    id: root

    required property Item frame

    // Mode sizes.
    property real padX: 40
    property real gap: 28
    property real textSpacing: 12
    property real textWidth: 320
    property real titleSize: 24
    property real hintSize: 14
    property real addressSize: 12
    property real plateSize: 380
    property real qrInset: 30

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
    // The next button, while the window gives it a label: it goes on to the
    // following link (round to the first after the last). The keys stand on
    // it first, then on the close button.
    readonly property string nextLabel: frame.qrNextLabel
    readonly property bool nextShown: nextLabel !== ""
    readonly property bool nextFocused: nextShown && frame.focusIndex === 0
    readonly property bool closeFocused: frame.focusIndex === (nextShown ? 1 : 0)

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
        leftPadding: root.padX
        rightPadding: root.padX
        spacing: root.gap

        Box {
            id: texts
            objectName: "textColumn"
            direction: Box.Column
            alignment: Box.Center
            spacing: root.textSpacing
            Box.minimumWidth: 0
            Box.preferredWidth: Math.min(root.textWidth, Math.max(title.implicitWidth, hint.implicitWidth, address.implicitWidth))
            Box.maximumWidth: root.textWidth
            Box.fixedHeight: root.height

            PlainText {
                id: title
                objectName: "title"
                text: root.shownTitle
                font.family: "Manrope"
                font.pixelSize: root.titleSize
                font.weight: 800
                color: Colors.text
                wrapMode: Text.WordWrap
                Accessible.name: text
            }
            PlainText {
                id: hint
                objectName: "hint"
                text: root.frame.qrHint
                font.family: "Golos Text"
                font.pixelSize: root.hintSize
                color: Colors.caption
                wrapMode: Text.WordWrap
                Accessible.name: text
            }
            PlainText {
                id: address
                objectName: "address"
                text: root.shownAddress
                font.family: "JetBrains Mono"
                font.pixelSize: root.addressSize
                color: Colors.textSoft
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                Accessible.name: text
            }
        }

        Item {
            objectName: "qrColumn"
            Box.fixedWidth: root.plateSize
            Box.fixedHeight: root.height
            Rectangle {
                objectName: "plate"
                y: (root.height - root.plateSize) / 2
                width: root.plateSize
                height: root.plateSize
                radius: 16
                color: Colors.text
                Image {
                    objectName: "qrImage"
                    x: root.qrInset
                    y: root.qrInset
                    width: root.plateSize - 2 * root.qrInset
                    height: root.plateSize - 2 * root.qrInset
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
        FocusRing {
            objectName: "closeFocus"
            visible: root.closeFocused
        }
        MouseArea {
            id: closeTouch
            objectName: "closeTouch"
            anchors.fill: parent
            hoverEnabled: true
            onClicked: root.frame.action("qr-close", 0)
        }
        PlainText {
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

    Rectangle {
        id: next
        objectName: "nextButton"
        visible: root.nextShown
        x: close.x - width - 16
        y: 24
        width: nextText.implicitWidth + 44
        height: 44
        radius: 8
        color: nextTouch.pressed ? Colors.hoverFill : nextTouch.containsMouse ? Colors.surface : Colors.surfaceDeep
        border.width: 1
        border.color: Colors.borderStrong
        FocusRing {
            objectName: "nextFocus"
            visible: root.nextFocused
        }
        MouseArea {
            id: nextTouch
            objectName: "nextTouch"
            anchors.fill: parent
            hoverEnabled: true
            enabled: root.nextShown
            onClicked: root.frame.action("qr-next", 0)
        }
        PlainText {
            id: nextText
            objectName: "nextLabel"
            x: (next.width - width) / 2
            y: (44 - height) / 2
            text: root.nextLabel
            font.family: "Manrope"
            font.pixelSize: 16
            font.weight: 700
            color: Colors.text
            wrapMode: Text.NoWrap
            Accessible.name: text
        }
    }

    // The focus mark of a button of the overlay: a 2 px ring 4 px outside it.
    component FocusRing: Rectangle {
        x: -4
        y: -4
        width: parent.width + 8
        height: parent.height + 8
        radius: 12
        color: "transparent"
        border.width: 2
        border.color: Colors.accentLight
        enabled: false
    }
}
