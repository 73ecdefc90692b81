import QtQuick
import QtTest
import QuenFax.Widgets

// Wordmark and Glyph: their boxes, the fit, the logo's tint.
TestCase {
    id: tc
    name: "Glyphs"
    width: 800
    height: 400
    when: windowShown
    visible: true

    Component { id: wordmarkC; Wordmark {} }
    Component { id: glyphC; Glyph {} }

    function test_wordmark_width_follows_size_data() {
        return [ { tag: "13 px", size: 13, width: 76.96 }, { tag: "12 px", size: 12, width: 71.04 },
                 { tag: "11 px", size: 11, width: 65.12 } ]
    }
    function test_wordmark_width_follows_size(data) {
        const w = createTemporaryObject(wordmarkC, tc, { size: data.size })
        fuzzyCompare(w.width, data.width, 0.001)
        compare(w.height, data.size)
        compare(w.fillMode, Image.PreserveAspectFit)
        compare(w.source, "image://qf/tint/logo/ffe8a33d")
        tryCompare(w, "status", Image.Ready)
        fuzzyCompare(w.paintedWidth, data.width, 1)
    }

    // The test window is white: every pixel of the grab lies between white
    // and the accent, whatever colours the logo file itself uses.
    function test_wordmark_draws_only_accent() {
        const w = createTemporaryObject(wordmarkC, tc, { size: 40 })
        tryCompare(w, "status", Image.Ready)
        waitForRendering(w)
        const shot = grabImage(w)
        const accent = Colors.accent
        let solid = 0
        for (let x = 0; x < shot.width; x += 2) {
            for (let y = 0; y < shot.height; y += 2) {
                const p = shot.pixel(x, y)
                const t = (1 - p.r) / (1 - accent.r)
                fuzzyCompare(p.g, 1 - t * (1 - accent.g), 0.03)
                fuzzyCompare(p.b, 1 - t * (1 - accent.b), 0.03)
                if (t > 0.97)
                    ++solid
            }
        }
        verify(solid > 20, solid)
    }

    function test_glyph_square_data() {
        return [
            { tag: "glyph at its default", props: { source: Pictures.glyphA }, size: 30 },
            { tag: "empty source keeps its square", props: {}, size: 30 },
            { tag: "language card size", props: { source: Pictures.glyphX, size: 52 }, size: 52 },
        ]
    }
    function test_glyph_square(data) {
        const g = createTemporaryObject(glyphC, tc, data.props)
        compare(g.width, data.size)
        compare(g.height, data.size)
        compare(g.fillMode, Image.PreserveAspectFit)
        verify(g.smooth)
    }

    function test_a_wide_picture_is_fitted_and_centred() {
        // The logo is 5.92 times wider than high: contained, never stretched.
        const g = createTemporaryObject(glyphC, tc, { source: Pictures.logo, size: 60 })
        tryCompare(g, "status", Image.Ready)
        fuzzyCompare(g.paintedWidth, 60, 1)
        fuzzyCompare(g.paintedHeight, 60 / 5.92, 1)
        compare(g.verticalAlignment, Image.AlignVCenter)
    }
}
