import QtQuick
import QtQuick.Window
import QuenFax
import QuenFax.Widgets

// The input probe: a window of its own that ticks the ten inputs the wizard
// needs as they arrive, names every key press and click, and lists the
// latest ones (newest first) from the list it is given.
Window {
    id: probe

    property var lines: null
    property bool seenEnter: false
    property bool seenEscape: false
    property bool seenUp: false
    property bool seenDown: false
    property bool seenLeft: false
    property bool seenRight: false
    property bool seenTab: false
    property bool seenBacktab: false
    property bool seenSpace: false
    property bool seenClick: false
    signal logged(string name)

    readonly property alias keysFocused: scope.activeFocus

    title: "QuenFax Installer — проверка ввода"
    color: "#08090c"
    width: Math.max(1280, rootColumn.implicitWidth)
    height: Math.max(800, rootColumn.implicitHeight)
    visible: false

    // A key press: tick its row, name it, report it. Every press counts as
    // handled, so no key does anything else in this window.
    function pressed(key, text) {
        const input = OverlayLooks.probeInput(key, text)
        switch (input.flag) {
        case "enter": seenEnter = true; break
        case "escape": seenEscape = true; break
        case "up": seenUp = true; break
        case "down": seenDown = true; break
        case "left": seenLeft = true; break
        case "right": seenRight = true; break
        case "tab": seenTab = true; break
        case "backtab": seenBacktab = true; break
        case "space": seenSpace = true; break
        }
        logged(input.name)
    }

    function clicked() {
        seenClick = true
        logged(OverlayLooks.probeClick())
        scope.forceActiveFocus()
    }

    FocusScope {
        id: scope
        objectName: "probeKeys"
        anchors.fill: parent
        focus: true
        activeFocusOnTab: true
        Keys.onPressed: (event) => {
            probe.pressed(event.key, event.text)
            event.accepted = true
        }

        // A click anywhere gives the keys back to the window.
        MouseArea {
            anchors.fill: parent
            onPressed: scope.forceActiveFocus()
        }

        Item {
            id: rootColumn
            x: 32
            y: 32
            width: probe.width - 64
            height: probe.height - 64
            implicitWidth: 64 + 32 + 520 + 200
            implicitHeight: 64 + header.height + 24 + 24 + 96 + 300

            Column {
                id: header
                width: rootColumn.width
                spacing: 8

                PlainText {
                    text: "Проверка ввода"
                    font.family: "Manrope"
                    font.weight: Font.ExtraBold
                    font.pixelSize: 38
                    color: "#f2f3f5"
                }
                PlainText {
                    text: "Жми кнопки контроллера. Ничего не закрывается — окно закрывается только крестиком."
                    font.pixelSize: 17
                    color: "#a2a8b2"
                }
                Rectangle {
                    id: focusLine
                    objectName: "focusLine"
                    readonly property var look: OverlayLooks.probeFocusLine(scope.activeFocus)
                    width: header.width
                    height: 44
                    radius: 8
                    border.width: 1
                    border.color: look.border
                    color: look.fill
                    PlainText {
                        objectName: "focusLineText"
                        text: focusLine.look.words
                        font.pixelSize: 17
                        color: focusLine.look.text
                        x: (focusLine.width - width) / 2
                        y: (focusLine.height - height) / 2
                    }
                }
            }

            Item {
                id: panels
                y: header.height + 24
                width: rootColumn.width
                height: clickTarget.y - 24 - y

                Rectangle {
                    id: navigation
                    objectName: "navigationPanel"
                    width: panels.width - 32 - 520
                    height: panels.height
                    color: "#13161b"
                    radius: 12
                    border.width: 1
                    border.color: "#23262d"

                    Column {
                        id: navigationColumn
                        x: 20
                        y: 20
                        width: navigation.width - 40
                        spacing: 12

                        PlainText {
                            text: "НУЖНО ДЛЯ НАВИГАЦИИ"
                            font.pixelSize: 13
                            font.letterSpacing: 1.3
                            color: "#6c737f"
                        }
                        Tick { width: navigationColumn.width; key: "Enter"; meaning: "Ⓐ — выбрать"; seen: probe.seenEnter }
                        Tick { width: navigationColumn.width; key: "Escape"; meaning: "Ⓑ — назад"; seen: probe.seenEscape }
                        Tick { width: navigationColumn.width; key: "↑ Up"; meaning: "крестовина"; seen: probe.seenUp }
                        Tick { width: navigationColumn.width; key: "↓ Down"; meaning: "крестовина"; seen: probe.seenDown }
                        Tick { width: navigationColumn.width; key: "← Left"; meaning: "крестовина"; seen: probe.seenLeft }
                        Tick { width: navigationColumn.width; key: "→ Right"; meaning: "крестовина"; seen: probe.seenRight }
                        Tick { width: navigationColumn.width; key: "Tab"; meaning: "⧉ View"; seen: probe.seenTab }
                        Tick { width: navigationColumn.width; key: "Shift+Tab"; meaning: "— (может не быть)"; seen: probe.seenBacktab }
                        Tick { width: navigationColumn.width; key: "Space"; meaning: "— (может не быть)"; seen: probe.seenSpace }
                        Tick { width: navigationColumn.width; key: "клик мыши"; meaning: "R2 / тачпад"; seen: probe.seenClick }
                    }
                }

                Rectangle {
                    id: received
                    objectName: "receivedPanel"
                    x: navigation.width + 32
                    width: 520
                    height: panels.height
                    color: "#0b0e12"
                    radius: 12
                    border.width: 1
                    border.color: "#23262d"
                    clip: true

                    Column {
                        id: receivedColumn
                        x: 20
                        y: 20
                        width: 480
                        spacing: 8

                        PlainText {
                            width: 480
                            text: "ЧТО ПРИШЛО"
                            font.pixelSize: 13
                            font.letterSpacing: 1.3
                            color: "#6c737f"
                        }
                        Repeater {
                            objectName: "receivedLines"
                            model: probe.lines
                            LineRow {
                                required property var model
                                text: model.text !== undefined ? model.text : model.modelData
                            }
                        }
                    }
                }
            }

            Rectangle {
                id: clickTarget
                objectName: "clickTarget"
                readonly property var look: OverlayLooks.probeClickTarget(probe.seenClick)
                y: rootColumn.height - 96
                width: rootColumn.width
                height: 96
                radius: 12
                border.width: 1
                border.color: look.border
                color: look.fill

                MouseArea {
                    anchors.fill: parent
                    onClicked: probe.clicked()
                }
                PlainText {
                    objectName: "clickTargetText"
                    text: clickTarget.look.words
                    font.pixelSize: 19
                    color: clickTarget.look.text
                    x: (clickTarget.width - width) / 2
                    y: (clickTarget.height - height) / 2
                }
            }
        }
    }

    Component.onCompleted: scope.forceActiveFocus()
}
