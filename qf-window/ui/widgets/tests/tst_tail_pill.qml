import QtQuick
import QtTest
import QuenFax.Widgets
import "helpers.js" as H

// TailPill: width from arrow and label, capsule radius, fills, focus ring.
TestCase {
    id: tc
    name: "TailPill"
    width: 800
    height: 300
    when: windowShown
    visible: true

    Component { id: pillC; TailPill { x: 100; y: 100 } }
    SignalSpy { id: clicks; signalName: "clicked" }

    function test_geometry_data() {
        return [
            { tag: "gamepad", props: { label: "Newer lines", height: 44 }, pad: 18, radius: 22, ring: 18 },
            { tag: "mouse", props: { label: "Newer lines", height: 30, fontSize: 12, padX: 12 }, pad: 12, radius: 15, ring: 11 },
            { tag: "empty label", props: { label: "", height: 44 }, pad: 18, radius: 22, ring: 18 },
        ]
    }
    function test_geometry(data) {
        const p = createTemporaryObject(pillC, tc, data.props)
        const arrow = findChild(p, "arrow")
        const label = findChild(p, "label")
        compare(arrow.text, "↓")
        compare(p.width, 2 * data.pad + arrow.implicitWidth + 8 + label.implicitWidth)
        compare(arrow.x, data.pad)
        compare(label.x, data.pad + arrow.implicitWidth + 8)
        compare(p.radius, data.radius)
        compare(arrow.font.pixelSize, p.fontSize)
        compare(label.font.weight, 600)
        compare(arrow.font.weight, 700)
        p.focused = true
        const ring = findChild(p, "ring")
        compare(ring.x, 4)
        compare(ring.y, 4)
        compare(ring.item.width, p.width - 8)
        compare(ring.item.height, p.height - 8)
        compare(ring.item.radius, data.ring)
        compare(ring.item.border.width, 2)
        compare(H.hex(ring.item.border.color), "#0b0e12")
        // Above the body, below the arrow and the label.
        const order = []
        for (let i = 0; i < p.children.length; ++i)
            order.push(p.children[i])
        verify(order.indexOf(ring) >= 0)
        verify(order.indexOf(ring) < order.indexOf(arrow))
        p.focused = false
        compare(ring.item, null)
    }

    function test_fills_data() {
        return [ { tag: "idle", pointer: "idle", fill: "#e8a33d" },
                 { tag: "hovered", pointer: "hover", fill: "#f2b457" },
                 { tag: "pressed", pointer: "press", fill: "#c4832a" } ]
    }
    function test_fills(data) {
        const p = createTemporaryObject(pillC, tc, { label: "Newer", height: 44 })
        H.point(tc, p, data.pointer)
        compare(H.hex(p.color), data.fill)
        H.release(tc)
    }

    function test_click() {
        const p = createTemporaryObject(pillC, tc, { label: "Newer", height: 44 })
        clicks.clear()
        clicks.target = p
        mouseClick(p)
        compare(clicks.count, 1)
        mousePress(p)
        H.release(tc)
        compare(clicks.count, 1)
    }
}
