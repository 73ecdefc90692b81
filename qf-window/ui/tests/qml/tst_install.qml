import QtQuick
import QtTest
import QuenFax

// The install screens on stand-in host frames: the mouse step in the mouse
// content area of a 1280 x 800 window (1084 x 700, the step 24 px in), the
// gamepad page in the page area (1280 x 668).
TestCase {
    id: test
    name: "InstallScreens"
    when: windowShown
    width: 1280
    height: 800
    visible: true

    readonly property QtObject windowUi: ui

    Component { id: stepComponent; InstallStepMouse { ui: test.windowUi; x: 24; y: 24; width: 1036; height: 652 } }
    Component { id: pageComponent; InstallPageGamepad { ui: test.windowUi; width: 1280; height: 668 } }
    Component { id: mouseShellComponent; MouseShell { ui: test.windowUi } }

    function chips(n, current) {
        const out = []
        for (let i = 0; i < n; ++i)
            out.push({ title: "Stage " + (i + 1), stepText: i === current ? (i + 1) + " of " + n : "",
                       state: i < current ? 2 : i === current ? 1 : 0 })
        return out
    }

    function init() {
        driver.reset()
        driver.replaceLog([])
    }

    function find(item, name) {
        if (!item) return null
        if (item.objectName === name) return item
        for (let i = 0; i < item.children.length; ++i) {
            const f = find(item.children[i], name)
            if (f) return f
        }
        return null
    }

    function makeStep() {
        const step = createTemporaryObject(stepComponent, test)
        verify(step)
        step.layoutNow()
        return step
    }

    // The install log of either mode shown and filled to its cap of 400
    // rows, following its newest line.
    function logAtTheCap(gamepad) {
        driver.write("log-shown", true)
        const log = gamepad ? createTemporaryObject(pageComponent, test).logView : makeStep().logPanel.log
        driver.feed(400, "line ")
        tryVerify(() => log.holding, 500)
        tryVerify(() => log.following, 500)
        return log
    }
    // The rows at the top and at the bottom of the log's view.
    function topShown(log, view) { return view.indexAt(view.width / 2, view.contentY + log.padTop + log.rowHeight / 2) }
    function lastShown(log, view) {
        return view.indexAt(view.width / 2, view.contentY + view.height - log.padBottom - log.rowHeight / 2)
    }
    // How many rows the log's view holds (laid out, given a line).
    function rowsHeld(view) {
        let held = 0
        for (let i = 0; i < view.count; ++i)
            if (view.itemAtIndex(i) !== null) ++held
        return held
    }
    // The most rows the log's box shows at once.
    function room(log) { return Math.ceil(log.visibleHeight / log.rowHeight) + 1 }

    function test_mouse_panels_cap_data() {
        return [
            { tag: "no screenshots, no tips", shots: false, tips: false, log: false, panels: -1, tipsAtBottom: false },
            { tag: "tips only: at the bottom", shots: false, tips: true, log: false, panels: -1, tipsAtBottom: true },
            { tag: "screenshots: capped at 320", shots: true, tips: true, log: false, panels: 320, tipsAtBottom: true },
            { tag: "log open lifts the cap", shots: true, tips: false, log: true, panels: -1, tipsAtBottom: false },
        ]
    }
    function test_mouse_panels_cap(data) {
        driver.write("tips", data.tips ? ["Tip one", "Tip two"] : [])
        driver.setScreenshots(data.shots ? ["/nonexistent/a.png"] : [])
        driver.write("log-shown", data.log)
        driver.setChips("stage-chips-first", chips(4, 1))
        const step = makeStep()
        wait(50)
        const bottom = find(step, "bottomArea")
        const panels = find(step, "panels")
        verify(bottom && panels)
        if (data.panels > 0) compare(panels.height, data.panels)
        else compare(panels.height, bottom.height)
        const tips = find(step, "tips")
        if (data.tipsAtBottom) compare(tips.y + tips.height, panels.height)
    }

    function test_mouse_slide() {
        driver.write("log-shown", false)
        const step = makeStep()
        const overlay = find(step, "logOverlay")
        const bottom = find(step, "bottomArea")
        compare(overlay.y, bottom.height)
        driver.write("log-shown", true)
        tryCompare(overlay, "y", 0, 1000)
        // A second toggle mid-slide turns back from where it is: the
        // overlay never reaches the bottom on its way back up.
        let peak = 0
        const track = () => { peak = Math.max(peak, overlay.y) }
        overlay.yChanged.connect(track)
        driver.write("log-shown", false)
        tryVerify(() => overlay.y > 0, 1000)
        driver.write("log-shown", true)
        verify(overlay.y < bottom.height)
        tryCompare(overlay, "y", 0, 1000)
        overlay.yChanged.disconnect(track)
        verify(peak > 0 && peak < bottom.height, "turned back at " + peak)
    }

    // A stopped install's note is the driver's: what the stop kept, or what
    // it removed (the keep text once showed after a delete too); none
    // while running, none when the driver has nothing to say.
    function test_stop_note_data() {
        return [
            { tag: "kept", state: 5, stopped: true, note: "The files are still there", shown: true },
            { tag: "removed", state: 5, stopped: true, note: "What this install wrote is removed: 3 MB", shown: true },
            { tag: "nothing to say", state: 5, stopped: true, note: "", shown: false },
            { tag: "running", state: 2, stopped: false, note: "", shown: false }
        ]
    }
    function test_stop_note(data) {
        driver.write("install-state", data.state)
        driver.write("install-stopped", data.stopped)
        driver.write("stop-note", data.note)
        const step = makeStep()
        const note = find(step, "resumeNote")
        verify(note)
        compare(note.active, data.shown)
        if (data.shown) compare(note.item.text, data.note)
    }

    function test_gamepad_region_data() {
        return [ { tag: "no detail line", detail: "" }, { tag: "detail line", detail: "plugin: copying" } ]
    }
    function test_gamepad_region(data) {
        driver.write("detail-text", data.detail)
        driver.setChips("stage-chips", chips(6, 2))
        const page = createTemporaryObject(pageComponent, test)
        page.layoutNow()
        const region = find(page, "lowerRegion")
        const text = find(page, "textRow")
        const above = 8 + 52 + 14 + 36 + 14 + text.height + 14
        const detail = find(page, "detail")
        const line = data.detail === "" ? 0 : detail.height + 14
        compare(region.y, above)
        compare(region.height, 668 - above - 8 - line)
        compare(find(page, "chipRow").children.length >= 6, true)
    }

    // The gamepad's open log by keys: no row is cut at its top as it
    // follows the newest line; the up arrow scrolls it (it once took the
    // right stick only) by whole rows to its first line, the down arrow
    // back to the newest, where the key goes on to the focus; the save-log
    // button is the panel's focus stop, drawn lit, and Return there saves.
    function test_gamepad_log_by_keys() {
        driver.fillWords({ saveLog: "Save the log" })
        driver.write("install-state", 3)
        driver.write("screen", "install")
        driver.write("mouse-mode", false)
        const log = logAtTheCap(true)
        let page = log.parent
        while (page && !("keyScroll" in page)) page = page.parent
        verify(page, "the page")
        const view = find(log, "rows")
        // The row at the view's very top starts there: it is not cut.
        const uncut = () => {
            const at = view.contentY
            const row = view.itemAt(view.width / 2, at + 0.5)
            return row === null || Math.abs(row.y - at) < 0.5
        }
        verify(uncut(), "following the newest line")
        compare(ui.contentCount, 1, "the save-log button's stop")
        compare(ui.focusIndex, 0)
        const saveLog = find(page, "saveLog")
        verify(saveLog.focused, "the save-log button wears the focus")
        let presses = 0
        while (page.keyScroll(Qt.Key_Up) && presses < 500) {
            ++presses
            verify(uncut(), "after " + presses + " up presses")
        }
        verify(presses > 10, presses + " presses")
        compare(topShown(log, view), 0, "the first line at the top")
        verify(!log.following)
        presses = 0
        while (page.keyScroll(Qt.Key_Down) && presses < 500) ++presses
        compare(lastShown(log, view), ui.logLines.count - 1, "the newest line at the bottom")
        verify(page.keyScroll(Qt.Key_PageUp))
        verify(page.keyScroll(Qt.Key_PageDown))
        verify(!page.keyScroll(Qt.Key_Down), "at the end the key goes to the focus")
        // The keys reach the button and the footer; Return on it saves.
        driver.recordCallbacks()
        verify(ui.pressKey(Qt.Key_Return))
        compare(driver.takeFired(), ["save_log()"])
        verify(ui.pressKey(Qt.Key_Down))
        compare(ui.focusIndex, 1)
        verify(!saveLog.focused)
        // Closed, the log takes no keys and has no stop.
        driver.write("log-shown", false)
        compare(ui.contentCount, 0)
        verify(!page.keyScroll(Qt.Key_Up))
    }

    // The mouse step's open log by keys, through the frame that maps them:
    // no row is cut at its top as it follows the newest line; Up and
    // PageUp scroll it back by whole rows to its first line, Down and
    // PageDown to the newest, where the key goes on to the focus.
    function test_mouse_log_by_keys_data() {
        return [{ tag: "1280x800", w: 1280, h: 800 }, { tag: "1024x640", w: 1024, h: 640 }]
    }
    function test_mouse_log_by_keys(data) {
        driver.write("mouse-mode", true)
        driver.write("install-state", 3)
        driver.write("screen", "install")
        driver.write("log-shown", true)
        const shell = createTemporaryObject(mouseShellComponent, test, { width: data.w, height: data.h })
        verify(shell)
        wait(0)
        const step = find(shell, "installHost").item
        verify(step && ("logPanel" in step), "the install step in the frame")
        step.layoutNow()
        const log = step.logPanel.log
        driver.feed(400, "line ")
        tryVerify(() => log.holding && log.following, 500)
        const view = find(log, "rows")
        const uncut = () => {
            const at = view.contentY
            const row = view.itemAt(view.width / 2, at + 0.5)
            return row === null || Math.abs(row.y - at) < 0.5
        }
        verify(uncut(), "following the newest line, the top row whole")
        verify(shell.keyScroll(Qt.Key_Up), "Up reaches the log")
        verify(!log.following)
        verify(uncut())
        verify(shell.keyScroll(Qt.Key_PageUp), "PageUp reaches the log")
        let presses = 0
        while (shell.keyScroll(Qt.Key_PageUp) && presses < 500) ++presses
        compare(topShown(log, view), 0, "the first line at the top")
        presses = 0
        while (shell.keyScroll(Qt.Key_Down) && presses < 500) {
            ++presses
            verify(uncut(), "after " + presses + " down presses")
        }
        compare(lastShown(log, view), ui.logLines.count - 1, "the newest line at the bottom")
        verify(!shell.keyScroll(Qt.Key_Down), "at the end the key goes on")
    }

    // The reader scrolled up in a full log keeps the same line at the top
    // while every step trims rows from the front: a few, or a hundred at
    // once (many plugins printing together).
    function test_hold_at_the_cap_data() {
        return [ { tag: "gamepad, 3 a step", gamepad: true, batch: 3 },
                 { tag: "mouse, 3 a step", gamepad: false, batch: 3 },
                 { tag: "gamepad, 100 a step", gamepad: true, batch: 100 },
                 { tag: "mouse, 100 a step", gamepad: false, batch: 100 } ]
    }
    function test_hold_at_the_cap(data) {
        const log = logAtTheCap(data.gamepad)
        const view = find(log, "rows")
        verify(view)
        // Scroll up by 60 rows' height.
        view.contentY = view.contentY - 60 * log.rowHeight
        verify(!log.following)
        const pill = find(log, "pill")
        verify(pill.item !== null, "the pill shows while the reader is away from the newest line")
        const topIndex = () => topShown(log, view)
        const topText = () => ui.logLines.get(topIndex()).text
        const before = topText()
        verify(before !== undefined)
        for (let t = 0; t < 3; ++t) {
            driver.feed(data.batch, "more ")
            compare(topText(), before, "after step " + t)
        }
        verify(log.unseen)
        // The pill's click asks the driver (log_return), whose answer sends
        // the log back to the newest line, following again.
        driver.serveLogReturn()
        const returns = ui.logReturnCount
        mouseClick(pill.item)
        compare(ui.logReturnCount, returns + 1, "the click reached log_return")
        tryVerify(() => log.following, 1000)
        tryVerify(() => pill.item === null, 1000, "the pill goes with the reader back at the newest line")
        compare(ui.logLines.get(ui.logLines.count - 1).text, "more " + (400 + 3 * data.batch - 1))
        const last = () => lastShown(log, view)
        tryVerify(() => last() === ui.logLines.count - 1, 1000, "the newest line at the bottom")
    }

    // A reader at the newest line stays there through every step, a step
    // that replaces every row at the cap too: the step's last line is at
    // the bottom as soon as the step is over, and the box measures the
    // rows the step settled on.
    function test_follow_at_the_cap_data() {
        return [ { tag: "gamepad, 3 a step", gamepad: true, batch: 3 },
                 { tag: "mouse, 3 a step", gamepad: false, batch: 3 },
                 { tag: "gamepad, 900 a step", gamepad: true, batch: 900 },
                 { tag: "mouse, 900 a step", gamepad: false, batch: 900 },
                 { tag: "gamepad, 3000 a step", gamepad: true, batch: 3000 },
                 { tag: "mouse, 3000 a step", gamepad: false, batch: 3000 } ]
    }
    function test_follow_at_the_cap(data) {
        const log = logAtTheCap(data.gamepad)
        const view = find(log, "rows")
        verify(view)
        const last = () => lastShown(log, view)
        let total = 400
        for (let t = 0; t < 3; ++t) {
            driver.feed(data.batch, "more ")
            total += data.batch
            verify(log.following, "still following after step " + t)
            compare(log.rows, 400)
            compare(last(), ui.logLines.count - 1, "the newest row at the bottom after step " + t)
            compare(ui.logLines.get(last()).text, "more " + (total - 1))
            verify(log.bottomGap <= 4, "no gap under the newest row after step " + t + ": " + log.bottomGap)
        }
    }

    // A log short of its cap, following, gets one step far past the cap (a
    // plugin handing over 3,000 lines at once): it stays at its newest
    // line, and the next small step too. A log shorter than its box grows
    // to fill it in that step; the view moving then is no scroll of the
    // reader's.
    function test_follow_a_flood_from_a_short_log_data() {
        return [ { tag: "gamepad, empty", gamepad: true, before: 0 },
                 { tag: "gamepad, 5 lines (shorter than the box)", gamepad: true, before: 5 },
                 { tag: "mouse, 5 lines (shorter than the box)", gamepad: false, before: 5 },
                 { tag: "gamepad, 40 lines", gamepad: true, before: 40 },
                 { tag: "mouse, 40 lines", gamepad: false, before: 40 },
                 { tag: "gamepad, 390 lines", gamepad: true, before: 390 },
                 { tag: "mouse, 390 lines", gamepad: false, before: 390 },
                 { tag: "gamepad, before the log settles", gamepad: true, before: 0, early: true },
                 { tag: "mouse, before the log settles", gamepad: false, before: 20, early: true } ]
    }
    function test_follow_a_flood_from_a_short_log(data) {
        driver.write("log-shown", true)
        const log = data.gamepad ? createTemporaryObject(pageComponent, test).logView : makeStep().logPanel.log
        if (data.before > 0) driver.feed(data.before, "line ")
        if (!data.early) {
            tryVerify(() => log.holding, 500)
            tryVerify(() => log.following, 500)
        }
        const view = find(log, "rows")
        const last = () => lastShown(log, view)
        driver.feed(3000, "chatty line ")
        if (data.early) {
            tryVerify(() => log.holding, 500)
            wait(50)
        }
        verify(log.following, "still following after the flood")
        compare(log.rows, 400)
        compare(ui.logLines.get(last()).text, "chatty line " + (data.before + 2999))
        verify(log.bottomGap <= 4, "no gap under the newest row: " + log.bottomGap)
        wait(50)
        verify(log.following, "still following a frame later")
        compare(ui.logLines.get(last()).text, "chatty line " + (data.before + 2999))
        driver.feed(1, "done ")
        compare(ui.logLines.get(last()).text, "done " + (data.before + 3000))
        verify(find(log, "pill").item === null, "no pill while following")
    }

    // The reader holds the scroll bar's thumb while many lines arrive and
    // as many old ones go: the lines under the reader's eyes stay, and the
    // drag goes on from there.
    function test_hold_while_the_thumb_is_held_data() {
        return [ { tag: "gamepad, 3 a step", gamepad: true, batch: 3 },
                 { tag: "mouse, 3 a step", gamepad: false, batch: 3 },
                 { tag: "gamepad, 90 a step", gamepad: true, batch: 90 },
                 { tag: "mouse, 90 a step", gamepad: false, batch: 90 } ]
    }
    function test_hold_while_the_thumb_is_held(data) {
        const log = logAtTheCap(data.gamepad)
        wait(400)  // the log panel's slide
        const view = find(log, "rows")
        const bar = find(log, "scrollBar")
        const thumb = find(bar, "thumb")
        const topIndex = () => topShown(log, view)
        const topText = () => ui.logLines.get(topIndex()).text
        let y = thumb.y + thumb.height / 2
        mousePress(bar, 7, y)
        y -= 30
        mouseMove(bar, 7, y)
        verify(!log.following)
        for (let t = 0; t < 3; ++t) {
            const before = topText()
            driver.feed(data.batch, "more ")
            compare(topText(), before, "fed while held, step " + t)
            mouseMove(bar, 7, y)
            compare(topText(), before, "the pointer has not moved, step " + t)
            const at = log.scroll
            y -= 2
            mouseMove(bar, 7, y)
            verify(log.scroll > at && log.scroll - at < 3 * log.rowHeight, "a small move scrolls a little: " + (log.scroll - at))
        }
        mouseRelease(bar, 7, y)
    }

    // Out of sight the log only keeps its place; shown again it stands
    // where the reader left it, or at the newest line while following.
    function test_hidden_log_keeps_its_place_data() {
        return [
            { tag: "gamepad, following", gamepad: true, reading: false, batch: 50 },
            { tag: "gamepad, reading", gamepad: true, reading: true, batch: 50 },
            { tag: "mouse, following", gamepad: false, reading: false, batch: 50 },
            { tag: "mouse, reading", gamepad: false, reading: true, batch: 50 },
            { tag: "gamepad, following a flood", gamepad: true, reading: false, batch: 3000 },
            { tag: "mouse, following a flood", gamepad: false, reading: false, batch: 3000 },
        ]
    }
    function test_hidden_log_keeps_its_place(data) {
        const log = logAtTheCap(data.gamepad)
        const view = find(log, "rows")
        const topIndex = () => topShown(log, view)
        const topText = () => ui.logLines.get(topIndex()).text
        if (data.reading) view.contentY = view.contentY - 60 * log.rowHeight
        const before = topText()
        verify(before !== undefined)
        driver.write("log-shown", false)
        tryVerify(() => !log.shown, 1000)
        for (let t = 0; t < 3; ++t) {
            driver.feed(data.batch, "more " + t + " ")
            wait(20)
            compare(rowsHeld(view), 0, "no rows laid out out of sight, step " + t)
        }
        compare(log.following, !data.reading)
        driver.write("log-shown", true)
        tryVerify(() => log.shown, 1000)
        verify(rowsHeld(view) <= room(log), rowsHeld(view) + " rows held")
        if (data.reading) {
            compare(topText(), before)
        } else {
            const last = () => lastShown(log, view)
            tryVerify(() => last() === ui.logLines.count - 1, 1000, "the newest line at the bottom")
            compare(log.bottomGap, 0)
        }
    }

    // A log closed when the screen opens holds no rows while floods come
    // and go; opened, it stands at its newest line, following, and makes
    // only the rows it shows on the way (a view moved while it holds no
    // rows would make every row in between).
    function test_log_closed_from_the_start_data() {
        return [ { tag: "gamepad", gamepad: true }, { tag: "mouse", gamepad: false } ]
    }
    function test_log_closed_from_the_start(data) {
        driver.write("log-shown", false)
        const log = data.gamepad ? createTemporaryObject(pageComponent, test).logView : makeStep().logPanel.log
        const view = find(log, "rows")
        verify(!log.shown)
        driver.feed(400, "line ")
        tryVerify(() => log.holding, 500)
        let total = 400
        for (let t = 0; t < 3; ++t) {
            driver.feed(3000, "flood ")
            total += 3000
            wait(20)
            compare(rowsHeld(view), 0, "no rows laid out out of sight, step " + t)
        }
        verify(log.following)
        const made = view.contentItem.children.length
        driver.write("log-shown", true)
        tryVerify(() => log.shown, 1000)
        verify(view.contentItem.children.length - made <= 2 * room(log),
               (view.contentItem.children.length - made) + " rows made on the way in")
        const last = () => lastShown(log, view)
        tryVerify(() => last() === ui.logLines.count - 1, 1000, "the newest line at the bottom")
        compare(ui.logLines.get(last()).text, "flood " + (total - 1))
        compare(log.bottomGap, 0)
        verify(log.following)
        driver.feed(5, "more ")
        compare(ui.logLines.get(last()).text, "more " + (total + 4))
        verify(find(log, "pill").item === null, "no pill while following")
    }

    // The scroll bar's thumb drags the rows as the reader's own drag does:
    // away from the newest line the log stops following; a press on the
    // track beside the thumb moves one visible height.
    function test_scroll_bar_drags_the_rows_data() {
        return [ { tag: "gamepad", gamepad: true }, { tag: "mouse", gamepad: false } ]
    }
    function test_scroll_bar_drags_the_rows(data) {
        const log = logAtTheCap(data.gamepad)
        wait(400)  // the log panel's slide
        const bar = find(log, "scrollBar")
        const thumb = find(bar, "thumb")
        verify(bar.visible)
        const bottom = () => bar.height - 14 - 4 - thumb.height
        fuzzyCompare(thumb.y, bottom(), 1, "a following log has its thumb at the bottom")
        const range = log.contentFull - log.visibleHeight
        const track = bar.height - 2 * 14 - 8 - thumb.height
        const grab = thumb.y + thumb.height / 2
        mousePress(bar, 7, grab)
        mouseMove(bar, 7, grab - 40)
        mouseMove(bar, 7, grab - 80)
        mouseRelease(bar, 7, grab - 80)
        verify(!log.following)
        fuzzyCompare(thumb.y, bottom() - 80, 1)
        fuzzyCompare(log.scroll, -range + 80 / track * range, 2)
        verify(find(log, "pill").item !== null, "the pill shows")
        // a press on the track below the thumb: one visible height down
        const before = log.scroll
        mouseClick(bar, 7, bar.height - 20)
        fuzzyCompare(log.scroll, before - log.visibleHeight, 1)
        // and above it: back up
        mouseClick(bar, 7, 20)
        fuzzyCompare(log.scroll, before, 1)
        // the arrow buttons at either end move 10 px a click
        const up = find(bar, "arrowUp"), down = find(bar, "arrowDown")
        compare([up.y, up.width, up.height, down.y + down.height], [0, 14, 14, bar.height])
        mouseClick(up, 7, 7)
        fuzzyCompare(log.scroll, before + 10, 0.5)
        mouseClick(up, 7, 7)
        fuzzyCompare(log.scroll, before + 20, 0.5)
        mouseClick(down, 7, 7)
        fuzzyCompare(log.scroll, before + 10, 0.5)
        mouseClick(down, 7, 7)
        fuzzyCompare(log.scroll, before, 0.5)
        // dragged to the very bottom the log follows again
        const again = thumb.y + thumb.height / 2
        mousePress(bar, 7, again)
        mouseMove(bar, 7, again + bar.height / 2)
        mouseMove(bar, 7, again + bar.height)
        mouseRelease(bar, 7, again + bar.height)
        verify(log.following)
        fuzzyCompare(log.scroll, -range, 1)
    }
}
