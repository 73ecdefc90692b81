import QtQuick
import QtTest

// The window interface as QML sees it: every property readable with its
// default, one notification per change, bound and driver properties
// read-only, view properties writable, models that keep their delegates.
TestCase {
    id: test
    name: "WindowContract"

    // The defaults that are not the type's empty value.
    readonly property var nonEmpty: ({
        "screen": "language", "atLanguage": true, "stepCount": 8,
        "railTitles": ["Язык", "О сборке", "Установка"], "lang": "ru",
        "inputMode": "mouse", "platformFlag": true, "gameTitle": "Sample Game",
        "modalTone": "warning", "contentCount": 2, "finishFocusCount": 1,
        "focusCount": 2, "footerFocus": -2, "primaryIndex": -1, "secondaryIndex": -1,
        "quitIndex": -1, "stepText": " 1  8", "steamRowShown": true, "closeSteam": true,
        "focusUp": -1, "focusDown": 1, "pageKeys": true,
        "runtimeReady": true, "finishStatus": "ok", "finishNumberA": 2,
        "runtimeInstallSlot": -1, "runtimeCheckSlot": -1, "readyCloseSlot": -1, "readyBaseSlot": -1, "readyDepotSlot": -1,
        "finishSaveLogFocus": 1, "finishMoreFocus": 2, "finishCloseFocus": 2,
        "finishNextNote": -1, "finishPrevNote": -1
    })

    function emptyOf(kind) {
        switch (kind) {
        case "string": case "image": return ""
        case "bool": return false
        case "int": case "float": case "length": return 0
        case "strings": case "images": return []
        }
        return undefined
    }

    function init() { driver.reset() }

    function test_every_property_has_its_default() {
        const props = driver.properties()
        verify(props.length > 200)
        for (const p of props) {
            verify(p.qml in ui, p.name)
            if (p.kind === "model") {
                verify(ui[p.qml] !== null, p.name)
                compare(ui[p.qml].count, 0, p.name)
                compare(ui[p.qml].rowCount(), 0, p.name)
            } else if (p.kind === "record") {
                // Every field of a record starts empty.
                const record = ui[p.qml]
                if (p.qml === "words") compare(Object.keys(record).length, 34, p.name)
                verify(Object.keys(record).length > 0, p.name)
                for (const k in record) compare(record[k] === "" || record[k] === false, true, p.name + "." + k)
            } else {
                const expected = p.qml in nonEmpty ? nonEmpty[p.qml] : emptyOf(p.kind)
                compare(ui[p.qml], expected, p.name)
            }
        }
        // the four that later screens read
        for (const name of ["speedText", "browseError", "componentsProblem", "mediaExpanded"]) verify(name in ui, name)
    }

    function otherValue(kind, current) {
        switch (kind) {
        case "string": return current + "x"
        case "bool": return !current
        case "int": return current + 7
        case "float": case "length": return current + 0.25
        case "strings": return current.concat(["x"])
        }
        return undefined
    }

    function test_one_notification_per_change() {
        const props = driver.properties()
        let checked = 0
        for (const p of props) {
            if (p.writer === "bound" || p.writer === "window") continue
            if (otherValue(p.kind, ui[p.qml]) === undefined) continue
            let count = 0
            const counter = function() { count += 1 }
            ui[p.qml + "Changed"].connect(counter)
            const value = otherValue(p.kind, ui[p.qml])
            verify(driver.write(p.name, value), p.name)
            compare(count, 1, p.name)
            driver.write(p.name, value)
            compare(count, 1, p.name + " written again")
            compare(ui[p.qml], value, p.name)
            ui[p.qml + "Changed"].disconnect(counter)
            checked += 1
        }
        verify(checked > 150)
    }

    function test_only_view_properties_are_writable() {
        const props = driver.properties()
        for (const p of props) {
            if (p.kind === "model") continue
            const before = ui[p.qml]
            const value = otherValue(p.kind, before)
            if (value === undefined) continue
            let threw = false
            try {
                ui[p.qml] = value
            } catch (e) {
                threw = true
            }
            if (p.writer === "view") {
                verify(!threw, p.name)
                compare(ui[p.qml], value, p.name)
            } else {
                verify(threw, p.name + " is read-only")
                compare(ui[p.qml], before, p.name)
            }
        }
        driver.reset()
    }

    function test_bound_properties_follow_writes() {
        driver.fillWords()
        let flags = 0
        ui.atInstallChanged.connect(function() { flags += 1 })
        driver.write("screen", "install")
        verify(ui.atInstall)
        verify(!ui.atLanguage)
        compare(flags, 1)
        compare(ui.contentCount, 0)
        verify(ui.primaryShown)
        ui.mouseMode = true  // a view write recomputes too
        verify(ui.quitShown)
        compare(ui.quitIndex, 2)
        driver.write("install-state", 5)
        verify(ui.installEnded)
        driver.write("qr-index", -1)  // the wallet
        compare(ui.qrIndex, -1)
    }

    Repeater {
        id: logRows
        model: ui.logLines
        delegate: Item { property string line: model.text }
    }

    function test_log_edits_keep_delegates() {
        driver.replaceLog(["a", "b", "c"])
        compare(logRows.count, 3)
        const a = logRows.itemAt(0), b = logRows.itemAt(1), c = logRows.itemAt(2)
        driver.appendLog("d")
        compare(logRows.count, 4)
        verify(logRows.itemAt(0) === a)
        verify(logRows.itemAt(2) === c)
        driver.rewriteLog(1, "B")
        verify(logRows.itemAt(1) === b)
        compare(b.line, "B")
        driver.dropLog(1)
        verify(logRows.itemAt(0) === b)
        compare(logRows.count, 3)
        compare(ui.logLines.get(0).text, "B")
        driver.replaceLog(["x"])
        compare(logRows.count, 1)
        verify(logRows.itemAt(0) !== b)
    }

    function test_log_trims_at_400_keeping_delegates() {
        const lines = []
        for (let i = 0; i < 400; ++i) lines.push("line " + i)
        driver.replaceLog(lines)
        const second = logRows.itemAt(1)
        driver.appendLog("newest")
        compare(logRows.count, 400)
        verify(logRows.itemAt(0) === second)
        compare(logRows.itemAt(399).line, "newest")
    }

    Repeater {
        id: blockRows
        model: ui.pageBlocks
        delegate: Item {
            property alias lines: lineRows
            property int jump: model.jump
            Repeater {
                id: lineRows
                model: options
                delegate: Item { property string line: model.text }
            }
        }
    }

    function test_block_lines_keep_delegates() {
        driver.replaceBlocks([{"kind": "text", "lines": []}, {"kind": "rich-log", "lines": ["one"]}])
        compare(blockRows.count, 2)
        const block = blockRows.itemAt(1)
        const first = block.lines.itemAt(0)
        compare(first.line, "one")
        driver.appendBlockLine(1, "two")
        verify(blockRows.itemAt(1) === block)
        compare(block.jump, 1)
        compare(block.lines.count, 2)
        verify(block.lines.itemAt(0) === first)
        compare(block.lines.itemAt(1).line, "two")
    }
}
