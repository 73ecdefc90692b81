import QtQuick
import QtTest
import QuenFax.Widgets
import "helpers.js" as H

// ActionPill: width from its cells, fills and borders, label look, halo.
TestCase {
    id: tc
    name: "ActionPill"
    width: 800
    height: 300
    when: windowShown
    visible: true

    Component { id: pillC; ActionPill { x: 100; y: 100 } }
    SignalSpy { id: clicks; signalName: "clicked" }

    function test_widths_data() {
        return [
            { tag: "empty, no glyph", props: { label: "" }, extra: 32, labelX: 16 },
            { tag: "label", props: { label: "Open" }, extra: 32, labelX: 16 },
            { tag: "glyph cell without a picture", props: { label: "More", showGlyph: true }, extra: 32 + 22 + 8, labelX: 46 },
            { tag: "glyph", props: { label: "More", showGlyph: true, glyph: Pictures.glyphY, glyphSize: 30, pad: 20 }, extra: 40 + 30 + 8, labelX: 58 },
            { tag: "glyph not shown", props: { label: "More", glyph: Pictures.glyphY }, extra: 32, labelX: 16 },
        ]
    }
    function test_widths(data) {
        const p = createTemporaryObject(pillC, tc, data.props)
        const label = findChild(p, "label")
        compare(p.width, label.implicitWidth + data.extra)
        compare(label.x, data.labelX)
        compare(p.height, 40)
        compare(p.radius, 5)
        const cell = findChild(p, "glyphCell")
        compare(cell.item !== null, !!data.props.showGlyph)
        if (data.props.showGlyph) {
            const g = findChild(p, "glyph")
            compare(cell.x, p.pad)
            compare(g.width, p.glyphSize)
            compare(g.y, (40 - p.glyphSize) / 2)
        }
    }

    function test_looks_data() {
        return [
            { tag: "plain", accent: false, focused: false, pointer: "idle", fill: "#191d24", bw: 1, bc: "#333842" },
            { tag: "plain hovered", accent: false, focused: false, pointer: "hover", fill: "#191d24", bw: 1, bc: "#333842" },
            { tag: "plain pressed", accent: false, focused: false, pointer: "press", fill: "#333842", bw: 1, bc: "#333842" },
            { tag: "accent", accent: true, focused: false, pointer: "idle", fill: "#2a1e0e", bw: 1, bc: "#e8a33d" },
            { tag: "accent hovered", accent: true, focused: false, pointer: "hover", fill: "#191d24", bw: 1, bc: "#e8a33d" },
            { tag: "accent pressed", accent: true, focused: false, pointer: "press", fill: "#333842", bw: 1, bc: "#e8a33d" },
            { tag: "focused", accent: false, focused: true, pointer: "idle", fill: "#191d24", bw: 2, bc: "#f2b457" },
            { tag: "focused accent", accent: true, focused: true, pointer: "idle", fill: "#2a1e0e", bw: 2, bc: "#f2b457" },
        ]
    }
    function test_looks(data) {
        const p = createTemporaryObject(pillC, tc, { label: "Open", accent: data.accent, focused: data.focused })
        H.point(tc, p, data.pointer)
        compare(H.hex(p.color), data.fill)
        compare(p.border.width, data.bw)
        compare(H.hex(p.border.color), data.bc)
        const label = findChild(p, "label")
        compare(H.hex(label.color), data.accent ? "#f2f3f5" : "#a2a8b2")
        compare(label.font.weight, data.accent ? 600 : 400)
        compare(findChild(p, "halo").item !== null, data.focused)
        H.release(tc)
    }

    function test_halo_follows_width() {
        const p = createTemporaryObject(pillC, tc, { label: "Open", focused: true })
        const halo = findChild(p, "halo").item
        compare(halo.width, p.width + 10)
        compare(halo.height, 50)
        compare(findChild(halo, "ring").radius, 10)
        p.label = "Open the folder"
        compare(halo.width, p.width + 10)
    }

    function test_empty_pill_clicks() {
        const p = createTemporaryObject(pillC, tc, { label: "" })
        clicks.clear()
        clicks.target = p
        mouseClick(p)
        compare(clicks.count, 1)
    }
}
