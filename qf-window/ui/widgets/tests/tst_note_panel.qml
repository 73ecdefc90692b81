import QtQuick
import QtTest
import QuenFax.Widgets
import "helpers.js" as H

// NotePanel: caption and body placement, wrapping, family, colours.
TestCase {
    id: tc
    name: "NotePanel"
    width: 800
    height: 400
    when: windowShown
    visible: true

    Component { id: panelC; NotePanel { width: 344 } }

    function test_layout_data() {
        return [
            { tag: "caption and body", caption: "REPORT", pad: 16 },
            { tag: "no caption", caption: "", pad: 16 },
            { tag: "mouse report", caption: "REPORT", pad: 10 },
        ]
    }
    function test_layout(data) {
        const p = createTemporaryObject(panelC, tc, { caption: data.caption, body: "Error text", pad: data.pad })
        const body = findChild(p, "body")
        const caption = findChild(p, "caption")
        compare(body.x, data.pad)
        compare(body.width, 344 - 2 * data.pad)
        if (data.caption === "") {
            compare(caption.item, null)
            compare(body.y, data.pad)
            compare(p.height, 2 * data.pad + body.height)
        } else {
            compare(caption.x, data.pad)
            compare(caption.y, data.pad)
            compare(caption.item.wrapMode, Text.NoWrap)
            compare(H.hex(caption.item.color), "#6c737f")
            fuzzyCompare(caption.item.font.letterSpacing, 0.1 * p.captionSize, 0.01)
            compare(body.y, data.pad + caption.item.height + 6)
            compare(p.height, 2 * data.pad + caption.item.height + 6 + body.height)
        }
        compare(H.hex(p.color), "#0b0e12")
        compare(H.hex(p.border.color), "#23262d")
        compare(p.radius, 8)
    }

    function test_long_body_wraps() {
        const p = createTemporaryObject(panelC, tc, { caption: "REPORT",
            body: "install: cannot write /games/data/pak01.bin: No space left on device (os error 28) while unpacking" })
        const body = findChild(p, "body")
        verify(body.lineCount > 1)
        compare(body.width, 344 - 32)
        const brief = createTemporaryObject(panelC, tc, { caption: "REPORT", body: "short" })
        verify(p.height > brief.height)
    }

    function test_family_and_colour_data() {
        return [ { tag: "mono", mono: true, family: "JetBrains Mono" },
                 { tag: "interface font", mono: false, family: "Golos Text" } ]
    }
    function test_family_and_colour(data) {
        const p = createTemporaryObject(panelC, tc, { body: "text", mono: data.mono, bodySize: 13, bodyColor: Colors.textSoft })
        const body = findChild(p, "body")
        compare(body.font.family, data.family)
        compare(body.font.pixelSize, 13)
        compare(H.hex(body.color), "#c9cfd8")
    }

    function test_caption_comes_and_goes() {
        const p = createTemporaryObject(panelC, tc, { body: "text" })
        const caption = findChild(p, "caption")
        compare(caption.item, null)
        p.caption = "REPORT"
        verify(caption.item !== null)
        p.caption = ""
        compare(caption.item, null)
        compare(findChild(p, "body").y, 16)
    }
}
