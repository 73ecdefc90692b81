import QtQuick
import QuenFax
import QuenFax.Widgets

// The screen a failed install ends on: what stopped and where, the title
// and explanation beside a red cross, the facts, the log tail, and at the
// bottom the outcome of the last copy or save, a hint and the buttons:
// retry (only while there is something to retry), copy, save, close.
Rectangle {
    id: screen

    property string closeLabel: ""
    property string copyLabel: ""
    property string retryLabel: ""
    property string saveLabel: ""
    property string body: ""
    property bool compact: false
    property var facts: null
    property int focusIndex: 0
    property string heading: ""
    property string hint: ""
    property var lines: []
    property bool glyphsShown: false
    property string result: ""
    property string title: ""
    signal close()
    signal copy()
    signal retry()
    signal save()

    // Focus position of the copy button; the copy button is primary while
    // there is no retry.
    readonly property int firstPosition: retryLabel !== "" ? 1 : 0
    readonly property bool copyPrimary: retryLabel === ""

    readonly property real padSide: compact ? 28 : 72
    readonly property real padTop: compact ? 20 : 40
    readonly property real padBottom: compact ? 18 : 28
    readonly property real gap: compact ? 12 : 18
    readonly property real contentWidth: width - 2 * padSide
    readonly property int lineCount: lines ? lines.length : 0

    // The free height between the header and the bottom group: the log
    // panel gives way first, then the message.
    readonly property real bottomTop: height - padBottom - bottom.height - gap
    readonly property real bodyRoom: Math.max(0, bottomTop - header.y - titleText.height - 6
                                              - (strip.height > 0 ? strip.height + gap : 0))

    // The keys of a message taller than its view: the arrows move it while
    // more of it lies that way (then they move the focus as elsewhere), the
    // page keys page it. Answers whether the key was taken.
    function keyScroll(key) {
        if (!bodyBox.overflows) return false
        const view = bodyView.height, room = Math.max(0, bodyView.contentHeight - view), at = bodyView.contentY
        const line = 2 * bodyMetrics.height, page = Math.max(line, view - bodyMetrics.height)
        let to
        if (key === Qt.Key_Down) to = Math.min(room, at + line)
        else if (key === Qt.Key_Up) to = Math.max(0, at - line)
        else if (key === Qt.Key_PageDown) to = Math.min(room, at + page)
        else if (key === Qt.Key_PageUp) to = Math.max(0, at - page)
        else return false
        if (to === at) return key === Qt.Key_PageDown || key === Qt.Key_PageUp
        bodyView.contentY = to
        return true
    }

    FontMetrics { id: bodyMetrics; font.family: "Golos Text"; font.pixelSize: screen.compact ? 14 : 18 }
    FontMetrics { id: lineMetrics; font.family: "JetBrains Mono"; font.pixelSize: screen.compact ? 12 : 15 }

    color: "#08090c"

    // The screen covers everything: every press, release and wheel turn its
    // buttons do not take stops here.
    MouseArea {
        objectName: "shield"
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onWheel: (wheel) => { wheel.accepted = true }
    }

    PlainText {
        id: headingText
        objectName: "errorHeading"
        x: screen.padSide
        y: screen.padTop
        width: screen.contentWidth
        text: screen.heading
        font.family: "Golos Text"
        font.pixelSize: screen.compact ? 12 : 14
        font.letterSpacing: 1
        color: "#6c737f"
        wrapMode: Text.NoWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Row {
        id: header
        objectName: "errorHeader"
        x: screen.padSide
        y: headingText.y + headingText.height + screen.gap
        width: screen.contentWidth
        spacing: 14

        PlainText {
            id: cross
            objectName: "errorCross"
            text: "✗"
            font.family: "Manrope"
            font.weight: Font.ExtraBold
            font.pixelSize: screen.compact ? 26 : 34
            color: "#f2604c"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Column {
            id: headerText
            width: header.width - cross.width - header.spacing
            spacing: 6
            PlainText {
                id: titleText
                objectName: "errorTitle"
                width: headerText.width
                text: screen.title
                font.family: "Manrope"
                font.weight: Font.ExtraBold
                font.pixelSize: screen.compact ? 22 : 30
                color: "#f2f3f5"
                wrapMode: Text.WordWrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            // A message too long for the window scrolls in its own view
            // (wheel, drag, the bar) rather than being cut short or run
            // under the buttons: a plugin's long reason is read whole.
            Item {
                id: bodyBox
                objectName: "errorBodyView"
                width: headerText.width
                // Measured at the full width: whether the bar is needed does
                // not hang on the width the bar leaves.
                readonly property bool overflows: bodyFull.implicitHeight > height
                height: Math.min(bodyFull.implicitHeight, Math.max(bodyMetrics.height, screen.bodyRoom))
                PlainText {
                    id: bodyFull
                    visible: false
                    width: bodyBox.width
                    text: screen.body
                    font: bodyText.font
                    wrapMode: Text.Wrap
                }
                Flickable {
                    id: bodyView
                    objectName: "errorBodyFlick"
                    width: parent.width - (bodyBox.overflows ? bodyBar.width + 4 : 0)
                    height: parent.height
                    clip: true
                    contentWidth: width
                    contentHeight: bodyText.implicitHeight
                    boundsBehavior: Flickable.StopAtBounds
                    PlainText {
                        id: bodyText
                        objectName: "errorBody"
                        width: bodyView.width
                        text: screen.body
                        font.family: "Golos Text"
                        font.pixelSize: screen.compact ? 14 : 18
                        color: "#a2a8b2"
                        wrapMode: Text.Wrap
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
                VerticalScrollBar {
                    id: bodyBar
                    objectName: "errorBodyBar"
                    x: parent.width - width
                    height: parent.height
                    position: bodyView.contentY
                    visible: bodyBox.overflows
                    contentLength: bodyText.implicitHeight
                    viewLength: parent.height
                    wheelStep: 3 * bodyMetrics.height
                    onMoved: (p) => { bodyView.contentY = p }
                }
            }
        }
    }

    // The cards share the width equally and are all as high as the tallest.
    Item {
        id: strip
        objectName: "factStrip"
        x: screen.padSide
        y: header.y + header.height + screen.gap
        width: screen.contentWidth
        height: tallest

        readonly property real spacing: screen.compact ? 10 : 18
        readonly property int count: cards.count
        readonly property real cardWidth: count > 0 ? (width - spacing * (count - 1)) / count : 0
        property real tallest: 0

        function measure() {
            let h = 0
            for (let i = 0; i < cards.count; ++i) {
                const card = cards.itemAt(i)
                if (card) h = Math.max(h, card.implicitHeight)
            }
            tallest = h
        }

        Repeater {
            id: cards
            model: screen.facts
            onItemAdded: strip.measure()
            onItemRemoved: strip.measure()
            FactCard {
                required property int index
                required label
                required value
                x: index * (strip.cardWidth + strip.spacing)
                width: strip.cardWidth
                height: strip.tallest
                compact: screen.compact
                onImplicitHeightChanged: strip.measure()
            }
        }
    }

    Rectangle {
        id: logPanel
        objectName: "logPanel"
        readonly property real pad: screen.compact ? 10 : 14
        x: screen.padSide
        y: strip.y + strip.height + screen.gap
        width: screen.contentWidth
        readonly property real natural: (screen.lineCount > 0 ? logColumn.height : 0) + 2 * pad
        readonly property real room: screen.bottomTop - y
        // Short of room the panel shrinks to what is left, keeping the
        // newest lines; with no room for a line it goes.
        visible: room >= Math.min(natural, 2 * pad + lineMetrics.height)
        height: Math.max(0, Math.min(natural, room))
        color: "#13161b"
        radius: 10
        border.width: 1
        border.color: "#16191f"
        clip: true

        Column {
            id: logColumn
            x: logPanel.pad
            y: Math.min(logPanel.pad, logPanel.height - logPanel.pad - height)
            width: logPanel.width - 2 * logPanel.pad
            spacing: 2
            Repeater {
                model: screen.lines
                ErrorLogLine {
                    required index
                    required property string modelData
                    width: logColumn.width
                    text: modelData
                    count: screen.lineCount
                    compact: screen.compact
                }
            }
        }
    }

    // Bottom group: outcome line, hint and buttons sit on the bottom padding;
    // the free height lies above them.
    Column {
        id: bottom
        x: screen.padSide
        width: screen.contentWidth
        y: screen.height - screen.padBottom - height
        spacing: screen.gap

        Loader {
            objectName: "errorResult"
            active: screen.result !== ""
            visible: active
            width: bottom.width
            sourceComponent: ErrorResultLine {
                width: bottom.width
                text: screen.result
                compact: screen.compact
            }
        }
        PlainText {
            objectName: "errorHint"
            width: bottom.width
            text: screen.hint
            font.family: "Golos Text"
            font.pixelSize: screen.compact ? 12 : 14
            color: "#6c737f"
            wrapMode: Text.WordWrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Row {
            id: buttons
            objectName: "errorButtons"
            width: bottom.width
            height: screen.compact ? 46 : 58
            spacing: 10
            readonly property int count: screen.retryLabel !== "" ? 4 : 3
            readonly property real buttonWidth: (width - spacing * (count - 1)) / count

            RetryAction {
                objectName: "retryButton"
                width: buttons.buttonWidth
                label: screen.retryLabel
                compact: screen.compact
                focused: screen.focusIndex === 0
                glyphsShown: screen.glyphsShown
                onClicked: screen.retry()
            }
            ErrorAction {
                objectName: "copyButton"
                width: buttons.buttonWidth
                label: screen.copyLabel
                glyph: Pictures.glyphX
                primary: screen.copyPrimary
                focused: screen.focusIndex === screen.firstPosition
                compact: screen.compact
                glyphsShown: screen.glyphsShown
                onClicked: screen.copy()
            }
            ErrorAction {
                objectName: "saveButton"
                width: buttons.buttonWidth
                label: screen.saveLabel
                glyph: Pictures.glyphY
                focused: screen.focusIndex === screen.firstPosition + 1
                compact: screen.compact
                glyphsShown: screen.glyphsShown
                onClicked: screen.save()
            }
            ErrorAction {
                objectName: "closeButton"
                width: buttons.buttonWidth
                label: screen.closeLabel
                glyph: Pictures.glyphB
                focused: screen.focusIndex === screen.firstPosition + 2
                compact: screen.compact
                glyphsShown: screen.glyphsShown
                onClicked: screen.close()
            }
        }
    }
}
