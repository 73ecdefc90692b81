import QtQuick
import QuenFax
import QuenFax.Widgets

// The gamepad wizard's install-location page. It fills the shell's page
// area and places its column 96 px in from the sides and 16 px from the top
// and bottom: kicker and title, the chosen medium's card (a click goes on)
// and the install-path card with the change button.
Item {
    id: root

    required property MainWindow ui

    readonly property var view: ui.chosenView
    // The card answers to focus 0, the change button to 1; the footer
    // follows.
    readonly property bool changeFocused: ui.focusIndex === 1

    implicitHeight: page.implicitHeight + 32
    implicitWidth: 192

    Item {
        id: page
        objectName: "page"
        x: 96
        y: 16
        width: Math.max(0, root.width - 192)
        height: Math.max(0, root.height - 32)
        implicitHeight: heading.height + 18 + card.height + 18 + 76

        Column {
            id: heading
            objectName: "heading"
            width: page.width
            spacing: 4
            PlainText {
                objectName: "kicker"
                width: parent.width
                clip: true
                text: root.ui.destinationCaption
                font.family: "Golos Text"
                font.pixelSize: 14
                font.letterSpacing: 1.2
                color: Colors.accent
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            PlainText {
                objectName: "title"
                width: parent.width
                // One line; a name longer than it ends in an ellipsis (it
                // was cut off short, with no sign that more was there).
                elide: Text.ElideRight
                wrapMode: Text.NoWrap
                text: root.ui.destinationInstallingTo + " " + (root.view.label || "")
                font.family: "Manrope"
                font.pixelSize: 44
                font.weight: 800
                color: Colors.text
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            PlainText {
                objectName: "caption"
                width: parent.width
                wrapMode: Text.WordWrap
                text: root.view.usable ? root.ui.destinationBest : (root.view.problem || "")
                font.family: "Golos Text"
                font.pixelSize: 19
                color: root.view.usable ? Colors.caption : Colors.warn
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        MediumElement {
            id: card
            objectName: "card"
            y: heading.height + 18
            width: page.width
            large: true
            medium: root.view
            focused: root.ui.focusIndex === 0
            freeLabel: root.ui.destinationFree
            onClicked: root.ui.next_screen()
        }

        Rectangle {
            id: pathCard
            objectName: "pathBar"
            y: card.y + card.height + 18
            width: page.width
            height: 76
            radius: 10
            color: Colors.surfaceDeep
            border.width: 1
            border.color: root.changeFocused ? Colors.accentLight : Colors.surfaceRaised

            Column {
                objectName: "pathColumn"
                x: 16
                width: Math.min(Math.max(pathText.implicitWidth, detail.implicitWidth),
                                Math.max(0, pathCard.width - 16 - 12 - 12 - change.width))
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                PlainText {
                    id: pathText
                    objectName: "installPath"
                    width: parent.width
                    // The middle goes, as in the folder browser: the game's
                    // own folder at the end stays in view.
                    elide: Text.ElideMiddle
                    text: root.view.path || ""
                    font.family: "JetBrains Mono"
                    font.pixelSize: 15
                    color: Colors.text
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                PlainText {
                    id: detail
                    objectName: "detail"
                    width: parent.width
                    text: root.view.usable ? root.ui.destinationRemaining + " " + root.view.leftText
                                           : (root.view.problem || "")
                    font.family: "Golos Text"
                    font.pixelSize: 12
                    color: root.view.usable ? Colors.muted : Colors.warn
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            GlyphButton {
                id: change
                objectName: "change"
                x: pathCard.width - 12 - width
                y: 14
                glyph: Pictures.glyphX
                label: root.ui.changeLabel
                showGlyph: root.ui.platformFlag
                focused: root.changeFocused
                onClicked: root.ui.browse_for_folder()
            }
        }
    }
}
