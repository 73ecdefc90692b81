import QtQuick
import QtTest
import QuenFax

// The gamepad components and settings pages on a stub window: the list's
// place in the page, the problem box and the note, the row figures, the
// row looks by state, clicks, and the keys through the real gamepad frame
// (locked rows, the focus-follow scroll).
TestCase {
    id: test
    name: "ComponentsGamepad"
    when: windowShown
    visible: true
    width: 1280
    height: 800

    readonly property QtObject windowUi: ui
    property var calls: []

    Connections {
        target: driver
        function onFired(call) { test.calls.push(call) }
    }

    Component {
        id: componentsMaker
        ComponentsPageGamepad { ui: test.windowUi }
    }
    Component {
        id: settingsMaker
        SettingsPageGamepad { ui: test.windowUi }
    }
    Component {
        id: shellMaker
        GamepadShell { ui: test.windowUi }
    }

    function rows(n, extra) {
        const out = []
        for (let i = 0; i < n; ++i) out.push(Object.assign({ id: "m" + i, title: "Module " + i, mode: "any" },
                                                          extra && extra[i] ? extra[i] : {}))
        return out
    }

    // The item of that name in the visual tree under `item` (Repeater
    // delegates and Loader items included), depth first.
    function deep(item, name) {
        if (!item) return null
        if (item.objectName === name) return item
        const kids = item.children || []
        for (let i = 0; i < kids.length; ++i) {
            const found = deep(kids[i], name)
            if (found) return found
        }
        return null
    }

    function init() {
        driver.reset()
        driver.record()
        driver.fillWords({ "next": "Next", "back": "Back", "exit": "Menu" })
        driver.write("components-title", "What to install")
        driver.write("components-summary", "31.4 GB · to download")
        driver.write("components-recommended", "recommended")
        driver.write("settings-title", "Setup")
        driver.write("settings-note", "Scripts read these answers")
        calls = []
    }

    function page(maker) {
        const p = createTemporaryObject(maker || componentsMaker, test, { "width": 1280, "height": 668 })
        wait(0)
        return p
    }
    function list(p) { return deep(p, "components") || deep(p, "settings") }
    function rowAt(p, i) {
        const column = deep(p, "rows")
        for (let k = 0; k < column.children.length; ++k) {
            const child = column.children[k]
            if (child.rowIndex === i && "rowId" in child) return child
        }
        return null
    }
    function at(item, p) { return item.mapToItem(p, 0, 0) }

    function test_list_place_in_the_page() {
        driver.setChoiceRows("components-rows", rows(3))
        const p = page()
        const l = list(p)
        compare(l.x, 96); compare(l.y, 16)
        compare(l.width, 1280 - 192); compare(l.height, 668 - 32)
    }

    function test_problem_box_moves_the_list_down_64() {
        driver.setChoiceRows("components-rows", rows(3))
        const p = page()
        const area = deep(p, "scrollArea")
        const before = at(area, p).y, h = area.height
        compare(deep(p, "problemBox").visible, false)
        driver.write("components-problem", "The voice pack needs the base game")
        compare(deep(p, "problemBox").visible, true)
        compare(deep(p, "problemBox").height, 52)
        compare(at(area, p).y, before + 64)
        compare(area.height, h - 64)
        const title = deep(p, "title"), summary = deep(p, "summary")
        compare(at(deep(p, "problemBox"), p).y, 16 + title.implicitHeight + 2 + summary.implicitHeight + 12)
    }

    function test_note_takes_its_lines_and_a_gap() {
        driver.setChoiceRows("components-rows", rows(3))
        const p = page()
        const area = deep(p, "scrollArea"), note = deep(p, "note")
        compare(note.visible, false)
        const h = area.height
        driver.write("components-note", "Some parts cannot be changed")
        compare(note.visible, true)
        compare(area.height, h - note.implicitHeight - 12)
        compare(at(note, p).y + note.height, 16 + 636)
    }

    function test_row_figures_data() {
        return [{ tag: "with_size", size: "28.1 GB" }, { tag: "empty_size", size: "" }]
    }
    function test_row_figures(data) {
        driver.setChoiceRows("components-rows", [{ id: "base", title: "Base game", mode: "any", sizeText: data.size }])
        const p = page()
        const row = rowAt(p, 0)
        const w = row.width
        compare(w, 1280 - 192)
        const size = deep(row, "size"), texts = deep(row, "texts"), mark = deep(row, "mark")
        const s = size.implicitWidth
        compare(mark.x, 12)
        compare(texts.x, 42)
        compare(texts.width, w - 64 - s)
        compare(size.x, w - 12 - s)
        if (data.size === "") compare(texts.x + texts.width, w - 22)
        const card = deep(row, "card")
        compare(card.height, Math.max(56, texts.implicitHeight + 16))
        compare(card.height, 56)
        compare(mark.y, (56 - 20) / 2)
    }

    function test_card_grows_with_a_long_description() {
        const longText = "A long description of this choice that goes on and on so that it wraps over several lines "
                   + "of the row's text column and makes the card taller than its fifty-six pixels. ".repeat(3)
        driver.setChoiceRows("components-rows", [{ id: "voice", title: "Voice", mode: "any", description: longText,
                                                   recommended: true, group: "VOICE", newGroup: true }])
        const p = page()
        const row = rowAt(p, 0)
        const texts = deep(row, "texts"), card = deep(row, "card"), caption = deep(row, "caption")
        verify(texts.implicitHeight + 16 > 56)
        compare(card.height, texts.implicitHeight + 16)
        compare(caption.visible, true)
        compare(at(card, row).y, caption.implicitHeight + 4)
        compare(row.height, caption.implicitHeight + 4 + card.height)
        compare(deep(row, "recommended").text, "recommended")
    }

    // A name longer than its card: one elided line at rest, read whole
    // (wrapped at its words) on the focused row, which grows to it.
    function test_a_long_name_reads_whole_on_the_focused_row() {
        const longName = "Модификация с очень длинным названием, которое не помещается в одну строку карточки "
                     + "даже на большом экране приставки"
        driver.setChoiceRows("components-rows", [{ id: "a", title: longName, mode: "any" }, { id: "b", title: longName, mode: "any" }])
        driver.write("focus-index", 0)
        const p = page()
        const label = (i) => deep(rowAt(p, i), "label")
        verify(!label(0).truncated, "the focused row's name is whole")
        verify(label(0).lineCount > 1)
        verify(deep(rowAt(p, 0), "card").height > 56)
        verify(label(1).truncated, "a row at rest keeps one line")
        compare(deep(rowAt(p, 1), "card").height, 56)
        driver.write("focus-index", 1)
        wait(0)
        verify(label(0).truncated)
        verify(!label(1).truncated)
    }

    function test_row_looks_data() {
        return [
            { tag: "plain", row: {}, focus: -1, fill: "#0e1117", border: "#23262d", width: 1, opacity: 1 },
            { tag: "ticked", row: { ticked: true }, focus: -1, fill: "#2a1e0e", border: "#e8a33d", width: 1, opacity: 1 },
            { tag: "locked_ticked", row: { ticked: true, locked: true }, focus: -1, fill: "#0b0e12", border: "#23262d",
              width: 1, opacity: 0.72 },
            { tag: "focused", row: {}, focus: 0, fill: "#0e1117", border: "#f2b457", width: 2, opacity: 1 },
            { tag: "focused_ticked", row: { ticked: true }, focus: 0, fill: "#2a1e0e", border: "#f2b457", width: 2,
              opacity: 1 },
        ]
    }
    function test_row_looks(data) {
        driver.setChoiceRows("components-rows", [Object.assign({ id: "a", title: "A", mode: "one", group: "G",
                                                                 newGroup: true }, data.row)])
        driver.write("focus-index", data.focus)
        const p = page()
        const row = rowAt(p, 0)
        const card = deep(row, "card")
        compare(String(card.color), data.fill)
        compare(String(card.border.color), data.border)
        compare(card.border.width, data.width)
        fuzzyCompare(deep(row, "cardGroup").opacity, data.opacity, 0.001)
        compare(deep(row, "caption").opacity, 1)
        compare(deep(row, "mark").radio, true)
    }

    function test_hover_tints_only_a_plain_row() {
        driver.setChoiceRows("components-rows", [{ id: "a", title: "A", mode: "any" },
                                                 { id: "b", title: "B", mode: "any", ticked: true }])
        driver.write("focus-index", 5)
        const p = page()
        const a = deep(rowAt(p, 0), "card"), b = deep(rowAt(p, 1), "card")
        mouseMove(a, 40, 20)
        compare(String(a.color), "#191d24")
        mouseMove(b, 40, 20)
        compare(String(a.color), "#0e1117")
        compare(String(b.color), "#2a1e0e")
    }

    function test_clicks_pick_by_id_but_not_a_locked_row() {
        driver.setChoiceRows("components-rows", [
            { id: "group:voice", title: "Voice", group: "Voice", newGroup: true, mode: "any" },
            { id: "base", title: "Base", mode: "any", locked: true, ticked: true },
            { id: "ru", title: "Русский", mode: "one" }])
        const p = page()
        mouseClick(deep(rowAt(p, 1), "card"))
        compare(calls, [])
        mouseClick(deep(rowAt(p, 0), "card"))
        mouseClick(deep(rowAt(p, 2), "card"))
        compare(calls, ["component_pick(group:voice)", "component_pick(ru)"])
        compare(deep(rowAt(p, 1), "touch").cursorShape, Qt.ArrowCursor)
        compare(deep(rowAt(p, 2), "touch").cursorShape, Qt.PointingHandCursor)
    }

    function test_settings_page_binds_its_own() {
        driver.write("components-problem", "a problem")
        driver.write("components-note", "a components note")
        driver.setChoiceRows("settings-rows", [{ id: "fps", title: "Show FPS", mode: "any", ticked: true }])
        const p = page(settingsMaker)
        compare(deep(p, "title").text, "Setup")
        compare(deep(p, "summary").text, "")
        compare(deep(p, "problemBox").visible, false)
        compare(deep(p, "note").text, "Scripts read these answers")
        const row = rowAt(p, 0)
        compare(deep(row, "mark").radio, false)
        compare(deep(row, "mark").selected, true)
        mouseClick(deep(row, "card"))
        compare(calls, ["setting_pick(fps)"])
    }

    function test_empty_settings_list_keeps_title_and_note() {
        driver.setChoiceRows("settings-rows", [])
        const p = page(settingsMaker)
        compare(deep(p, "title").text, "Setup")
        compare(deep(p, "note").visible, true)
        compare(deep(p, "scrollArea").contentHeight, 0)
    }

    // --- keys through the real frame -------------------------------------------

    function shellAt(screen) {
        driver.write("screen", screen)
        driver.write("step-index", 1)
        const shell = createTemporaryObject(shellMaker, test, { "width": 1280, "height": 800 })
        wait(0)
        return shell
    }
    function press(key, n) { for (let i = 0; i < (n || 1); ++i) ui.pressKey(key) }

    // The confirm key picks a locked row too (a click on it does not); the
    // model keeps it ticked.
    function test_keys_skip_nothing_and_pick_a_locked_row() {
        driver.setChoiceRows("components-rows", rows(5, { 2: { locked: true, ticked: true } }))
        const shell = shellAt("components")
        press(Qt.Key_Down, 2)
        compare(ui.focusIndex, 2)
        press(Qt.Key_Return)
        compare(calls, ["component_pick(m2)"])
        calls = []
        press(Qt.Key_Down)
        press(Qt.Key_Return)
        compare(calls, ["component_pick(m3)"])
        // The footer's Next follows the rows.
        press(Qt.Key_Down, 2)
        compare(ui.focusIndex, 5)
        compare(ui.primaryFocused, true)
        compare(deep(shell, "primary").label, "Next")
    }

    function test_focus_follows_into_view() {
        driver.setChoiceRows("components-rows", rows(20))
        const shell = shellAt("components")
        const area = deep(shell, "scrollArea")
        compare(area.contentY, 0)
        press(Qt.Key_Down, 15)
        compare(ui.focusIndex, 15)
        const row = rowAt(shell, 15)
        const top = row.y - area.contentY
        verify(top >= 0, "row 15 starts inside the view")
        verify(top + row.height <= area.height, "row 15 ends inside the view")
        // The least scroll: the row sits at the bottom edge.
        compare(top + row.height, area.height)
        // Back up: row 2 comes in at the top; row 3 is then seen already.
        ui.focusIndex = 2
        compare(rowAt(shell, 2).y, area.contentY)
        const y = area.contentY
        press(Qt.Key_Down)
        compare(area.contentY, y)
        // The offset is assigned: a drag still moves the list.
        area.contentY = 0
        compare(area.contentY, 0)
    }

    // A pick rebuilds the rows (the driver writes them whole): the row just
    // picked stays where it was, in view, on both pages, and the next Down
    // moves on from there.
    function test_pick_keeps_the_focused_row_in_view_data() {
        return [{ tag: "components", screen: "components", rows: "components-rows", call: "component_pick" },
                { tag: "settings", screen: "settings", rows: "settings-rows", call: "setting_pick" }]
    }
    function test_pick_keeps_the_focused_row_in_view(data) {
        const list = rows(20)
        driver.setChoiceRows(data.rows, list)
        const shell = shellAt(data.screen)
        const area = deep(shell, "scrollArea")
        press(Qt.Key_Down, 15)
        const before = area.contentY
        verify(before > 0, "the list scrolled to row 15")
        const shown = () => {
            const row = rowAt(shell, 15)
            const top = row.y - area.contentY
            return top >= 0 && top + row.height <= area.height
        }
        verify(shown())
        for (let round = 0; round < 2; ++round) {
            press(Qt.Key_Return)
            compare(calls[calls.length - 1], data.call + "(m15)")
            list[15].ticked = !list[15].ticked
            driver.setChoiceRows(data.rows, list)
            tryVerify(shown, 1000, "row 15 in view after pick " + round)
            compare(area.contentY, before, "the list did not move")
            compare(rowAt(shell, 15).ticked, round === 0)
        }
        press(Qt.Key_Down)
        compare(ui.focusIndex, 16)
        const row = rowAt(shell, 16)
        verify(row.y - area.contentY + row.height <= area.height)
        shell.destroy()
        wait(50)
    }

    function test_settings_page_has_the_footer_next() {
        driver.setChoiceRows("settings-rows", rows(2))
        const shell = shellAt("settings")
        press(Qt.Key_Down, 2)
        compare(ui.primaryFocused, true)
        compare(deep(shell, "primary").label, "Next")
        press(Qt.Key_Up, 2)
        press(Qt.Key_Space)
        compare(calls, ["setting_pick(m0)"])
    }
}
