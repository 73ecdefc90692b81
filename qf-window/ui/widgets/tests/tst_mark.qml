import QtQuick
import QtTest
import QuenFax.Widgets
import "helpers.js" as H

// Mark: outline and fill by selected and muted, shapes by radio.
TestCase {
    id: tc
    name: "Mark"
    when: windowShown
    visible: true

    Component { id: markC; Mark {} }

    function test_look_data() {
        return [
            { tag: "off", selected: false, muted: false, radio: false, border: "#4c525c", fill: "", radius: 5 },
            { tag: "off, muted", selected: false, muted: true, radio: false, border: "#4c525c", fill: "", radius: 5 },
            { tag: "on", selected: true, muted: false, radio: false, border: "#e8a33d", fill: "#e8a33d", radius: 5, side: 11, inner: 2 },
            { tag: "on, muted", selected: true, muted: true, radio: false, border: "#4c525c", fill: "#4c525c", radius: 5, side: 11, inner: 2 },
            { tag: "radio off", selected: false, muted: false, radio: true, border: "#4c525c", fill: "", radius: 10 },
            { tag: "radio on", selected: true, muted: false, radio: true, border: "#e8a33d", fill: "#e8a33d", radius: 10, side: 9, inner: 5 },
            { tag: "radio on, muted", selected: true, muted: true, radio: true, border: "#4c525c", fill: "#4c525c", radius: 10, side: 9, inner: 5 },
        ]
    }
    function test_look(data) {
        const m = createTemporaryObject(markC, tc, { selected: data.selected, muted: data.muted, radio: data.radio })
        compare(m.width, 20)
        compare(m.height, 20)
        compare(m.border.width, 2)
        compare(H.hex(m.border.color), data.border)
        compare(m.radius, data.radius)
        const fill = findChild(m, "fill")
        if (data.fill === "") {
            compare(fill.item, null)
            return
        }
        compare(fill.item.width, data.side)
        compare(fill.item.height, data.side)
        compare(fill.item.radius, data.inner)
        compare(fill.x, (20 - data.side) / 2)
        compare(fill.y, (20 - data.side) / 2)
        compare(H.hex(fill.item.color), data.fill)
    }

    function test_unselecting_removes_the_fill() {
        const m = createTemporaryObject(markC, tc, { selected: true })
        const fill = findChild(m, "fill")
        verify(fill.item !== null)
        m.selected = false
        compare(fill.item, null)
        compare(H.hex(m.border.color), "#4c525c")
    }
}
