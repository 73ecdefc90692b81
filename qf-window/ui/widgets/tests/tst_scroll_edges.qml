import QtQuick
import QtTest
import QuenFax.Widgets
import "helpers.js" as H

// ScrollEdges: fade strengths from the distances, band geometry, and the
// flash cycle with its 120 ms timer.
TestCase {
    id: tc
    name: "ScrollEdges"
    width: 400
    height: 300
    when: windowShown
    visible: true

    Component { id: edgesC; ScrollEdges { width: 300; height: 200 } }

    function alphaAt(band, stop) { return band.gradient.stops[stop].color.a }

    function test_fades_data() {
        return [
            { tag: "nothing beyond either edge", top: 0, bottom: 0, topAlpha: 0, bottomAlpha: 0 },
            { tag: "half the reach above", top: 24, bottom: 0, topAlpha: 0.46, bottomAlpha: 0 },
            { tag: "the reach below", top: 0, bottom: 48, topAlpha: 0, bottomAlpha: 0.92 },
            { tag: "beyond the reach", top: 500, bottom: 96, topAlpha: 0.92, bottomAlpha: 0.92 },
        ]
    }
    function test_fades(data) {
        const e = createTemporaryObject(edgesC, tc, { topDistance: data.top, bottomDistance: data.bottom })
        const top = findChild(e, "topFade")
        const bottom = findChild(e, "bottomFade")
        fuzzyCompare(alphaAt(top, 0), data.topAlpha, 0.005)
        compare(alphaAt(top, 1), 0)
        compare(alphaAt(bottom, 0), 0)
        fuzzyCompare(alphaAt(bottom, 1), data.bottomAlpha, 0.005)
        compare(Qt.rgba(top.gradient.stops[0].color.r, top.gradient.stops[0].color.g,
                        top.gradient.stops[0].color.b, 1), Colors.backdrop)
        compare(alphaAt(findChild(e, "topFlash"), 0), 0)
        compare(alphaAt(findChild(e, "bottomFlash"), 1), 0)
    }

    function test_band_geometry_data() {
        return [
            { tag: "no inset", inset: 0, gap: 0, fade: 28, x: 0, w: 300 },
            { tag: "inset 2", inset: 2, gap: 0, fade: 28, x: 2, w: 296 },
            { tag: "inset and right gap", inset: 2, gap: 10, fade: 40, x: 2, w: 286 },
        ]
    }
    function test_band_geometry(data) {
        const e = createTemporaryObject(edgesC, tc, { inset: data.inset, rightGap: data.gap, fadeHeight: data.fade })
        for (const name of ["topFade", "topFlash", "bottomFade", "bottomFlash"]) {
            const band = findChild(e, name)
            compare(band.x, data.x, name)
            compare(band.width, data.w, name)
        }
        compare(findChild(e, "topFade").y, data.inset)
        compare(findChild(e, "topFade").height, data.fade)
        compare(findChild(e, "topFlash").height, 10)
        compare(findChild(e, "bottomFade").y, 200 - data.inset - data.fade)
        compare(findChild(e, "bottomFlash").y, 200 - data.inset - 10)
        verify(!e.enabled)
    }

    // Records when the flag falls and how bright the glow got.
    function watch(e, flag, opacity) {
        const seen = { cleared: 0, peak: 0 }
        e[flag + "Changed"].connect(() => { if (!e[flag]) seen.cleared = Date.now() })
        e[opacity + "Changed"].connect(() => { seen.peak = Math.max(seen.peak, e[opacity]) })
        return seen
    }

    function test_flash_cycle_data() {
        return [ { tag: "top", flag: "flashTop", opacity: "topFlashOpacity" },
                 { tag: "bottom", flag: "flashBottom", opacity: "bottomFlashOpacity" } ]
    }
    function test_flash_cycle(data) {
        const e = createTemporaryObject(edgesC, tc)
        const seen = watch(e, data.flag, data.opacity)
        const start = Date.now()
        e[data.flag] = true
        tryVerify(() => seen.cleared > 0, 1000)
        const held = seen.cleared - start
        verify(held >= 110 && held < 250, "cleared after " + held + " ms")
        tryCompare(e, data.opacity, 0, 1000)
        // The flag falls halfway through the 240 ms rise: the glow turns back
        // before it reaches 0.55.
        verify(seen.peak > 0.2 && seen.peak < 0.55, "peak " + seen.peak)
    }

    function test_setting_the_flag_again_does_not_lengthen_it() {
        const e = createTemporaryObject(edgesC, tc)
        const seen = watch(e, "flashTop", "topFlashOpacity")
        const start = Date.now()
        e.flashTop = true
        wait(70)
        e.flashTop = true
        tryVerify(() => seen.cleared > 0, 1000)
        const held = seen.cleared - start
        verify(held >= 110 && held < 185, "cleared after " + held + " ms")
    }

    function test_both_edges_flash_at_once() {
        const e = createTemporaryObject(edgesC, tc)
        e.flashTop = true
        e.flashBottom = true
        verify(findChild(e, "topTimer").running)
        verify(findChild(e, "bottomTimer").running)
        tryVerify(() => !e.flashTop && !e.flashBottom, 1000)
    }

    function test_host_clearing_the_flag_stops_the_timer() {
        const e = createTemporaryObject(edgesC, tc)
        e.flashBottom = true
        wait(40)
        e.flashBottom = false
        verify(!findChild(e, "bottomTimer").running)
        tryCompare(e, "bottomFlashOpacity", 0, 1000)
    }
}
