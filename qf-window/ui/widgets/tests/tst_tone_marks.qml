import QtQuick
import QtTest
import QuenFax.Widgets
import "helpers.js" as H

// ToneDot and ToneMark: disc, glyph, glyph colour and face per tone.
TestCase {
    id: tc
    name: "ToneMarks"
    when: windowShown
    visible: true

    Component { id: dotC; ToneDot {} }
    Component { id: markC; ToneMark {} }

    function test_looks_data() {
        return [
            { tag: "dot ok", c: dotC, tone: "ok", disc: "#12301f", glyph: "✓", colour: "#4bde87", family: "Golos Text", weight: 400 },
            { tag: "dot warn", c: dotC, tone: "warn", disc: "#eccc54", glyph: "!", colour: "#0b0e12", family: "Manrope", weight: 800 },
            { tag: "dot error", c: dotC, tone: "error", disc: "#f2604c", glyph: "✕", colour: "#0b0e12", family: "Manrope", weight: 800 },
            { tag: "dot empty", c: dotC, tone: "", disc: "#12301f", glyph: "✓", colour: "#0b0e12", family: "Manrope", weight: 800 },
            { tag: "dot OK in capitals", c: dotC, tone: "OK", disc: "#12301f", glyph: "✓", colour: "#0b0e12", family: "Manrope", weight: 800 },
            { tag: "dot Error capitalised", c: dotC, tone: "Error", disc: "#12301f", glyph: "✓", colour: "#0b0e12", family: "Manrope", weight: 800 },
            { tag: "mark ok", c: markC, tone: "ok", disc: "#4bde87", glyph: "✓", colour: "#0b0e12", family: "Manrope", weight: 800 },
            { tag: "mark warn", c: markC, tone: "warn", disc: "#eccc54", glyph: "!", colour: "#0b0e12", family: "Manrope", weight: 800 },
            { tag: "mark error", c: markC, tone: "error", disc: "#f2604c", glyph: "✕", colour: "#0b0e12", family: "Manrope", weight: 800 },
            { tag: "mark unlisted", c: markC, tone: "WARN", disc: "#4bde87", glyph: "✓", colour: "#0b0e12", family: "Manrope", weight: 800 },
        ]
    }
    function test_looks(data) {
        const b = createTemporaryObject(data.c, tc, { tone: data.tone })
        compare(b.width, 22)
        compare(b.radius, 11)
        compare(H.hex(b.color), data.disc)
        const g = findChild(b, "glyph")
        compare(g.text, data.glyph)
        compare(H.hex(g.color), data.colour)
        compare(g.font.family, data.family)
        compare(g.font.weight, data.weight)
        compare(g.font.pixelSize, 13)
    }

    function test_sizes_data() {
        return [ { tag: "dot", c: dotC }, { tag: "mark", c: markC } ]
    }
    function test_sizes(data) {
        const b = createTemporaryObject(data.c, tc, { size: 40, glyphSize: 24 })
        compare(b.radius, 20)
        const g = findChild(b, "glyph")
        fuzzyCompare(g.x, (40 - g.width) / 2, 0.5)
        fuzzyCompare(g.y, (40 - g.height) / 2, 0.5)
        // A glyph larger than the disc spills over both sides equally.
        b.size = 10
        b.glyphSize = 30
        verify(g.width > 10)
        fuzzyCompare(g.x, (10 - g.width) / 2, 0.5)
        verify(!b.clip)
    }
}
