import QtQuick
import QtTest
import QuenFax

// The mouse frame on a stub window: its regions and controls at the two
// window sizes, the content area's sizing, the rail, the language step, the
// choice rows and what each click fires.
TestCase {
    id: test
    name: "MouseShell"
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
        MouseShell { ui: test.windowUi }
    }

    property Item shell: null

    function init() {
        driver.reset()
        driver.record()
        driver.fillWords({ "modeLarge": "Large", "quit": "Quit", "continue": "Continue", "back": "Back",
                           "next": "Next", "languageSystem": "system", "languageQuestion": "Which?" })
        driver.write("mouse-mode", true)
        driver.write("game-title", "Game")
        shell = createTemporaryObject(shellMaker, test, { "width": 1280, "height": 800 })
        calls = []
    }

    function find(name) { return findChild(shell, name) }
    function at(item) { return item.mapToItem(shell, 0, 0) }
    function settle() { wait(0); for (const b of ["headerRow", "barRow", "railRows"]) find(b).layoutNow() }

    function test_regions_data() {
        return [{ tag: "1280x800", w: 1280, h: 800 }, { tag: "1024x640", w: 1024, h: 640 }]
    }
    function test_regions(data) {
        shell.width = data.w
        shell.height = data.h
        settle()
        const header = find("header"), rail = find("rail"), area = find("contentArea"), bar = find("bottomBar")
        compare(header.width, data.w); compare(header.height, 40)
        compare(at(rail).y, 40); compare(rail.width, 196); compare(rail.height, data.h - 40)
        compare(area.width, data.w - 196); compare(area.height, data.h - 100)
        compare(at(bar).y, data.h - 60); compare(bar.height, 60)
        compare(find("barDivider").y, 29.5)
        const logo = find("logo")
        compare(at(logo).x, 14); compare(at(logo).y, 14.5)
        fuzzyCompare(logo.width, 65.12, 0.01); compare(logo.height, 11)
        const mode = find("modeSwitch"), label = findChild(mode, "label")
        compare(mode.width, label.implicitWidth + 48); compare(mode.height, 32)
        fuzzyCompare(at(mode).x, data.w - 44 - mode.width, 0.01); compare(at(mode).y, 4)
        const close = find("close")
        compare(at(close).x, data.w - 34); compare(at(close).y, 7); compare(close.width, 26)
        // the bar's buttons packed against its right end
        const primary = find("primary"), secondary = find("secondary")
        const b = data.w - 196
        compare(primary.width, findChild(primary, "label").implicitWidth + 44)
        compare(secondary.width, findChild(secondary, "label").implicitWidth + 32)
        fuzzyCompare(primary.mapToItem(bar, 0, 0).x, b - 16 - primary.width, 0.01)
        fuzzyCompare(secondary.mapToItem(bar, 0, 0).x, b - 16 - primary.width - 10 - secondary.width, 0.01)
        compare(primary.mapToItem(bar, 0, 0).y, 12); compare(primary.height, 38); compare(secondary.height, 38)
    }

    // The worked figures of the content area, step x 24 and y 24 throughout.
    function test_fit_data() {
        return [
            { tag: "1280_pref500", vw: 1084, vh: 700, mw: 0, ph: 500, w: 1036, h: 652, v: false, hz: false },
            { tag: "1280_pref800", vw: 1084, vh: 700, mw: 0, ph: 800, w: 1036, h: 800, v: true, vr: 148, hz: false },
            { tag: "1280_min1050", vw: 1084, vh: 700, mw: 1050, ph: 500, w: 1050, h: 652, v: false, hz: true, hr: 14 },
            { tag: "1024_pref500", vw: 828, vh: 540, mw: 0, ph: 500, w: 780, h: 500, v: true, vr: 8, hz: false },
            { tag: "1024_pref800", vw: 828, vh: 540, mw: 0, ph: 800, w: 780, h: 800, v: true, vr: 308, hz: false },
            { tag: "1024_min1050", vw: 828, vh: 540, mw: 1050, ph: 0, w: 1050, h: 492, v: false, hz: true, hr: 270 },
            { tag: "max_height_stays_at_the_top", vw: 1084, vh: 700, mw: 0, ph: 100, mh: 0, xh: 300, w: 1036, h: 300, v: false, hz: false },
            { tag: "no_step", vw: 20, vh: 30, mw: 0, ph: 0, w: 0, h: 0, v: true, vr: 18, hz: true, hr: 28 }
        ]
    }
    function test_fit(data) {
        const f = shell.fit(data.vw, data.vh, data.mw, data.ph, data.mh || 0, data.xh === undefined ? Infinity : data.xh)
        compare(f.stepWidth, data.w)
        if (data.tag !== "no_step") compare(f.stepHeight, data.h)
        compare(f.vertical, data.v)
        compare(f.horizontal, data.hz)
        if (data.v) compare(f.verticalRange, data.vr)
        if (data.hz) compare(f.horizontalRange, data.hr)
    }

    function test_scroll_bars_follow_the_step() {
        // a long settings list makes the content taller than the visible part
        const rows = []
        for (let i = 0; i < 30; ++i) rows.push({ "id": "s" + i, "title": "Setting " + i, "mode": "any" })
        driver.setChoiceRows("settings-rows", rows)
        driver.write("screen", "settings")
        wait(0)
        const v = find("verticalBar"), h = find("horizontalBar")
        verify(v.visible); verify(!h.visible)
        compare(v.x, 1084 - 14); compare(v.width, 14); compare(v.height, 700)
        const view = find("view")
        compare(view.contentHeight, shell.stepPreferredHeight + 48)
        // a replaced rows model keeps the scroll position
        view.contentY = 100
        rows[3].ticked = true
        driver.setChoiceRows("settings-rows", rows)
        wait(0)
        compare(view.contentY, 100)
        compare(find("settingsHost").item.objectName, "settings")
        // an arrow button at either end of the bar: 10 px a click, the
        // thumb between them
        const back = findChild(v, "arrowBack"), forward = findChild(v, "arrowForward")
        compare([back.y, back.height, forward.y + forward.height], [0, 14, v.height])
        mouseClick(forward, 7, 7)
        compare(view.contentY, 110)
        mouseClick(back, 7, 7)
        mouseClick(back, 7, 7)
        compare(view.contentY, 90)
        view.contentY = 5
        mouseClick(back, 7, 7)
        compare(view.contentY, 0, "never above the top")
        const thumb = findChild(v, "thumb")
        verify(thumb.y >= 14 && thumb.y + thumb.height <= v.height - 14)
    }

    function test_language_rows_in_the_window_data() {
        return [{ tag: "1280x800", w: 1280, h: 800, ru: 630, en: 676, rw: 1036 },
                { tag: "1024x640", w: 1024, h: 640, ru: 470, en: 516, rw: 780 }]
    }
    function test_language_rows_in_the_window(data) {
        shell.width = data.w
        shell.height = data.h
        wait(0)
        const ru = find("russian"), en = find("english")
        const step = find("languageHost").item
        findChild(step, "column").layoutNow()
        compare(at(ru).x, 220); compare(at(ru).y, data.ru); compare(ru.width, data.rw); compare(ru.height, 40)
        compare(at(en).y, data.en)
    }

    function test_empty_mode_label() {
        driver.fillWords({ "modeLarge": "" })
        settle()
        const mode = find("modeSwitch")
        compare(mode.width, 48)
        compare(at(mode).x, 1280 - 92)
    }

    function test_rail_rows() {
        driver.write("rail-titles", ["Language", "Components", "Folder", "Install"])
        settle()
        const rail = find("railRows")
        let y = 20
        let n = 0
        for (let i = 0; i < rail.children.length; ++i) {
            const child = rail.children[i]
            if (!("look" in child)) continue
            compare(child.x, 20); compare(child.width, 158); compare(child.y, y)
            y += child.height + 14
            n += 1
        }
        compare(n, 4)
    }

    Component { id: railStep; RailStep { width: 158; height: 20 } }
    function test_rail_step_data() {
        // entry 2 (number 2) for step-index 0..3
        return [{ tag: "upcoming", current: 1, look: "upcoming", dot: "#333842", title: "#6c737f", weight: 400 },
                { tag: "active", current: 2, look: "active", dot: "#e8a33d", title: "#f2f3f5", weight: 600 },
                { tag: "done", current: 3, look: "done", dot: "#4bde87", title: "#a2a8b2", weight: 400 },
                { tag: "past_the_rail", current: 4, look: "done", dot: "#4bde87", title: "#a2a8b2", weight: 400 }]
    }
    function test_rail_step(data) {
        const r = createTemporaryObject(railStep, test, { "title": "About", "number": 2, "current": data.current })
        compare(r.look, data.look)
        compare(findChild(r, "dot").color, data.dot)
        compare(findChild(r, "title").color, data.title)
        compare(findChild(r, "title").font.weight, data.weight)
        compare(findChild(r, "title").x, 18)
    }

    Component { id: radioRow; RadioRow { width: 400 } }
    function test_radio_row_data() {
        return [{ tag: "rest", sel: false, foc: false, hover: false, fill: "#0e1117", border: "#23262d", bw: 1, ring: "#4c525c" },
                { tag: "hover", sel: false, foc: false, hover: true, fill: "#191d24", border: "#23262d", bw: 1, ring: "#4c525c" },
                { tag: "selected", sel: true, foc: false, hover: true, fill: "#2a1e0e", border: "#e8a33d", bw: 1, ring: "#e8a33d" },
                { tag: "focused", sel: false, foc: true, hover: false, fill: "#0e1117", border: "#f2b457", bw: 2, ring: "#4c525c" },
                { tag: "selected_focused", sel: true, foc: true, hover: false, fill: "#2a1e0e", border: "#f2b457", bw: 2, ring: "#e8a33d" }]
    }
    function test_radio_row(data) {
        const r = createTemporaryObject(radioRow, test, { "label": "English", "hint": "x", "selected": data.sel, "focused": data.foc })
        if (data.hover) mouseMove(r, 100, 20)
        compare(r.color, data.fill)
        compare(r.border.color, data.border)
        compare(r.border.width, data.bw)
        compare(findChild(r, "ring").border.color, data.ring)
        compare(r.height, 40)
        const clicked = createTemporaryObject(signalSpy, test, { "target": r, "signalName": "clicked" })
        mouseClick(r, 300, 20)
        compare(clicked.count, 1)
    }

    Component { id: signalSpy; SignalSpy {} }
    Component { id: choiceRow; ChoiceRowMouse { width: 600 } }
    function test_choice_row_data() {
        return [
            { tag: "rest", rec: {}, fill: "#0e1117", border: "#23262d", bw: 1, op: 1, cursor: Qt.PointingHandCursor },
            { tag: "hover", rec: {}, hover: true, fill: "#191d24", border: "#23262d", bw: 1, op: 1, cursor: Qt.PointingHandCursor },
            { tag: "ticked", rec: { ticked: true }, hover: true, fill: "#2a1e0e", border: "#e8a33d", bw: 1, op: 1, cursor: Qt.PointingHandCursor },
            { tag: "locked_ticked", rec: { ticked: true, locked: true }, hover: true, fill: "#0b0e12", border: "#23262d", bw: 1, op: 0.72, cursor: Qt.ArrowCursor },
            { tag: "focused_locked", rec: { locked: true }, focus: 0, fill: "#0b0e12", border: "#f2b457", bw: 2, op: 0.72, cursor: Qt.ArrowCursor },
            { tag: "focused_ticked", rec: { ticked: true }, focus: 0, fill: "#2a1e0e", border: "#f2b457", bw: 2, op: 1, cursor: Qt.PointingHandCursor }
        ]
    }
    function test_choice_row(data) {
        const props = Object.assign({ "rowId": "x", "title": "Row", "rowIndex": 0, "focusIndex": data.focus === undefined ? 5 : data.focus }, data.rec)
        const r = createTemporaryObject(choiceRow, test, props)
        if (data.hover) mouseMove(r, 100, 20)
        const card = findChild(r, "card")
        compare(card.color, data.fill)
        compare(card.border.color, data.border)
        compare(card.border.width, data.bw)
        compare(findChild(r, "cardGroup").opacity, data.op)
        compare(findChild(r, "touch").cursorShape, data.cursor)
        compare(r.height, 44)
        const picks = createTemporaryObject(signalSpy, test, { "target": r, "signalName": "pick" })
        mouseClick(r, 300, 20)
        compare(picks.count, props.locked ? 0 : 1)
    }

    function test_choice_row_caption_and_texts() {
        const r = createTemporaryObject(choiceRow, test, { "rowId": "ru", "title": "Russian", "group": "LANGUAGE",
                                                           "newGroup": true, "mode": "one", "recommended": true,
                                                           "recommendedText": "recommended", "description": "Texts" })
        const caption = findChild(r, "caption")
        verify(caption.visible)
        compare(caption.font.letterSpacing, 1)
        compare(findChild(r, "cardGroup").y, caption.implicitHeight + 4)
        verify(findChild(r, "mark").radio)
        verify(findChild(r, "detail").visible)
        verify(findChild(r, "recommended").visible)
        compare(findChild(r, "texts").x, 42)
        verify(r.height > 44 + caption.implicitHeight)
        r.mode = "One"
        verify(!findChild(r, "mark").radio)
    }

    function test_row_click_sets_focus_then_lang_then_fires() {
        mouseClick(find("english"), 50, 20)
        compare(calls, ["focus-index=1", "lang=en", "language_picked(en)"])
        calls = []
        mouseClick(find("english"), 50, 20)
        compare(calls, ["language_picked(en)"])  // the same values again, fired again
        compare(find("english").hint, "system default")
        compare(find("russian").hint, "system")
    }

    function test_mode_switch_order() {
        driver.write("focus-index", 3)
        calls = []
        mouseClick(find("modeSwitch"))
        compare(calls, ["mouse-mode=false", "focus-index=0", "mode_changed(true)"])
    }

    function test_bar_and_close_clicks() {
        mouseClick(find("primary"))
        compare(calls, ["confirmed()", "next_screen()"])
        calls = []
        mouseClick(find("secondary"))
        compare(calls, ["quit()"])  // the first step: Back quits
        calls = []
        mouseClick(find("close"))
        compare(calls, ["quit()"])
    }

    function test_components_pick_and_locked_row() {
        driver.setChoiceRows("components-rows", [
            { "id": "base", "title": "Base", "locked": true, "ticked": true, "newGroup": true, "group": "GAME" },
            { "id": "music", "title": "Music", "mode": "any" }])
        driver.write("components-note", "Greyed rows always install")
        driver.write("screen", "components")
        wait(0)
        const list = find("componentsHost").item
        verify(findChild(list, "note").visible)
        verify(!findChild(list, "hintBox").visible)
        const rows = findChild(list, "rows")
        mouseClick(rows.children[0], 200, rows.children[0].height - 10)
        compare(calls, [])
        mouseClick(rows.children[1], 200, 20)
        compare(calls, ["focus-index=1", "component_pick(music)"])
    }

    function manyRows(n) {
        const rows = []
        for (let i = 0; i < n; ++i) rows.push({ "id": "m" + i, "title": "Mod number " + i, "mode": "any" })
        return rows
    }

    // A refused selection: the reason stands by Next in the bar, whatever
    // the list's scroll; the rows stay under the pointer; Next looks refused.
    function test_refusal_stands_by_next_and_the_rows_stay_data() {
        return [{ tag: "1280x800", w: 1280, h: 800 }, { tag: "1024x640", w: 1024, h: 640 }]
    }
    function test_refusal_stands_by_next_and_the_rows_stay(data) {
        shell.width = data.w
        shell.height = data.h
        driver.setChoiceRows("components-rows", manyRows(30))
        driver.write("screen", "components")
        wait(0)
        const list = find("componentsHost").item
        const rows = findChild(list, "rows")
        const view = find("view")
        view.contentY = 300
        const row = rows.children[8]
        const before = row.mapToItem(shell, 0, 0).y
        const primary = find("primary")
        verify(primary.live)
        verify(!find("refusal").visible)
        mouseClick(row, 200, 20)
        compare(calls, ["focus-index=8", "component_pick(m8)"])
        driver.write("components-problem", "Pick one language")
        wait(0)
        find("barRow").layoutNow()
        compare(row.mapToItem(shell, 0, 0).y, before, "the row did not move under the pointer")
        verify(!findChild(list, "hintBox").visible)
        const refusal = find("refusal")
        verify(refusal.visible)
        compare(refusal.text, "Pick one language")
        const at = refusal.mapToItem(shell, 0, 0)
        verify(at.y >= data.h - 60 && at.y + refusal.height <= data.h, "in the bar, always in view")
        verify(at.x + refusal.width <= find("secondary").mapToItem(shell, 0, 0).x, "left of the buttons")
        verify(refusal.width > 200, "width " + refusal.width)
        verify(!primary.live, "Next looks refused")
        driver.write("components-problem", "")
        verify(primary.live)
        verify(!find("refusal").visible)
        // Only the components step's refusal stands there.
        driver.write("components-problem", "Pick one language")
        driver.write("screen", "destination")
        verify(!find("refusal").visible)
    }

    // A tick that pulls in another row rewrites the rows (the pulled one
    // ticked and greyed) and brings the note on greyed rows: the list stays
    // where it was, the clicked row under the pointer, and the clicked row
    // takes the focus.
    function test_a_pick_that_pulls_in_another_keeps_the_list_data() {
        return [{ tag: "1280x800", w: 1280, h: 800 }, { tag: "1024x640", w: 1024, h: 640 }]
    }
    function test_a_pick_that_pulls_in_another_keeps_the_list(data) {
        shell.width = data.w
        shell.height = data.h
        const rows = manyRows(30)
        driver.setChoiceRows("components-rows", rows)
        driver.write("screen", "components")
        wait(0)
        const list = find("componentsHost").item
        const view = find("view")
        view.contentY = 300
        wait(0)
        const before = list.rowAt(12).mapToItem(shell, 0, 0).y
        mouseClick(list.rowAt(12), 200, 20)
        compare(calls, ["focus-index=12", "component_pick(m12)"])
        // what the driver writes back: the pick ticked, the one it needs
        // ticked and fixed, and the note on fixed rows
        rows[12].ticked = true
        rows[11].ticked = true
        rows[11].locked = true
        driver.setChoiceRows("components-rows", rows)
        driver.write("components-note", "Greyed rows always install")
        wait(0)
        wait(0)
        compare(view.contentY, 300, "the list did not jump")
        compare(list.rowAt(12).mapToItem(shell, 0, 0).y, before, "the clicked row stays under the pointer")
        verify(list.rowAt(12).focused)
    }

    // A name longer than its card: elided on a row at rest, read whole
    // (wrapped at its words, the card taller) on the focused row.
    function test_a_long_name_reads_whole_on_the_focused_row_data() {
        return [{ tag: "1280x800", w: 1280, h: 800 }, { tag: "1024x640", w: 1024, h: 640 }]
    }
    function test_a_long_name_reads_whole_on_the_focused_row(data) {
        shell.width = data.w
        shell.height = data.h
        const longName = "Модификация с очень длинным названием, которое не помещается в одну строку карточки "
                     + "даже в широком окне установщика, и ещё немного слов, чтобы уж точно не поместилось"
        driver.setChoiceRows("components-rows", [{ "id": "a", "title": longName, "mode": "any" },
                                                 { "id": "b", "title": longName, "mode": "any" }])
        driver.write("screen", "components")
        wait(0)
        const list = find("componentsHost").item
        const label = (i) => findChild(list.rowAt(i), "label")
        compare(ui.focusIndex, 0)
        verify(!label(0).truncated, "the focused row's name is whole")
        verify(label(0).lineCount > 1)
        verify(label(1).truncated, "a row at rest keeps one line")
        compare(list.rowAt(1).height, 44)
        verify(list.rowAt(0).height > 44)
        verify(label(0).y + label(0).height <= findChild(list.rowAt(0), "card").height, "inside its card")
        ui.pressKey(Qt.Key_Down)
        wait(0)
        verify(label(0).truncated)
        verify(!label(1).truncated)
    }

    // Keys in mouse mode: every focus move brings the focused row into view,
    // so Return never ticks a row out of sight.
    function test_keys_keep_the_focused_row_in_view_data() {
        return [{ tag: "1280x800", w: 1280, h: 800 }, { tag: "1024x640", w: 1024, h: 640 }]
    }
    function test_keys_keep_the_focused_row_in_view(data) {
        shell.width = data.w
        shell.height = data.h
        driver.setChoiceRows("components-rows", manyRows(30))
        driver.write("screen", "components")
        driver.write("step-index", 1)
        wait(0)
        const list = find("componentsHost").item
        const area = find("contentArea")
        const shown = (i) => {
            const r = list.rowAt(i)
            const p = r.mapToItem(area, 0, 0)
            return p.y >= 0 && p.y + r.height <= area.height
        }
        for (let i = 1; i <= 19; ++i) {
            ui.pressKey(Qt.Key_Down)
            wait(0)
            compare(ui.focusIndex, i)
            verify(shown(i), "row " + i + " in view")
        }
        ui.pressKey(Qt.Key_Return)
        compare(calls[calls.length - 1], "component_pick(m19)")
        for (let i = 18; i >= 0; --i) {
            ui.pressKey(Qt.Key_Up)
            wait(0)
            verify(shown(i), "row " + i + " in view")
        }
        ui.pressKey(Qt.Key_Up)
        compare(ui.focusIndex, 0, "up from the first row stays, it does not go to the close control")
        verify(!ui.quitFocused)
    }

    // The ready step of the installed road on a short window: the page is
    // taller than the step area, and it opens with its heading whole in
    // view (it once scrolled to the verify card at the page's foot, the
    // heading half under the title bar); the verify card comes into view
    // once the keys reach it.
    function test_ready_opens_with_its_heading_in_view_data() {
        const en = { title: "Ready to install", verify: "Check every file first", contents: "WHAT WILL BE INSTALLED",
                     changes: "CHANGES TO THE SYSTEM", module: "Module ", change: "A shortcut will appear in Steam",
                     base: "The base game is installed here: it stays", action: "Reinstall" }
        const ru = { title: "Всё готово к установке", verify: "Сначала проверить каждый файл",
                     contents: "ЧТО БУДЕТ УСТАНОВЛЕНО", changes: "ИЗМЕНЕНИЯ В СИСТЕМЕ", module: "Модуль ",
                     change: "В Steam появится ярлык", base: "Основная игра уже установлена: она остаётся",
                     action: "Переустановить" }
        return [{ tag: "en-1024x640", w: 1024, h: 640, t: en }, { tag: "en-1280x800", w: 1280, h: 800, t: en },
                { tag: "ru-1024x640", w: 1024, h: 640, t: ru }, { tag: "ru-1280x800", w: 1280, h: 800, t: ru }]
    }
    function test_ready_opens_with_its_heading_in_view(data) {
        shell.width = data.w
        shell.height = data.h
        const t = data.t
        driver.write("ready-title", t.title)
        driver.write("ready-verify", t.verify)
        driver.write("ready-contents", t.contents)
        driver.write("ready-changes", t.changes)
        const rows = []
        for (let i = 0; i < 10; ++i) rows.push({ text: t.module + i, sizeText: "1.3 GB" })
        driver.setReadyRows("ready-contents-rows", rows)
        driver.setReadyRows("ready-change-rows", [{ text: t.change, tone: "warn" }])
        driver.write("already-installed-shown", true)
        driver.write("ready-base-label", t.base)
        driver.write("ready-base-action", t.action)
        driver.write("step-index", 3)
        driver.write("screen", "ready")
        wait(0)
        wait(0)
        const area = find("contentArea")
        const body = find("readyHost").item.body
        if (data.w === 1024) verify(find("view").contentHeight > area.height + 40, "the page is taller than the step area")
        const title = findChild(body, "title")
        const top = title.mapToItem(area, 0, 0).y
        verify(top >= 0 && top + title.height <= area.height, "the heading whole in view (top " + top + ")")
        grabImage(shell).save(screensDir + "/ready-mouse-installed-opened-" + data.tag + ".png")
        const verifyCard = findChild(body, "verify")
        for (let i = 0; i < 3 && verifyCard.mapToItem(area, 0, 0).y + verifyCard.height > area.height; ++i) {
            ui.pressKey(Qt.Key_Down)
            ui.pressKey(Qt.Key_Up)
            wait(0)
        }
        compare(ui.focusIndex, 0)
        const card = verifyCard.mapToItem(area, 0, 0).y
        verify(card >= 0 && card + verifyCard.height <= area.height, "the focused verify card in view after the keys")
        grabImage(shell).save(screensDir + "/ready-mouse-installed-keys-" + data.tag + ".png")
    }

    // The ready step: the focused Install shows its mark, and up from the
    // verify card does not go to the window's close control.
    function test_ready_focus_marks_and_order() {
        driver.write("step-index", 3)
        driver.write("screen", "ready")
        wait(0)
        compare(ui.focusIndex, 0)
        ui.pressKey(Qt.Key_Up)
        compare(ui.focusIndex, 0)
        verify(!ui.quitFocused)
        verify(!find("close").border.width)
        for (let i = 0; i < ui.contentCount; ++i) ui.pressKey(Qt.Key_Down)
        verify(ui.primaryFocused)
        const primary = find("primary")
        verify(findChild(primary, "focusRing").visible, "the focused primary wears its ring")
        ui.pressKey(Qt.Key_Right)
        verify(!findChild(primary, "focusRing").visible)
        verify(ui.secondaryFocused)
        compare(find("secondary").border.width, 2)
        ui.pressKey(Qt.Key_Right)
        verify(ui.quitFocused)
        compare(find("close").border.width, 2)
    }

    // The bar's lesser button is as wide as its label + 32 whatever label
    // it had before: "Details" after an install was stopped once kept the
    // narrower "Abort"'s width and lost its padding.
    function test_secondary_follows_each_label() {
        driver.fillWords({ "abort": "Abort", "details": "Подробности", "detailsHide": "Свернуть подробности",
                           "continue": "Continue" })
        driver.write("step-index", 4)
        driver.write("screen", "install")
        const check = (label) => {
            settle()
            find("barRow").layoutNow()
            const secondary = find("secondary")
            verify(secondary, label)
            compare(findChild(secondary, "label").text, label)
            compare(secondary.width, findChild(secondary, "label").implicitWidth + 32, label)
            compare(find("secondaryHost").width, secondary.width, label)
        }
        driver.write("install-state", 3)
        check("Abort")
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

    function test_settings_instance_binds_no_hint() {
        driver.write("components-problem", "not for settings")
        driver.setChoiceRows("settings-rows", [{ "id": "hud", "title": "HUD", "mode": "any" }])
        driver.write("settings-title", "Setup")
        driver.write("screen", "settings")
        wait(0)
        const list = find("settingsHost").item
        verify(!findChild(list, "hintBox").visible)
        compare(findChild(list, "subtitle").text, "")
        mouseClick(findChild(list, "rows").children[0], 100, 20)
        compare(calls, ["setting_pick(hud)"])
    }

    function test_pages_of_later_steps_are_empty_placeholders() {
        // A step whose page the program does not carry.
        const host = find("destinationHost")
        host.page = "NoSuchStepMouse"
        verify(!ui.hasScreen(host.page))
        driver.write("screen", "destination")
        wait(0)
        verify(host.item)
        compare(host.item.children.length, 0)
        compare(host.item.width, shell.stepWidth)
        compare(find("view").contentHeight, 700)
        compare(find("primary").label, "Next")
    }

    // Each hosted step takes the window as its own `ui` (a page without
    // the property prints a warning and leans on the shell's).
    function test_hosted_steps_take_the_window_data() {
        return [{ tag: "blocks", host: "blocksHost" }, { tag: "destination", host: "destinationHost" },
                { tag: "ready", host: "readyHost" }, { tag: "install", host: "installHost" }]
    }
    function test_hosted_steps_take_the_window(data) {
        driver.write("screen", data.tag)
        wait(0)
        const item = find(data.host).item
        verify(item)
        compare(item.ui, test.windowUi)
    }

    // A step whose height follows its width (a wrapping note): narrowing
    // the window rewraps it and the viewport follows, the frame's sizing
    // settling in one pass.
    function test_a_step_whose_height_follows_its_width() {
        const rows = []
        for (let i = 0; i < 14; ++i) rows.push({ "id": "m" + i, "title": "Module " + i, "mode": "any" })
        driver.setChoiceRows("components-rows", rows)
        driver.write("components-note", "Greyed rows always install. ".repeat(30))
        driver.write("screen", "components")
        wait(0)
        const list = find("componentsHost").item
        const note = findChild(list, "note")
        const wide = note.implicitHeight
        shell.width = 1024
        shell.height = 640
        wait(0)
        verify(note.implicitHeight > wide, "the note wraps onto more lines")
        compare(list.width, shell.visibleWidth - 48)
        compare(shell.viewportHeight, Math.max(shell.visibleHeight, list.preferredHeight + 48))
        compare(list.height, shell.viewportHeight - 48)
        verify(shell.verticalBar)
    }
}
