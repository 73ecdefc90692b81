import QtQuick
import QtTest
import QuenFax.Widgets
import "helpers.js" as H

// WalletBlock: the QR part, compact sizes, copying to the clipboard and the
// 1.6 s confirmation.
TestCase {
    id: tc
    name: "WalletBlock"
    width: 800
    height: 400
    when: windowShown
    visible: true

    Component {
        id: walletC
        WalletBlock {
            x: 20; y: 20; width: 344
            address: "UQBvI0aFLnw2QbZgjMPCLRdtRHxhUyinQudg6sdiohIwg5jL"
            title: "SUPPORT"
            copyLabel: "Copy address"
            copiedLabel: "Copied"
        }
    }
    SignalSpy { id: qrClicks; signalName: "qrClicked" }
    TextInput { id: pasted; visible: false }

    function test_layout_data() {
        return [
            { tag: "with QR", qr: Pictures.glyphA, compact: false, pad: 14, side: 88, shown: true },
            { tag: "with QR, compact", qr: Pictures.glyphA, compact: true, pad: 10, side: 72, shown: true },
            { tag: "no QR", qr: "", compact: false, pad: 14, side: 88, shown: false },
            { tag: "QR that serves nothing", qr: "image://qf/nothing", compact: true, pad: 10, side: 72, shown: false },
        ]
    }
    function test_layout(data) {
        // A plate address with no picture behind it (the window never hands
        // one out): the image loader says so, and the wallet shows no QR.
        if (data.qr === "image://qf/nothing")
            ignoreWarning(/Failed to get image from provider: image:\/\/qf\/nothing$/)
        const w = createTemporaryObject(walletC, tc, { qr: data.qr, compact: data.compact })
        const part = findChild(w, "qrPart")
        tryCompare(w, "hasQr", data.shown)
        compare(part.item !== null, data.shown)
        const column = findChild(w, "column")
        if (data.shown) {
            compare(part.x, data.pad)
            compare(part.y, data.pad)
            compare(part.item.width, data.side)
            compare(column.x, data.pad + data.side + 12)
            compare(w.height, Math.max(data.side, w.stackHeight) + 2 * data.pad)
        } else {
            compare(column.x, data.pad)
            compare(w.height, w.stackHeight + 2 * data.pad)
        }
        compare(column.width, 344 - column.x - data.pad)
        const button = findChild(w, "copyButton")
        compare(button.width, column.width)
        compare(button.height, 30)
        compare(H.hex(w.color), "#0b0e12")
        compare(H.hex(w.border.color), "#16191f")
        compare(w.radius, 12)
        const heading = findChild(w, "heading")
        compare(heading.font.pixelSize, 12)
        compare(heading.font.letterSpacing, 1)
        compare(heading.font.family, "Golos Text")
        compare(H.hex(heading.color), "#6c737f")
    }

    function test_qr_click() {
        const w = createTemporaryObject(walletC, tc, { qr: Pictures.glyphA })
        tryCompare(w, "hasQr", true)
        qrClicks.clear()
        qrClicks.target = w
        mouseClick(findChild(w, "qrPart").item)
        compare(qrClicks.count, 1)
    }

    // The address shows read-only on one line, cut in the middle when long;
    // the copy goes through a hidden field holding the same text.
    function test_address_shows_on_one_line() {
        const w = createTemporaryObject(walletC, tc, {})
        const line = findChild(w, "address")
        compare(line.text, w.address)
        compare(line.wrapMode, Text.NoWrap)
        compare(line.elide, Text.ElideMiddle)
        compare(line.width, findChild(w, "column").width)
        verify(line.truncated, "48 characters do not fit 318 px at 13 px")
        compare(line.font.family, "JetBrains Mono")
        const heading = findChild(w, "heading")
        compare(line.y, heading.y + heading.height + 8)
        // the button beside the code, under the address (it stands in the
        // block, the address in the column)
        compare(findChild(w, "copyButton").y, findChild(w, "column").y + line.y + line.height + 8)
        compare(w.stackHeight, heading.height + 8 + line.height + 8 + 30)
        const box = findChild(w, "fieldBox")
        compare(box.width, 0)
        verify(box.clip)
        compare(findChild(w, "field").text, w.address)
        verify(findChild(w, "field").readOnly)
        verify(!findChild(w, "field").activeFocus)
    }

    function test_copy_puts_the_address_on_the_clipboard() {
        const w = createTemporaryObject(walletC, tc, {})
        const label = findChild(w, "copyLabel")
        compare(label.text, "Copy address")
        compare(H.hex(label.color), "#a2a8b2")
        mouseClick(findChild(w, "copyButton"))
        verify(w.copied)
        compare(label.text, "Copied")
        compare(H.hex(label.color), "#4bde87")
        pasted.text = ""
        pasted.paste()
        compare(pasted.text, w.address)
        H.release(tc)
    }

    function test_confirmation_is_not_extended() {
        const w = createTemporaryObject(walletC, tc, {})
        let cleared = 0
        w.copiedChanged.connect(() => { if (!w.copied) cleared = Date.now() })
        const button = findChild(w, "copyButton")
        const start = Date.now()
        mouseClick(button)
        wait(1000)
        mouseClick(button)
        verify(w.copied)
        tryVerify(() => cleared > 0, 3000)
        const held = cleared - start
        verify(held >= 1590 && held < 2100, "confirmed for " + held + " ms")
        compare(findChild(w, "copyLabel").text, "Copy address")
    }

    function test_hover_changes_only_the_fill() {
        const w = createTemporaryObject(walletC, tc, {})
        const button = findChild(w, "copyButton")
        H.point(tc, button, "idle")
        compare(H.hex(button.color), "#0e1117")
        H.point(tc, button, "hover")
        compare(H.hex(button.color), "#191d24")
        compare(H.hex(findChild(w, "copyLabel").color), "#a2a8b2")
        H.release(tc)
    }
}
