import QtQuick
import QuenFax
import QuenFax.Widgets

// The wizard's frame in mouse mode: a header with the logo, the input-mode
// switch and the close control; the step rail down the left; the current
// step in a scrolling content area; the bottom bar with the secondary and
// the primary button. It keeps no wizard state: every text and flag is the
// window's, every click goes to the window.
Rectangle {
    id: shell

    required property MainWindow ui

    readonly property var stepTitles: ui.railTitles
    readonly property string modeLabel: ui.words.modeLarge
    readonly property string primaryLabel: ui.mousePrimaryLabel
    readonly property string secondaryLabel: ui.mouseSecondaryLabel
    readonly property bool primaryFocused: ui.primaryFocused
    readonly property bool secondaryFocused: ui.secondaryFocused
    readonly property bool closeFocused: ui.quitFocused
    // The reason the components step refuses Next, shown by Next.
    readonly property string refusalText: ui.atComponents ? ui.componentsProblem : ""

    signal closeClicked()
    signal primaryClicked()
    signal secondaryClicked()
    signal modeClicked()

    onCloseClicked: ui.quit()
    onPrimaryClicked: ui.primaryAction()
    onSecondaryClicked: ui.secondaryAction()
    onModeClicked: ui.switchMode()

    color: Colors.backdrop

    // --- content area sizing ---------------------------------------------------

    readonly property real visibleWidth: Math.max(0, width - 196)
    readonly property real visibleHeight: Math.max(0, height - 100)
    readonly property Item step: {
        const hosts = [languageHost, blocksHost, destinationHost, settingsHost, componentsHost, readyHost,
                       installHost]
        for (const h of hosts) if (h.item) return h.item
        return null
    }
    function limit(item, name, fallback) {
        if (!item || !(name in item)) return fallback
        const v = item[name]
        return (v === undefined || v === null || isNaN(v)) ? fallback : v
    }
    readonly property real stepMinWidth: limit(step, "minimumWidth", 0)
    readonly property real stepMinHeight: limit(step, "minimumHeight", 0)
    readonly property real stepMaxHeight: limit(step, "maximumHeight", Infinity)
    readonly property real stepPreferredHeight: Math.min(Math.max(
        limit(step, "preferredHeight", step ? step.implicitHeight : 0), stepMinHeight), stepMaxHeight)
    // The content area's viewport and the hosted step from the visible size
    // and the step's limits: the viewport follows the step's minimum width
    // and preferred height, the step fills it less 24 on each side within
    // its own height limits, and a bar shows where the viewport is larger.
    function fit(vw, vh, mw, ph, mh, xh) {
        const pref = Math.min(Math.max(ph, mh), xh)
        const width = Math.max(vw, mw + 48)
        const height = Math.max(vh, pref + 48)
        return {
            "viewportWidth": width, "viewportHeight": height,
            "stepWidth": width - 48, "stepHeight": Math.min(Math.max(height - 48, mh), xh),
            "vertical": height > vh, "horizontal": width > vw,
            "verticalRange": height - vh, "horizontalRange": width - vw
        }
    }
    // Across and down apart: a step's heights follow its width (its text
    // wraps), so one binding over both would feed on its own result.
    readonly property var fittedAcross: fit(visibleWidth, 0, stepMinWidth, 0, 0, Infinity)
    readonly property var fittedDown: fit(0, visibleHeight, 0, stepPreferredHeight, stepMinHeight, stepMaxHeight)
    readonly property real viewportWidth: fittedAcross.viewportWidth
    readonly property real viewportHeight: fittedDown.viewportHeight
    readonly property real stepWidth: fittedAcross.stepWidth
    readonly property real stepHeight: fittedDown.stepHeight
    readonly property bool verticalBar: fittedDown.vertical
    readonly property bool horizontalBar: fittedAcross.horizontal

    // A later step's component, when the program carries it; otherwise an
    // empty placeholder that takes no room.
    component Placeholder: Item { width: 0; height: 0 }
    Component { id: placeholder; Placeholder {} }
    // The keys move the focus over the ready step's controls, a block
    // page's blocks and the rows of the components and settings lists,
    // which the step area may not show: the focused one comes into view by
    // the least scroll that shows it whole, when the step opens (but the
    // ready step, below) and on every focus move.
    function itemAt(f) {
        if (shell.ui.atReady && readyHost.item && readyHost.item.body) return readyHost.item.body.controlAt(f)
        const list = shell.ui.atComponents ? componentsHost.item : shell.ui.atSettings ? settingsHost.item : null
        if (list && ("rowAt" in list)) return list.rowAt(f)
        const page = shell.ui.atBlocks ? blocksHost.item : null
        if (!page || !("rowCount" in page)) return null
        for (let i = 0; i < page.rowCount; ++i) {
            const row = page.rowAt(i)
            if (!row || !row.model || row.model.focusCount <= 0) continue
            if (f >= row.model.focusBase && f < row.model.focusBase + row.model.focusCount) return row
        }
        return null
    }
    function focusedItem() { return shell.itemAt(shell.ui.focusIndex) }
    function followFocus() {
        const item = shell.focusedItem()
        if (!item) return
        const top = item.mapToItem(contentColumn, 0, 0).y
        view.contentY = StepLooks.followOffset(top, item.height, view.height, view.contentHeight, view.contentY)
    }
    // The arrows read the text between the focus stops, the page keys page.
    KeyScroller {
        id: keys
        flick: view
        ui: shell.ui
        stopAt: (f) => shell.itemAt(f)
    }
    // The open install log takes them first, as the gamepad page's does:
    // the arrows by three rows, the page keys by a page.
    function keyScroll(key) {
        const install = shell.ui.atInstall && shell.ui.logShown ? installHost.item : null
        if (install && ("logPanel" in install) && install.logPanel.log.keyScroll(key)) return true
        return keys.press(key)
    }
    // The ready step opens at its heading: its first focus stop, the verify
    // option, stands at the page's foot, and showing it on a short window
    // scrolled the heading under the title bar. The keys bring it into view
    // once they move the focus; till then the page's settling leaves the
    // scroll where it is.
    property bool focusMoved: false
    function settleStep() {
        if (!shell.ui.atReady || shell.focusMoved) shell.followFocus()
    }
    Connections {
        target: shell.ui
        function onFocusIndexChanged() {
            shell.focusMoved = true
            Qt.callLater(shell.followFocus)
        }
        function onScreenChanged() {
            shell.focusMoved = false
            if (shell.ui.atReady) view.contentY = 0
            Qt.callLater(shell.settleStep)
        }
    }
    // The step's height settles after it opens (the area grows to it).
    Connections {
        target: view
        function onContentHeightChanged() { Qt.callLater(shell.settleStep) }
        function onHeightChanged() { Qt.callLater(shell.settleStep) }
    }

    component Host: Loader {
        property string page: ""
        property bool shown: false
        readonly property bool built: page !== "" && shell.ui.hasScreen(page)
        x: 24
        y: 24
        width: shell.stepWidth
        height: shell.stepHeight
        function refill() {
            if (!shown) {
                sourceComponent = null
                source = ""
            } else if (built) {
                setSource(Qt.resolvedUrl(page + ".qml"), { "ui": shell.ui })
            } else {
                sourceComponent = placeholder
            }
        }
        onShownChanged: refill()
        onLoaded: Qt.callLater(shell.settleStep)
        Component.onCompleted: refill()
    }

    // --- header ----------------------------------------------------------------

    Rectangle {
        id: header
        objectName: "header"
        width: shell.width
        height: 40
        color: Colors.surfaceDeep

        Box {
            objectName: "headerRow"
            anchors.fill: parent
            leftPadding: 14
            rightPadding: 8
            spacing: 10

            Item {
                objectName: "logoCell"
                Box.fixedWidth: 65.12
                Wordmark {
                    objectName: "logo"
                    size: 11
                    y: (40 - 11) / 2
                }
            }
            Item { objectName: "spacer"; Box.stretch: 1 }
            Item {
                objectName: "modeCell"
                Box.fixedWidth: modeSwitch.width
                Rectangle {
                    id: modeSwitch
                    objectName: "modeSwitch"
                    y: 4
                    width: 12 + 16 + 8 + modeText.implicitWidth + 12
                    height: 32
                    radius: 8
                    color: modeTouch.containsMouse ? Colors.hoverFill : Colors.surfaceDeep
                    border.width: 1
                    border.color: Colors.surfaceRaised

                    MouseArea {
                        id: modeTouch
                        objectName: "touch"
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: shell.modeClicked()
                    }
                    Image {
                        objectName: "icon"
                        x: 12
                        y: 8
                        width: 16
                        height: 16
                        sourceSize: Qt.size(16, 16)
                        source: Pictures.tinted("gamepad-2", Colors.caption)
                    }
                    PlainText {
                        id: modeText
                        objectName: "label"
                        x: 36
                        height: 32
                        text: shell.modeLabel
                        font.family: "Golos Text"
                        font.pixelSize: 13
                        font.weight: 500
                        color: Colors.caption
                        verticalAlignment: Text.AlignVCenter
                        Accessible.name: shell.modeLabel
                    }
                }
            }
            Item {
                objectName: "closeCell"
                Box.fixedWidth: 26
                Rectangle {
                    objectName: "close"
                    y: 7
                    width: 26
                    height: 26
                    radius: 6
                    color: closeTouch.containsMouse ? Colors.hoverFill : "transparent"
                    border.width: shell.closeFocused ? 2 : 0
                    border.color: Colors.accentLight

                    MouseArea {
                        id: closeTouch
                        objectName: "touch"
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: shell.closeClicked()
                    }
                    PlainText {
                        anchors.centerIn: parent
                        text: "✕"
                        font.family: "Golos Text"
                        font.pixelSize: 13
                        color: Colors.caption
                        Accessible.name: "✕"
                    }
                }
            }
        }

        Rectangle {
            objectName: "headerDivider"
            y: 39
            width: parent.width
            height: 1
            color: Colors.surfaceRaised
        }
    }

    // --- rail ------------------------------------------------------------------

    Rectangle {
        id: rail
        objectName: "rail"
        y: 40
        width: 196
        height: Math.max(0, shell.height - 40)
        color: Colors.surfaceSunken

        Box {
            objectName: "railRows"
            anchors.fill: parent
            direction: Box.Column
            alignment: Box.Start
            topPadding: 20
            bottomPadding: 20
            leftPadding: 20
            rightPadding: 18
            spacing: 14

            Repeater {
                model: shell.stepTitles
                RailStep {
                    required property int index
                    required property string modelData
                    title: modelData
                    number: index + 1
                    current: shell.ui.stepIndex + 1
                }
            }
        }

        Rectangle {
            objectName: "railDivider"
            x: 195
            width: 1
            height: parent.height
            color: Colors.surfaceRaised
        }
    }

    // --- content area ----------------------------------------------------------

    Item {
        id: contentArea
        objectName: "contentArea"
        x: 196
        y: 40
        width: shell.visibleWidth
        height: shell.visibleHeight
        clip: true

        // The wheel scrolls the page; dragging the content does not. It lies
        // under the step, so a log or list in the step that scrolls takes the
        // wheel over it first and the page gets only what the step leaves.
        MouseArea {
            objectName: "wheel"
            anchors.fill: parent
            acceptedButtons: Qt.NoButton
            onWheel: (wheel) => {
                const dy = wheel.pixelDelta.y !== 0 ? wheel.pixelDelta.y : wheel.angleDelta.y / 120 * 48
                const dx = wheel.pixelDelta.x !== 0 ? wheel.pixelDelta.x : wheel.angleDelta.x / 120 * 48
                view.contentY = Math.max(0, Math.min(view.contentHeight - view.height, view.contentY - dy))
                view.contentX = Math.max(0, Math.min(view.contentWidth - view.width, view.contentX - dx))
            }
        }

        Flickable {
            id: view
            objectName: "view"
            anchors.fill: parent
            interactive: false
            contentWidth: shell.viewportWidth
            contentHeight: shell.viewportHeight
            boundsBehavior: Flickable.StopAtBounds

            Item {
                id: contentColumn
                objectName: "contentColumn"
                width: shell.viewportWidth
                height: shell.viewportHeight

                Loader {
                    id: languageHost
                    objectName: "languageHost"
                    x: 24; y: 24
                    width: shell.stepWidth
                    height: shell.stepHeight
                    active: shell.ui.atLanguage
                    sourceComponent: LanguageStepMouse { ui: shell.ui }
                }
                Host {
                    id: blocksHost
                    objectName: "blocksHost"
                    page: "PageView"
                    shown: shell.ui.atBlocks
                    onLoaded: {
                        if ("blocks" in item) item.blocks = Qt.binding(() => shell.ui.pageBlocks)
                        if ("mouseMode" in item) item.mouseMode = true
                        if ("mouseVariant" in item) item.mouseVariant = true
                        if ("focusIndex" in item) item.focusIndex = Qt.binding(() => shell.ui.focusIndex)
                        if (item.action) item.action.connect((id, index) => shell.ui.block_action(id, index))
                    }
                }
                Host {
                    id: destinationHost
                    objectName: "destinationHost"
                    page: "DestinationMouse"
                    shown: shell.ui.atDestination
                }
                Loader {
                    id: settingsHost
                    objectName: "settingsHost"
                    x: 24; y: 24
                    width: shell.stepWidth
                    height: shell.stepHeight
                    active: shell.ui.atSettings
                    sourceComponent: ComponentsMouse {
                        objectName: "settings"
                        focusIndex: shell.ui.focusIndex
                        title: shell.ui.settingsTitle
                        note: shell.ui.settingsNote
                        rows: shell.ui.settingsRows
                        onChose: (i) => shell.ui.focusIndex = i
                        onPick: (id) => shell.ui.setting_pick(id)
                    }
                }
                Loader {
                    id: componentsHost
                    objectName: "componentsHost"
                    x: 24; y: 24
                    width: shell.stepWidth
                    height: shell.stepHeight
                    active: shell.ui.atComponents
                    sourceComponent: ComponentsMouse {
                        objectName: "components"
                        focusIndex: shell.ui.focusIndex
                        title: shell.ui.componentsTitle
                        subtitle: shell.ui.componentsSummary
                        recommended: shell.ui.componentsRecommended
                        note: shell.ui.componentsNote
                        rows: shell.ui.componentsRows
                        onChose: (i) => shell.ui.focusIndex = i
                        onPick: (id) => shell.ui.component_pick(id)
                    }
                }
                Host {
                    id: readyHost
                    objectName: "readyHost"
                    page: "ReadyMouse"
                    shown: shell.ui.atReady
                }
                Host {
                    id: installHost
                    objectName: "installHost"
                    page: "InstallStepMouse"
                    shown: shell.ui.atInstall
                }
            }
        }

        ScrollEdges {
            objectName: "edges"
            width: contentArea.width
            height: contentArea.height
            fadeHeight: 20
            rightGap: 14
            fadeReach: 32
            fadeColor: Colors.backdrop
            topDistance: Math.max(view.contentY, 0)
            bottomDistance: Math.max(view.contentHeight - view.contentY - contentArea.height, 0)
        }

        ScrollBar14 {
            objectName: "verticalBar"
            visible: shell.verticalBar
            vertical: true
            x: contentArea.width - 14
            width: 14
            height: contentArea.height - (shell.horizontalBar ? 14 : 0)
            flick: view
        }
        ScrollBar14 {
            objectName: "horizontalBar"
            visible: shell.horizontalBar
            vertical: false
            y: contentArea.height - 14
            width: contentArea.width - (shell.verticalBar ? 14 : 0)
            height: 14
            flick: view
        }
    }

    // A 14 px scroll bar: an arrow button at either end moving the content
    // 10 px a click, between them the track, a thumb that can be dragged, a
    // click on the track pages.
    component ScrollBar14: Rectangle {
        id: bar
        property bool vertical: true
        property Flickable flick
        readonly property real arrowSize: 14
        readonly property real arrowStep: 10
        readonly property real length: Math.max(0, (vertical ? height : width) - 2 * arrowSize)
        readonly property real contentLength: vertical ? flick.contentHeight : flick.contentWidth
        readonly property real viewLength: vertical ? flick.height : flick.width
        readonly property real range: Math.max(0, contentLength - viewLength)
        readonly property real offset: vertical ? flick.contentY : flick.contentX
        readonly property real thumbLength: Math.min(length, Math.max(20, length * Math.min(1, viewLength / Math.max(1, contentLength))))
        color: Colors.surfaceDeep

        function scrollTo(v) {
            const c = Math.max(0, Math.min(range, v))
            if (vertical) flick.contentY = c
            else flick.contentX = c
        }

        MouseArea {
            anchors.fill: parent
            onClicked: (m) => {
                const at = (bar.vertical ? m.y : m.x) - bar.arrowSize
                bar.scrollTo(bar.offset + (at < thumb.start ? -bar.viewLength : bar.viewLength))
            }
        }
        Rectangle {
            id: thumb
            objectName: "thumb"
            readonly property real start: bar.range > 0 ? (bar.length - bar.thumbLength) * bar.offset / bar.range : 0
            x: bar.vertical ? 3 : bar.arrowSize + start
            y: bar.vertical ? bar.arrowSize + start : 3
            width: bar.vertical ? 8 : bar.thumbLength
            height: bar.vertical ? bar.thumbLength : 8
            radius: 4
            color: thumbDrag.pressed ? Colors.faint : Colors.borderStrong

            MouseArea {
                id: thumbDrag
                anchors.fill: parent
                property real grab: 0
                property real from: 0
                onPressed: (m) => {
                    grab = bar.vertical ? m.y + thumb.y : m.x + thumb.x
                    from = bar.offset
                }
                onPositionChanged: (m) => {
                    if (!pressed) return
                    const now = bar.vertical ? m.y + thumb.y : m.x + thumb.x
                    const travel = bar.length - bar.thumbLength
                    if (travel > 0) bar.scrollTo(from + (now - grab) * bar.range / travel)
                }
            }
        }
        ShellArrow {
            owner: bar
            objectName: "arrowBack"
            source: bar.vertical ? Pictures.arrowUp : Pictures.arrowLeft
            step: -bar.arrowStep
        }
        ShellArrow {
            owner: bar
            objectName: "arrowForward"
            x: bar.vertical ? 0 : bar.width - width
            y: bar.vertical ? bar.height - height : 0
            source: bar.vertical ? Pictures.arrowDown : Pictures.arrowRight
            step: bar.arrowStep
        }
    }

    // An arrow button of a ScrollBar14.
    component ShellArrow: Item {
        id: arrow
        required property Item owner
        property url source
        property real step: 0
        width: arrow.owner.arrowSize
        height: arrow.owner.arrowSize
        Rectangle {
            anchors.fill: parent
            anchors.margins: 1
            radius: 3
            color: press.pressed ? Colors.faint : press.containsMouse ? Colors.borderStrong : "transparent"
        }
        Image {
            anchors.centerIn: parent
            width: arrow.owner.vertical ? 8 : 6
            height: arrow.owner.vertical ? 6 : 8
            sourceSize: Qt.size(2 * width, 2 * height)
            source: arrow.source
        }
        MouseArea {
            id: press
            anchors.fill: parent
            hoverEnabled: true
            onClicked: arrow.owner.scrollTo(arrow.owner.offset + arrow.step)
        }
    }

    // --- bottom bar ------------------------------------------------------------

    Rectangle {
        id: bottomBar
        objectName: "bottomBar"
        x: 196
        y: 40 + shell.visibleHeight
        width: shell.visibleWidth
        height: 60
        color: Colors.surfaceDeep

        Rectangle {
            objectName: "barDivider"
            y: 29.5
            width: parent.width
            height: 1
            color: Colors.surfaceRaised
        }

        Box {
            objectName: "barRow"
            anchors.fill: parent
            alignment: Box.End
            leftPadding: 12
            rightPadding: 16
            topPadding: 12
            bottomPadding: 12
            spacing: 10

            // Why Next is refused, beside it, where the eye is when the
            // refusal happens (a banner above the list would move the rows
            // under the pointer, or stand scrolled away).
            PlainText {
                id: refusal
                objectName: "refusal"
                // Asks for more than the bar has, so that it takes all the
                // room the buttons leave (an end-packed row grows nothing).
                Box.stretch: 1
                Box.minimumWidth: 0
                Box.preferredWidth: shell.width
                Box.fixedHeight: 36
                visible: text !== ""
                text: shell.refusalText
                font.family: "Golos Text"
                font.pixelSize: 12
                color: Colors.warn
                horizontalAlignment: Text.AlignRight
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.WordWrap
                maximumLineCount: 2
                elide: Text.ElideRight
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Loader {
                id: secondaryHost
                objectName: "secondaryHost"
                active: shell.secondaryLabel !== ""
                Box.fixedHeight: 38
                // The button's own width, which a new label changes: its
                // width, once the host sizes it, no longer follows the label.
                Box.fixedWidth: item ? item.implicitWidth : 0
                sourceComponent: SecondaryButton {
                    objectName: "secondary"
                    compact: true
                    label: shell.secondaryLabel
                    focused: shell.secondaryFocused
                    onClicked: shell.secondaryClicked()
                }
            }
            Loader {
                id: primaryHost
                objectName: "primaryHost"
                active: shell.primaryLabel !== ""
                Box.fixedHeight: 38
                Box.fixedWidth: item ? item.implicitWidth : 0
                sourceComponent: PrimaryButton {
                    objectName: "primary"
                    compact: true
                    live: shell.refusalText === ""
                    label: shell.primaryLabel
                    focused: shell.primaryFocused
                    onClicked: shell.primaryClicked()
                }
            }
        }
    }
}
