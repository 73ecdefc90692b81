import QtQuick
import QtTest
import QuenFax.Widgets
import "helpers.js" as H

// Primary, secondary and glyph buttons: sizes from their labels, fills from
// the pointer, borders from the focus, clicks.
TestCase {
    id: tc
    name: "Buttons"
    width: 800
    height: 400
    when: windowShown
    visible: true

    Component { id: primaryC; PrimaryButton { x: 100; y: 100 } }
    Component { id: secondaryC; SecondaryButton { x: 100; y: 100 } }
    Component { id: glyphC; GlyphButton { x: 100; y: 100 } }
    SignalSpy { id: clicks; signalName: "clicked" }

    function label(b) { return findChild(b, "label") }

    function test_sizes_data() {
        return [
            { tag: "primary", c: primaryC, props: { label: "Next" }, extra: 44, height: 48, size: 17 },
            { tag: "primary, empty label", c: primaryC, props: { label: "" }, extra: 44, height: 48, size: 17 },
            { tag: "primary, compact", c: primaryC, props: { label: "Next", compact: true }, extra: 44, height: 38, size: 14 },
            { tag: "secondary", c: secondaryC, props: { label: "Back" }, extra: 32, height: 48, size: 14 },
            { tag: "secondary, empty label", c: secondaryC, props: { label: "" }, extra: 32, height: 48, size: 14 },
            { tag: "secondary, compact", c: secondaryC, props: { label: "Back", compact: true }, extra: 32, height: 38, size: 14 },
            { tag: "glyph button with glyph", c: glyphC, props: { label: "Back", glyph: Pictures.glyphB }, extra: 76, height: 48, size: 16 },
            { tag: "glyph button, empty label", c: glyphC, props: { label: "", glyph: Pictures.glyphB }, extra: 76, height: 48, size: 16 },
            { tag: "glyph button without glyph", c: glyphC, props: { label: "", showGlyph: false }, extra: 36, height: 48, size: 16 },
            { tag: "glyph cell kept without a picture", c: glyphC, props: { label: "Menu" }, extra: 76, height: 48, size: 16 },
        ]
    }
    function test_sizes(data) {
        const b = createTemporaryObject(data.c, tc, data.props)
        const natural = label(b).implicitWidth
        if (data.props.label === "")
            compare(natural, 0)
        compare(b.implicitWidth, natural + data.extra)
        compare(b.height, data.height)
        compare(label(b).font.pixelSize, data.size)
    }

    function test_primary_label_is_centred() {
        const b = createTemporaryObject(primaryC, tc, { label: "Install", width: 300 })
        const l = label(b)
        fuzzyCompare(l.x, (300 - l.width) / 2, 0.5)
        fuzzyCompare(l.y, (48 - l.height) / 2, 0.5)
        compare(l.font.weight, 600)
        compare(H.hex(l.color), "#0b0e12")
        b.width = l.width - 40
        fuzzyCompare(l.x, -20, 0.5)
    }

    function test_glyph_cell_comes_and_goes() {
        const b = createTemporaryObject(glyphC, tc, { label: "Back", glyph: Pictures.glyphB, showGlyph: false })
        const cell = findChild(b, "glyphCell")
        compare(cell.item, null)
        compare(label(b).x, 18)
        const narrow = b.width
        b.showGlyph = true
        verify(cell.item !== null)
        compare(label(b).x, 58)
        compare(b.width, narrow + 40)
        const glyph = findChild(b, "glyph")
        compare(glyph.width, 30)
        compare(glyph.y, 9)
        compare(glyph.source, Pictures.glyphB)
        b.showGlyph = false
        compare(cell.item, null)
        compare(b.width, narrow)
    }

    function test_fills_data() {
        return [
            { tag: "primary idle", c: primaryC, pointer: "idle", focused: false, fill: "#e8a33d", bw: 0, bc: "#0b0e12" },
            { tag: "primary hovered", c: primaryC, pointer: "hover", focused: false, fill: "#f2b457", bw: 0, bc: "#0b0e12" },
            { tag: "primary pressed", c: primaryC, pointer: "press", focused: false, fill: "#c4832a", bw: 0, bc: "#0b0e12" },
            { tag: "primary focused", c: primaryC, pointer: "idle", focused: true, fill: "#e8a33d", bw: 2, bc: "#0b0e12" },
            { tag: "primary focused and hovered", c: primaryC, pointer: "hover", focused: true, fill: "#f2b457", bw: 2, bc: "#0b0e12" },
            { tag: "primary focused and pressed", c: primaryC, pointer: "press", focused: true, fill: "#c4832a", bw: 2, bc: "#0b0e12" },
            { tag: "secondary idle", c: secondaryC, pointer: "idle", focused: false, fill: "#00000000", bw: 1, bc: "#333842" },
            { tag: "secondary hovered", c: secondaryC, pointer: "hover", focused: false, fill: "#13161b", bw: 1, bc: "#333842" },
            { tag: "secondary pressed", c: secondaryC, pointer: "press", focused: false, fill: "#191d24", bw: 1, bc: "#333842" },
            { tag: "secondary focused", c: secondaryC, pointer: "idle", focused: true, fill: "#00000000", bw: 2, bc: "#f2b457" },
            { tag: "secondary focused and pressed", c: secondaryC, pointer: "press", focused: true, fill: "#191d24", bw: 2, bc: "#f2b457" },
            { tag: "glyph idle", c: glyphC, pointer: "idle", focused: false, fill: "#1c1d22", bw: 1, bc: "#333842" },
            { tag: "glyph hovered", c: glyphC, pointer: "hover", focused: false, fill: "#191d24", bw: 1, bc: "#333842" },
            { tag: "glyph pressed", c: glyphC, pointer: "press", focused: false, fill: "#333842", bw: 1, bc: "#333842" },
            { tag: "glyph focused", c: glyphC, pointer: "idle", focused: true, fill: "#1c1d22", bw: 2, bc: "#f2b457" },
            { tag: "glyph focused and hovered", c: glyphC, pointer: "hover", focused: true, fill: "#191d24", bw: 2, bc: "#f2b457" },
        ]
    }
    function test_fills(data) {
        const b = createTemporaryObject(data.c, tc, { label: "Label", focused: data.focused })
        H.point(tc, b, data.pointer)
        compare(H.hex(b.color), data.fill)
        compare(b.border.width, data.bw)
        compare(H.hex(b.border.color), data.bc)
        H.release(tc)
    }

    function test_glyph_button_ring_follows_focus() {
        const b = createTemporaryObject(glyphC, tc, { label: "Back", glyph: Pictures.glyphB })
        const halo = findChild(b, "halo")
        compare(halo.item, null)
        b.focused = true
        const ring = halo.item
        verify(ring !== null)
        compare(ring.x, -5)
        compare(ring.y, -5)
        compare(ring.width, b.width + 10)
        compare(ring.height, 58)
        compare(findChild(ring, "ring").radius, 13)
        b.label = "A longer label"
        compare(ring.width, b.width + 10)
        b.focused = false
        compare(halo.item, null)
    }

    function test_clicks_data() {
        return [ { tag: "primary", c: primaryC }, { tag: "secondary", c: secondaryC }, { tag: "glyph", c: glyphC } ]
    }
    function test_clicks(data) {
        const b = createTemporaryObject(data.c, tc, { label: "Go", focused: true })
        clicks.clear()
        clicks.target = b
        mouseClick(b, 5, 5)
        compare(clicks.count, 1)
        // A press that ends outside the button fires nothing.
        mousePress(b, 5, 5)
        mouseMove(b, b.width + 50, 5)
        mouseRelease(b, b.width + 50, 5)
        compare(clicks.count, 1)
        // A click on the label still reaches the button.
        mouseClick(label(b), 1, 1)
        compare(clicks.count, 2)
        H.release(tc)
    }
}
