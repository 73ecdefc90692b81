import QtQuick
import QtTest
import QuenFax.Widgets
import "helpers.js" as H

// NoteRow: tone colours, padding and height, optional detail and pills,
// pill order and callbacks.
TestCase {
    id: tc
    name: "NoteRow"
    width: 800
    height: 400
    when: windowShown
    visible: true

    Component { id: noteC; NoteRow { x: 20; y: 20; width: 600 } }
    SignalSpy { id: mainSpy; signalName: "mainPressed" }
    SignalSpy { id: altSpy; signalName: "altPressed" }

    function test_tone_colours_data() {
        return [
            { tag: "ok", tone: "ok", fill: "#13161b", border: "#23262d", title: "#f2f3f5" },
            { tag: "warn", tone: "warn", fill: "#332b12", border: "#4a3517", title: "#eccc54" },
            { tag: "error", tone: "error", fill: "#1a0f0d", border: "#5a2a22", title: "#ff8c7a" },
            { tag: "warning is not special", tone: "warning", fill: "#13161b", border: "#23262d", title: "#f2f3f5" },
            { tag: "ERROR is not special", tone: "ERROR", fill: "#13161b", border: "#23262d", title: "#f2f3f5" },
        ]
    }
    function test_tone_colours(data) {
        const n = createTemporaryObject(noteC, tc, { title: "Note", tone: data.tone })
        compare(H.hex(n.color), data.fill)
        compare(H.hex(n.border.color), data.border)
        compare(n.border.width, 1)
        compare(n.radius, 8)
        compare(H.hex(findChild(n, "title").color), data.title)
        compare(findChild(n, "dot").tone, data.tone)
    }

    function test_title_only_sizes_data() {
        return [
            { tag: "gamepad", props: {}, height: 52, dot: 22 },
            { tag: "mouse", props: { dotSize: 18, padX: 12, padY: 10, minRowHeight: 36, titleSize: 13 }, height: 36, dot: 18 },
        ]
    }
    function test_title_only_sizes(data) {
        const props = Object.assign({ title: "Installed" }, data.props)
        const n = createTemporaryObject(noteC, tc, props)
        compare(n.height, data.height)
        const dot = findChild(n, "dot")
        compare(dot.size, data.dot)
        fuzzyCompare(dot.glyphSize, 0.6 * data.dot, 0.001)
        compare(dot.x, n.padX)
        compare(dot.y, (data.height - data.dot) / 2)
        const title = findChild(n, "title")
        compare(title.x, n.padX + data.dot + 14)
        fuzzyCompare(title.y + title.height / 2, data.height / 2, 0.5)
        compare(findChild(n, "detail").item, null)
        compare(findChild(n, "mainPill").item, null)
        compare(findChild(n, "altPill").item, null)
    }

    function test_detail_adds_padding() {
        const n = createTemporaryObject(noteC, tc, { title: "Steam was not restarted", detail: "Start it yourself." })
        const title = findChild(n, "title")
        const detail = findChild(n, "detail")
        verify(detail.item !== null)
        compare(H.hex(detail.item.color), "#a2a8b2")
        compare(detail.item.font.pixelSize, 14)
        compare(detail.y, title.y + title.height + 3)
        compare(n.height, title.height + 3 + detail.item.height + 2 * 14)
        compare(title.y, 14)
        n.detail = ""
        compare(detail.item, null)
        compare(n.height, 52)
    }

    function test_pills_data() {
        return [
            { tag: "both", main: "Open", alt: "Copy" },
            { tag: "main only", main: "Open", alt: "" },
            { tag: "alt only", main: "", alt: "Copy" },
        ]
    }
    function test_pills(data) {
        const n = createTemporaryObject(noteC, tc, { title: "Files", mainLabel: data.main, altLabel: data.alt })
        const main = findChild(n, "mainPill")
        const alt = findChild(n, "altPill")
        compare(main.item !== null, data.main !== "")
        compare(alt.item !== null, data.alt !== "")
        const title = findChild(n, "title")
        let right = 600 - 18
        if (main.item) {
            verify(main.item.accent)
            verify(!main.item.showGlyph)
            compare(main.item.pillHeight, 40)
            compare(main.item.fontSize, 15)
            compare(main.x + main.item.width, right)
            compare(main.y, (52 - 40) / 2)
            right = main.x - 14
        }
        if (alt.item) {
            verify(!alt.item.accent)
            compare(alt.x + alt.item.width, right)
            right = alt.x - 14
        }
        compare(title.x + title.width, right)

        mainSpy.clear(); mainSpy.target = n
        altSpy.clear(); altSpy.target = n
        if (main.item) mouseClick(main.item)
        if (alt.item) mouseClick(alt.item)
        compare(mainSpy.count, data.main !== "" ? 1 : 0)
        compare(altSpy.count, data.alt !== "" ? 1 : 0)
    }

    function test_focus_reaches_each_pill() {
        const n = createTemporaryObject(noteC, tc, { title: "Files", mainLabel: "Open", altLabel: "Copy" })
        n.altFocused = true
        verify(findChild(n, "altPill").item.focused)
        verify(!findChild(n, "mainPill").item.focused)
        n.altFocused = false
        n.mainFocused = true
        verify(findChild(n, "mainPill").item.focused)
        n.mainLabel = ""
        compare(findChild(n, "mainPill").item, null)
    }

    function test_long_title_wraps_and_grows() {
        const n = createTemporaryObject(noteC, tc, { mainLabel: "Open",
            title: "A long note title wraps at word boundaries inside the text column, and the card grows with it while the pill stays centred in it" })
        const title = findChild(n, "title")
        verify(title.lineCount > 1)
        verify(n.height > 52)
        const main = findChild(n, "mainPill")
        fuzzyCompare(main.y + 20, n.height / 2, 0.5)
        fuzzyCompare(findChild(n, "dot").y + 11, n.height / 2, 0.5)
    }
}
