import QtQuick
import QtTest
import QuenFax.Widgets
import "helpers.js" as H

// QrTile: plate, optional caption and its room, halo, clicks.
TestCase {
    id: tc
    name: "QrTile"
    width: 800
    height: 400
    when: windowShown
    visible: true

    Component { id: tileC; QrTile { x: 50; y: 50 } }
    SignalSpy { id: clicks; signalName: "clicked" }

    function test_sizes_data() {
        return [
            { tag: "gamepad, captioned", props: { size: 165, caption: "Chat", captionSize: 14 }, height: 165 + 8 + 21 },
            { tag: "mouse thumbnail", props: { size: 49, captionSize: 12 }, height: 49 },
            { tag: "defaults", props: {}, height: 160 },
        ]
    }
    function test_sizes(data) {
        const t = createTemporaryObject(tileC, tc, data.props)
        compare(t.width, t.size)
        compare(t.height, data.height)
        const caption = findChild(t, "caption")
        compare(caption.item !== null, !!data.props.caption)
        if (caption.item) {
            compare(caption.y, t.size + 8)
            compare(caption.item.width, t.size)
            compare(caption.item.height, 1.5 * t.captionSize)
            compare(caption.item.horizontalAlignment, Text.AlignHCenter)
            compare(caption.item.wrapMode, Text.NoWrap)
            compare(caption.item.elide, Text.ElideRight)
            compare(H.hex(caption.item.color), "#a2a8b2")
        }
        // A QR plate is scaled without smoothing, so its modules stay sharp.
        verify(!findChild(t, "picture").smooth)
    }

    function test_plate_data() {
        return [ { tag: "plain", highlighted: false, bw: 1, bc: "#333842" },
                 { tag: "highlighted", highlighted: true, bw: 2, bc: "#f2b457" } ]
    }
    function test_plate(data) {
        const t = createTemporaryObject(tileC, tc, { size: 165, highlighted: data.highlighted })
        const plate = findChild(t, "plate")
        compare(H.hex(plate.color), "#ffffff")
        compare(plate.radius, 8)
        compare(plate.border.width, data.bw)
        compare(H.hex(plate.border.color), data.bc)
        const halo = findChild(t, "halo")
        compare(halo.item !== null, data.highlighted)
        if (halo.item) {
            compare(halo.item.width, 175)
            compare(findChild(halo.item, "ring").radius, 13)
        }
        clicks.clear()
        clicks.target = t
        mouseClick(plate)
        compare(clicks.count, 1)
    }

    function test_picture_inside_the_frame() {
        const t = createTemporaryObject(tileC, tc, { size: 120, image: Pictures.glyphA })
        const picture = findChild(t, "picture")
        compare(picture.width, 112)
        compare(picture.x, 4)
        compare(picture.fillMode, Image.PreserveAspectFit)
        tryCompare(picture, "status", Image.Ready)
    }

    function test_caption_comes_and_goes() {
        const t = createTemporaryObject(tileC, tc, { size: 100 })
        t.caption = "Site"
        compare(t.height, 100 + 8 + 21)
        t.caption = ""
        compare(t.height, 100)
        compare(findChild(t, "caption").item, null)
    }
}
