import QtQuick
import QtTest
import QuenFax

// The ready step on a stub window, at the mouse and the gamepad sizes: the
// parts present exactly while their conditions hold, their figures, the
// looks and clicks of the cards, rows and buttons; then the keys through
// the real frames (the runtime buttons in the focus order).
TestCase {
    id: test
    name: "Ready"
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
        id: mouseMaker
        ReadyMouse { ui: test.windowUi }
    }
    Component {
        id: padMaker
        ReadyGamepad { ui: test.windowUi }
    }
    Component {
        id: mouseShellMaker
        MouseShell { ui: test.windowUi }
    }
    Component {
        id: padShellMaker
        GamepadShell { ui: test.windowUi }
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
        driver.recordReady()
        driver.fillWords({ "next": "Next", "back": "Back", "exit": "Menu", "install": "Install",
                           "verifyInstall": "Verify and install", "modeLarge": "Large", "modeMouse": "Mouse" })
        driver.write("screen", "ready")
        driver.write("step-index", 4)
        driver.write("ready-title", "Ready to install")
        driver.write("ready-verify", "Check every file first")
        driver.write("ready-verify-note", "Slower, but finds damaged chunks before unpacking")
        driver.write("ready-close-steam", "Let the installer close Steam")
        driver.write("ready-close-steam-note", "Steam is started again after the install")
        driver.write("ready-blocked", "The install cannot start while Steam runs")
        driver.write("ready-contents", "WHAT WILL BE INSTALLED")
        driver.write("ready-changes", "CHANGES TO THE SYSTEM")
        driver.write("ready-depots", "THE GAME NEEDS")
        driver.write("ready-depots-note", "Untick what you would rather install yourself.")
        driver.write("ready-size-text", "7.4 GB")
        driver.setMedia([{ label: "Internal drive", path: "/home/u/Games", usable: true }])
        driver.write("chosen-medium", 0)
        calls = []
    }

    function full() {
        driver.setReadyRows("ready-contents-rows", [{ text: "Base game", sizeText: "6.1 GB" },
                                                    { text: "Russian voice", sizeText: "1.3 GB" }])
        driver.setReadyRows("ready-change-rows", [{ text: "Steam will be closed and started again", tone: "warn" },
                                                  { text: "A shortcut will appear in Steam", tone: "warn" }])
        driver.write("runtime-status", "Needs Proton 9.0, and it is neither installed nor in the package")
        driver.write("runtime-detail", "Installed here: Proton 8.0")
        driver.write("runtime-check-label", "Check")
        driver.write("runtime-install-label", "Get it from Steam")
        driver.write("runtime-ready", false)
        driver.write("runtime-needed", true)
        driver.write("already-installed-shown", true)
        driver.write("ready-base-label", "The base game is installed here: it will be unpacked again")
        driver.write("ready-base-action", "Keep it")
        driver.setDepots([{ name: "DirectX Jun2010", ticked: true }, { name: "VC 2019", ticked: true },
                          { name: "PhysX", ticked: true }])
        driver.write("steam-must-close", true)
    }

    function sizes_data() {
        return [{ tag: "mouse", pad: false, spacing: 10, card: 66, button: 32, padding: 10, row: 26, depot: 34 },
                { tag: "gamepad", pad: true, spacing: 16, card: 84, button: 40, padding: 14, row: 34, depot: 44 }]
    }

    // The body at the size set: in the mouse step area (1036 × 652) or the
    // gamepad page area (1280 × 668).
    function page(pad) {
        const p = pad ? createTemporaryObject(padMaker, test, { "width": 1280, "height": 668 })
                      : createTemporaryObject(mouseMaker, test, { "width": 1036, "height": 652 })
        settle(p)
        return p
    }
    function settle(p) { wait(0); p.body.layoutNow(); wait(0); p.body.layoutNow() }
    function part(p, name) { return deep(p, name) }
    // Scrolls the gamepad page so that the item shows, then clicks it.
    function click(p, item, x, y) {
        const area = deep(p, "scrollArea")
        if (area) {
            const top = item.mapToItem(area.contentItem, 0, 0).y
            area.contentY = Math.max(0, Math.min(area.contentHeight - area.height, top - 40))
            wait(0)
        }
        if (x === undefined) mouseClick(item)
        else mouseClick(item, x, y)
    }
    function yIn(item, p) { return item.mapToItem(p.body, 0, 0).y }

    // --- presence --------------------------------------------------------------

    function test_parts_present_while_their_conditions_hold_data() { return sizes_data() }
    function test_parts_present_while_their_conditions_hold(data) {
        const p = page(data.pad)
        const names = ["contents", "runtime", "base", "depots", "changes", "closeSteam"]
        for (const n of names) compare(part(p, n), null, n + " absent at first")
        verify(part(p, "verify") !== null)
        const steps = [
            ["contents", () => driver.setReadyRows("ready-contents-rows", [{ text: "Base game" }]),
                         () => driver.setReadyRows("ready-contents-rows", [])],
            ["runtime", () => driver.write("runtime-needed", true), () => driver.write("runtime-needed", false)],
            ["base", () => driver.write("already-installed-shown", true),
                     () => driver.write("already-installed-shown", false)],
            ["depots", () => driver.setDepots([{ name: "PhysX", ticked: true }]), () => driver.setDepots([])],
            ["changes", () => driver.setReadyRows("ready-change-rows", [{ text: "x" }]),
                        () => driver.setReadyRows("ready-change-rows", [])],
        ]
        for (const [n, on, off] of steps) {
            on(); compare(part(p, n) !== null, true, n + " shown")
            off(); compare(part(p, n), null, n + " gone")
        }
        // The close-Steam card needs both Steam flags.
        driver.write("steam-must-close", true)
        verify(part(p, "closeSteam") !== null)
        driver.write("steam-row-shown", false)
        compare(part(p, "closeSteam"), null)
        // The runtime actions while the runtime is missing; the install
        // button while Steam can install it.
        driver.write("runtime-needed", true)
        compare(part(p, "actions"), null)
        driver.write("runtime-ready", false)
        verify(part(p, "checkButton") !== null)
        compare(part(p, "installButton"), null)
        driver.write("runtime-install-label", "Get it")
        verify(part(p, "installButton") !== null)
        compare(part(p, "detail"), null)
        driver.write("runtime-detail", "d")
        verify(part(p, "detail") !== null)
    }

    // --- figures ----------------------------------------------------------------

    function test_only_header_and_verify_data() { return sizes_data() }
    function test_only_header_and_verify(data) {
        const p = page(data.pad)
        const header = part(p, "header"), verifyCard = part(p, "verify")
        compare(verifyCard.height, data.card)
        if (data.pad) {
            compare(yIn(verifyCard, p), header.height + 32)
            compare(part(p, "scrollArea").contentHeight, header.height + 32 + data.card + 32)
        } else {
            compare(yIn(verifyCard, p) + data.card, 652)
        }
        compare(part(p, "subtitle").text, "Internal drive · 7.4 GB")
        driver.write("ready-size-text", "")
        compare(part(p, "subtitle").text, "Internal drive")
        driver.write("chosen-medium", 1)
        compare(part(p, "subtitle").text, "")
    }

    function test_cards_data() { return sizes_data() }
    function test_cards(data) {
        driver.write("steam-must-close", true)
        const p = page(data.pad)
        for (const n of ["verify", "closeSteam"]) {
            const card = part(p, n)
            compare(card.height, data.card, n)
            compare(deep(card, "box").y, (data.card - 26) / 2, n)
            compare(deep(card, "box").x, 16)
            compare(deep(card, "texts").x, 56)
        }
        compare(deep(part(p, "verify"), "box").y, data.pad ? 29 : 20)
        compare(yIn(part(p, "closeSteam"), p), yIn(part(p, "verify"), p) + data.card + data.spacing)
    }

    function test_summary_lists_data() { return sizes_data() }
    function test_summary_lists(data) {
        const five = []
        for (let i = 0; i < 5; ++i) five.push({ text: "Module " + i, sizeText: (i + 1) + " GB" })
        driver.setReadyRows("ready-contents-rows", five)
        driver.setReadyRows("ready-change-rows", [{ text: "Steam will be started", sizeText: "9 GB", tone: "x" }])
        const p = page(data.pad)
        const list = part(p, "contents"), h = deep(list, "heading").implicitHeight
        const pitch = data.row + 6
        compare(list.height, h + pitch * 5)
        for (let i = 0; i < 5; ++i) compare(deep(list, "row" + i).y, h + 6 + pitch * i)
        compare(deep(list, "row4").height, data.row)
        const row = deep(list, "row1"), detail = deep(row, "detail")
        compare(detail.x + detail.width, row.width)
        compare(detail.text, "2 GB")
        const changes = part(p, "changes"), change = deep(changes, "row0")
        compare(deep(change, "detail").visible, false)
        compare(deep(change, "mark").text, "→")
        compare(String(deep(changes, "heading").color), "#eccc54")
        compare(String(deep(list, "heading").color), "#6c737f")
        compare(String(deep(row, "mark").color), "#4bde87")
    }

    // A module name longer than its row is read whole: it wraps at its
    // words, its row grows and the rows below move down; the size stays on
    // the row's first line.
    function test_a_long_module_name_reads_whole_data() { return sizes_data() }
    function test_a_long_module_name_reads_whole(data) {
        const longName = "Модификация с очень длинным названием, которое никак не помещается в одну строку списка "
                     + "того, что будет установлено, даже в широком окне, и ещё немного слов, чтобы уж точно не поместилось"
        driver.setReadyRows("ready-contents-rows", [{ text: longName, sizeText: "2 GB" }, { text: "Module 1", sizeText: "1 GB" }])
        const p = page(data.pad)
        const list = part(p, "contents"), h = deep(list, "heading").implicitHeight
        const first = deep(list, "row0"), second = deep(list, "row1"), label = deep(first, "label")
        verify(!label.truncated)
        verify(label.lineCount > 1)
        verify(label.x + label.width <= deep(first, "detail").x, "clear of the size")
        verify(first.height > data.row)
        compare(label.height, first.height)
        compare(second.height, data.row)
        compare(second.y, first.y + first.height + 6)
        compare(list.height, h + first.height + 6 + data.row + 6)
        compare(deep(first, "detail").height, data.row)
    }

    function test_dependency_list_data() { return sizes_data() }
    function test_dependency_list(data) {
        driver.setDepots([{ name: "DirectX Jun2010", ticked: true }, { name: "VC 2019", ticked: false },
                          { name: "PhysX", ticked: true }])
        const p = page(data.pad)
        const list = part(p, "depots")
        const h = deep(list, "heading").implicitHeight, k = deep(list, "note").implicitHeight
        const pitch = data.depot + 6
        compare(list.height, h + pitch * 3 + 6 + k)
        for (let i = 0; i < 3; ++i) compare(deep(list, "row" + i).y, h + 6 + pitch * i)
        compare(deep(list, "note").y, h + 6 + pitch * 3)
        const row = deep(list, "row1"), box = deep(row, "box")
        compare(row.height, data.depot)
        compare(box.x, 12); compare(box.y, data.pad ? 11 : 6)
        compare(deep(row, "label").x, 46)
        compare(String(row.color), "#0b0e12"); compare(String(row.border.color), "#16191f")
        compare(deep(row, "mark").text, "")
        const on = deep(list, "row0")
        compare(String(on.color), "#2a1e0e"); compare(String(on.border.color), "#e8a33d")
        compare(deep(on, "mark").text, "✓")
    }

    function test_runtime_panel_and_buttons_data() { return sizes_data() }
    function test_runtime_panel_and_buttons(data) {
        full()
        const p = page(data.pad)
        const panel = part(p, "runtime")
        const install = part(p, "installButton"), check = part(p, "checkButton")
        compare(install.height, data.button); compare(check.height, data.button)
        compare(install.width, deep(install, "label").implicitWidth + 28)
        compare(check.width, deep(check, "label").implicitWidth + 28)
        const actions = part(p, "actions")
        compare(check.x - (install.x + install.width), 8)
        compare(actions.mapToItem(panel, 0, 0).y, data.padding)
        compare(actions.mapToItem(panel, 0, 0).x + actions.width, panel.width - data.padding)
        const texts = deep(panel, "texts"), glyph = deep(panel, "glyph")
        compare(panel.height, Math.max(glyph.implicitHeight, texts.implicitHeight, data.button) + 2 * data.padding)
        compare(glyph.text, "!")
        compare(String(panel.color), "#332b12")
        compare(String(install.color), "#e8a33d")
        compare(String(check.color), "#0b0e12")
        // An empty label leaves a 28 px button.
        driver.write("runtime-check-label", "")
        compare(part(p, "checkButton").width, 28)
        compare(part(p, "checkButton").height, data.button)
        // Present: green, no actions.
        driver.write("runtime-ready", true)
        compare(part(p, "actions"), null)
        compare(deep(part(p, "runtime"), "glyph").text, "✓")
        compare(String(part(p, "runtime").color), "#12301f")
    }

    function test_base_row_data() { return sizes_data() }
    function test_base_row(data) {
        driver.write("already-installed-shown", true)
        driver.write("ready-base-label", "Installed")
        driver.write("ready-base-action", "Unpack again")
        const p = page(data.pad)
        const row = part(p, "base"), button = deep(row, "button")
        compare(row.height, data.button + 2 * data.padding)
        compare(row.height, data.pad ? 68 : 52)
        compare(button.x + button.width, row.width - data.padding)
        compare(String(row.color), "#0b0e12")
        driver.write("base-skipped", true)
        compare(String(row.color), "#12301f")
        compare(String(row.border.color), "#1e4a31")
        compare(String(button.color), "#0b0e12")
    }

    function test_overflowing_page_data() { return sizes_data() }
    function test_overflowing_page(data) {
        full()
        const many = []
        for (let i = 0; i < 14; ++i) many.push({ text: "Module " + i, sizeText: "1 GB" })
        driver.setReadyRows("ready-contents-rows", many)
        const p = page(data.pad)
        const changes = part(p, "changes"), verifyCard = part(p, "verify")
        compare(yIn(verifyCard, p), yIn(changes, p) + changes.height + 2 * data.spacing)
        compare(yIn(verifyCard, p), yIn(changes, p) + changes.height + (data.pad ? 32 : 20))
        verify(p.body.preferredHeight > (data.pad ? 668 - 32 : 652))
    }

    // --- clicks ------------------------------------------------------------------

    function test_clicks_data() { return sizes_data() }
    function test_clicks(data) {
        full()
        const p = page(data.pad)
        const verifyCard = part(p, "verify"), close = part(p, "closeSteam")
        compare(deep(verifyCard, "mark").text, "")
        click(p, verifyCard)
        compare(ui.verifyInstall, true)
        compare(deep(verifyCard, "mark").text, "✓")
        compare(String(verifyCard.color), "#2a1e0e")
        compare(deep(close, "note").text, "Steam is started again after the install")
        click(p, close)
        compare(ui.closeSteam, false)
        compare(deep(close, "note").text, "The install cannot start while Steam runs")
        compare(String(deep(close, "note").color), "#eccc54")
        compare(String(close.border.color), "#4a3517")
        compare(ui.installBlocked, true)
        click(p, close)
        compare(ui.closeSteam, true)
        compare(deep(close, "mark").text, "✓")
        // A fix problem replaces the note whatever the tick.
        driver.write("location-problem", "No game to fix")
        compare(deep(close, "note").text, "No game to fix")
        compare(calls, [])

        const install = part(p, "installButton"), check = part(p, "checkButton")
        click(p, install)
        click(p, check)
        // The gap between them and the base row's card outside its button
        // answer nothing.
        click(p, part(p, "actions"), install.width + 4, data.button / 2)
        const base = part(p, "base")
        click(p, base, 20, base.height / 2)
        compare(calls, ["runtime_install()", "runtime_check()"])
        click(p, deep(base, "button"))
        compare(calls, ["runtime_install()", "runtime_check()", "toggle_skip()"])
    }

    function test_third_dependency_row_repaints_alone_data() { return sizes_data() }
    function test_third_dependency_row_repaints_alone(data) {
        full()
        const p = page(data.pad)
        const list = part(p, "depots")
        const before = [deep(list, "row0"), deep(list, "row1"), deep(list, "row2")]
        click(p, before[2])
        compare(calls, ["toggle_depot(2)"])
        verify(driver.setDepotTicked(2, false))
        const after = [deep(list, "row0"), deep(list, "row1"), deep(list, "row2")]
        for (let i = 0; i < 3; ++i) verify(after[i] === before[i], "row " + i + " kept its item")
        compare(deep(after[2], "mark").text, "")
        compare(String(after[2].color), "#0b0e12")
        compare(deep(after[0], "mark").text, "✓")
        compare(deep(after[1], "mark").text, "✓")
    }

    function test_focus_looks_data() { return sizes_data() }
    function test_focus_looks(data) {
        full()
        const p = page(data.pad)
        const cases = [[0, "verify"], [1, "closeSteam"], [2, "installButton"], [3, "checkButton"]]
        for (const [f, name] of cases) {
            ui.focusIndex = f
            for (const [g, other] of cases) {
                const item = part(p, other)
                compare(item.border.width, g === f ? 2 : (other === "installButton" ? 0 : 1), other + " at " + f)
                if (g === f) compare(String(item.border.color), "#f2b457")
            }
        }
    }

    function test_gamepad_page_scrolls_a_focused_runtime_button_into_view() {
        full()
        const many = []
        for (let i = 0; i < 14; ++i) many.push({ text: "Module " + i, sizeText: "1 GB" })
        driver.setReadyRows("ready-contents-rows", many)
        const p = createTemporaryObject(padMaker, test, { "width": 1280, "height": 300 })
        settle(p)
        const area = part(p, "scrollArea")
        ui.focusIndex = 3
        const check = part(p, "checkButton")
        const top = check.mapToItem(area, 0, 0).y
        verify(top >= 0 && top + check.height <= area.height, "the check button is in view: " + top)
        // The cards are not scrolled into view.
        verify(area.contentY > 0)
        // The cards come into view too: every focused control does.
        const depots = part(p, "depots")
        for (const [f, name] of [[0, "verify"], [1, "closeSteam"], [4, "depot row0"], [2, "installButton"]]) {
            ui.focusIndex = f
            const item = name === "depot row0" ? deep(depots, "row0") : part(p, name)
            const y = item.mapToItem(area, 0, 0).y
            verify(y >= 0 && y + item.height <= area.height, name + " is in view: " + y)
        }
    }

    // Eleven modules push the verify card below the fold: the page opens
    // with it in view (it holds the focus), and the keys bring the change
    // list's neighbours and the card back in turn.
    function test_gamepad_page_opens_with_the_focused_card_in_view() {
        const many = []
        for (let i = 0; i < 11; ++i) many.push({ text: "Module " + i, sizeText: "1 GB" })
        driver.setReadyRows("ready-contents-rows", many)
        driver.setReadyRows("ready-change-rows", [{ text: "A shortcut will appear in Steam", tone: "warn" }])
        driver.write("steam-must-close", true)
        const shell = frame(false)
        const area = deep(shell, "scrollArea")
        verify(area.contentHeight > area.height, "the page overflows")
        const inView = (name) => {
            const item = deep(shell, name)
            const y = item.mapToItem(area, 0, 0).y
            return y >= 0 && y + item.height <= area.height
        }
        tryVerify(() => inView("verify"), 1000, "the focused verify card shows when the page opens")
        press(Qt.Key_Tab)
        compare(ui.focusIndex, 1)
        verify(inView("closeSteam"))
        area.contentY = 0
        press(Qt.Key_Tab)
        press(Qt.Key_Tab, ui.focusCount - 2)
        compare(ui.focusIndex, 0)
        verify(inView("verify"), "the card comes back into view after the wrap")
    }

    // Thirteen modules on a short window: the gamepad page opens with the
    // focused verify card in view, up from it reads back to the title and
    // the first rows (no focus stop lies above the card); the mouse step
    // opens at its heading. Down comes to the card and then goes on to the
    // footer. Both frames.
    function test_ready_of_thirteen_modules_is_read_by_keys_data() { return frames_data() }
    function test_ready_of_thirteen_modules_is_read_by_keys(data) {
        const many = []
        for (let i = 0; i < 13; ++i) many.push({ text: "Module " + i, sizeText: "1 GB" })
        driver.setReadyRows("ready-contents-rows", many)
        driver.write("ready-title", "Ready to install")
        driver.write("step-index", 4)
        driver.write("mouse-mode", data.mouse)
        const shell = createTemporaryObject(data.mouse ? mouseShellMaker : padShellMaker, test,
                                            { "width": data.mouse ? 1024 : 1280, "height": data.mouse ? 640 : 800 })
        wait(50)
        const area = data.mouse ? deep(shell, "view") : deep(shell, "scrollArea")
        verify(area.contentHeight > area.height, "the page overflows")
        const inView = (name) => {
            const item = deep(shell, name)
            const y = item.mapToItem(area, 0, 0).y
            return y >= 0 && y + item.height <= area.height
        }
        compare(ui.focusIndex, 0)
        let presses = 0
        if (data.mouse) {
            // the mouse step opens at its heading
            verify(inView("title"), "the heading shows when the step opens")
            compare(area.contentY, 0)
        } else {
            tryVerify(() => inView("verify"), 1000, "the focused card shows when the page opens")
            while (shell.keyScroll(Qt.Key_Up) && presses < 50) ++presses
            verify(presses > 0, "up moved the text")
            compare(area.contentY, 0, "the page's start is back in view")
            compare(ui.focusIndex, 0, "the focus stayed on the card")
        }
        presses = 0
        while (shell.keyScroll(Qt.Key_Down) && presses < 50) ++presses
        verify(inView("verify"))
        ui.pressKey(Qt.Key_Down)
        verify(ui.focusIndex > 0)
        if (data.mouse) {
            for (let i = 0; i < 6; ++i) ui.pressKey(Qt.Key_Down)
            verify(ui.primaryFocused, "down past the cards is the install")
        }
    }

    // --- keys through the real frames ---------------------------------------------

    function frames_data() { return [{ tag: "mouse", mouse: true }, { tag: "gamepad", mouse: false }] }
    function frame(mouse) {
        driver.write("mouse-mode", mouse)
        const shell = createTemporaryObject(mouse ? mouseShellMaker : padShellMaker, test,
                                            { "width": 1280, "height": 800 })
        wait(0)
        return shell
    }
    function press(key, n) { for (let i = 0; i < (n || 1); ++i) ui.pressKey(key) }

    function test_keys_runtime_present_data() { return frames_data() }
    function test_keys_runtime_present(data) {
        driver.write("runtime-needed", true)
        driver.write("runtime-ready", true)
        driver.write("steam-must-close", true)
        const shell = frame(data.mouse)
        press(Qt.Key_Tab)
        compare(ui.focusIndex, 1)
        press(Qt.Key_Tab)
        compare(ui.primaryFocused, true)
        compare(deep(shell, "primary").label, "Install")
        press(Qt.Key_Return)
        compare(calls, ["install_requested()"])
    }

    function test_keys_reach_the_runtime_buttons_data() { return frames_data() }
    function test_keys_reach_the_runtime_buttons(data) {
        full()
        const shell = frame(data.mouse)
        const seen = []
        // The base game row's button is a position of the mouse step only:
        // the gamepad page's answers a touch.
        const base = data.mouse ? 1 : 0
        for (let i = 0; i < 6 + base; ++i) {
            press(Qt.Key_Tab)
            seen.push(ui.focusIndex)
            if (i === 2) compare(deep(shell, "checkButton").border.width, 2)
            if (i === 3) compare(deep(deep(shell, "base"), "button").border.width, data.mouse ? 2 : 1)
            if (i === 4 + base) compare(String(deep(deep(shell, "depots"), "row1").border.color), "#f2b457")
        }
        // The base game row's button (mouse) and the three dependency rows
        // follow the runtime buttons.
        compare(seen, data.mouse ? [1, 2, 3, 4, 5, 6, 7] : [1, 2, 3, 4, 5, 6])
        press(Qt.Key_Return)
        compare(calls, ["toggle_depot(2)"])
        calls = []
        press(Qt.Key_Tab)
        compare(ui.secondaryFocused, true)
        compare(deep(shell, "secondary").label, "Back")
        compare(deep(shell, "primary"), null)

        ui.focusIndex = 2
        press(Qt.Key_Return)
        compare(calls, ["runtime_install()"])
        ui.focusIndex = 3
        press(Qt.Key_Return)
        compare(calls, ["runtime_install()", "runtime_check()"])
        // The check finds the runtime: the buttons go, the focus goes home,
        // the install is offered again.
        driver.write("runtime-install-label", "")
        driver.write("runtime-ready", true)
        compare(ui.focusIndex, 0)
        compare(deep(shell, "primary").label, "Install")
    }

    // The mouse step on a short window: the step area follows the focus
    // too, once the keys move it.
    function test_mouse_step_follows_the_focus() {
        const many = []
        for (let i = 0; i < 11; ++i) many.push({ text: "Module " + i, sizeText: "1 GB" })
        driver.setReadyRows("ready-contents-rows", many)
        driver.write("steam-must-close", true)
        driver.write("already-installed-shown", true)
        driver.write("ready-base-label", "The base game is installed here")
        driver.write("ready-base-action", "Reinstall")
        driver.write("mouse-mode", true)
        const shell = createTemporaryObject(mouseShellMaker, test, { "width": 1024, "height": 640 })
        wait(0)
        const view = deep(shell, "view")
        const inView = (item) => {
            const y = item.mapToItem(view, 0, 0).y
            return y >= 0 && y + item.height <= view.height
        }
        tryVerify(() => view.contentHeight > view.height, 1000, "the step overflows")
        // It opens at its heading, whole under the title bar; the keys
        // bring the focus stops into view.
        verify(inView(deep(shell, "title")), "the heading shows when the step opens")
        press(Qt.Key_Tab, 2)
        compare(ui.focusIndex, ui.readyBaseSlot)
        tryVerify(() => inView(deep(shell, "base")), 1000, "the base game row comes into view")
    }

    // Every control a pointer can work, the keys reach, and the confirm key
    // works the focused one: the cards flip their flags, the base game
    // row's button asks for the other choice.
    function test_confirm_works_the_focused_control_data() { return frames_data() }
    function test_confirm_works_the_focused_control(data) {
        driver.write("steam-must-close", true)
        driver.write("already-installed-shown", true)
        driver.write("ready-base-label", "The base game is installed here: it will be kept")
        driver.write("ready-base-action", "Reinstall")
        const shell = frame(data.mouse)
        press(Qt.Key_Return)
        compare(ui.verifyInstall, true)
        press(Qt.Key_Space)
        compare(ui.verifyInstall, false)
        press(Qt.Key_Tab)
        press(Qt.Key_Return)
        compare(ui.closeSteam, false)
        press(Qt.Key_Return)
        compare(ui.closeSteam, true)
        const button = deep(deep(shell, "base"), "button")
        compare(button.label, "Reinstall")
        press(Qt.Key_Tab)
        if (!data.mouse) {
            // On the gamepad page the base game row's button is no focus
            // position: the next one is the install, and no confirm on the
            // way switches on a full unpack.
            compare(ui.contentCount, 2)
            compare(ui.primaryFocused, true)
            compare(button.border.width, 1)
            press(Qt.Key_Return)
            compare(calls, ["install_requested()"])
            return
        }
        compare(ui.contentCount, 3)
        compare(ui.focusIndex, 2)
        compare(button.border.width, 2)
        press(Qt.Key_Return)
        compare(calls, ["toggle_skip()"])
    }

    // Without the close-Steam card no position is left empty: the verify
    // card is the only one.
    function test_no_empty_position_without_the_close_card() {
        driver.write("steam-must-close", false)
        frame(false)
        compare(ui.contentCount, 1)
        compare(ui.readyCloseSlot, -1)
    }
}
