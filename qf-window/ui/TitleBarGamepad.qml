import QtQuick
import QuenFax
import QuenFax.Widgets

// The gamepad frame's title bar: the product mark, the step counter, the
// switch to mouse mode and the step dots over a divider line.
Rectangle {
    id: root

    property int currentStep: 1
    property int stepCount: 8
    property string stepText: ""
    property string modeLabel: ""

    signal modeToggle()

    height: 56
    color: Colors.surfaceDeep

    Box {
        objectName: "titleRow"
        anchors.fill: parent
        leftPadding: 24
        rightPadding: 24
        spacing: 20

        Item {
            objectName: "markCell"
            Box.fixedWidth: 76.96
            Wordmark {
                objectName: "mark"
                size: 13
                y: (56 - 13) / 2
            }
        }
        PlainText {
            objectName: "stepText"
            Box.stretch: 1
            Box.minimumWidth: 0
            text: root.stepText
            font.family: "Golos Text"
            font.pixelSize: 15
            color: Colors.muted
            verticalAlignment: Text.AlignVCenter
            horizontalAlignment: Text.AlignLeft
            wrapMode: Text.NoWrap
            Accessible.name: root.stepText
        }
        Item {
            objectName: "switchCell"
            Box.fixedWidth: pill.width
            Rectangle {
                id: pill
                objectName: "switch"
                y: 12
                width: 12 + 16 + 8 + switchLabel.implicitWidth + 12
                height: 32
                radius: 8
                border.width: 1
                border.color: Colors.border
                color: touch.pressed ? Colors.borderStrong : touch.containsMouse ? Colors.hoverFill
                                                                                 : Colors.surfaceSunken
                MouseArea {
                    id: touch
                    objectName: "touch"
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: root.modeToggle()
                }
                Image {
                    objectName: "icon"
                    x: 12
                    y: 8
                    width: 16
                    height: 16
                    sourceSize: Qt.size(16, 16)
                    source: Pictures.tinted("mouse-pointer-2", Colors.caption)
                }
                PlainText {
                    id: switchLabel
                    objectName: "label"
                    x: 36
                    height: 32
                    text: root.modeLabel
                    font.family: "Golos Text"
                    font.pixelSize: 14
                    font.weight: 500
                    color: Colors.caption
                    verticalAlignment: Text.AlignVCenter
                    Accessible.name: root.modeLabel
                }
            }
        }
        StepDots {
            objectName: "stepDots"
            Box.stretch: Math.max(0, root.stepCount)
            currentStep: root.currentStep
            stepCount: root.stepCount
        }
    }

    ChromeDivider {
        objectName: "divider"
        y: 55
        width: root.width
    }
}
