import QtQuick
import QtTest
import QuenFax

// The page view on hand-made rows of the window's page-blocks model: the
// figures of every block in both modes, their looks, the actions they
// report, the rows' in-place updates and the rich-log block's follow, hold
// and jump.
TestCase {
    id: test
    name: "PageView"
    when: windowShown
    visible: true
    width: 1280
    height: 2000

    property var calls: []
    readonly property string pictureDir: screensDir + "/page-view-pictures"

    Connections {
        target: driver
        function onFired(call) { test.calls.push(call) }
    }

    Component {
        id: viewMaker
        PageView {
            blocks: test.windowUi.pageBlocks
            focusIndex: test.windowUi.focusIndex
            onAction: (id, index) => test.windowUi.block_action(id, index)
        }
    }

    property Item view: null

    function make(mouse, width) {
        view = createTemporaryObject(viewMaker, test, { "mouseMode": mouse, "width": width })
        verify(view)
        return view
    }
    function init() {
        driver.reset()
        driver.record()
        calls = []
    }
    // Lays the column out at its preferred height (as the gamepad host
    // does) and the inner boxes with it.
    function settle() {
        wait(0)
        for (let round = 0; round < 2; ++round) {
            view.layoutNow()
            view.height = view.implicitHeight
            view.layoutNow()
            for (let i = 0; i < view.rowCount; ++i) {
                const e = view.rowAt(i).element
                if (e && e.layoutNow) e.layoutNow()
            }
        }
        view.layoutNow()
        view.height = view.implicitHeight
        view.layoutNow()
    }
    function row(i) { return view.rowAt(i) }
    function element(i) { return view.rowAt(i).element }
    function find(item, name) { return findChild(item, name) }
    function at(item, base) { return item.mapToItem(base, 0, 0) }
    function near(actual, expected, tolerance, what) {
        verify(Math.abs(actual - expected) <= tolerance, what + ": " + actual + " is not " + expected)
    }
    function logLines(n, from) {
        const out = []
        for (let i = 0; i < n; ++i) out.push({ "text": "line " + (from + i), "stamp": "15:03:0" + (i % 10) })
        return out
    }
    function log(n, extra) {
        const b = { "kind": "rich-log", "textB": "0", "textD": "Back to the newest line",
                    "textC": "New lines below", "focusCount": 1, "logCount": n,
                    "options": logLines(Math.min(n, 400), Math.max(0, n - 400)) }
        for (const k in extra) b[k] = extra[k]
        return b
    }

    // --- rows and slots ---------------------------------------------------------------

    function test_rows_and_gaps_data() {
        return [{ tag: "gamepad", mouse: false, gap: 40 }, { tag: "mouse", mouse: true, gap: 24 }]
    }
    function test_rows_and_gaps(data) {
        make(data.mouse, 1088)
        driver.setBlocks([{ "kind": "heading", "textD": "Title" }, { "kind": "unrendered" },
                          { "kind": "text", "textD": "Body" }])
        settle()
        compare(view.rowCount, 3)
        compare(row(0).y, 0)
        compare(row(1).height, 0)
        compare(element(1), null)
        compare(row(2).y - (row(0).y + row(0).height), data.gap)
        compare(view.implicitHeight, row(0).height + row(2).height + data.gap)
    }

    function test_empty_and_single() {
        make(false, 1088)
        settle()
        compare(view.implicitHeight, 0)
        compare(view.minimumHeight, 0)
        compare(view.maximumHeight, 0)
        driver.setBlocks([{ "kind": "spacer", "height": 24 }])
        settle()
        compare(row(0).y, 0)
        compare(view.implicitHeight, 24)
    }

    function test_kinds_exact_and_variants_data() {
        const out = []
        for (const mouse of [false, true]) {
            const m = mouse ? "Mouse" : "Gamepad"
            out.push({ tag: "card " + m, mouse: mouse, kind: "card", name: "card" + m })
            out.push({ tag: "checkbox " + m, mouse: mouse, kind: "checkbox", name: "checkbox" + m })
            out.push({ tag: "stat-cards " + m, mouse: mouse, kind: "stat-cards", name: "statCards" + m })
            out.push({ tag: "checklist " + m, mouse: mouse, kind: "checklist", name: "checklist" + m })
            out.push({ tag: "rich-log " + m, mouse: mouse, kind: "rich-log", name: "richLog" + m })
            for (const k of ["Heading", " heading", "heading ", ""])
                out.push({ tag: "'" + k + "' " + m, mouse: mouse, kind: k, name: "" })
            out.push({ tag: "heading " + m, mouse: mouse, kind: "heading", name: "heading" })
            out.push({ tag: "form " + m, mouse: mouse, kind: "form", name: "form" })
        }
        return out
    }
    function test_kinds_exact_and_variants(data) {
        make(data.mouse, 800)
        driver.setBlocks([{ "kind": data.kind }])
        settle()
        if (data.name === "") {
            compare(element(0), null)
            compare(row(0).height, 0)
        } else {
            compare(element(0).objectName, data.name)
        }
    }

    function test_in_place_updates() {
        make(false, 1088)
        driver.setBlocks([{ "kind": "text", "textD": "Body" }, log(30)])
        settle()
        const paragraph = element(0)
        const logBlock = element(1)
        const rowItem = row(1)
        driver.setBlock(1, log(30, { "jump": 1 }))
        wait(0)
        verify(row(1) === rowItem, "the row stays")
        verify(element(1) === logBlock, "the same rich-log element")
        compare(logBlock.jump, 1)
        driver.setBlock(0, { "kind": "heading", "textD": "Body" })
        wait(0)
        verify(element(0) !== paragraph)
        compare(element(0).objectName, "heading")
    }

    // --- heading and text -------------------------------------------------------------

    function test_heading_and_text_data() {
        return [{ tag: "gamepad", mouse: false, heading: 44, text: 19 },
                { tag: "mouse", mouse: true, heading: 18, text: 13 }]
    }
    function test_heading_and_text(data) {
        make(data.mouse, 1000)
        driver.setBlocks([{ "kind": "heading", "textD": "Heading" }, { "kind": "text", "textD": "Paragraph" }])
        settle()
        const h = element(0), t = element(1)
        compare(h.font.family, "Manrope")
        compare(h.font.weight, 800)
        compare(h.font.pixelSize, data.heading)
        compare(h.color, "#f2f3f5")
        compare(t.font.family, "Golos Text")
        compare(t.font.pixelSize, data.text)
        compare(t.color, "#a2a8b2")
        compare(h.width, 1000)
        // A long heading wraps inside the width and the row grows with it.
        const one = row(0).height
        driver.setBlock(0, { "kind": "heading", "textD": "A heading long enough to run over several lines of this page ".repeat(4) })
        settle()
        verify(row(0).height > one * 1.5)
        compare(row(1).y, row(0).height + (data.mouse ? 12 : 20))
    }

    // A text longer than a text element draws whole (10,000 characters) is
    // laid out as pieces below that size, one under the other, that hold
    // the whole text in order; a short one stays one element.
    function test_long_text_in_pieces_data() {
        return [{ tag: "gamepad", mouse: false }, { tag: "mouse", mouse: true }]
    }
    function test_long_text_in_pieces(data) {
        make(data.mouse, 1000)
        let text = ""
        for (let i = 1; text.length < 30000; ++i) text += "Line " + i + " of the licence." + (i % 9 ? "\n" : "\n\n")
        text += "x".repeat(9000) + " the end"
        driver.setBlocks([{ "kind": "text", "textD": text }, { "kind": "heading", "textD": "Short" }])
        settle()
        const pieces = []
        const e = element(0)
        for (let i = 0; i < e.children.length; ++i)
            if (e.children[i].text !== undefined) pieces.push(e.children[i])
        verify(pieces.length > 7, "pieces: " + pieces.length)
        let y = 0, joined = []
        for (const p of pieces) {
            verify(p.text.length <= 10000)
            compare(p.y, y)
            compare(p.width, 1000)
            y += p.implicitHeight
            joined.push(p.text)
        }
        compare(e.height, y)
        compare(row(1).y, y + (data.mouse ? 12 : 20))
        // the cuts fall on the line breaks and spaces they drop
        const back = joined.join("\n")
        compare(back.replace(/\s/g, ""), text.replace(/\s/g, ""))
        compare(joined[0].split("\n")[0], "Line 1 of the licence.")
        verify(joined[pieces.length - 1].endsWith(" the end") || joined[pieces.length - 1] === "the end")
        let heading = []
        const h = element(1)
        for (let i = 0; i < h.children.length; ++i)
            if (h.children[i].text !== undefined) heading.push(h.children[i].text)
        compare(heading, ["Short"])
    }

    // --- button row ---------------------------------------------------------------------

    function test_button_row_data() {
        return [{ tag: "gamepad", mouse: false }, { tag: "mouse", mouse: true }]
    }
    function test_button_row(data) {
        make(data.mouse, 1088)
        driver.setBlocks([{ "kind": "button-row", "textB": "4", "focusBase": 2, "focusCount": 3,
                            "options": [{ "text": "Ok" }, { "text": "Continue" }, { "text": "A longer label" }] }])
        settle()
        compare(row(0).height, 48)
        const bar = element(0)
        let x = 0
        for (let i = 0; i < 3; ++i) {
            const b = bar.buttonAt(i)
            const label = find(b, "label")
            near(b.width, label.implicitWidth + 44, 0.01, "button " + i + " width")
            near(at(b, bar).x, x, 0.01, "button " + i + " x")
            compare(b.height, 48)
            x += b.width + 12
        }
        compare(bar.minimumWidth, x - 12)
        // Focus on slot base + 1: the second button's border only.
        driver.write("focus-index", 3)
        compare(bar.buttonAt(0).border.width, 0)
        compare(bar.buttonAt(1).border.width, 2)
        compare(bar.buttonAt(2).border.width, 0)
    }

    // --- form ---------------------------------------------------------------------------

    function test_form_data() {
        return [{ tag: "gamepad", mouse: false, ys: [0, 76, 152], h: 64, block: 216, caption: 14, value: 17 },
                { tag: "mouse", mouse: true, ys: [0, 60, 120], h: 52, block: 172, caption: 12, value: 14 }]
    }
    function test_form(data) {
        make(data.mouse, 1000)
        driver.setBlocks([{ "kind": "form", "focusBase": 5, "focusCount": 3,
                            "options": [{ "id": "name", "text": "Name", "value": "Ann" },
                                        { "id": "3", "text": "Seat", "value": "" },
                                        { "id": "mail", "text": "Mail", "value": " " }] }])
        settle()
        compare(row(0).height, data.block)
        const form = element(0)
        for (let i = 0; i < 3; ++i) {
            compare(form.rowAt(i).y, data.ys[i])
            compare(form.rowAt(i).height, data.h)
        }
        compare(find(form.rowAt(0), "caption").font.pixelSize, data.caption)
        compare(find(form.rowAt(0), "answer").font.pixelSize, data.value)
        compare(find(form.rowAt(0), "answer").color, "#f2f3f5")
        compare(find(form.rowAt(1), "answer").text, "—")
        compare(find(form.rowAt(1), "answer").color, "#6c737f")
        compare(find(form.rowAt(2), "answer").color, "#f2f3f5", "a value of spaces is a value")
        // Focus border on base + 2 only.
        driver.write("focus-index", 7)
        compare(form.rowAt(2).border.width, 2)
        compare(form.rowAt(2).border.color, "#e8a33d")
        compare(form.rowAt(0).border.width, 1)
        compare(form.rowAt(0).border.color, "#23262d")
    }

    // --- image --------------------------------------------------------------------------

    function test_image_plate_data() {
        return [
            { tag: "1600x900 gamepad", mouse: false, width: 1088, pw: 1600, ph: 900, h: 320, painted: 568.9 },
            { tag: "1600x900 mouse", mouse: true, width: 640, pw: 1600, ph: 900, h: 160, painted: 284.4 },
            { tag: "1600x200 gamepad", mouse: false, width: 640, pw: 1600, ph: 200, h: 80, painted: 640 },
            { tag: "1600x200 mouse", mouse: true, width: 640, pw: 1600, ph: 200, h: 80, painted: 640 },
            { tag: "limit 200 gamepad", mouse: false, width: 600, pw: 1600, ph: 400, h: 150, painted: 600, limit: 200 },
            { tag: "limit 200 mouse", mouse: true, width: 600, pw: 1600, ph: 400, h: 150, painted: 600, limit: 200 },
            { tag: "none gamepad", mouse: false, width: 640, h: 180, label: 13, radius: 12 },
            { tag: "none mouse", mouse: true, width: 640, h: 96, label: 12, radius: 8 },
        ]
    }
    function test_image_plate(data) {
        make(data.mouse, data.width)
        const b = { "kind": "image", "textC": "art/screenshot.png", "height": data.limit || 0 }
        if (data.pw)
            b.image = driver.makePicture(pictureDir + "/p" + data.pw + "x" + data.ph + ".png", data.pw, data.ph)
        driver.setBlocks([b])
        settle()
        const plate = element(0)
        if (data.pw) tryCompare(plate, "hasPicture", true)
        settle()
        compare(row(0).height, data.h)
        compare(plate.width, data.width)
        if (data.pw) {
            verify(plate.hasPicture)
            const pic = find(plate, "picture")
            near(pic.paintedWidth, data.painted, 0.1, "painted width")
            near(pic.paintedHeight, data.h, 0.1, "painted height")
            compare(plate.border.width, 0)
            compare(find(plate, "fallback").item, null)
        } else {
            verify(!plate.hasPicture)
            const label = find(plate, "fallback").item
            compare(label.text, "art/screenshot.png")
            compare(label.font.pixelSize, data.label)
            compare(label.width, data.width - 32)
            compare(label.color, "#4c525c")
            compare(plate.color, "#0e1117")
            compare(plate.border.width, 1)
            compare(plate.border.color, "#333842")
            compare(plate.radius, data.radius)
        }
    }

    // --- hero ---------------------------------------------------------------------------

    function test_hero_data() {
        return [
            { tag: "gamepad", mouse: false, width: 1088, h: 224, radius: 12, bw: 1088, bh: 258.2,
              scrim: 114, titleX: 28, titleBottom: 202, font: 40 },
            { tag: "mouse", mouse: true, width: 640, h: 172, radius: 8, bw: 724.9, bh: 172,
              scrim: 92, titleX: 18, titleBottom: 158, font: 26 },
        ]
    }
    function test_hero(data) {
        make(data.mouse, data.width)
        driver.setBlocks([{ "kind": "hero" }])
        settle()
        const hero = element(0)
        compare(row(0).height, data.h)
        compare(hero.radius, data.radius)
        const backdrop = find(hero, "backdrop")
        tryCompare(backdrop, "status", Image.Ready)
        near(backdrop.paintedWidth, data.bw, 0.2, "backdrop width")
        near(backdrop.paintedHeight, data.bh, 0.2, "backdrop height")
        compare(find(hero, "scrim").item, null)
        compare(find(hero, "title").item, null)
        // With a title: the scrim and the title over it.
        driver.setBlock(0, { "kind": "hero", "textD": "Sample Game" })
        wait(0)
        const scrim = find(hero, "scrim")
        compare(scrim.y, data.scrim)
        compare(scrim.item.height, data.h - data.scrim)
        const title = find(hero, "title")
        compare(title.x, data.titleX)
        near(title.y + title.height, data.titleBottom, 0.01, "title bottom")
        compare(title.item.font.pixelSize, data.font)
        // A requested height holds in both modes.
        driver.setBlock(0, { "kind": "hero", "height": 300 })
        settle()
        compare(row(0).height, 300)
        compare(find(hero, "scrim").item, null)
    }

    // --- cards ----------------------------------------------------------------------------

    function test_card_figures_data() {
        return [{ tag: "gamepad", mouse: false, x: 20, w: 960, min: 184, ring: 17 },
                { tag: "mouse", mouse: true, x: 14, w: 972, min: 62, ring: 13 }]
    }
    function test_card_figures(data) {
        make(data.mouse, 1000)
        driver.setBlocks([{ "kind": "card", "textB": "0", "textD": "Internal storage", "textC": "512 GB" }])
        settle()
        const card = element(0)
        const title = find(card, "titleText")
        compare(title.x, data.x)
        compare(title.width, data.w)
        compare(find(card, "bodyText").item.width, data.w)
        verify(row(0).height >= data.min)
        compare(row(0).height, Math.max(data.min, card.contentHeight))
        if (!data.mouse) compare(title.y, 20)
        driver.write("focus-index", 3)
        driver.setBlock(0, { "kind": "card", "textB": "0", "textD": "Internal storage", "focusBase": 3, "focusCount": 1 })
        wait(0)
        const ring = find(card, "focusRing")
        compare(ring.item.radius, data.ring)
        compare(ring.x, -5)
        compare(ring.item.width, 1010)
        compare(ring.item.height, row(0).height + 10)
    }

    function test_card_looks_data() {
        const rows = []
        for (const mouse of [false, true]) {
            const m = mouse ? "mouse" : "gamepad"
            rows.push({ tag: m + " resting", mouse: mouse, count: 0, checked: 0, focus: 3, hover: true,
                        fill: "#13161b", border: "#23262d", bw: 1, body: "#a2a8b2", ring: false })
            rows.push({ tag: m + " focused", mouse: mouse, count: 1, checked: 0, focus: 3, hover: false,
                        fill: "#0e1117", border: "#f2b457", bw: 2, body: "#a2a8b2", ring: true })
            rows.push({ tag: m + " hovered", mouse: mouse, count: 1, checked: 0, focus: 4, hover: true,
                        fill: "#191d24", border: "#23262d", bw: 1, body: "#a2a8b2", ring: false })
            rows.push({ tag: m + " checked", mouse: mouse, count: 1, checked: 2, focus: 4, hover: true,
                        fill: "#2a1e0e", border: "#4a3517", bw: 1, body: "#e8a33d", ring: false })
            rows.push({ tag: m + " checked focused", mouse: mouse, count: 1, checked: -1, focus: 3, hover: false,
                        fill: "#2a1e0e", border: "#f2b457", bw: 2, body: "#e8a33d", ring: true })
        }
        return rows
    }
    function test_card_looks(data) {
        make(data.mouse, 800)
        driver.write("focus-index", data.focus)
        driver.setBlocks([{ "kind": "card", "textB": "5", "textD": "Title", "textC": "Body", "focusBase": 3,
                            "focusCount": data.count, "checked": data.checked }])
        settle()
        const card = element(0)
        if (data.hover) mouseMove(card, 30, 30)
        compare(card.color, data.fill)
        compare(card.border.color, data.border)
        compare(card.border.width, data.bw)
        compare(find(card, "bodyText").item.color, data.body)
        compare(find(card, "titleText").color, "#f2f3f5")
        compare(find(card, "focusRing").item !== null, data.ring)
        mouseClick(card, 30, 30)
        compare(calls, data.count > 0 ? ["block_action(5, 0)"] : [])
        mouseMove(test, 1270, 1990)
    }

    // --- checkbox ---------------------------------------------------------------------------

    function test_checkbox_figures_data() {
        return [{ tag: "gamepad", mouse: false, h: 56, bx: 16, by: 17, box: 22, lx: 52, lw: 332, ring: true },
                { tag: "mouse", mouse: true, h: 44, bx: 14, by: 12, box: 20, lx: 46, lw: 340, ring: false }]
    }
    function test_checkbox_figures(data) {
        make(data.mouse, 400)
        driver.write("focus-index", 2)
        driver.setBlocks([{ "kind": "checkbox", "textB": "3", "textD": "Create a shortcut", "focusBase": 2,
                            "focusCount": 1 }])
        settle()
        const block = element(0)
        compare(row(0).height, data.h)
        const box = find(block, "box")
        compare(box.x, data.bx)
        compare(box.y, data.by)
        compare(box.width, data.box)
        const label = find(block, "label")
        compare(label.x, data.lx)
        compare(label.width, data.lw)
        const ring = find(block, "focusRing")
        compare(ring.item !== null, data.ring)
        if (data.ring) {
            compare(ring.x, -5)
            compare(ring.y, -5)
            compare(ring.item.width, 410)
            compare(ring.item.height, 66)
        }
        compare(label.wrapMode, data.mouse ? Text.NoWrap : Text.WordWrap)
    }

    function test_checkbox_looks_data() {
        const out = []
        for (const mouse of [false, true]) {
            const m = mouse ? "mouse" : "gamepad"
            out.push({ tag: m + " unchecked", mouse: mouse, checked: 0, focus: 9, hover: false,
                       fill: "#0e1117", border: "#23262d", bw: 1, box: "#4c525c", tick: "" })
            out.push({ tag: m + " unchecked hovered", mouse: mouse, checked: 0, focus: 9, hover: true,
                       fill: "#191d24", border: "#23262d", bw: 1, box: "#4c525c", tick: "" })
            out.push({ tag: m + " focused", mouse: mouse, checked: 0, focus: 2, hover: false,
                       fill: mouse ? "#0e1117" : "#191d24", border: "#f2b457", bw: 2, box: "#a2a8b2", tick: "" })
            out.push({ tag: m + " checked", mouse: mouse, checked: 1, focus: 9, hover: true,
                       fill: "#2a1e0e", border: mouse ? "#e8a33d" : "#4a3517", bw: 1, box: "#e8a33d", tick: "✓" })
            out.push({ tag: m + " checked focused", mouse: mouse, checked: -1, focus: 2, hover: false,
                       fill: "#2a1e0e", border: "#f2b457", bw: 2, box: "#e8a33d", tick: "✓" })
        }
        return out
    }
    function test_checkbox_looks(data) {
        make(data.mouse, 400)
        driver.write("focus-index", data.focus)
        driver.setBlocks([{ "kind": "checkbox", "textB": "3", "textD": "Label", "focusBase": 2, "focusCount": 1,
                            "checked": data.checked }])
        settle()
        const block = element(0)
        if (data.hover) mouseMove(block, 200, 20)
        compare(block.color, data.fill)
        compare(block.border.color, data.border)
        compare(block.border.width, data.bw)
        const box = find(block, "box")
        if (data.tick === "") compare(box.border.color, data.box)
        else compare(box.color, data.box)
        compare(find(box, "tick").text, data.tick)
        // A click reports the block and never flips the tick.
        mouseClick(block, 300, 20)
        mouseClick(block, 300, 20)
        compare(calls, ["block_action(3, 0)", "block_action(3, 0)"])
        compare(find(box, "tick").text, data.tick)
        mouseMove(test, 1270, 1990)
    }

    // --- checklist --------------------------------------------------------------------------

    function test_checklist_figures_data() {
        return [{ tag: "gamepad", mouse: false, h: 46, gap: 7, block: 152, mx: 16, my: 13, mark: 20, lx: 48, lw: 336 },
                { tag: "mouse", mouse: true, h: 32, gap: 4, block: 104, mx: 12, my: 8, mark: 16, lx: 38, lw: 350 }]
    }
    function test_checklist_figures(data) {
        make(data.mouse, 400)
        driver.setBlocks([{ "kind": "checklist", "options": [{ "text": "A", "tone": "ok" }, { "text": "B", "tone": "warn" },
                                                              { "text": "C", "tone": "error" }] }])
        settle()
        compare(row(0).height, data.block)
        const list = element(0)
        for (let i = 0; i < 3; ++i) {
            compare(list.lineAt(i).y, i * (data.h + data.gap))
            compare(list.lineAt(i).height, data.h)
        }
        const mark = find(list.lineAt(0), "markGroup")
        compare(mark.x, data.mx)
        compare(mark.y, data.my)
        compare(mark.width, data.mark)
        const label = find(list.lineAt(0), "label")
        compare(label.x, data.lx)
        compare(label.width, data.lw)
        // A value narrows the label by its width and one gap.
        driver.setBlock(0, { "kind": "checklist", "options": [{ "text": "A", "tone": "ok", "detail": "12 s" }] })
        wait(0)
        const value = find(list.lineAt(0), "value")
        const v = value.item.implicitWidth
        near(value.x, 400 - (data.mouse ? 12 : 16) - v, 0.01, "value x")
        near(find(list.lineAt(0), "label").width, data.lw - v - (data.mouse ? 10 : 12), 0.01, "label width")
        // A value wider than the row elides inside it; the label keeps 0.
        driver.setBlock(0, { "kind": "checklist", "options": [{ "text": "A", "tone": "ok", "detail": "x".repeat(300) }] })
        wait(0)
        const wide = find(list.lineAt(0), "value")
        verify(wide.item.truncated, "the value is elided")
        verify(wide.x >= data.lx + (data.mouse ? 10 : 12) - 0.01, "the value starts after the mark: " + wide.x)
        near(wide.x + wide.item.width, 400 - (data.mouse ? 12 : 16), 0.01, "value end")
        compare(find(list.lineAt(0), "label").width, 0)
    }

    function test_checklist_tones_data() {
        return [
            { tag: "ok", tone: "ok", fill: "#12301f", border: "#1e4a31", mark: "#4bde87", mb: 0, glyph: "✓", label: "#f2f3f5" },
            { tag: "warn", tone: "warn", fill: "#332b12", border: "#4a3517", mark: "#eccc54", mb: 0, glyph: "!", label: "#f2f3f5" },
            { tag: "error", tone: "error", fill: "#3a1e1a", border: "#5a2a22", mark: "#f2604c", mb: 0, glyph: "✗", label: "#f2f3f5" },
            { tag: "pending", tone: "pending", fill: "#13161b", border: "#23262d", mark: "transparent", mb: 2, glyph: "", label: "#6c737f" },
            { tag: "OK", tone: "OK", fill: "#13161b", border: "#23262d", mark: "transparent", mb: 0, glyph: "", label: "#f2f3f5" },
            { tag: "empty", tone: "", fill: "#13161b", border: "#23262d", mark: "transparent", mb: 0, glyph: "", label: "#f2f3f5" },
        ]
    }
    function test_checklist_tones(data) {
        for (const mouse of [false, true]) {
            make(mouse, 400)
            driver.setBlocks([{ "kind": "checklist", "options": [{ "text": "Check", "tone": data.tone }] }])
            settle()
            const line = element(0).lineAt(0)
            compare(line.color, data.fill)
            compare(line.border.color, data.border)
            verify(Qt.colorEqual(find(line, "mark").color, data.mark), "mark fill")
            compare(find(line, "mark").border.width, data.mb)
            compare(find(line, "glyph").text, data.glyph)
            compare(find(line, "label").color, data.label)
            compare(view.pulse.running, data.tone === "pending")
            if (data.tone !== "pending") compare(find(line, "markGroup").opacity, 1)
        }
    }

    function test_checklist_pulse_shares_one_clock() {
        make(false, 400)
        driver.setBlocks([{ "kind": "checklist", "options": [{ "text": "A", "tone": "pending" }, { "text": "B", "tone": "ok" }] },
                          { "kind": "checklist", "options": [{ "text": "C", "tone": "pending" }] }])
        settle()
        verify(view.pulse.running)
        compare(view.pulse.holders, 2)
        const a = find(element(0).lineAt(0), "markGroup")
        const c = find(element(1).lineAt(0), "markGroup")
        for (const [t, opacity] of [[0, 0.625], [720, 0.80], [1440, 0.625], [2160, 0.45], [2879.9, 0.625]]) {
            view.pulse.time = t
            near(a.opacity, opacity, 0.001, "opacity at " + t)
            compare(c.opacity, a.opacity)
        }
        compare(find(element(0).lineAt(1), "markGroup").opacity, 1)
        // Pending turning to error: opacity 1 at once, and the clock stops
        // with the last pending row.
        driver.setBlock(0, { "kind": "checklist", "options": [{ "text": "A", "tone": "error" }, { "text": "B", "tone": "ok" }] })
        driver.setBlock(1, { "kind": "checklist", "options": [{ "text": "C", "tone": "ok" }] })
        wait(0)
        compare(a.opacity, 1)
        compare(view.pulse.holders, 0)
        verify(!view.pulse.running)
    }

    // --- stat cards -------------------------------------------------------------------------

    function test_stat_cards_data() {
        return [{ tag: "gamepad", mouse: false, h: 96, gap: 14 }, { tag: "mouse", mouse: true, h: 32, gap: 8 }]
    }
    function test_stat_cards(data) {
        make(data.mouse, 1000)
        driver.setBlocks([{ "kind": "stat-cards", "options": [
            { "text": "Speed", "value": "112 MB/s", "tone": "" }, { "text": "Remaining", "value": "2:14" },
            { "text": "Size", "value": "7.4 GB", "tone": "ok" }] }])
        settle()
        compare(row(0).height, data.h)
        const strip = element(0)
        let right = 0
        let spare = -1
        for (let i = 0; i < 3; ++i) {
            const card = strip.cardAt(i)
            compare(card.height, data.h)
            if (i > 0) near(card.x - right, data.gap, 0.01, "gap before card " + i)
            right = card.x + card.width
            // Each card gets the same share beyond its preferred width.
            const extra = card.width - card.preferredWidth
            if (spare < 0) spare = extra
            else near(extra, spare, 0.05, "share of card " + i)
        }
        near(right, 1000, 0.05, "the strip is filled")
        const first = strip.cardAt(0)
        if (!data.mouse) {
            compare(find(first, "caption").y, 16)
            const v = find(first, "value")
            near(v.y + v.implicitHeight, 80, 0.01, "value bottom")
        }
        compare(find(strip.cardAt(2), "value").color, "#4bde87")
        // No cards: no height.
        driver.setBlock(0, { "kind": "stat-cards" })
        settle()
        compare(row(0).height, 0)
    }

    Component {
        id: statValueMaker
        StatValue {}
    }
    function test_stat_value_data() {
        return [{ tag: "ok", tone: "ok", c: "#4bde87" }, { tag: "warn", tone: "warn", c: "#eccc54" },
                { tag: "error", tone: "error", c: "#f2604c" }, { tag: "info", tone: "info", c: "#5fa8f5" },
                { tag: "pending", tone: "pending", c: "#f2f3f5" }, { tag: "empty", tone: "", c: "#f2f3f5" },
                { tag: "OK", tone: "OK", c: "#f2f3f5" }, { tag: "ok space", tone: "ok ", c: "#f2f3f5" }]
    }
    function test_stat_value(data) {
        const v = createTemporaryObject(statValueMaker, test, { "tone": data.tone, "text": "—" })
        compare(v.color, data.c)
        compare(v.wrapMode, Text.NoWrap)
        compare(v.elide, Text.ElideRight)
    }

    // --- actions ------------------------------------------------------------------------------

    function test_actions_data() {
        return [
            { tag: "button 0", block: { "kind": "button-row", "textB": "4", "focusCount": 2,
                                        "options": [{ "text": "One" }, { "text": "Two" }] },
              click: (e) => e.buttonAt(0), want: ["block_action(4, 0)"] },
            { tag: "button 1", block: { "kind": "button-row", "textB": "4", "focusCount": 2,
                                        "options": [{ "text": "One" }, { "text": "Two" }] },
              click: (e) => e.buttonAt(1), want: ["block_action(4, 1)"] },
            { tag: "form row 1 reports the block", block: { "kind": "form", "textB": "2", "focusCount": 2,
                                        "options": [{ "id": "name", "text": "Name" }, { "id": "3", "text": "Seat" }] },
              click: (e) => e.rowAt(1), want: ["block_action(2, 1)"] },
            { tag: "card without focus slots", block: { "kind": "card", "textB": "1", "textD": "Card" },
              click: (e) => e, want: [] },
            { tag: "checkbox", block: { "kind": "checkbox", "textB": "6", "textD": "Box", "focusCount": 1 },
              click: (e) => e, want: ["block_action(6, 0)"] },
        ]
    }
    function test_actions(data) {
        for (const mouse of [false, true]) {
            calls = []
            make(mouse, 800)
            driver.setBlocks([data.block])
            settle()
            const target = data.click(element(0))
            mouseClick(target, 10, 10)
            compare(calls, data.want, mouse ? "mouse" : "gamepad")
        }
    }

    // --- the rich-log block -------------------------------------------------------------------

    function test_log_figures_data() {
        return [{ tag: "gamepad", mouse: false, h: 120, row: 24, pillH: 44, pillY: 64 },
                { tag: "mouse", mouse: true, h: 76, row: 18, pillH: 30, pillY: 38 }]
    }
    function test_log_figures(data) {
        make(data.mouse, 1088)
        driver.setBlocks([log(3)])
        settle()
        compare(row(0).height, data.h)
        const block = element(0)
        compare(block.lineAt(0).height, data.row)
        // Short logs stand at the bottom of the box.
        compare(block.lineAt(2).y + data.row, data.h - (data.mouse ? 8 : 16))
        compare(block.pill, null)
        // A long log: after settling, the newest line shows and no pill.
        driver.setBlock(0, log(30))
        tryCompare(block, "holding", true)
        wait(0)
        compare(block.viewportY, data.h - ((data.mouse ? 16 : 32) + 30 * data.row))
        compare(block.pill, null)
        // Away from the bottom: the pill, at the mode's place.
        find(block, "scroll").contentY = 0
        verify(!block.following)
        verify(block.pill)
        compare(block.pill.height, data.pillH)
        compare(block.pill.y, data.mouse ? data.h - data.pillY : data.pillY)
        compare(block.pill.y + block.pill.height, data.h - (data.mouse ? 8 : 12))
        near(block.pill.x, (1088 - block.pill.width) / 2, 0.01, "pill centred")
    }

    function test_log_frame_focus_data() {
        return [{ tag: "gamepad", mouse: false, radius: 8 }, { tag: "mouse", mouse: true, radius: 5 }]
    }
    function test_log_frame_focus(data) {
        make(data.mouse, 800)
        driver.setBlocks([log(40, { "focusBase": 1 })])
        settle()
        const block = element(0)
        compare(block.radius, data.radius)
        compare(block.border.width, 1)
        compare(block.border.color, "#23262d")
        compare(find(block, "edges").inset, 1)
        driver.write("focus-index", 1)
        compare(block.border.width, 2)
        compare(block.border.color, "#f2b457")
        compare(find(block, "edges").inset, 2)
        tryCompare(block, "holding", true)
        find(block, "scroll").contentY = 0
        verify(block.pill.focused, "the pill draws its ring while the block has the focus")
    }

    function test_log_follow_hold_and_jump_data() {
        return [{ tag: "gamepad", mouse: false, row: 24 }, { tag: "mouse", mouse: true, row: 18 }]
    }
    function test_log_follow_hold_and_jump(data) {
        make(data.mouse, 1088)
        driver.setBlocks([log(1000)])
        settle()
        const block = element(0)
        const scroll = find(block, "scroll")
        compare(block.viewportY, 0, "the oldest kept row shows while settling")
        tryCompare(block, "holding", true)
        wait(0)
        const tail = block.visibleHeight - block.contentHeight
        compare(block.viewportY, tail)
        verify(block.following)
        // A new line while following: the view stays on the tail.
        driver.setBlock(0, log(1001))
        wait(0)
        compare(block.viewportY, tail)
        // 4 px above the bottom still follows; 4.01 px does not.
        scroll.contentY = -(tail + 4)
        verify(block.following)
        scroll.contentY = -(tail + 4.01)
        verify(!block.following)
        compare(block.pill.label, "Back to the newest line")
        // Reading ten rows up: each new line moves the view by one row.
        scroll.contentY = -(tail + 10 * data.row)
        const reading = block.viewportY
        driver.setBlock(0, log(1002))
        wait(0)
        compare(block.viewportY, reading + data.row)
        compare(block.pill.label, "New lines below")
        // The pill reports; the driver's jump brings the view to the tail.
        mouseClick(block.pill, 5, 5)
        compare(calls, ["block_action(0, 0)"])
        verify(!block.following, "a click changes nothing by itself")
        driver.setBlock(0, log(1002, { "jump": 1 }))
        wait(0)
        compare(block.viewportY, tail)
        verify(block.following)
        compare(block.pill, null)
    }

    function test_log_reading_short_list_never_moves() {
        make(false, 1088)
        driver.setBlocks([log(40)])
        settle()
        const block = element(0)
        tryCompare(block, "holding", true)
        wait(0)
        const scroll = find(block, "scroll")
        scroll.contentY = 200
        const reading = block.viewportY
        driver.setBlock(0, log(41))
        wait(0)
        compare(block.viewportY, reading)
        verify(block.hasNew)
    }

    // The log's scroll bar scrolls the lines as a standard scroll bar does:
    // the thumb drags, a press on the track moves one visible height.
    function test_log_scroll_bar_data() {
        return [{ tag: "gamepad", mouse: false }, { tag: "mouse", mouse: true }]
    }
    function test_log_scroll_bar(data) {
        make(data.mouse, 1088)
        driver.setBlocks([log(1000)])
        settle()
        const block = element(0)
        tryCompare(block, "holding", true)
        wait(0)
        verify(block.following)
        const bar = find(block, "scrollBar")
        const thumb = find(bar, "thumb")
        verify(bar.visible)
        const range = block.contentHeight - block.visibleHeight
        const grab = thumb.y + thumb.height / 2
        // within the track the arrow buttons leave
        const d = Math.min(40, Math.floor(bar.track / 2))
        mousePress(bar, 7, grab)
        mouseMove(bar, 7, grab - d / 2)
        mouseMove(bar, 7, grab - d)
        mouseRelease(bar, 7, grab - d)
        verify(!block.following)
        fuzzyCompare(-block.viewportY, range - d / bar.track * range, 1)
        const before = block.viewportY
        mouseClick(bar, 7, 16)
        fuzzyCompare(block.viewportY, Math.min(0, before + block.visibleHeight), 1)
        // an arrow button: 10 px a click
        const paged = block.viewportY
        mouseClick(find(bar, "arrowDown"), 7, 7)
        fuzzyCompare(block.viewportY, paged - 10, 0.5)
    }

    // Reading up in a full log while one update trims many lines at once:
    // the same line stays at the top of the view.
    function test_log_hold_when_many_lines_go_at_once_data() {
        return [{ tag: "gamepad, 3", mouse: false, batch: 3 }, { tag: "gamepad, 100", mouse: false, batch: 100 },
                { tag: "mouse, 3", mouse: true, batch: 3 }, { tag: "mouse, 100", mouse: true, batch: 100 }]
    }
    function test_log_hold_when_many_lines_go_at_once(data) {
        make(data.mouse, 1088)
        driver.setBlocks([log(1000)])
        settle()
        const block = element(0)
        tryCompare(block, "holding", true)
        wait(0)
        const scroll = find(block, "scroll")
        const tail = block.visibleHeight - block.contentHeight
        scroll.contentY = -(tail + 60 * block.rowHeight)
        verify(!block.following)
        const topText = () => {
            const i = Math.floor((-block.viewportY - block.padY) / block.rowHeight)
            return block.lineAt(i).text
        }
        const before = topText()
        let n = 1000
        for (let t = 0; t < 3; ++t) {
            n += data.batch
            driver.setBlock(0, log(n))
            wait(0)
            compare(topText(), before, "after step " + t)
        }
    }

    // --- in the shells --------------------------------------------------------------------

    Component {
        id: gamepadShellMaker
        GamepadShell { ui: test.windowUi }
    }
    Component {
        id: mouseShellMaker
        MouseShell { ui: test.windowUi }
    }
    readonly property QtObject windowUi: ui

    function test_hosts_data() {
        return [{ tag: "gamepad 1280x800", mouse: false, w: 1280, h: 800, width: 1088, x: 96 },
                { tag: "mouse 1280x800", mouse: true, w: 1280, h: 800, width: 1036, x: 24 },
                { tag: "mouse 1024x640", mouse: true, w: 1024, h: 640, width: 780, x: 24 }]
    }
    function test_hosts(data) {
        driver.write("mouse-mode", data.mouse)
        driver.write("screen", "blocks")
        driver.setBlocks([{ "kind": "text", "textD": "Body" }, log(30, { "textB": "1", "focusBase": 2 }),
                          { "kind": "button-row", "textB": "2", "focusBase": 0, "focusCount": 2,
                            "options": [{ "text": "One" }, { "text": "Two" }] }])
        const shell = createTemporaryObject(data.mouse ? mouseShellMaker : gamepadShellMaker, test,
                                            { "width": data.w, "height": data.h })
        wait(50)
        const host = findChild(shell, data.mouse ? "blocksHost" : "pageView")
        const pageView = host.item
        verify(pageView)
        compare(pageView.mouseMode, data.mouse)
        compare(pageView.width, data.width)
        compare(host.x, data.x)
        const logRow = pageView.rowAt(1)
        if (!data.mouse) {
            compare(host.y, 24)
            compare(logRow.height, 120)
        } else {
            verify(logRow.height >= 76)
        }
        // The host passes the action on unchanged.
        calls = []
        mouseClick(pageView.rowAt(2).element.buttonAt(1), 5, 5)
        compare(calls, ["block_action(2, 1)"])
    }

    // In the mouse frame the wheel over the log scrolls the log, and over
    // the rest of the page the page.
    function test_mouse_wheel_reaches_the_log() {
        driver.write("mouse-mode", true)
        driver.write("screen", "blocks")
        const blocks = [log(1000, { "textB": "0", "focusBase": 0 })]
        for (let i = 0; i < 30; ++i) blocks.push({ "kind": "text", "textD": "Body " + i })
        driver.setBlocks(blocks)
        const shell = createTemporaryObject(mouseShellMaker, test, { "width": 1024, "height": 640 })
        wait(50)
        const pageView = findChild(shell, "blocksHost").item
        const block = pageView.rowAt(0).element
        tryCompare(block, "holding", true)
        wait(0)
        const page = findChild(shell, "view")
        verify(page.contentHeight > page.height, "the page overflows")
        compare(page.contentY, 0)
        const tail = block.viewportY
        mouseWheel(block, block.width / 2, block.height / 2, 0, 120)
        tryVerify(() => block.viewportY > tail, 1000, "the log scrolled up")
        verify(!block.following)
        wait(300)
        compare(page.contentY, 0, "the page stayed")
        const text = pageView.rowAt(5)
        mouseWheel(text, 10, 5, 0, -120)
        tryVerify(() => page.contentY > 0, 1000, "the page scrolled")
    }

    // The install step's log, open in the mouse frame: the wheel over it
    // scrolls the log.
    function test_mouse_wheel_reaches_the_install_log() {
        driver.write("mouse-mode", true)
        driver.write("screen", "install")
        driver.write("log-shown", true)
        driver.replaceLog([])
        const shell = createTemporaryObject(mouseShellMaker, test, { "width": 1024, "height": 640 })
        wait(50)
        driver.feed(400, "line ")
        const panel = findChild(shell, "installLogMouse")
        verify(panel, "the log panel")
        const log = panel.log
        tryVerify(() => log.holding && log.following, 1000)
        wait(400)  // the panel's slide
        const page = findChild(shell, "view")
        const pageY = page.contentY
        const before = log.scroll
        mouseWheel(log, log.width / 2, log.height / 2, 0, 120)
        tryVerify(() => log.scroll > before, 1000, "the log scrolled up: " + log.scroll)
        // A wheel turn flicks the view over several frames: the follower
        // lets go once the view has moved past its tail's slack, which a
        // busy machine may reach a frame or two after the first move.
        tryVerify(() => !log.following, 1000, "the log stopped following")
        wait(300)
        compare(page.contentY, pageY, "the page stayed")
    }

    // The keys move the focus onto a block below the fold: the gamepad
    // page scrolls it into view, and back up again.
    function test_gamepad_focus_comes_into_view() {
        driver.write("mouse-mode", false)
        driver.write("screen", "blocks")
        const blocks = []
        for (let i = 0; i < 20; ++i) blocks.push({ "kind": "text", "textD": "Body " + i })
        blocks.push({ "kind": "checkbox", "textB": "20", "textD": "Agree", "focusBase": 0, "focusCount": 1 })
        blocks.splice(0, 0, { "kind": "button-row", "textB": "0", "focusBase": 1, "focusCount": 2,
                              "options": [{ "text": "One" }, { "text": "Two" }] })
        driver.setBlocks(blocks)
        driver.write("block-focus-count", 3)
        driver.write("focus-index", 1)
        const shell = createTemporaryObject(gamepadShellMaker, test, { "width": 1280, "height": 800 })
        wait(50)
        const scroll = findChild(shell, "pageScroll")
        verify(scroll.contentHeight > scroll.height, "the page overflows")
        compare(scroll.contentY, 0)
        const pageView = findChild(shell, "pageView").item
        const box = pageView.rowAt(21)
        const top = () => box.mapToItem(scroll, 0, 0).y
        verify(top() > scroll.height, "the checkbox starts below the fold")
        driver.write("focus-index", 0)
        tryVerify(() => top() >= 0 && top() + box.height <= scroll.height, 1000, "the checkbox in view")
        driver.write("focus-index", 2)
        tryVerify(() => pageView.rowAt(0).mapToItem(scroll, 0, 0).y >= 0, 1000, "the buttons in view")
    }

    // A page whose first focusable block stands below the fold opens with
    // it in view (its first Return once worked a block nobody saw), and a
    // page filled after it opened brings it in too.
    function test_gamepad_page_opens_with_the_focus_in_view_data() {
        return [{ tag: "filled before", late: false }, { tag: "filled after", late: true }]
    }
    function test_gamepad_page_opens_with_the_focus_in_view(data) {
        driver.write("mouse-mode", false)
        driver.write("screen", "blocks")
        const blocks = []
        for (let i = 0; i < 20; ++i) blocks.push({ "kind": "text", "textD": "Body " + i })
        blocks.push({ "kind": "checkbox", "textB": "20", "textD": "Agree", "focusBase": 0, "focusCount": 1 })
        if (!data.late) driver.setBlocks(blocks)
        driver.write("block-focus-count", 1)
        driver.write("focus-index", 0)
        const shell = createTemporaryObject(gamepadShellMaker, test, { "width": 1280, "height": 800 })
        wait(50)
        if (data.late) driver.setBlocks(blocks)
        const scroll = findChild(shell, "pageScroll")
        const pageView = findChild(shell, "pageView").item
        tryVerify(() => pageView.rowCount === 21, 1000)
        const box = pageView.rowAt(20)
        const top = () => box.mapToItem(scroll, 0, 0).y
        tryVerify(() => top() >= 0 && top() + box.height <= scroll.height, 1000,
                  "the focused checkbox in view: " + top())
    }
}
