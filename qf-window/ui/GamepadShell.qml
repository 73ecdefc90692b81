import QtQuick
import QuenFax
import QuenFax.Widgets

// The wizard's frame in gamepad mode: the title bar, the page of the current
// screen, and the footer with the Menu button, the hint line, the B-glyph
// button and the primary button. The keys never reach it: the window moves
// the focus and the frame only shows where it is.
Item {
    id: shell

    required property MainWindow ui

    readonly property string secondaryLabel: ui.padSecondaryLabel
    readonly property string primaryLabel: ui.padPrimaryLabel
    readonly property string footerHint: ui.padFooterHint
    readonly property bool secondaryFocused: ui.secondaryFocused
    readonly property bool primaryFocused: ui.primaryFocused

    signal secondaryAction()
    signal primaryAction()

    onSecondaryAction: ui.secondaryAction()
    onPrimaryAction: ui.primaryAction()

    // The page area between the bars; a page with a maximum height below
    // the room keeps it and the footer follows right under it.
    readonly property Item page: {
        const hosts = [languageHost, destinationHost, settingsHost, componentsHost, readyHost, installHost,
                       blocksHost]
        for (const h of hosts) if (h.item) return h.item
        return null
    }
    readonly property real pageMax: page && ("maximumHeight" in page) && !isNaN(page.maximumHeight)
                                    ? page.maximumHeight : Infinity
    readonly property real pageHeight: page ? Math.min(Math.max(0, height - 132), pageMax) : 0
    readonly property real footerY: 56 + pageHeight

    // The keys the page takes before the window's focus does (KeyScroller).
    function keyScroll(key) { return page !== null && ("keyScroll" in page) && page.keyScroll(key) }

    component Placeholder: Item { width: 0; height: 0 }
    Component { id: placeholder; Placeholder {} }
    component Host: Loader {
        property string pageName: ""
        property bool shown: false
        readonly property bool built: pageName !== "" && shell.ui.hasScreen(pageName)
        y: 56
        width: shell.width
        height: shell.pageHeight
        function refill() {
            if (!shown) {
                sourceComponent = null
                source = ""
            } else if (built) {
                setSource(Qt.resolvedUrl(pageName + ".qml"), { "ui": shell.ui })
            } else {
                sourceComponent = placeholder
            }
        }
        onShownChanged: refill()
        Component.onCompleted: refill()
    }

    TitleBarGamepad {
        id: titleBar
        objectName: "titleBar"
        width: shell.width
        currentStep: Math.min(shell.ui.stepIndex, 2147483646) + 1
        stepCount: shell.ui.stepCount
        stepText: shell.ui.stepText
        modeLabel: shell.ui.words.modeMouse
        onModeToggle: shell.ui.switchMode()
    }

    Loader {
        id: languageHost
        objectName: "languageHost"
        y: 56
        width: shell.width
        height: shell.pageHeight
        active: shell.ui.atLanguage
        sourceComponent: LanguagePageGamepad { ui: shell.ui }
    }
    Host { id: destinationHost; objectName: "destinationHost"; pageName: "DestinationGamepad"; shown: shell.ui.atDestination }
    Host { id: settingsHost; objectName: "settingsHost"; pageName: "SettingsPageGamepad"; shown: shell.ui.atSettings }
    Host { id: componentsHost; objectName: "componentsHost"; pageName: "ComponentsPageGamepad"; shown: shell.ui.atComponents }
    Host { id: readyHost; objectName: "readyHost"; pageName: "ReadyGamepad"; shown: shell.ui.atReady }
    Host { id: installHost; objectName: "installHost"; pageName: "InstallPageGamepad"; shown: shell.ui.atInstall }
    Loader {
        id: blocksHost
        objectName: "blocksHost"
        y: 56
        width: shell.width
        height: shell.pageHeight
        active: shell.ui.atBlocks
        sourceComponent: BlockPageHostGamepad { ui: shell.ui }
    }

    Rectangle {
        id: footer
        objectName: "footer"
        y: shell.footerY
        width: shell.width
        height: 76
        color: Colors.surfaceDeep

        ChromeDivider {
            objectName: "divider"
            width: footer.width
        }

        Box {
            objectName: "footerRow"
            anchors.fill: parent
            leftPadding: 24
            rightPadding: 24
            spacing: 12

            Item {
                objectName: "menuCell"
                Box.fixedWidth: menuHost.item ? menuHost.item.width : 0
                Loader {
                    id: menuHost
                    objectName: "menuHost"
                    y: 14
                    active: shell.ui.stepIndex > 0
                    sourceComponent: GlyphButton {
                        objectName: "menu"
                        glyph: Pictures.glyphMenu
                        label: shell.ui.words.exit
                        showGlyph: shell.ui.platformFlag
                        focused: shell.ui.quitFocused
                        onClicked: shell.ui.quit()
                    }
                }
            }
            PlainText {
                objectName: "hint"
                Box.stretch: 1
                Box.minimumWidth: 0
                Box.preferredWidth: 0
                text: shell.footerHint
                font.family: "Golos Text"
                font.pixelSize: 15
                color: Colors.muted
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                wrapMode: Text.NoWrap
                Accessible.name: shell.footerHint
            }
            Box {
                objectName: "buttons"
                alignment: Box.End
                spacing: 12

                Loader {
                    id: secondaryHost
                    objectName: "secondaryHost"
                    active: shell.secondaryLabel !== ""
                    // As the primary's host: the box's width for the host
                    // is the button's own, which a new label changes (a
                    // width bound here is broken once the host sizes it).
                    Box.fixedWidth: item ? item.implicitWidth : 0
                    sourceComponent: Item {
                        implicitWidth: secondaryButton.width
                        width: implicitWidth
                        height: 76
                        GlyphButton {
                            id: secondaryButton
                            objectName: "secondary"
                            y: 14
                            glyph: Pictures.glyphB
                            label: shell.secondaryLabel
                            showGlyph: shell.ui.platformFlag
                            focused: shell.secondaryFocused
                            onClicked: shell.secondaryAction()
                        }
                    }
                }
                Loader {
                    id: primaryHost
                    objectName: "primaryHost"
                    active: shell.primaryLabel !== ""
                    // The box sets the host's width: its size follows the
                    // button's own, which a new label changes.
                    Box.fixedWidth: item ? item.implicitWidth : 0
                    sourceComponent: Item {
                        implicitWidth: primaryButton.implicitWidth
                        width: implicitWidth
                        height: 76
                        PrimaryButton {
                            id: primaryButton
                            objectName: "primary"
                            y: 14
                            width: parent.width
                            label: shell.primaryLabel
                            focused: shell.primaryFocused
                            onClicked: shell.primaryAction()
                        }
                    }
                }
            }
        }
    }
}
