import QtQuick

// The finish screen's wallet panel: the QR code of the transfer link, a
// heading, the address read-only on one line (cut with an ellipsis) and a
// button that selects and copies it and confirms it for 1.6 s. The button
// stands under the heading and the address, beside the code, where its
// label fits there with the block's margin on both sides, the code made
// smaller for it down to a least size (a press shows the code large
// anyway); otherwise it runs across the block under the code. Its label is
// never cut: a label too long for the button goes on to more lines, broken
// between words, and the button grows with it. The host sets the width;
// the height follows the content.
Rectangle {
    id: root

    property string address: ""
    property url qr
    property string title: ""
    property string copyLabel: ""
    property string copiedLabel: ""
    property bool compact: false
    // The keys' focus is on the QR code (its press opens it large): the
    // code wears the focus frame.
    property bool focused: false

    // The keys' focus is on the copy button: it wears the focus frame.
    property bool copyFocused: false
    // Counts the copies the keys made (through the window): each says
    // "copied" as a click does.
    property int copies: 0
    onCopiesChanged: if (copies > 0) copied = true
    // Set by the copy button, cleared by the timer 1.6 s later.
    property bool copied: false

    signal qrClicked()

    readonly property real pad: compact ? 10 : 14
    readonly property real labelSize: compact ? 11 : 13
    // The wider of the two labels on one line, with the block's margin
    // inside the button on both sides: the button stays where it is when
    // "copied" replaces its label.
    readonly property real buttonNeeds: Math.ceil(Math.max(copyMetrics.advanceWidth, copiedMetrics.advanceWidth)) + 2 * pad
    // The code's side: its full size, less what the button beside it needs,
    // never under the least size.
    readonly property real qrFullSide: compact ? 72 : 88
    readonly property real qrLeastSide: compact ? 56 : 72
    readonly property real qrSide: Math.max(qrLeastSide, Math.min(qrFullSide, width - 2 * pad - 12 - buttonNeeds))
    readonly property bool hasQr: probe.status === Image.Ready && probe.implicitWidth > 0
    readonly property real columnX: hasQr ? pad + qrSide + 12 : pad
    readonly property real columnWidth: width - columnX - pad
    readonly property bool buttonBeside: buttonNeeds <= columnWidth
    readonly property real buttonHeight: Math.max(30, copyLabelText.contentHeight + 12)
    readonly property real stackHeight: heading.height + 8 + addressLine.height + (buttonBeside ? 8 + buttonHeight : 0)
    readonly property real rowHeight: Math.max(hasQr ? qrSide : 0, stackHeight)

    implicitHeight: rowHeight + (buttonBeside ? 0 : 8 + buttonHeight) + 2 * pad
    color: Colors.surfaceDeep
    border.width: 1
    border.color: Colors.surfaceRaised
    radius: 12

    // Loads the plate once to learn whether it has a picture; the QR part
    // shows it from the same cache.
    Image {
        id: probe
        visible: false
        source: root.qr
    }

    Loader {
        objectName: "qrPart"
        active: root.hasQr
        visible: active
        x: root.pad
        y: root.pad
        sourceComponent: Item {
            width: root.qrSide
            height: root.qrSide
            Image {
                objectName: "qrPicture"
                anchors.fill: parent
                source: root.qr
                fillMode: Image.PreserveAspectFit
                smooth: false
            }
            Rectangle {
                objectName: "qrFocus"
                visible: root.focused
                x: -3
                y: -3
                width: parent.width + 6
                height: parent.height + 6
                radius: 4
                color: "transparent"
                border.width: 2
                border.color: Colors.accentLight
            }
            MouseArea {
                objectName: "qrTouch"
                anchors.fill: parent
                hoverEnabled: true
                onClicked: root.qrClicked()
            }
        }
    }

    TextMetrics {
        id: copyMetrics
        font: copyLabelText.font
        text: root.copyLabel
    }
    TextMetrics {
        id: copiedMetrics
        font: copyLabelText.font
        text: root.copiedLabel
    }

    Item {
        id: column
        objectName: "column"
        x: root.columnX
        y: root.pad
        width: root.columnWidth
        height: root.rowHeight

        readonly property real stackTop: (height - root.stackHeight) / 2

        PlainText {
            id: heading
            objectName: "heading"
            y: column.stackTop
            width: column.width
            text: root.title
            font.pixelSize: 12
            font.weight: 400
            font.letterSpacing: 1
            color: Colors.muted
            horizontalAlignment: Text.AlignLeft
            wrapMode: Text.NoWrap
            clip: true
        }

        // The address as shown; the copy goes through the field below it,
        // which holds the same text.
        PlainText {
            id: addressLine
            objectName: "address"
            y: heading.y + heading.height + 8
            width: column.width
            text: root.address
            font.family: "JetBrains Mono"
            font.pixelSize: root.compact ? 11 : 13
            color: Colors.textSoft
            elide: Text.ElideMiddle
            wrapMode: Text.NoWrap
            Accessible.name: text
        }

        Item {
            objectName: "fieldBox"
            y: addressLine.y
            width: 0
            height: 0
            clip: true
            TextInput {
                id: field
                objectName: "field"
                width: 0
                height: 0
                text: root.address
                readOnly: true
                activeFocusOnPress: false
                selectByMouse: false
            }
        }
    }

    Rectangle {
        id: copyButton
        objectName: "copyButton"
        x: root.buttonBeside ? root.columnX : root.pad
        y: root.buttonBeside ? column.y + addressLine.y + addressLine.height + 8 : root.pad + root.rowHeight + 8
        width: root.buttonBeside ? root.columnWidth : root.width - 2 * root.pad
        height: root.buttonHeight
        color: copyTouch.containsMouse ? Colors.hoverFill : Colors.surfaceSunken
        border.width: 1
        border.color: Colors.surfaceRaised
        radius: 8

        Rectangle {
            objectName: "copyFocus"
            visible: root.copyFocused
            x: -3
            y: -3
            width: parent.width + 6
            height: parent.height + 6
            radius: 10
            color: "transparent"
            border.width: 2
            border.color: Colors.accentLight
        }

        MouseArea {
            id: copyTouch
            objectName: "copyTouch"
            anchors.fill: parent
            hoverEnabled: true
            onClicked: {
                field.selectAll()
                field.copy()
                root.copied = true
            }
        }

        PlainText {
            id: copyLabelText
            objectName: "copyLabel"
            anchors.centerIn: parent
            // The block's margin inside the button on both sides.
            width: copyButton.width - 2 * root.pad
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.copied ? root.copiedLabel : root.copyLabel
            font.pixelSize: root.labelSize
            color: root.copied ? Colors.ok : Colors.caption
        }
    }

    Timer {
        objectName: "copiedTimer"
        interval: Motion.copiedHold
        running: root.copied
        onTriggered: root.copied = false
    }
}
