import QtQuick
import QtTest
import QuenFax

// The gamepad frame on a stub window: bars, footer and page area, the title
// bar's row, the language page and its cards, the step dots, and what a
// card click and the mode switch fire.
TestCase {
    id: test
    name: "GamepadShell"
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
    Connections {
        target: ui
        function onFocusIndexChanged() { test.calls.push("focus-index=" + ui.focusIndex) }
        function onLangChanged() { test.calls.push("lang=" + ui.lang) }
        function onMouseModeChanged() { test.calls.push("mouse-mode=" + ui.mouseMode) }
    }

    Component {
        id: shellMaker
        GamepadShell { ui: test.windowUi }
    }

    property Item shell: null

    function init() {
        driver.reset()
        driver.record()
        driver.fillWords({ "stepPrefix": "step", "stepOf": "of", "modeMouse": "Mouse", "exit": "Exit",
                           "back": "Back", "next": "Next" })
        driver.write("step-count", 8)
        shell = createTemporaryObject(shellMaker, test, { "width": 1280, "height": 800 })
        calls = []
    }

    function find(name) { return findChild(shell, name) }
    function at(item) { return item.mapToItem(shell, 0, 0) }
    function settle() { wait(0); for (const b of ["titleRow", "footerRow", "buttons"]) find(b).layoutNow() }

    function test_bars_data() {
        return [{ tag: "1280x800", w: 1280, h: 800, footer: 724 }, { tag: "1024x640", w: 1024, h: 640, footer: 564 }]
    }
    function test_bars(data) {
        shell.width = data.w
        shell.height = data.h
        driver.write("screen", "blocks")
        driver.write("step-index", 2)
        settle()
        compare(find("titleBar").height, 56)
        compare(find("blocksHost").y, 56); compare(find("blocksHost").height, data.h - 132)
        compare(at(find("footer")).y, data.footer); compare(find("footer").height, 76)
        const mark = find("mark")
        compare(at(mark).x, 24); compare(at(mark).y, 21.5); fuzzyCompare(mark.width, 76.96, 0.01)
        compare(at(find("switch")).y, 12); compare(find("switch").height, 32)
        for (const name of ["menu", "secondary", "primary"]) {
            const b = find(name)
            compare(at(b).y, data.footer + 14, name); compare(b.height, 48, name)
        }
        // The footer's row takes the new width on its next polish.
        tryVerify(() => Math.abs(at(find("primary")).x + find("primary").width - (data.w - 24)) < 0.01)
        compare(find("divider").y, 55)
    }

    function test_dots_and_hint_without_menu() {
        settle()
        const dots = find("stepDots")
        compare(findChild(dots, "dots").width, 240)
        fuzzyCompare(at(findChild(dots, "dots")).x + 240, 1280 - 24, 0.01)
        const dot = findChild(dots, "dot")
        compare(at(dot).y, 25); compare(dot.height, 6)
        // language screen, step 0: no Menu, no buttons; the hint starts at 36
        compare(at(find("hint")).x, 36)
        compare(find("primaryHost").item, null)
        compare(find("secondaryHost").item, null)
        compare(find("menuHost").item, null)
        compare(findChild(find("titleBar"), "stepText").text, "step 1 of 8")
    }

    function test_language_page_data() {
        return [{ tag: "1280x800", w: 1280, h: 800, mark: 231, heading: 258, sub: 346, cards: 413, note: 531, card: 537, second: 647 },
                { tag: "1024x640", w: 1024, h: 640, mark: 151, heading: 178, sub: 266, cards: 333, note: 451, card: 409, second: 519 }]
    }
    function test_language_page(data) {
        shell.width = data.w
        shell.height = data.h
        wait(0)
        const page = find("languageHost").item
        const y = (name) => findChild(page, name).mapToItem(shell, 0, 0).y
        compare(y("mark"), data.mark)
        compare(y("heading"), data.heading)
        compare(y("subheading"), data.sub)
        compare(y("russian"), data.cards)
        compare(y("note"), data.note)
        const ru = findChild(page, "russian"), en = findChild(page, "english")
        compare(ru.width, data.card); compare(ru.height, 104)
        compare(ru.x, 96); compare(en.x, data.second)
        compare(findChild(page, "heading").width, data.w - 192)
        // inside a card
        compare(findChild(ru, "glyph").mapToItem(ru, 0, 0).x, 26)
        compare(findChild(ru, "glyph").mapToItem(ru, 0, 0).y, 26)
        compare(findChild(ru, "glyph").width, 52)
        // never narrower than its wider line: the Russian title outgrows a 1024 window's card
        compare(findChild(ru, "texts").x, 98)
        compare(findChild(ru, "texts").width, Math.max(data.card - 124, findChild(ru, "title").implicitWidth))
        compare(findChild(en, "texts").width, Math.max(data.card - 124, findChild(en, "title").implicitWidth))
        if (data.w === 1280) compare(findChild(ru, "texts").width, 413)
        compare(findChild(ru, "title").y, 21.5); compare(findChild(ru, "subtitle").y, 64.5)
        const ring = findChild(ru, "ring").item
        compare(ring.x, -5); compare(ring.y, -5); compare(ring.width, data.card + 10); compare(ring.height, 114)
    }

    Component { id: card; LanguageChoiceCard { width: 537 } }
    function test_card_states_data() {
        return [{ tag: "neither", sel: false, foc: false, fill: "#13161b", bw: 1, border: "#23262d", ring: false },
                { tag: "selected", sel: true, foc: false, fill: "#2a1e0e", bw: 2, border: "#e8a33d", ring: false },
                { tag: "focused", sel: false, foc: true, fill: "#13161b", bw: 2, border: "#f2b457", ring: true },
                { tag: "both", sel: true, foc: true, fill: "#2a1e0e", bw: 2, border: "#f2b457", ring: true }]
    }
    function test_card_states(data) {
        const c = createTemporaryObject(card, test, { "selected": data.sel, "focused": data.foc, "title": "T" })
        compare(c.color, data.fill)
        compare(c.border.width, data.bw)
        compare(c.border.color, data.border)
        compare(findChild(c, "ring").item !== null, data.ring)
        c.showGlyph = false
        compare(findChild(c, "texts").x, 26)
        compare(findChild(c, "texts").width, 537 - 52)
    }

    Component { id: dotsMaker; StepDots { width: 400; height: 56 } }
    function test_step_dots_data() {
        return [{ tag: "none", count: 0, current: 1, n: 0, width: 0, accent: 0 },
                { tag: "one", count: 1, current: 1, n: 1, width: 44, accent: 1 },
                { tag: "eight", count: 8, current: 3, n: 8, width: 240, accent: 1 },
                { tag: "current_out_of_range", count: 8, current: 9, n: 8, width: 22 * 8 + 42, accent: 0 },
                { tag: "current_zero", count: 3, current: 0, n: 3, width: 78, accent: 0 },
                { tag: "negative", count: -2, current: 1, n: 0, width: 0, accent: 0 }]
    }
    function test_step_dots(data) {
        const d = createTemporaryObject(dotsMaker, test, { "stepCount": data.count, "currentStep": data.current })
        wait(0)
        const row = findChild(d, "dots")
        let n = 0, accent = 0
        for (let i = 0; i < row.children.length; ++i) {
            const cell = row.children[i]
            if (!("current" in cell)) continue
            n += 1
            if (cell.current) { accent += 1; compare(cell.width, 44) } else compare(cell.width, 22)
        }
        compare(n, data.n)
        compare(accent, data.accent)
        compare(d.minimumWidth, data.width)
        compare(row.width, data.width)
        if (data.n > 0) compare(row.x + row.width, 400)
    }

    function test_card_click_picks_through_activate() {
        const page = find("languageHost").item
        mouseClick(findChild(page, "english"), 100, 50)
        compare(calls, ["focus-index=1", "lang=en", "language_picked(en)", "confirmed()", "next_screen()"])
    }

    function test_card_press_and_move_moves_the_focus_only() {
        const page = find("languageHost").item
        const en = findChild(page, "english")
        mousePress(en, 100, 50)
        mouseMove(en, 120, 55)
        compare(ui.focusIndex, 1)
        compare(calls.indexOf("language_picked(en)"), -1)
        mouseRelease(en, 120, 55)
    }

    function test_mode_switch_order() {
        driver.write("focus-index", 1)
        calls = []
        mouseClick(find("switch"))
        compare(calls, ["mouse-mode=true", "focus-index=0", "mode_changed(false)"])
    }

    // The footer's secondary cell is as wide as the button it holds for
    // each label in turn, the longer one after an install was stopped too.
    function test_secondary_cell_follows_each_label() {
        driver.fillWords({ "stop": "Stop", "details": "Подробности", "detailsHide": "Свернуть подробности",
                           "continue": "Continue" })
        driver.write("step-index", 4)
        driver.write("screen", "install")
        const check = (label) => {
            settle()
            const button = find("secondary")
            verify(button, label)
            compare(findChild(button, "label").text, label)
            compare(find("secondaryHost").width, button.width, label)
        }
        driver.write("install-state", 3)
        check("Stop")
        driver.write("stopping-text", "Stopping")
        settle()
        driver.write("install-state", 5)
        driver.write("stopping-text", "")
        check("Подробности")
        driver.write("log-shown", true)
        check("Свернуть подробности")
        driver.write("log-shown", false)
        check("Подробности")
    }

    function test_footer_clicks() {
        driver.write("screen", "settings")
        driver.write("step-index", 2)
        // The footer lays its buttons out after the write; click once they
        // stand apart, not on a stale place.
        tryVerify(() => {
            const p = find("primary"), s = find("secondary")
            if (!p || !s || !s.visible || s.width <= 0) return false
            const a = p.mapToItem(null, 0, 0), b = s.mapToItem(null, 0, 0)
            return b.x + s.width <= a.x || a.x + p.width <= b.x
        })
        mouseClick(find("primary"))
        compare(calls, ["next_screen()"])
        calls = []
        mouseClick(find("secondary"))
        compare(calls, ["prev_screen()"])
        calls = []
        mouseClick(find("menu"))
        compare(calls, ["quit()"])
    }

    function test_block_page_flashes_its_edges() {
        driver.write("screen", "blocks")
        wait(0)
        const host = find("blocksHost").item
        const scroll = findChild(host, "pageScroll")
        const edges = findChild(host, "pageEdges")
        compare(edges.fadeHeight, 40)
        compare(edges.fadeReach, 64)
        // nothing to scroll: a user move ends at both edges at once
        scroll.movementEnded()
        verify(edges.flashTop)
        verify(edges.flashBottom)
    }

    // A licence of 80 lines and no focus stop: the page opens at its top,
    // the down arrow reads it to the end and then leaves the footer focus
    // where it is; up and the page keys come back. The keys reach the page
    // only while nothing lies over it.
    function test_block_page_text_scrolls_by_keys_data() {
        return [{ tag: "1280x800", w: 1280, h: 800 }, { tag: "1024x640", w: 1024, h: 640 }]
    }
    function test_block_page_text_scrolls_by_keys(data) {
        shell.width = data.w
        shell.height = data.h
        const lines = []
        for (let i = 1; i <= 80; ++i) lines.push("Licence line " + i + ": the terms of use.")
        driver.setBlocks([{ "kind": "heading", "textD": "Licence" }, { "kind": "text", "textD": lines.join("\n") }])
        driver.write("step-index", 1)
        driver.write("block-focus-count", 0)
        driver.write("screen", "blocks")
        wait(50)
        const scroll = findChild(find("blocksHost").item, "pageScroll")
        verify(scroll.contentHeight > scroll.height * 2, "the licence is taller than two views")
        compare(scroll.contentY, 0, "the page opens at its top")
        const focus = ui.focusIndex
        let presses = 0
        while (shell.keyScroll(Qt.Key_Down) && presses < 100) ++presses
        compare(scroll.contentY, scroll.contentHeight - scroll.height, "the last line is in view")
        verify(presses > 3)
        compare(ui.focusIndex, focus, "the footer focus stayed")
        verify(!shell.keyScroll(Qt.Key_Down), "at the end the key goes to the window")
        verify(shell.keyScroll(Qt.Key_PageUp))
        verify(scroll.contentY < scroll.contentHeight - scroll.height - scroll.height / 2)
        while (shell.keyScroll(Qt.Key_Up)) {}
        compare(scroll.contentY, 0)
        verify(shell.keyScroll(Qt.Key_PageDown))
        verify(scroll.contentY > scroll.height / 2)
        const y = scroll.contentY
        driver.write("modal-open", true)
        verify(!shell.keyScroll(Qt.Key_Down), "a dialog takes the keys")
        compare(scroll.contentY, y)
    }

    // Focus stops below a heading and a hero: the page opens at its top with
    // the first stop in view when both fit; between far stops the arrows
    // read the text, near ones take the focus, and every focused stop is
    // brought into view.
    function test_block_page_keys_between_stops() {
        const filler = []
        for (let i = 1; i <= 40; ++i) filler.push("Line " + i)
        driver.setBlocks([{ "kind": "heading", "textD": "Demo" },
                          { "kind": "text", "textD": "Intro" },
                          { "kind": "card", "textB": "0", "textD": "First", "textC": "Body", "focusBase": 0, "focusCount": 1 },
                          { "kind": "text", "textD": filler.join("\n") },
                          { "kind": "card", "textB": "0", "textD": "Second", "textC": "Body", "focusBase": 1, "focusCount": 1 }])
        driver.write("step-index", 1)
        driver.write("block-focus-count", 2)
        driver.write("screen", "blocks")
        wait(50)
        const host = find("blocksHost").item
        const scroll = findChild(host, "pageScroll")
        compare(scroll.contentY, 0, "heading and first card fit: the page starts at its top")
        compare(ui.focusIndex, 0)
        const second = host.rowOf(1)
        verify(second)
        // Down: the second card is far, so the text moves until it is near.
        let presses = 0
        while (shell.keyScroll(Qt.Key_Down) && presses < 100) ++presses
        verify(presses > 0)
        compare(ui.focusIndex, 0)
        ui.pressKey(Qt.Key_Down)
        compare(ui.focusIndex, 1)
        wait(50)
        const top = second.mapToItem(scroll, 0, 0).y
        verify(top >= 0 && top + second.height <= scroll.height, "the focused card is in view")
        // Up goes back through the text to the first card, then to the top.
        presses = 0
        while (shell.keyScroll(Qt.Key_Up) && presses < 100) ++presses
        ui.pressKey(Qt.Key_Up)
        compare(ui.focusIndex, 0)
        wait(50)
        verify(!shell.keyScroll(Qt.Key_Up) || scroll.contentY === 0)
        while (shell.keyScroll(Qt.Key_Up)) {}
        compare(scroll.contentY, 0, "the heading comes back into view")
    }

    // Each hosted page takes the window as its own `ui` (a page without the
    // property prints a warning and leans on the shell's).
    function test_hosted_pages_take_the_window_data() {
        return [{ tag: "destination", host: "destinationHost" }, { tag: "settings", host: "settingsHost" },
                { tag: "components", host: "componentsHost" }, { tag: "ready", host: "readyHost" },
                { tag: "install", host: "installHost" }]
    }
    function test_hosted_pages_take_the_window(data) {
        driver.write("screen", data.tag)
        wait(0)
        const item = find(data.host).item
        verify(item)
        compare(item.ui, test.windowUi)
    }
}
