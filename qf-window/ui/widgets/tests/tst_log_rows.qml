import QtQuick
import QtTest
import QuenFax.Widgets
import "helpers.js" as H

// LogText colours by tone; the two row variants with and without a stamp.
TestCase {
    id: tc
    name: "LogRows"
    width: 800
    height: 300
    when: windowShown
    visible: true

    Component { id: textC; LogText {} }
    Component { id: shapedC; Text { font.family: "JetBrains Mono"; textFormat: Text.PlainText } }
    Component { id: mouseC; RichLogLineMouse { width: 300 } }
    Component { id: gamepadC; RichLogLineGamepad { width: 300 } }

    function test_tone_colours_data() {
        return [
            { tag: "ok", tone: "ok", colour: "#4bde87" },
            { tag: "warn", tone: "warn", colour: "#eccc54" },
            { tag: "error", tone: "error", colour: "#ff8c7a" },
            { tag: "info", tone: "info", colour: "#5fa8f5" },
            { tag: "active", tone: "active", colour: "#e8a33d" },
            { tag: "muted", tone: "muted", colour: "#4c525c" },
            { tag: "empty", tone: "", colour: "#6c737f" },
            { tag: "OK in capitals", tone: "OK", colour: "#6c737f" },
            { tag: "Error capitalised", tone: "Error", colour: "#6c737f" },
        ]
    }
    function test_tone_colours(data) {
        const t = createTemporaryObject(textC, tc, { tone: data.tone, text: "line" })
        compare(H.hex(t.color), data.colour)
        compare(t.font.family, "JetBrains Mono")
        compare(t.elide, Text.ElideRight)
        compare(t.wrapMode, Text.NoWrap)
    }

    // A line is shown as it was logged, markup and all.
    function test_markup_is_shown_as_text() {
        const marked = createTemporaryObject(textC, tc, { text: "<b>x</b>" })
        const plain = createTemporaryObject(textC, tc, { text: "<b>x</b>", textFormat: Text.PlainText })
        const bare = createTemporaryObject(textC, tc, { text: "x", textFormat: Text.PlainText })
        compare(marked.implicitWidth, plain.implicitWidth)
        verify(marked.implicitWidth > 4 * bare.implicitWidth)
    }

    function test_rows_data() {
        return [
            { tag: "mouse with stamp", c: mouseC, stamp: "12:00:01", size: 12, height: 18 },
            { tag: "mouse without stamp", c: mouseC, stamp: "", size: 12, height: 18 },
            { tag: "gamepad with stamp", c: gamepadC, stamp: "12:00:01", size: 14, height: 24 },
            { tag: "gamepad without stamp", c: gamepadC, stamp: "", size: 14, height: 24 },
        ]
    }
    function test_rows(data) {
        const row = createTemporaryObject(data.c, tc, { stamp: data.stamp, text: "Verified", tone: "ok" })
        compare(row.height, data.height)
        compare(row.implicitHeight, data.height)
        const message = findChild(row, "message")
        const stamp = findChild(row, "stamp")
        compare(message.font.pixelSize, data.size)
        compare(message.height, data.height)
        compare(H.hex(message.color), "#4bde87")
        if (data.stamp === "") {
            compare(stamp.item, null)
            compare(message.x, 0)
            compare(message.width, 300)
        } else {
            compare(stamp.item.text, data.stamp)
            compare(stamp.item.font.pixelSize, data.size)
            compare(stamp.item.font.family, "JetBrains Mono")
            compare(H.hex(stamp.item.color), "#4c525c")
            compare(stamp.item.height, data.height)
            compare(message.x, stamp.item.implicitWidth + 8)
            compare(message.width, 300 - message.x)
        }
    }

    function test_stamp_comes_and_goes() {
        const row = createTemporaryObject(gamepadC, tc, { text: "line" })
        const stamp = findChild(row, "stamp")
        compare(stamp.item, null)
        row.stamp = "10:00:00"
        verify(stamp.item !== null)
        verify(findChild(row, "message").x > 8)
        row.stamp = ""
        compare(stamp.item, null)
        compare(findChild(row, "message").x, 0)
    }

    function test_long_message_is_elided_and_stamp_kept() {
        const row = createTemporaryObject(mouseC, tc, { stamp: "12:00:07", width: 200,
            text: "A very long message that cannot fit into two hundred pixels at all" })
        const message = findChild(row, "message")
        verify(message.truncated)
        compare(message.x, findChild(row, "stamp").item.implicitWidth + 8)
        verify(message.implicitWidth > message.width)
    }

    function test_stamp_alone() {
        const row = createTemporaryObject(gamepadC, tc, { stamp: "12:00:08", text: "" })
        verify(findChild(row, "stamp").item !== null)
        compare(findChild(row, "message").text, "")
    }

    // Latin, Greek and Cyrillic lines skip contextual shaping (no ligature
    // stands for "->" or "!="); lines in scripts that need it are shaped
    // (Arabic letters joined, Hebrew right to left). Each line is drawn as
    // a plain Text with shaping on or off draws it.
    function test_shaping_by_script_data() {
        return [
            { tag: "file path and arrows", text: "unpacked Content/Paks/chunk-0000123.pak -> != ===", shaped: false },
            { tag: "Cyrillic", text: "Установка файлов игры: готово", shaped: false },
            { tag: "Latin with combining accents", text: "cafe\u0301 \u0438\u0306", shaped: false },
            { tag: "Arabic", text: "unpacked \u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645.pak", shaped: true },
            { tag: "Hebrew", text: "\u05e9\u05dc\u05d5\u05dd.txt", shaped: true },
            { tag: "emoji", text: "done \ud83d\udc4d", shaped: true },
        ]
    }
    function test_shaping_by_script(data) {
        const t = createTemporaryObject(textC, tc, { text: data.text, y: 100 })
        const ref = createTemporaryObject(shapedC, tc, { text: data.text, y: 150, color: t.color,
                                                         "font.pixelSize": t.font.pixelSize,
                                                         "font.preferShaping": data.shaped })
        const other = createTemporaryObject(shapedC, tc, { text: data.text, y: 200, color: t.color,
                                                           "font.pixelSize": t.font.pixelSize,
                                                           "font.preferShaping": !data.shaped })
        waitForRendering(t)
        const drawn = grabImage(t)
        verify(drawn.equals(grabImage(ref)), "drawn as a " + (data.shaped ? "shaped" : "plain") + " line")
        // the case tells the two paths apart
        if (data.tag === "file path and arrows" || data.tag === "Arabic") verify(!drawn.equals(grabImage(other)))
    }
}
