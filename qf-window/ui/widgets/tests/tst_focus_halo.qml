import QtQuick
import QtTest
import QuenFax.Widgets
import "helpers.js" as H

// FocusHalo: a 5 px ring just outside its host, corners concentric.
TestCase {
    id: tc
    name: "FocusHalo"
    when: windowShown
    visible: true

    Component { id: haloC; FocusHalo {} }

    function test_ring_data() {
        return [
            { tag: "defaults", props: {}, w: 10, h: 10, r: 13 },
            { tag: "pill", props: { hostWidth: 120, hostHeight: 40, radius: 5 }, w: 130, h: 50, r: 10 },
            { tag: "qr tile", props: { hostWidth: 165, hostHeight: 165, radius: 8 }, w: 175, h: 175, r: 13 },
        ]
    }
    function test_ring(data) {
        const halo = createTemporaryObject(haloC, tc, data.props)
        compare(halo.x, -5)
        compare(halo.y, -5)
        compare(halo.width, data.w)
        compare(halo.height, data.h)
        const ring = findChild(halo, "ring")
        compare(ring.radius, data.r)
        compare(ring.border.width, 5)
        compare(H.hex(ring.border.color), "#29e8a33d")
        compare(H.hex(ring.color), "#00000000")
        verify(!halo.enabled)
    }

    function test_follows_the_host() {
        const halo = createTemporaryObject(haloC, tc, { hostWidth: 50, hostHeight: 20 })
        halo.hostWidth = 80
        compare(halo.width, 90)
    }
}
