import QtQuick
import QtTest
import QuenFax
import QuenFax.Widgets

// The finish screens of both modes on a 1280 x 800 window: their layout
// against the worked figures, the QR overlays, the looks that follow the
// state, what is lit at the focus, and the wallet block.
TestCase {
    id: test
    name: "FinishScreens"
    when: windowShown
    width: 1280
    height: 800
    visible: true

    property var windowUi: ui

    TextInput { id: clipboardCheck; visible: false }
    FontMetrics { id: metrics }

    Component { id: gamepadFrame; FinishGamepad { ui: test.windowUi; width: 1280; height: 800 } }
    Component { id: mouseFrame; FinishMouse { ui: test.windowUi; width: 1280; height: 800 } }

    function links(n) {
        const out = []
        for (let i = 0; i < n; ++i)
            out.push({ label: "Link " + i, title: "Title " + i, url: "https://example.org/" + i })
        return out
    }

    function fill(mouse, n) {
        driver.reset()
        driver.fillWords({ modeLarge: "Full screen", modeMouse: "Mouse" })
        driver.write("screen", "finish")
        driver.write("mouse-mode", mouse)
        driver.write("platform-flag", true)
        driver.write("finish-status", "ok")
        driver.write("finish-headline", "Installed")
        driver.write("finish-badge", "done")
        driver.write("finish-subject", "Night Ride")
        driver.write("finish-game-title", "Night Ride")
        driver.write("finish-primary-label", "Finish")
        driver.write("finish-in-library", "It is in your library")
        driver.write("finish-save-log-label", "Save log")
        driver.write("finish-close-label", "Close installer")
        driver.write("finish-support-title", "Support the project")
        driver.write("finish-support-note", "Scan a code with your phone")
        driver.write("finish-hint", "You can close this")
        driver.write("finish-log-title", "Install log")
        driver.write("finish-removable-note", "Keep the card in")
        driver.write("finish-number-a", 4)
        driver.write("qr-hint", "Point your phone's camera at the code")
        driver.write("qr-close-label", "Close")
        driver.setFinishLinks(links(n), mouse ? 320 : 440)
        driver.setFinishNotes([])
    }

    function make(component) {
        const frame = createTemporaryObject(component, test)
        verify(frame)
        wait(100)
        return frame
    }

    function find(item, name) {
        if (!item) return null
        if (item.objectName === name) return item
        for (let i = 0; i < item.children.length; ++i) {
            const f = find(item.children[i], name)
            if (f) return f
        }
        return null
    }

    function box(frame, name) {
        const item = find(frame, name)
        verify(item, name)
        const p = item.mapToItem(frame, 0, 0)
        return { x: p.x, y: p.y, w: item.width, h: item.height, item: item }
    }

    function hex(c) { return Qt.color(c).toString() }

    function overlayOf(frame) { return find(frame, "qrOverlay").item }

    // --- gamepad layout -----------------------------------------------------

    function test_gamepad_worked_figures_data() {
        return [{ tag: "glyphs", glyphs: true }, { tag: "no glyphs", glyphs: false }]
    }
    function test_gamepad_worked_figures(data) {
        fill(false, 3)
        driver.write("platform-flag", data.glyphs)
        const f = make(gamepadFrame)
        const top = box(f, "topBar")
        compare([top.y, top.h, top.w], [0, 56, 1280])
        const left = box(f, "leftColumn")
        compare([left.x, left.y, left.w, left.h], [40, 76, 784, 648])
        const right = box(f, "rightPanel")
        compare([right.x, right.y, right.w, right.h], [848, 76, 392, 648])
        const pillRow = box(f, "saveLogRow")
        compare([pillRow.x, pillRow.y, pillRow.w, pillRow.h], [40, 678, 784, 46])
        const bottom = box(f, "bottomBar")
        compare([bottom.y, bottom.h], [724, 76])
        // The bar's border along its top, as the pages' footer has it (it
        // ran through the buttons at 761.5).
        compare([box(f, "bottomLine").y, box(f, "bottomLine").h, box(f, "bottomLine").w], [724, 1, 1280])
        const close = box(f, "closePill")
        compare([close.x, close.y, close.h], [24, 736, 52])
        const primary = box(f, "primaryButton")
        const label = find(f, "buttonLabel")
        compare(primary.x + primary.w, 1256)
        compare(primary.y, 736)
        compare(primary.w, (data.glyphs ? 82 : 44) + label.implicitWidth)
        const hint = box(f, "hint")
        compare(hint.x, close.x + close.w + 12)
        compare(hint.x + hint.w, primary.x - 12)
        const card = box(f, "primaryCard")
        compare([card.x, card.w, card.h], [40, 784, 104])
        const stack = box(f, "cardText")
        compare([stack.x, stack.w], data.glyphs ? [142, 654] : [68, 728])
        compare(box(f, "panelColumn").x + 24, 872)
        compare(find(f, "cardGlyph").item !== null, data.glyphs)
        compare(find(f, "buttonGlyph").item !== null, data.glyphs)
        // Three links: two grid rows of 165 px tiles, 14 apart.
        const t0 = box(f, "tile0"), t1 = box(f, "tile1"), t2 = box(f, "tile2")
        compare([t0.x, t0.w], [872, 165])
        compare(t1.x, 872 + 165 + 14)
        compare([t2.x, t2.y], [872, t0.y + 194 + 14])
    }

    function test_gamepad_tiles_stop_at_the_limit() {
        fill(false, 5)
        const f = make(gamepadFrame)
        for (let i = 0; i < 4; ++i) verify(find(f, "tile" + i + "").visible, "tile " + i)
        const grid = box(f, "linkGrid")
        compare(grid.h, 2 * 194 + 14)
        compare(find(f, "tile4"), null, "row 4 has no tile, so no third grid row")
    }

    // Five links: the more pill stands under the four tiles and takes the
    // position after them; every position lights an item.
    function test_gamepad_more_pill_reaches_the_fifth_link() {
        fill(false, 5)
        driver.write("finish-extra-c", "More links")
        driver.recordFinish()
        const f = make(gamepadFrame)
        const pill = find(f, "morePill")
        verify(pill.item, "the more pill")
        compare(ui.finishMoreFocus, 6)
        compare(ui.finishCloseFocus, 7)
        compare(ui.focusCount, 8)
        for (let p = 0; p < ui.focusCount; ++p) {
            driver.write("focus-index", p)
            verify(ui.finishLit !== "", "position " + p + " lights something")
        }
        driver.write("focus-index", 6)
        const button = pill.item.pill
        compare(button.focused, true)
        verify(button.width > 60, "the pill has its natural width: " + button.width)
        compare(button.height, 42)
        mouseClick(button)
        compare(driver.takeFired(), ["finish_action(more, 0)"])
    }

    // A tile's caption longer than the tile ends in an ellipsis, inside the
    // tile.
    function test_gamepad_tile_caption_is_elided() {
        fill(false, 1)
        driver.setFinishLinks([{ label: "Our community chat on a long-named server", title: "T",
                                 url: "https://example.org/" }], 440)
        const f = make(gamepadFrame)
        const caption = find(find(f, "tile0"), "caption").item
        verify(caption)
        verify(caption.truncated, "the caption is elided")
        compare(caption.elide, Text.ElideRight)
        verify(caption.width <= 165)
    }

    // The keys walk a long notes list: the lit pill's row comes into view in
    // both modes, down to the last note and back to the first.
    function test_notes_list_follows_the_focus_data() {
        return [{ tag: "gamepad", mouse: false }, { tag: "mouse", mouse: true }]
    }
    function test_notes_list_follows_the_focus(data) {
        fill(data.mouse, 3)
        const notes = []
        for (let i = 0; i < 120; ++i)
            notes.push({ title: "Note " + i, detail: "What to know", mainLabel: "Open", target: "https://x/" + i })
        driver.setFinishNotes(notes)
        const f = createTemporaryObject(data.mouse ? mouseFrame : gamepadFrame, test,
                                        { width: data.mouse ? 1024 : 1280, height: data.mouse ? 640 : 800 })
        wait(100)
        const view = find(f, "notesView")
        verify(view.contentHeight > view.height, "the notes overflow")
        const inView = (i) => {
            const row = find(f, "note" + i)
            if (!row) return false
            const y = row.mapToItem(view, 0, 0).y
            return y >= 0 && y + row.height <= view.height + 0.5
        }
        driver.write("focus-index", 120)
        compare(ui.finishLit, "note-main")
        compare(ui.finishLitIndex, 119)
        tryVerify(() => inView(119), 1000, "the last note in view")
        driver.write("focus-index", 60)
        tryVerify(() => inView(59), 1000, "note 59 in view")
        driver.write("focus-index", 1)
        tryVerify(() => inView(0), 1000, "the first note in view")
    }

    // A finish of 9,000 notes (a plugin's every line) makes only the rows
    // in and near view, so it shows at once; the keys still reach the last.
    function test_thousands_of_notes_make_only_the_rows_in_view_data() {
        return [{ tag: "gamepad", mouse: false }, { tag: "mouse", mouse: true }]
    }
    function test_thousands_of_notes_make_only_the_rows_in_view(data) {
        fill(data.mouse, 3)
        const notes = []
        for (let i = 0; i < 9000; ++i)
            notes.push({ title: "plugin line " + i, detail: "", mainLabel: "Open", target: "https://x/" + i })
        driver.setFinishNotes(notes)
        const f = createTemporaryObject(data.mouse ? mouseFrame : gamepadFrame, test,
                                        { width: data.mouse ? 1024 : 1280, height: data.mouse ? 640 : 800 })
        wait(50)
        const view = find(f, "notesView")
        compare(view.count, 9000)
        let made = 0
        const walk = (item) => {
            if (item.objectName && item.objectName.startsWith("note") && "mainLabel" in item) ++made
            for (let i = 0; i < item.children.length; ++i) walk(item.children[i])
        }
        walk(view.contentItem)
        verify(made > 0 && made < 200, made + " rows made")
        driver.write("focus-index", 9000)
        compare(ui.finishLitIndex, 8999)
        tryVerify(() => {
            const row = find(f, "note8999")
            if (!row) return false
            const y = row.mapToItem(view, 0, 0).y
            return y >= 0 && y + row.height <= view.height + 0.5
        }, 2000, "the last note in view")
    }

    // The window's keys as WindowContent hands them out: the frame first.
    function press(frame, key) { return frame.keyScroll(key) || ui.pressKey(key) }

    // 1,200 notes, most of them plain warnings with no pill, the last one
    // among them: the down arrow moves the list through every note to the
    // last (lighting the pills on the way) before the focus leaves for the
    // save-log pill, and the up arrow brings the list back to its first
    // note before the focus goes to the primary card. The keys once jumped
    // from pill to pill and no key brought the list back up.
    function test_gamepad_arrows_read_every_note() {
        fill(false, 3)
        const notes = []
        for (let i = 0; i < 1200; ++i) {
            const pill = i === 2 || i === 600
            notes.push({ title: (i === 1199 ? "Last warning " : "Warning ") + i, detail: "what the package says",
                         tone: "warn", mainLabel: pill ? "Open" : "", target: pill ? "https://x/" + i : "" })
        }
        driver.setFinishNotes(notes)
        driver.write("focus-index", 0)
        const f = make(gamepadFrame)
        const view = find(f, "notesView")
        const inView = (i) => {
            const row = find(f, "note" + i)
            if (!row || !row.visible) return false
            const y = row.mapToItem(view, 0, 0).y
            return y >= -0.5 && y + row.height <= view.height + 0.5
        }
        const lit = []
        let lastSeen = false
        let presses = 0
        while (ui.finishLit !== "save-log" && presses < 5000) {
            verify(press(f, Qt.Key_Down))
            ++presses
            if (ui.finishLit === "note-main" && lit.indexOf(ui.finishLitIndex) < 0) lit.push(ui.finishLitIndex)
            if (inView(1199)) lastSeen = true
        }
        compare(ui.finishLit, "save-log")
        verify(lastSeen, "the last warning came into view")
        verify(inView(1199), "and stays there with the save-log pill lit")
        compare(lit, [2, 600], "both pills lit on the way")
        presses = 0
        let firstSeen = false
        while (ui.finishLit !== "primary" && presses < 5000) {
            verify(press(f, Qt.Key_Up))
            ++presses
            if (inView(0)) firstSeen = true
        }
        compare(ui.finishLit, "primary")
        verify(firstSeen, "the first note came back into view")
        compare(view.contentY - view.originY, 0)
        // The page keys page the list, from the card too.
        verify(f.keyScroll(Qt.Key_PageDown))
        verify(view.contentY - view.originY > view.height / 2)
        compare(ui.finishLit, "primary")
        verify(f.keyScroll(Qt.Key_PageUp))
        compare(view.contentY - view.originY, 0)
        // Past the column the arrows go on through the focus, as Tab does.
        driver.write("focus-index", ui.finishSaveLogFocus)
        verify(!f.keyScroll(Qt.Key_Down))
        driver.write("focus-index", ui.finishSaveLogFocus + 1)
        verify(!f.keyScroll(Qt.Key_Down))
        verify(!f.keyScroll(Qt.Key_Up))
    }

    // Forty plain notes, more than fit: down from the primary card scrolls
    // into them; up then reads them back while the list is not at its top,
    // with the card still lit (up once left the list where it was and lit
    // the close pill, whose confirm ends the program), and only at the top
    // does up leave the column. The page keys page the list wherever the
    // focus is.
    function test_gamepad_up_from_the_card_reads_the_notes_back() {
        fill(false, 2)
        const notes = []
        for (let i = 0; i < 40; ++i) notes.push({ title: "Warning " + i, detail: "what the package says", tone: "warn" })
        driver.setFinishNotes(notes)
        driver.write("focus-index", 0)
        const f = make(gamepadFrame)
        const view = find(f, "notesView")
        const at = () => view.contentY - view.originY
        verify(view.contentHeight > view.height, "the notes overflow")
        for (let i = 0; i < 3; ++i) verify(press(f, Qt.Key_Down))
        compare(ui.finishLit, "primary")
        verify(at() > 0, "down scrolled into the notes")
        let presses = 0
        while (at() > 0.5 && presses < 20) {
            verify(press(f, Qt.Key_Up))
            compare(ui.finishLit, "primary", "up reads the list back first")
            ++presses
        }
        compare(presses, 3)
        compare(at(), 0)
        verify(press(f, Qt.Key_Up))
        verify(ui.finishLit !== "primary", "at the top up leaves the column")
        // From there the page keys still page the notes, down and back.
        verify(f.keyScroll(Qt.Key_PageDown))
        verify(at() > 0)
        verify(f.keyScroll(Qt.Key_PageUp))
        compare(at(), 0)
    }

    // The wallet's code and then its copy button are focus stops, reached
    // by the arrows: Return on the code opens it large, on the button copies
    // the address (the button says so), as their clicks do.
    function test_gamepad_wallet_and_its_copy_button_by_arrows() {
        fill(false, 2)
        const address = "UQBvI0aFLnw2QbZgjMPCLRdtRHxhUyinQudg6sdiohIwg5jL"
        driver.write("wallet-title", "WALLET")
        driver.write("wallet-address", address)
        driver.write("copy-address-label", "Copy the address")
        driver.write("copied-label", "Copied")
        driver.setWalletQr("ton://transfer/" + address, 240)
        driver.write("focus-index", 0)
        driver.recordFinish()
        const f = make(gamepadFrame)
        const seen = []
        for (let i = 0; i < 10 && ui.finishLit !== "close"; ++i) {
            verify(press(f, Qt.Key_Down))
            seen.push(ui.finishLit)
        }
        compare(seen, ["save-log", "tile", "tile", "wallet", "wallet-copy", "close"])
        verify(press(f, Qt.Key_Up))
        compare(ui.finishLit, "wallet-copy")
        verify(find(f, "copyFocus").visible, "the copy button wears the focus")
        verify(!find(f, "qrFocus").visible)
        verify(ui.pressKey(Qt.Key_Return))
        compare(driver.takeFired(), ["finish_action(activate, " + ui.focusIndex + ")"])
        // The driver's copy, counted: the button says it was copied.
        compare(find(f, "copyLabel").text, "Copy the address")
        driver.write("wallet-copies", 1)
        compare(find(f, "copyLabel").text, "Copied")
        verify(press(f, Qt.Key_Up))
        compare(ui.finishLit, "wallet")
        verify(find(f, "qrFocus").visible)
        verify(!find(f, "copyFocus").visible)
    }

    // "Support the author" and its note about codes stand only over a link
    // or a wallet (the sample package has neither: they stood over nothing);
    // the gamepad's panel goes with them while it holds nothing else.
    function test_support_heading_needs_something_to_support_data() {
        return [{ tag: "gamepad", mouse: false }, { tag: "mouse", mouse: true }]
    }
    function test_support_heading_needs_something_to_support(data) {
        for (const c of [{ links: 0, wallet: false, shown: false }, { links: 1, wallet: false, shown: true },
                         { links: 0, wallet: true, shown: true }]) {
            fill(data.mouse, c.links)
            driver.write("wallet-address", c.wallet ? "UQBvI0aFLnw2QbZgjMPCLRdtRHxhUyinQudg6sdiohIwg5jL" : "")
            const f = make(data.mouse ? mouseFrame : gamepadFrame)
            compare(find(f, "supportHeading").visible, c.shown, JSON.stringify(c))
            if (!data.mouse) {
                compare(find(f, "rightPanel").visible, c.shown, "the panel " + JSON.stringify(c))
                compare(box(f, "leftColumn").w, c.shown ? 784 : 1200, "the left column takes the room")
                driver.write("finish-report-label", "REPORT")
                driver.write("finish-error-text", "disk full")
                verify(find(f, "rightPanel").visible, "a report keeps the panel")
                compare(find(f, "supportHeading").visible, c.shown)
            }
            f.destroy()
        }
    }

    // Each link makes one tile (not one per grid row).
    function test_each_link_makes_one_tile_data() {
        return [{ tag: "gamepad, 5 links", mouse: false, n: 5 }, { tag: "mouse, 5 links", mouse: true, n: 5 },
                { tag: "mouse, 9 links", mouse: true, n: 9 }]
    }
    function test_each_link_makes_one_tile(data) {
        fill(data.mouse, data.n)
        const f = make(data.mouse ? mouseFrame : gamepadFrame)
        let tiles = 0
        const walk = (item) => {
            if ("highlighted" in item && "captionSize" in item) ++tiles
            for (let i = 0; i < item.children.length; ++i) walk(item.children[i])
        }
        walk(find(f, "linkGrid"))
        compare(tiles, data.n)
    }

    // Mouse, five links with long labels: no two captions overlap and none
    // runs past the side panel; every caption shows whole, on two lines
    // where the panel is short of rows and the columns narrow.
    function test_mouse_link_captions_keep_apart_data() {
        const en = ["Community chat", "Bug tracker", "Support on Boosty", "Source code", "Wiki"]
        const ru = ["Сообщество игроков", "Поддержка", "Исходный код", "Сообщить об ошибке", "Вики"]
        // the longest Russian words a package's links carry: "Руководство"
        // once broke after its tenth letter on three narrow columns
        const manual = ["Сообщество игроков", "Руководство пользователя", "Исходный код", "Сообщить об ошибке", "Вики"]
        return [{ tag: "1024x640", w: 1024, h: 640, labels: en }, { tag: "1280x800", w: 1280, h: 800, labels: en },
                { tag: "ru-1024x640", w: 1024, h: 640, labels: ru }, { tag: "ru-1280x800", w: 1280, h: 800, labels: ru },
                { tag: "ru-wallet-1024x640", w: 1024, h: 640, labels: ru, wallet: true },
                { tag: "ru-wallet-1280x800", w: 1280, h: 800, labels: ru, wallet: true },
                { tag: "ru-manual-1024x640", w: 1024, h: 640, labels: manual },
                { tag: "ru-manual-1280x800", w: 1280, h: 800, labels: manual },
                { tag: "ru-manual-wallet-1024x640", w: 1024, h: 640, labels: manual, wallet: true },
                { tag: "ru-manual-wallet-1280x800", w: 1280, h: 800, labels: manual, wallet: true }]
    }
    function test_mouse_link_captions_keep_apart(data) {
        fill(true, 0)
        const labels = data.labels
        if (data.wallet) {
            driver.write("wallet-title", "КОШЕЛЁК TON")
            driver.write("wallet-address", "UQBvI0aFLnw2QbZgjMPCLRdtRHxhUyinQudg6sdiohIwg5jL")
            driver.write("copy-address-label", "Скопировать адрес")
            driver.setWalletQr("ton://transfer/UQBvI0aFLnw2QbZgjMPCLRdtRHxhUyinQudg6sdiohIwg5jL", 240)
        }
        driver.setFinishLinks(labels.map((l, i) => ({ label: l, title: "T" + i, url: "https://example.org/" + i })), 320)
        const f = createTemporaryObject(mouseFrame, test, { width: data.w, height: data.h })
        wait(100)
        const side = box(f, "sidePanel")
        const boxes = []
        for (let i = 0; i < labels.length; ++i) {
            const label = find(find(f, "tile" + i), "pillLabel")
            const p = label.mapToItem(f, 0, 0)
            boxes.push({ x: p.x, y: p.y, r: p.x + label.width, b: p.y + label.height })
            verify(p.x >= side.x && p.x + label.width <= side.x + side.w, "caption " + i + " inside the panel")
            // whole, on a second line where its column is narrow, and
            // inside its pill
            compare(label.truncated, false, "caption " + i + " whole")
            verify(label.lineCount <= 2)
            // broken only between words: each word fits the caption's line
            metrics.font = label.font
            for (const word of labels[i].split(" "))
                verify(metrics.advanceWidth(word) <= label.width, "\"" + word + "\" of caption " + i + " on one line")
            const pill = find(find(f, "tile" + i), "pill")
            verify(label.y >= -1 && label.y + label.contentHeight <= pill.height + 1, "caption " + i + " inside its pill")
        }
        for (let i = 0; i < boxes.length; ++i)
            for (let j = i + 1; j < boxes.length; ++j) {
                const a = boxes[i], b = boxes[j]
                const apart = a.r <= b.x || b.r <= a.x || a.b <= b.y || b.b <= a.y
                verify(apart, "captions " + i + " and " + j + " overlap")
            }
        // The grid still holds every tile, row by row, inside the panel.
        const grid = box(f, "linkGrid")
        verify(grid.y + grid.h <= side.y + side.h)
        const log = box(f, "logBlock")
        verify(log.y + log.h <= side.y + side.h, "the log block inside the panel")
        grabImage(f).save(screensDir + "/finish-mouse-long-captions-" + data.tag + ".png")
    }

    // The mouse side panel at 1024 x 640 after "Save the log", with five
    // short links and the wallet: the captions show whole (they were
    // shortened to their first letters on a grid that took two rows
    // anyway), the saved path stays inside the panel on one line that
    // keeps its ends, and the copy button's label stays inside the button.
    function test_mouse_side_panel_after_a_save_data() {
        return [{ tag: "en", copy: "Copy the address" }, { tag: "ru", copy: "Скопировать адрес" }]
    }
    function test_mouse_side_panel_after_a_save(data) {
        fill(true, 0)
        const labels = ["Discord", "Site", "Boosty", "Readme", "Wiki"]
        driver.setFinishLinks(labels.map((l, i) => ({ label: l, title: "T" + i, url: "https://example.org/" + i })), 320)
        driver.write("wallet-title", "WALLET")
        driver.write("wallet-address", "UQBvI0aFLnw2QbZgjMPCLRdtRHxhUyinQudg6sdiohIwg5jL")
        driver.write("copy-address-label", data.copy)
        driver.write("copied-label", "Copied")
        driver.setWalletQr("ton://transfer/UQBvI0aFLnw2QbZgjMPCLRdtRHxhUyinQudg6sdiohIwg5jL", 240)
        driver.write("finish-log-path",
                     "/home/deck/Games/Pathfinder Wrath of the Righteous/quenfax-install-2026-12-19-07-12-44.log")
        const f = createTemporaryObject(mouseFrame, test, { width: 1024, height: 640 })
        wait(100)
        const side = box(f, "sidePanel")
        for (let i = 0; i < labels.length; ++i)
            compare(find(find(f, "tile" + i), "pillLabel").truncated, false, "caption " + i + " whole")
        const result = box(f, "logResult")
        verify(result.y + result.h <= side.y + side.h, "the saved path inside the panel")
        verify(result.x + result.w <= side.x + side.w)
        compare(result.item.lineCount, 1)
        compare(result.item.elide, Text.ElideMiddle)
        const button = box(f, "copyButton"), label = box(f, "copyLabel")
        verify(label.x >= button.x && label.x + label.w <= button.x + button.w, "the label inside its button")
        compare(label.item.truncated, false)
        const wallet = box(f, "wallet")
        verify(wallet.y + wallet.h <= result.y, "the wallet above the log block")
    }

    // The wallet's copy button keeps the block's margin on every side and
    // its label keeps as much inside the button, whole (on more lines
    // where it is long), in both modes, at both sizes, in both languages
    // and with a long label: beside the code where the label fits there,
    // under the code across the block where it does not. The Russian label
    // once filled the compact block's narrow column, so that the button
    // stood against the block's edge with its label against the button's.
    function test_wallet_copy_button_keeps_the_margin_data() {
        const out = []
        const en = { title: "TON WALLET", note: "Press a code to open it full screen, so a phone reads it for certain." }
        const ru = { title: "КОШЕЛЁК TON",
                     note: "Нажмите на код — он раскроется на весь экран, чтобы телефон прочитал его наверняка." }
        const labels = [{ tag: "en", copy: "Copy the address", copied: "Copied", texts: en },
                        { tag: "ru", copy: "Скопировать адрес", copied: "Скопировано", texts: ru },
                        { tag: "en-long", copy: "Copy the wallet address to the clipboard", copied: "Copied", texts: en },
                        { tag: "ru-long", copy: "Скопировать адрес кошелька в буфер обмена", copied: "Скопировано",
                          texts: ru }]
        for (const mouse of [true, false])
            for (const size of [{ w: 1024, h: 640 }, { w: 1280, h: 800 }])
                for (const l of labels)
                    out.push({ tag: (mouse ? "mouse-" : "gamepad-") + l.tag + "-" + size.w + "x" + size.h, mouse: mouse,
                               w: size.w, h: size.h, copy: l.copy, copied: l.copied, texts: l.texts,
                               long: l.tag.indexOf("long") >= 0 })
        return out
    }
    function test_wallet_copy_button_keeps_the_margin(data) {
        fill(data.mouse, 0)
        driver.write("finish-support-note", data.texts.note)
        driver.write("wallet-title", data.texts.title)
        driver.write("wallet-address", "UQBvI0aFLnw2QbZgjMPCLRdtRHxhUyinQudg6sdiohIwg5jL")
        driver.write("copy-address-label", data.copy)
        driver.write("copied-label", data.copied)
        driver.setWalletQr("ton://transfer/UQBvI0aFLnw2QbZgjMPCLRdtRHxhUyinQudg6sdiohIwg5jL", 240)
        driver.write("finish-log-path",
                     "/home/deck/Games/Pathfinder Wrath of the Righteous/quenfax-install-2026-12-19-07-12-44.log")
        const names = ["Discord", "Site", "Boosty", "Readme", "Wiki"]
        driver.setFinishLinks(names.map((l, i) => ({ label: l, title: "T" + i, url: "https://example.org/" + i })),
                              data.mouse ? 320 : 440)
        const f = createTemporaryObject(data.mouse ? mouseFrame : gamepadFrame, test, { width: data.w, height: data.h })
        verify(f)
        const block = find(f, "wallet").item
        verify(block)
        tryCompare(block, "hasQr", true)
        wait(100)
        const pad = block.pad
        const check = () => {
            const at = block.mapToItem(f, 0, 0)
            const wallet = { x: at.x, y: at.y, w: block.width }
            const button = box(f, "copyButton"), qr = box(f, "qrPart")
            const label = box(f, "copyLabel")
            verify(button.x >= wallet.x + pad - 0.5, "the button's left margin")
            verify(button.x + button.w <= wallet.x + wallet.w - pad + 0.5,
                   "the button keeps the block's right margin: " + (wallet.x + wallet.w - button.x - button.w))
            verify(button.y + button.h <= wallet.y + block.height - pad + 0.5, "the button's bottom margin")
            const apart = button.x >= qr.x + qr.w || button.y >= qr.y + qr.h
            verify(apart, "the button clear of the code")
            compare(label.item.truncated, false, "the label whole")
            const left = label.x + (label.w - label.item.contentWidth) / 2 - button.x
            const right = button.x + button.w - (label.x + (label.w + label.item.contentWidth) / 2)
            verify(left >= pad - 0.5 && right >= pad - 0.5,
                   "the label keeps the margin inside its button: " + left + ", " + right)
            verify(label.y >= button.y && label.y + label.item.contentHeight <= button.y + button.h + 0.5,
                   "the label inside its button's height")
        }
        check()
        // The labels of the window's own texts stand beside the code, so
        // the block is no taller than the code with its margins, and the
        // mouse side panel still holds the saved log's path under it.
        if (!data.long) {
            verify(block.buttonBeside, "the button beside the code")
            compare(block.height, Math.max(block.qrSide, block.stackHeight) + 2 * pad)
            verify(block.qrSide >= block.qrLeastSide)
        }
        if (data.mouse && !data.long) {
            const side = box(f, "sidePanel"), result = box(f, "logResult")
            verify(result.y + result.h <= side.y + side.h, "the saved path inside the panel")
        }
        // broken only between words
        metrics.font = find(f, "copyLabel").font
        for (const word of data.copy.split(" "))
            verify(metrics.advanceWidth(word) <= find(f, "copyLabel").width, "\"" + word + "\" on one line")
        // The copy button lit: the gamepad panel scrolls the wallet into view.
        driver.write("focus-index", ui.finishCloseFocus - 1)
        compare(ui.finishLit, "wallet-copy")
        wait(500)
        check()
        grabImage(f).save(screensDir + "/finish-wallet-" + data.tag + ".png")
        // the confirmation after a copy, in the same place
        block.copied = true
        compare(find(f, "copyLabel").text, data.copied)
        check()
    }

    // Four tiles, the report and the wallet at 1280 x 800 need more than
    // the panel's height: the panel scrolls with the focus, so the keys
    // bring every tile and, past them, the wallet whole into view.
    function test_gamepad_panel_scrolls_to_the_wallet() {
        fill(false, 4)
        driver.write("wallet-title", "WALLET")
        driver.write("wallet-address", "UQBvI0aFLnw2QbZgjMPCLRdtRHxhUyinQudg6sdiohIwg5jL")
        driver.write("copy-address-label", "Copy the address")
        driver.write("copied-label", "Copied")
        driver.setWalletQr("ton://transfer/UQBvI0aFLnw2QbZgjMPCLRdtRHxhUyinQudg6sdiohIwg5jL", 240)
        driver.write("finish-report-label", "REPORT")
        driver.write("finish-error-text", "one\ntwo\nthree")
        driver.write("focus-index", 2)
        const f = make(gamepadFrame)
        const panel = box(f, "rightPanel")
        const scroll = find(f, "panelScroll")
        verify(scroll.contentHeight > scroll.height, "the panel overflows")
        const inside = (name) => {
            const b = box(f, name)
            return b.y >= panel.y - 0.5 && b.y + b.h <= panel.y + panel.h + 0.5
        }
        verify(inside("tile0"))
        driver.write("focus-index", 5)
        tryVerify(() => inside("tile3"), 1000, "the last tile comes into view")
        driver.write("focus-index", 6)
        compare(ui.finishLit, "wallet")
        tryVerify(() => inside("wallet"), 1000, "past the tiles the wallet shows whole")
        compare(find(f, "qrFocus").visible, true, "the wallet's code wears the focus")
        driver.write("focus-index", 7)
        compare(ui.finishLit, "wallet-copy")
        verify(inside("wallet"), "the copy button's wallet stays in view")
        compare(find(f, "qrFocus").visible, false)
        compare(find(f, "copyFocus").visible, true)
        driver.write("focus-index", 8)
        compare(ui.finishLit, "close")
        compare(find(f, "copyFocus").visible, false)
        driver.write("focus-index", 0)
        tryCompare(scroll, "contentY", 0, 1000)
    }

    // --- mouse layout -------------------------------------------------------

    function test_mouse_worked_figures_data() {
        return [
            { tag: "three rail rows, one link", rails: ["Language", "About", "Install"], links: 1, gridRows: 1 },
            { tag: "no rail rows, five links", rails: [], links: 5, gridRows: 2 },
        ]
    }
    function test_mouse_worked_figures(data) {
        fill(true, data.links)
        driver.write("rail-titles", data.rails)
        const f = make(mouseFrame)
        const bar = box(f, "titleBar")
        compare([bar.y, bar.h, bar.w], [0, 40, 1280])
        compare(box(f, "titleRule").y, 39)
        const rail = box(f, "rail")
        compare([rail.x, rail.y, rail.w, rail.h], [0, 40, 196, 760])
        const mark = box(f, "railMarkCell")
        compare([mark.x, mark.y], [18, 58])
        const list = box(f, "railList")
        const badge = box(f, "badge")
        const n = data.rails.length
        compare(list.h, n > 0 ? 28 * n + (n - 1) : 0)
        if (n > 0) compare(badge.y, list.y + list.h + 24)
        else compare(badge.y, mark.y + 12 + 36)
        const side = box(f, "sidePanel")
        compare(side.w, 250)
        compare(side.x + side.w, 1280 - 22)
        const grid = box(f, "linkGrid")
        compare(grid.w, 4 * 49 + 3 * 10)
        compare(grid.h, data.gridRows * 77 + (data.gridRows - 1) * 10)
        const first = box(f, "tile0")
        compare([first.x - grid.x, first.w, first.h], [0, 49, 77])
        if (data.links === 5) {
            const fourth = box(f, "tile3")
            compare(fourth.x - grid.x, 3 * 59)
            const fifth = box(f, "tile4")
            compare([fifth.x - grid.x, fifth.y - grid.y], [0, 87])
        }
        const primary = box(f, "primaryButton")
        compare([primary.x, primary.h], [196 + 22, 56])
        compare(primary.w, 1280 - 196 - 44)
        const close = box(f, "closeButton")
        compare([close.x + close.w, close.y, close.w], [1272, 7, 26])
        const log = box(f, "logBlock")
        compare(log.y + log.h, side.y + side.h - 12)
    }

    // A package with no links and no wallet: no side panel (its box held
    // only the log's caption and read as an empty log), the notes take the
    // width; a saved log brings it back with the path.
    function test_mouse_side_panel_only_with_something_in_it_data() {
        return [{ tag: "1024x640", w: 1024, h: 640 }, { tag: "1280x800", w: 1280, h: 800 }]
    }
    function test_mouse_side_panel_only_with_something_in_it(data) {
        fill(true, 0)
        driver.setFinishNotes([{ title: "A shortcut in the Steam library", detail: "Launch it from Steam" }])
        const f = createTemporaryObject(mouseFrame, test, { width: data.w, height: data.h })
        wait(100)
        verify(!find(f, "sidePanel").visible, "no empty box")
        const notes = box(f, "notesColumn"), primary = box(f, "primaryButton")
        compare(notes.x + notes.w, primary.x + primary.w, "the notes take the width")
        grabImage(f).save(screensDir + "/finish-mouse-no-links-" + data.tag + ".png")
        driver.write("finish-log-path", "/home/deck/Games/Night Ride/quenfax-install.log")
        wait(100)
        verify(find(f, "sidePanel").visible)
        verify(find(f, "logResult").text !== "")
        driver.write("finish-log-path", "")
        driver.write("finish-report-label", "REPORT")
        driver.write("finish-error-text", "it broke")
        wait(100)
        verify(find(f, "sidePanel").visible, "the report shows in it")
    }

    // Notes taller than their column scroll by the bar beside them: the
    // thumb drags them, a press on the track moves one visible height.
    function test_mouse_notes_bar_scrolls_the_notes() {
        fill(true, 1)
        const notes = []
        for (let i = 0; i < 14; ++i) notes.push({ title: "Note " + i, detail: "What to know about it" })
        driver.setFinishNotes(notes)
        const f = createTemporaryObject(mouseFrame, test, { width: 1024, height: 640 })
        wait(100)
        const view = find(f, "notesView")
        const bar = find(f, "notesBar")
        verify(view.contentHeight > view.height, "the notes overflow")
        verify(bar.visible)
        compare(view.contentY, 0)
        const thumb = find(bar, "thumb")
        const grab = thumb.y + thumb.height / 2
        mousePress(bar, 7, grab)
        mouseMove(bar, 7, grab + 20)
        mouseMove(bar, 7, grab + 40)
        mouseRelease(bar, 7, grab + 40)
        fuzzyCompare(view.contentY, 40 / bar.track * bar.range, 1)
        mouseClick(bar, 7, bar.height - 18)
        const paged = Math.min(bar.range, 40 / bar.track * bar.range + view.height)
        fuzzyCompare(view.contentY, paged, 1)
        // an arrow button moves 10 px, never past the ends
        mouseClick(find(bar, "arrowUp"), 7, 7)
        fuzzyCompare(view.contentY, paged - 10, 0.5)
        for (let i = 0; i < 200; ++i) mouseClick(find(bar, "arrowDown"), 7, 7)
        fuzzyCompare(view.contentY, bar.range, 0.5)
    }

    // --- QR overlays --------------------------------------------------------

    function test_gamepad_overlay_worked_figures() {
        fill(false, 3)
        driver.setFinishLinks([{ label: "Chat", title: "Our community chat for players and modders alike",
                                 url: "https://example.org/community/chat/invite" }], 440)
        driver.write("qr-index", 0)
        driver.write("qr-open", true)
        const f = make(gamepadFrame)
        const o = find(f, "finishQrOverlayGamepad")
        verify(o)
        const texts = box(o, "textColumn")
        compare([texts.x, texts.x + texts.w], [142, 562])
        const plate = box(o, "plate")
        compare([plate.x, plate.x + plate.w, plate.y, plate.y + plate.h], [618, 1138, 140, 660])
        const image = box(o, "qrImage")
        compare([image.x, image.x + image.w, image.y, image.y + image.h], [658, 1098, 180, 620])
        verify(!image.item.smooth)
        compare(find(o, "title").text, "Our community chat for players and modders alike")
        compare(find(o, "address").text, "https://example.org/community/chat/invite")
        const close = box(o, "closeButton")
        compare([close.x + close.w, close.y, close.y + close.h], [1256, 24, 68])
        compare(close.w, find(o, "closeLabel").implicitWidth + 44)
        // The text block stands in the middle of the height.
        const title = box(o, "title"), address = box(o, "address")
        compare(Math.round(title.y + address.y + address.h), 800)
    }

    function test_mouse_overlay_figures() {
        fill(true, 3)
        driver.write("qr-index", 1)
        driver.write("qr-open", true)
        const f = make(mouseFrame)
        const o = find(f, "finishQrOverlayMouse")
        verify(o)
        const plate = box(o, "plate")
        compare([plate.w, plate.h, plate.y], [380, 380, (800 - 380) / 2])
        const image = box(o, "qrImage")
        compare([image.x - plate.x, image.y - plate.y, image.w], [30, 30, 320])
        const close = box(o, "closeButton")
        const L = find(o, "closeLabel").implicitWidth
        compare(close.x, 1280 - (L + 44) - 24)
        compare([close.y, close.h], [24, 44])
        const texts = box(o, "textColumn")
        compare(plate.x - (texts.x + texts.w), 28)
        compare(Math.round(texts.x - 40), Math.round(1280 - 40 - (plate.x + 380)))
    }

    function test_overlay_shows_data() {
        return [
            { tag: "wallet", index: -1, title: "Wallet", address: "UQBvI0aFLnw2", image: true },
            { tag: "a row", index: 2, title: "Title 2", address: "https://example.org/2", image: true },
            { tag: "past the end", index: 3, title: "", address: "", image: false },
        ]
    }
    function test_overlay_shows(data) {
        for (const mouse of [true, false]) {
            fill(mouse, 3)
            driver.write("wallet-title", "Wallet")
            driver.write("wallet-address", "UQBvI0aFLnw2")
            driver.setWalletQr("ton://transfer/UQBvI0aFLnw2", 240)
            driver.write("qr-index", data.index)
            driver.write("qr-open", true)
            const f = make(mouse ? mouseFrame : gamepadFrame)
            const o = overlayOf(f)
            compare(find(o, "title").text, data.title)
            compare(find(o, "address").text, data.address)
            const image = find(o, "qrImage")
            tryCompare(image, "status", data.image ? Image.Ready : Image.Null)
            f.destroy()
        }
    }

    function test_overlay_takes_every_press_but_its_close_button() {
        for (const mouse of [true, false]) {
            fill(mouse, 3)
            driver.write("qr-open", true)
            driver.write("focus-index", 0)
            driver.recordFinish()
            const f = make(mouse ? mouseFrame : gamepadFrame)
            // Beneath: the primary buttons and a tile.
            const primary = box(f, "primaryButton")
            mouseClick(f, primary.x + 10, primary.y + 10)
            const tile = box(f, "tile0")
            mouseClick(f, tile.x + 5, tile.y + 5)
            mouseClick(f, 5, 5)
            compare(driver.takeFired(), [])
            verify(ui.qrOpen)
            mouseClick(find(overlayOf(f), "closeTouch"))
            compare(driver.takeFired(), ["finish_action(qr-close, 0)"])
            f.destroy()
        }
    }

    function test_keys_close_the_overlay() {
        fill(false, 3)
        driver.write("qr-open", true)
        driver.write("focus-index", 3)
        driver.recordFinish()
        verify(ui.pressKey(Qt.Key_Escape))
        verify(!ui.qrOpen)
        compare(ui.focusIndex, 0)
        driver.write("qr-open", true)
        driver.write("focus-index", 0)
        verify(ui.pressKey(Qt.Key_Return))
        compare(driver.takeFired(), ["finish_action(qr-close, 0)"], "without a next button Return closes it")
    }

    // With a next label the overlay draws its next button beside the close
    // button; the keys stand on next first, then on close, and both show it.
    function test_overlay_next_button_is_drawn_lit_and_reached_by_keys() {
        for (const mouse of [true, false]) {
            fill(mouse, 6)
            driver.write("qr-index", 4)
            driver.write("qr-next-label", "Next")
            driver.write("qr-open", true)
            driver.write("focus-index", 0)
            driver.recordFinish()
            const f = make(mouse ? mouseFrame : gamepadFrame)
            const o = overlayOf(f)
            const next = box(o, "nextButton"), close = box(o, "closeButton")
            verify(next.item.visible)
            compare(find(o, "nextLabel").text, "Next")
            compare(next.y, close.y)
            verify(next.x + next.w <= close.x - 8, "beside the close button, not under it")
            compare(ui.focusCount, 2)
            verify(find(o, "nextFocus").visible)
            verify(!find(o, "closeFocus").visible)
            verify(ui.pressKey(Qt.Key_Return))
            compare(driver.takeFired(), ["finish_action(qr-next, 0)"])
            verify(ui.pressKey(Qt.Key_Tab))
            compare(ui.focusIndex, 1)
            verify(!find(o, "nextFocus").visible)
            verify(find(o, "closeFocus").visible)
            verify(ui.pressKey(Qt.Key_Return))
            compare(driver.takeFired(), ["finish_action(qr-close, 0)"])
            mouseClick(find(o, "nextTouch"))
            compare(driver.takeFired(), ["finish_action(qr-next, 0)"])
            // Without a label there is no next button and close has the focus.
            driver.write("qr-next-label", "")
            driver.write("focus-index", 0)
            verify(!next.item.visible)
            verify(find(o, "closeFocus").visible)
            compare(ui.focusCount, 1)
            f.destroy()
        }
    }

    // --- looks --------------------------------------------------------------

    function test_tone_data() {
        return [
            { tag: "error", status: "error", tone: "error", badge: "#f2604c" },
            { tag: "ok", status: "ok", tone: "ok", badge: "#4bde87" },
            { tag: "warn", status: "warn", tone: "ok", badge: "#eccc54" },
            { tag: "Error", status: "Error", tone: "ok", badge: "#4bde87" },
            { tag: "empty", status: "", tone: "ok", badge: "#4bde87" },
        ]
    }
    function test_tone(data) {
        fill(false, 0)
        driver.write("finish-status", data.status)
        const g = make(gamepadFrame)
        compare(g.finishTone, data.tone)
        compare(find(g, "statusMark").tone, data.tone)
        compare(hex(find(g, "badge").color), data.badge)
        g.destroy()
        driver.write("mouse-mode", true)
        const m = make(mouseFrame)
        compare(m.tone, data.tone)
        compare(find(m, "statusMark").tone, data.tone)
    }

    function test_lit_items_data() {
        return [
            { tag: "primary", focus: 0, lit: ["primaryCard"] },
            { tag: "note pill", focus: 1, lit: ["note1"] },
            { tag: "save-log", focus: 2, lit: ["saveLogPill"] },
            { tag: "tile 1", focus: 4, lit: ["tile1"] },
            { tag: "close", focus: 6, lit: ["closePill"] },
            { tag: "beyond", focus: 7, lit: [] },
            { tag: "overlay open", focus: 0, qr: true, lit: [] },
        ]
    }
    function test_lit_items(data) {
        fill(false, 3)
        driver.setFinishNotes([{ title: "plain" }, { title: "with action", mainLabel: "Read", target: "https://x" }])
        driver.write("focus-index", data.focus)
        driver.write("qr-open", !!data.qr)
        const f = make(gamepadFrame)
        const halo = find(f, "cardHalo").item !== null
        compare(halo, data.lit.indexOf("primaryCard") >= 0, "halo")
        compare(find(f, "saveLogPill").focused, data.lit.indexOf("saveLogPill") >= 0, "save-log")
        compare(find(f, "closePill").focused, data.lit.indexOf("closePill") >= 0, "close")
        for (let i = 0; i < 3; ++i)
            compare(find(f, "tile" + i).highlighted, data.lit.indexOf("tile" + i) >= 0, "tile " + i)
        compare(find(f, "note1").mainFocused, data.lit.indexOf("note1") >= 0, "note pill")
        compare(find(f, "note0").mainFocused, false)
    }

    function test_mouse_lit_items() {
        fill(true, 3)
        driver.write("focus-index", 5)
        const f = make(mouseFrame)
        compare(find(f, "closeButton").border.width, 2)
        compare(find(f, "primaryButton").border.width, 0)
        verify(!find(find(f, "primaryButton"), "focusRing").visible)
        driver.write("focus-index", 0)
        compare(find(f, "primaryButton").border.width, 2)
        // The light ring outside the amber body shows the focus (Return
        // there ends the program): it was a dark frame that hardly showed.
        const ring = find(find(f, "primaryButton"), "focusRing")
        verify(ring.visible)
        verify(Qt.colorEqual(ring.border.color, Colors.accentLight))
        const pb = box(f, "primaryButton"), rb = box(f, "focusRing")
        compare([rb.x, rb.y, rb.w, rb.h], [pb.x - 4, pb.y - 4, pb.w + 8, pb.h + 8])
        driver.write("qr-open", true)
        compare(find(f, "primaryButton").border.width, 0, "nothing lit while the overlay is open")
        verify(!ring.visible)
        driver.write("qr-open", false)
        driver.write("focus-index", 3)
        verify(find(find(f, "tile1"), "thumb").highlighted)
    }

    // The tiles' frames show over their QR pictures: 1 px #333842, and
    // 2 px #f2b457 on the focused tile; probed at the middle of the plate's
    // left edge.
    function test_tile_frames_show_data() {
        return [ { tag: "gamepad", mouse: false, focus: 3 }, { tag: "mouse", mouse: true, focus: 3 } ]
    }
    function test_tile_frames_show(data) {
        fill(data.mouse, 3)
        driver.write("focus-index", data.focus)
        const f = make(data.mouse ? mouseFrame : gamepadFrame)
        const plateOf = (i) => {
            const tile = find(f, "tile" + i)
            return find(data.mouse ? find(tile, "thumb") : tile, "plate")
        }
        for (let i = 0; i < 3; ++i) tryCompare(find(plateOf(i), "picture"), "status", Image.Ready)
        const image = grabImage(f)
        const probes = [ { tile: 1, dx: [0, 1], color: "#f2b457" }, { tile: 0, dx: [0], color: "#333842" },
                         { tile: 2, dx: [0], color: "#333842" } ]
        for (const probe of probes) {
            const plate = plateOf(probe.tile)
            const at = plate.mapToItem(f, 0, Math.floor(plate.height / 2))
            for (const dx of probe.dx) {
                const c = image.pixel(Math.round(at.x) + dx, Math.round(at.y))
                verify(Qt.colorEqual(c, probe.color), "tile " + probe.tile + " at +" + dx + ": " + c)
            }
        }
    }

    function test_pressed_beats_hover_and_release_outside_fires_nothing() {
        fill(true, 0)
        driver.recordFinish()
        const f = make(mouseFrame)
        const button = find(f, "primaryButton")
        mouseMove(button, 20, 20)
        compare(hex(button.color), "#f2b457")
        mousePress(button, 20, 20)
        compare(hex(button.color), "#c4832a")
        mouseMove(f, 5, 300)
        mouseRelease(f, 5, 300)
        compare(driver.takeFired(), [])
        compare(hex(button.color), "#e8a33d")
        mouseClick(button, 20, 20)
        compare(driver.takeFired(), ["finish_action(primary, 0)"])
    }

    function test_clicks_fire_their_actions() {
        fill(false, 3)
        driver.setFinishNotes([{ title: "with action", mainLabel: "Read", target: "https://x" }])
        driver.recordFinish()
        const f = make(gamepadFrame)
        mouseClick(find(f, "tile2"), 20, 20)
        mouseClick(find(f, "saveLogPill"))
        mouseClick(find(f, "closePill"))
        mouseClick(find(f, "cardTouch"))
        mouseClick(find(find(f, "note0"), "mainPill"))
        compare(driver.takeFired(), ["finish_action(qr, 2)", "finish_action(save-log, 0)", "finish_action(close, 0)",
                                     "finish_action(primary, 0)", "finish_action(note-main, 0)"])
    }

    function test_mode_switches_data() {
        return [
            { tag: "mouse to gamepad", mouse: true, fired: "mode_changed(true)" },
            { tag: "gamepad to mouse", mouse: false, fired: "mode_changed(false)" },
        ]
    }
    function test_mode_switches(data) {
        fill(data.mouse, 0)
        driver.write("focus-index", 2)
        driver.recordFinish()
        const f = make(data.mouse ? mouseFrame : gamepadFrame)
        mouseClick(find(f, "modeTouch"))
        compare(ui.mouseMode, !data.mouse)
        compare(ui.focusIndex, 0)
        compare(driver.takeFired(), [data.fired])
    }

    // --- wallet -------------------------------------------------------------

    function test_wallet_block() {
        for (const mouse of [true, false]) {
            fill(mouse, 0)
            driver.write("wallet-title", "WALLET")
            driver.write("wallet-address", "UQBvI0aFLnw2QbZgjMPCLRdtRHxhUyinQudg6sdiohIwg5jL")
            driver.write("copy-address-label", "Copy address")
            driver.write("copied-label", "Copied")
            driver.setWalletQr("", 0)
            driver.recordFinish()
            const f = make(mouse ? mouseFrame : gamepadFrame)
            const wallet = find(f, "wallet").item
            verify(wallet)
            compare(wallet.compact, mouse)
            compare(find(wallet, "qrPart").item, null, "no QR image, no thumbnail")
            compare(find(wallet, "address").text, "UQBvI0aFLnw2QbZgjMPCLRdtRHxhUyinQudg6sdiohIwg5jL")
            mouseClick(find(wallet, "copyButton"))
            compare(find(wallet, "copyLabel").text, "Copied")
            clipboardCheck.text = ""
            clipboardCheck.paste()
            compare(clipboardCheck.text, "UQBvI0aFLnw2QbZgjMPCLRdtRHxhUyinQudg6sdiohIwg5jL", "exactly the address")
            f.destroy()
            driver.setWalletQr("ton://transfer/UQBvI0aFLnw2QbZgjMPCLRdtRHxhUyinQudg6sdiohIwg5jL", 240)
            const g = make(mouse ? mouseFrame : gamepadFrame)
            const w2 = find(g, "wallet").item
            tryCompare(w2, "hasQr", true)
            compare(find(w2, "qrPart").item.width, mouse ? 72 : 88)
            mouseClick(find(w2, "qrTouch"))
            compare(driver.takeFired(), ["finish_action(qr-wallet, 0)"])
            g.destroy()
        }
    }
}
