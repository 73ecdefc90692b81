import QtQuick
import QuenFax
import QuenFax.Widgets

// One row of a page view: the one element that its record's kind (and,
// for the two-variant kinds, the page's mode) selects, filling the row; no
// element for any other kind, and then no height. A record rewritten in
// place keeps its element, which only sees the new values; the element is
// replaced only when the selection changes. The row's limits are its
// element's, for the page's column.
Item {
    id: row

    required property var model
    required property int index
    property Item pageView: null

    readonly property bool mouseMode: pageView ? pageView.mouseMode : false
    readonly property int focusIndex: pageView ? pageView.focusIndex : 0
    readonly property string kind: model.kind
    readonly property int slot: BlockLook.slot(kind, mouseMode)
    readonly property Item element: host.item
    readonly property bool focused: model.focusCount > 0 && focusIndex === model.focusBase

    function limit(name, fallback) {
        const e = element
        if (!e || !(name in e)) return fallback
        const v = e[name]
        return (v === undefined || v === null || isNaN(v)) ? fallback : v
    }
    readonly property real minimumHeight: element ? limit("minimumHeight", 0) : 0
    readonly property real preferredHeight: element ? limit("preferredHeight", element.implicitHeight) : 0
    readonly property real maximumHeight: element ? Math.max(minimumHeight, limit("maximumHeight", Infinity)) : 0
    readonly property real minimumWidth: limit("minimumWidth", 0)
    Box.stretch: limit("stretch", 0)

    // Reports a block's click through the page view; nothing once the row
    // has left its page.
    function fire(id, index) {
        if (pageView) pageView.action(id, index)
    }

    Loader {
        id: host
        objectName: "element"
        width: row.width
        height: row.height
        sourceComponent: [null, heading, paragraph, spacer, buttonRow, hero, image, cardGamepad, cardMouse,
                          checkboxGamepad, checkboxMouse, form, statsGamepad, statsMouse, checklistGamepad,
                          checklistMouse, logGamepad, logMouse][row.slot] || null
    }

    Component {
        id: heading
        WholeText {
            objectName: "heading"
            readonly property real preferredHeight: implicitHeight
            text: row.model.textD
            font.family: "Manrope"
            font.weight: 800
            font.pixelSize: row.mouseMode ? 18 : 44
            color: Colors.text
            wrapMode: Text.Wrap
            clip: true
        }
    }
    Component {
        id: paragraph
        WholeText {
            objectName: "paragraph"
            readonly property real preferredHeight: implicitHeight
            text: row.model.textD
            font.family: "Golos Text"
            font.pixelSize: row.mouseMode ? 13 : 19
            color: Colors.caption
            wrapMode: Text.Wrap
            clip: true
        }
    }
    Component {
        id: spacer
        Item {
            objectName: "spacer"
            readonly property real gap: Math.max(0, row.model.height)
            readonly property real minimumHeight: gap
            readonly property real preferredHeight: 0
            readonly property real maximumHeight: gap
            readonly property real stretch: 1
        }
    }
    Component {
        id: buttonRow
        ButtonRowBlock {
            objectName: "buttonRow"
            buttons: row.model.options
            focusBase: row.model.focusBase
            focusIndex: row.focusIndex
            onPressed: (i) => row.fire(row.model.textB, i)
        }
    }
    Component {
        id: hero
        Hero {
            objectName: "hero"
            title: row.model.textD
            mouseMode: row.mouseMode
            requestedHeight: row.model.height
            picture: row.model.image
        }
    }
    Component {
        id: image
        ImagePlate {
            objectName: "imagePlate"
            picture: row.model.image
            fallbackText: row.model.textC
            heightLimit: row.model.height
            mouseMode: row.mouseMode
        }
    }
    Component {
        id: cardGamepad
        CardGamepad {
            objectName: "cardGamepad"
            title: row.model.textD
            body: row.model.textC
            clickable: row.model.focusCount > 0
            focused: row.focused
            checked: Math.abs(row.model.checked) >= 0.000001
            onClicked: row.fire(row.model.textB, 0)
        }
    }
    Component {
        id: cardMouse
        CardMouse {
            objectName: "cardMouse"
            title: row.model.textD
            body: row.model.textC
            clickable: row.model.focusCount > 0
            focused: row.focused
            checked: Math.abs(row.model.checked) >= 0.000001
            onClicked: row.fire(row.model.textB, 0)
        }
    }
    Component {
        id: checkboxGamepad
        CheckboxGamepad {
            objectName: "checkboxGamepad"
            label: row.model.textD
            checked: Math.abs(row.model.checked) >= 0.000001
            focused: row.focusIndex === row.model.focusBase
            onClicked: row.fire(row.model.textB, 0)
        }
    }
    Component {
        id: checkboxMouse
        CheckboxMouse {
            objectName: "checkboxMouse"
            label: row.model.textD
            checked: Math.abs(row.model.checked) >= 0.000001
            focused: row.focusIndex === row.model.focusBase
            onClicked: row.fire(row.model.textB, 0)
        }
    }
    Component {
        id: form
        FormBlock {
            objectName: "form"
            mouse: row.mouseMode
            fields: row.model.options
            focusBase: row.model.focusBase
            focusIndex: row.focusIndex
            // A click reports the block and the row, as the keyboard does:
            // the field's key is no block position (a key of digits would
            // name another block).
            onPicked: (i) => row.fire(row.model.textB, i)
        }
    }
    Component {
        id: statsGamepad
        StatCardStripGamepad { objectName: "statCardsGamepad"; cards: row.model.options }
    }
    Component {
        id: statsMouse
        StatCardStripMouse { objectName: "statCardsMouse"; cards: row.model.options }
    }
    Component {
        id: checklistGamepad
        ChecklistBlockGamepad {
            objectName: "checklistGamepad"
            items: row.model.options
            clock: row.pageView ? row.pageView.pulse : null
        }
    }
    Component {
        id: checklistMouse
        ChecklistBlockMouse {
            objectName: "checklistMouse"
            items: row.model.options
            clock: row.pageView ? row.pageView.pulse : null
        }
    }
    Component {
        id: logGamepad
        RichLogBlockGamepad {
            objectName: "richLogGamepad"
            lines: row.model.options
            logCount: row.model.logCount
            jump: row.model.jump
            tailText: row.model.textD
            newerText: row.model.textC
            focused: Math.abs(row.focusIndex - row.model.focusBase) < 0.000001
            onPillClicked: row.fire(row.model.textB, 0)
        }
    }
    Component {
        id: logMouse
        RichLogBlockMouse {
            objectName: "richLogMouse"
            lines: row.model.options
            logCount: row.model.logCount
            jump: row.model.jump
            tailText: row.model.textD
            newerText: row.model.textC
            focused: Math.abs(row.focusIndex - row.model.focusBase) < 0.000001
            onPillClicked: row.fire(row.model.textB, 0)
        }
    }
}
