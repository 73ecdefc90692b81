import QtQuick
import QtTest
import QuenFax

// The overlays on the real window: which question frame the input mode
// picks, the frames' geometry, the error screen's buttons and log panel,
// the choice list's rows, which callback a click fires, and that a press on
// an empty part of an overlay reaches nothing beneath it.
TestCase {
    id: test
    name: "Overlays"
    when: windowShown

    readonly property QtObject windowUi: ui
    FontMetrics { id: metrics }

    Main {
        id: main
        ui: test.windowUi
        visible: true
    }

    // Beneath everything: counts the presses that get through.
    property Item catcher: null
    Component {
        id: catcherComponent
        MouseArea {
            property int presses: 0
            anchors.fill: parent
            z: -1
            acceptedButtons: Qt.AllButtons
            onPressed: presses += 1
            onWheel: (wheel) => { presses += 1 }
        }
    }

    function initTestCase() {
        driver.recordCallbacks()
        catcher = catcherComponent.createObject(main.contentItem)
    }

    function init() {
        driver.reset()
        driver.takeFired()
        catcher.presses = 0
    }

    function slotItem(name) {
        const loader = findChild(main.contentItem, name)
        return loader ? loader.item : null
    }

    function settle() {
        wait(30)
    }

    function askFolder(mouse) {
        driver.write("mouse-mode", mouse)
        driver.write("modal-tone", "warning")
        driver.write("modal-title", "The folder is not empty")
        driver.write("modal-body", "There are files in the folder already.")
        driver.write("modal-hint", "Ⓐ is the safe answer, Ⓑ leaves the question")
        driver.write("modal-cancel", "safe")
        driver.setAnswers([{label: "Choose another folder", detail: "", id: "safe", tone: "safe"},
                           {label: "Install here anyway", detail: "Files are replaced", id: "other", tone: "neutral"},
                           {label: "Empty the folder", detail: "", id: "danger", tone: "danger"}])
        driver.write("focus-index", 0)
        driver.write("modal-open", true)
        settle()
    }

    function raiseError(mouse, retry, lines) {
        driver.write("mouse-mode", mouse)
        driver.write("error-heading", "INSTALL STOPPED · ERROR · AT STAGE 2 OF 4")
        driver.write("error-title", "The required Proton is missing")
        driver.write("error-advice", "Install it and start again.")
        driver.setFacts([{label: "INSTALLER", value: "0.9"}, {label: "CODE", value: "PROTON_UNAVAILABLE"}])
        driver.write("error-lines", lines)
        driver.write("error-hint", "Copy the error or save the log.")
        driver.write("error-retry-label", retry ? "Try again" : "")
        driver.write("error-copy-label", "Copy the error text")
        driver.write("error-save-label", "Save the log to a file")
        driver.write("error-close-label", "Close")
        driver.write("focus-index", 0)
        driver.write("error-shown", true)
        settle()
    }

    function openChoice(mouse, rows) {
        driver.write("mouse-mode", mouse)
        driver.write("choice-title", "Pick an installed Proton")
        driver.write("choice-body", "GE-Proton9-27 is wanted.")
        driver.write("choice-cancel-label", "Back")
        driver.write("choice-rows", rows)
        driver.write("focus-index", 0)
        driver.write("choice-open", true)
        settle()
    }

    function test_the_input_mode_picks_the_frame_of_the_same_question() {
        askFolder(false)
        verify(slotItem("modalGamepad") !== null)
        verify(slotItem("modalMouse") === null)
        compare(findChild(slotItem("modalGamepad"), "modalTitle").text, "The folder is not empty")
        driver.write("mouse-mode", true)
        settle()
        verify(slotItem("modalGamepad") === null)
        verify(slotItem("modalMouse") !== null)
        compare(findChild(slotItem("modalMouse"), "modalTitle").text, "The folder is not empty")
    }

    function test_the_mouse_panel_is_centred_and_its_strip_inside_data() {
        return [{tag: "1024x640", w: 1024, h: 640}, {tag: "1280x800", w: 1280, h: 800}, {tag: "1600x1000", w: 1600, h: 1000}]
    }
    function test_the_mouse_panel_is_centred_and_its_strip_inside(data) {
        askFolder(true)
        main.width = data.w
        main.height = data.h
        settle()
        const frame = slotItem("modalMouse")
        const panel = findChild(frame, "modalPanel")
        const body = findChild(panel, "modalHeader").parent
        compare(panel.width, 560)
        compare(panel.x, Math.round((data.w - 560) / 2))
        compare(panel.y, Math.round((data.h - panel.height) / 2))
        compare(panel.height, body.implicitHeight + 44)
        compare(findChild(panel, "toneStrip").height, 4)
        compare(body.y, 26)
        compare(body.height, panel.height - 48)
        compare(body.compact, true)
        compare(body.glyphsShown, false)
    }

    function test_only_the_gamepad_frame_has_the_hint_line() {
        askFolder(false)
        const page = slotItem("modalGamepad")
        const hint = findChild(page, "hintLine")
        compare(hint.item.text, "Ⓐ is the safe answer, Ⓑ leaves the question")
        const body = findChild(page, "modalHeader").parent
        compare(body.x, 96)
        compare(body.y, 48)
        compare(body.y + body.height + 16 + hint.height, page.height - 32)
        driver.write("modal-hint", "")
        settle()
        compare(body.y + body.height, page.height - 32)
        driver.write("mouse-mode", true)
        settle()
        compare(findChild(slotItem("modalMouse"), "hintLine"), null)
    }

    function test_a_click_on_an_answer_row_answers_with_its_id_data() {
        return [{tag: "gamepad", mouse: false}, {tag: "mouse", mouse: true}]
    }
    function test_a_click_on_an_answer_row_answers_with_its_id(data) {
        askFolder(data.mouse)
        const frame = slotItem(data.mouse ? "modalMouse" : "modalGamepad")
        const column = findChild(frame, "actionColumn")
        mouseClick(column.children[1], 20, 10)
        mouseClick(column.children[2], column.width - 5, 5)
        compare(driver.takeFired(), ["answer(other)", "answer(danger)"])
        compare(catcher.presses, 0)
    }

    function test_error_buttons_share_the_row_equally_data() {
        return [{tag: "gamepad, no retry", mouse: false, retry: false, n: 3, h: 58},
                {tag: "gamepad, retry", mouse: false, retry: true, n: 4, h: 58},
                {tag: "mouse, no retry", mouse: true, retry: false, n: 3, h: 46},
                {tag: "mouse, retry", mouse: true, retry: true, n: 4, h: 46}]
    }
    function test_error_buttons_share_the_row_equally(data) {
        raiseError(data.mouse, data.retry, [])
        const screen = slotItem("errorScreen")
        const names = data.retry ? ["retryButton", "copyButton", "saveButton", "closeButton"]
                                 : ["copyButton", "saveButton", "closeButton"]
        const row = findChild(screen, "errorButtons")
        const want = (row.width - 10 * (data.n - 1)) / data.n
        let shown = 0
        for (const n of ["retryButton", "copyButton", "saveButton", "closeButton"]) {
            const b = findChild(screen, n)
            if (b.visible) shown += 1
        }
        compare(shown, data.n)
        for (const n of names) {
            const b = findChild(screen, n)
            fuzzyCompare(b.width, want, 0.01)
            compare(b.height, data.h)
        }
        // The buttons in focus order: the first one focused after raising.
        const first = names[0] === "retryButton" ? findChild(screen, "retryButton").item : findChild(screen, names[0])
        compare(first.focused, true)
        compare(first.primary, true)
        compare(findChild(screen, "logPanel").height, data.mouse ? 20 : 28)
        compare(findChild(screen, "logPanel").width, main.width - (data.mouse ? 56 : 144))
    }

    // The Russian error screen at its smallest: the fact cards break their
    // values between words ("Установка файло|в игры" once), a path only
    // where one word is longer than its line; the button labels go onto a
    // second line between their words rather than being cut.
    function test_error_texts_break_between_words_data() {
        return [{ tag: "gamepad 1024x640", mouse: false, w: 1024, h: 640 },
                { tag: "gamepad 1280x800", mouse: false, w: 1280, h: 800 },
                { tag: "mouse 1024x640", mouse: true, w: 1024, h: 640 },
                { tag: "mouse 1280x800", mouse: true, w: 1280, h: 800 }]
    }
    function test_error_texts_break_between_words(data) {
        main.width = data.w
        main.height = data.h
        raiseError(data.mouse, true, ["line one", "line two"])
        driver.setFacts([{ label: "ЭТАП", value: "3 · Установка файлов игры" },
                         { label: "ИГРА И СБОРКА", value: "failgame.base 1.0" },
                         { label: "КОД", value: "PLUGIN_FAILED" },
                         { label: "УСТАНОВЩИК", value: "0.1.0-alpha.15" }])
        driver.write("error-retry-label", "Повторить установку")
        driver.write("error-copy-label", "Скопировать текст ошибки")
        driver.write("error-save-label", "Сохранить лог в файл")
        driver.write("error-close-label", "Закрыть")
        settle()
        const screen = slotItem("errorScreen")
        const strip = findChild(screen, "factStrip")
        for (let i = 0; i < strip.children.length; ++i) {
            const card = strip.children[i]
            if (!("value" in card)) continue
            const value = card.children[1]
            metrics.font = value.font
            for (const word of card.value.split(" "))
                if (metrics.advanceWidth(word) <= value.width)
                    verify(lineOf(value, word), "\"" + word + "\" of \"" + card.value + "\" on one line")
        }
        for (const name of ["copyButton", "saveButton", "closeButton"]) {
            const label = findChild(findChild(screen, name), "errorActionLabel")
            compare(label.truncated, false, name + " whole")
            verify(label.y >= 0 && label.y + label.contentHeight <= findChild(screen, name).height, name + " inside")
        }
        grabImage(main.contentItem).save(screensDir + "/error-words-" + data.tag.replace(" ", "-") + ".png")
        main.width = 1280
        main.height = 800
    }
    // Whether `word` stands on one line of the text item, laid out as the
    // item lays itself out (its text, font, width and wrap mode).
    Component { id: mirrorComponent; TextEdit { readOnly: true; visible: false } }
    function lineOf(item, word) {
        const mirror = createTemporaryObject(mirrorComponent, test, { text: item.text, font: item.font,
                                                                     width: item.width, wrapMode: item.wrapMode })
        const at = item.text.indexOf(word)
        const a = mirror.positionToRectangle(at), b = mirror.positionToRectangle(at + word.length - 1)
        return Math.abs(a.y - b.y) < 0.5
    }

    function test_error_buttons_fire_their_callbacks() {
        raiseError(false, true, ["one", "two"])
        const screen = slotItem("errorScreen")
        for (const n of ["retryButton", "copyButton", "saveButton", "closeButton"]) {
            mouseClick(findChild(screen, n), 8, 8)
        }
        compare(driver.takeFired(), ["error_retry()", "error_copy()", "error_save()", "error_close()"])
    }

    function test_the_choice_list_picks_and_goes_back() {
        openChoice(false, ["Proton 9.0 (Beta)", "GE-Proton10-32"])
        const overlay = slotItem("choiceList")
        const rows = findChild(overlay, "choiceScroll").contentItem.children[0]
        mouseClick(rows.children[1], 30, 10)
        mouseClick(findChild(overlay, "choiceBack"), 30, 10)
        compare(driver.takeFired(), ["chosen(1)", "choice_cancelled()"])
        // Two rows in a tall window: the back button ends on the bottom padding.
        const back = findChild(overlay, "choiceBack")
        compare(back.y + back.height, overlay.height - 32)
        compare(back.height, 54)
        compare(rows.children[0].height, 56)
        compare(rows.children[1].y, 62)
    }

    function test_the_choice_list_follows_the_focus() {
        const names = []
        for (let i = 0; i < 20; ++i) names.push("runtime-" + i)
        openChoice(true, names)
        const list = findChild(slotItem("choiceList"), "choiceScroll")
        compare(list.contentY, 0)
        driver.write("focus-index", 20)
        settle()
        compare(list.contentY, 20 * 44 + 19 * 6 - list.height)
        driver.write("focus-index", 0)
        settle()
        compare(list.contentY, 0)
    }

    // A press, a right press and a wheel turn on an empty part of each
    // overlay stop there.
    function test_no_overlay_lets_a_press_through_data() {
        return [{tag: "gamepad question", open: "question", mouse: false, x: 40, y: 300},
                {tag: "mouse scrim", open: "question", mouse: true, x: 10, y: 10},
                {tag: "mouse panel", open: "question", mouse: true, x: 0, y: 0, panel: true},
                {tag: "gamepad choice list", open: "choice", mouse: false, x: 40, y: 20},
                {tag: "mouse choice list", open: "choice", mouse: true, x: 10, y: 600},
                {tag: "gamepad error screen", open: "error", mouse: false, x: 640, y: 500},
                {tag: "mouse error screen", open: "error", mouse: true, x: 10, y: 10}]
    }
    function test_no_overlay_lets_a_press_through(data) {
        if (data.open === "question") askFolder(data.mouse)
        if (data.open === "choice") openChoice(data.mouse, ["a", "b"])
        if (data.open === "error") raiseError(data.mouse, false, ["x"])
        let target = main.contentItem
        let x = data.x
        let y = data.y
        if (data.panel) {
            const panel = findChild(slotItem("modalMouse"), "modalPanel")
            target = panel
            x = panel.width - 6
            y = 12
        }
        mouseClick(target, x, y)
        mouseClick(target, x, y, Qt.RightButton)
        mouseWheel(target, x, y, 0, -120)
        compare(catcher.presses, 0)
        compare(driver.takeFired(), [])
    }

    // A short window or a long message: the error screen's log panel gives
    // way (down to nothing), then the message; the result line, hint and
    // buttons never sit on them.
    function test_error_log_panel_gives_way_data() {
        const longMessage = "The install could not go on. ".repeat(40)
        return [{tag: "mouse 1024x480", mouse: true, w: 1024, h: 480, lines: 12, body: "Install it and start again."},
                {tag: "gamepad 1280x560", mouse: false, w: 1280, h: 560, lines: 12, body: "Install it and start again."},
                {tag: "mouse, long message", mouse: true, w: 1024, h: 640, lines: 6, body: longMessage},
                {tag: "gamepad, long message", mouse: false, w: 1280, h: 800, lines: 6, body: longMessage}]
    }
    function test_error_log_panel_gives_way(data) {
        const lines = []
        for (let i = 0; i < data.lines; ++i) lines.push("line " + i)
        raiseError(data.mouse, true, lines)
        driver.write("error-advice", data.body)
        driver.write("error-status", "Copied to the clipboard")
        main.width = data.w
        main.height = data.h
        settle()
        const screen = slotItem("errorScreen")
        const bottomTop = findChild(screen, "errorResult").mapToItem(screen, 0, 0).y
        const panel = findChild(screen, "logPanel")
        if (panel.visible) verify(panel.y + panel.height <= bottomTop, "log panel ends at " + (panel.y + panel.height))
        const strip = findChild(screen, "factStrip")
        verify(strip.y + strip.height <= bottomTop, "facts end at " + (strip.y + strip.height))
        const bodyView = findChild(screen, "errorBodyView")
        const bodyEnd = bodyView.mapToItem(screen, 0, bodyView.height).y
        verify(bodyEnd <= bottomTop, "message ends at " + bodyEnd)
        // nothing of the message is cut: what does not fit scrolls
        const body = findChild(screen, "errorBody")
        verify(!body.truncated)
        compare(body.text, data.body)
        const flick = findChild(screen, "errorBodyFlick")
        compare(flick.contentHeight, body.implicitHeight)
        compare(findChild(screen, "errorBodyBar").visible, body.implicitHeight > bodyView.height)
        if (body.implicitHeight > bodyView.height) {
            const bar = findChild(screen, "errorBodyBar")
            for (let i = 0; i < 100 && flick.contentY < body.implicitHeight - flick.height; ++i)
                mouseClick(findChild(bar, "arrowDown"), 7, 7)
            fuzzyCompare(flick.contentY, body.implicitHeight - flick.height, 0.5, "scrolled to the message's end")
        }
        if (data.body.length > 100)
            grabImage(screen).save(screensDir + "/error-long-message-" + (data.mouse ? "mouse-" : "gamepad-") + data.w + "x"
                                 + data.h + ".png")
        main.width = 1280
        main.height = 800
    }

    // A plugin's long reason is read whole on the error screen by keys (the
    // arrows move it while more lies that way, then the focus; the page keys
    // page it) and by the wheel, in both modes.
    function test_error_message_is_read_by_keys_and_wheel_data() {
        return [{tag: "mouse", mouse: true, w: 1024, h: 640}, {tag: "gamepad", mouse: false, w: 1280, h: 800}]
    }
    function test_error_message_is_read_by_keys_and_wheel(data) {
        const lines = []
        for (let i = 0; i < 6; ++i) lines.push("line " + i)
        raiseError(data.mouse, false, lines)
        driver.write("error-advice", "One setup step failed.\n\n" + "The step breaker failed: the reason it gives. ".repeat(120))
        main.width = data.w
        main.height = data.h
        settle()
        const screen = slotItem("errorScreen")
        const flick = findChild(screen, "errorBodyFlick")
        const end = flick.contentHeight - flick.height
        verify(end > 0, "the message is taller than its view")
        compare(flick.contentY, 0)
        // A key as the window's root takes it (its key handler).
        let content = null
        for (let i = 0; i < main.contentItem.children.length; ++i)
            if ("pageKey" in main.contentItem.children[i]) content = main.contentItem.children[i]
        const press = (key) => content.pageKey(key) || test.windowUi.pressKey(key)
        for (let i = 0; i < 200 && flick.contentY < end; ++i) press(Qt.Key_Down)
        fuzzyCompare(flick.contentY, end, 0.5, "the down arrow reached the message's end")
        compare(test.windowUi.focusIndex, 0)
        press(Qt.Key_Down)
        compare(test.windowUi.focusIndex, 1, "at its end the arrow moves the focus")
        press(Qt.Key_PageUp)
        verify(flick.contentY < end, "Page Up paged the message back")
        for (let i = 0; i < 50 && flick.contentY > 0; ++i) press(Qt.Key_PageUp)
        compare(flick.contentY, 0)
        for (let i = 0; i < 200 && flick.contentY < end - 0.5; ++i) {
            mouseWheel(flick, flick.width / 2, flick.height / 2, 0, -120)
            wait(20)
        }
        fuzzyCompare(flick.contentY, end, 0.5, "the wheel reached the message's end")
        compare(driver.takeFired(), [])
        main.width = 1280
        main.height = 800
    }

    // The mouse question panel stays inside a short window; its detail box
    // gives way, never the answers.
    function test_mouse_question_fits_a_short_window() {
        askFolder(true)
        driver.write("modal-detail", "A file the folder holds\n".repeat(40))
        main.width = 1024
        main.height = 480
        settle()
        const frame = slotItem("modalMouse")
        const panel = findChild(frame, "modalPanel")
        verify(panel.y >= 0 && panel.y + panel.height <= 480, "panel at " + panel.y + " + " + panel.height)
        const detail = findChild(panel, "detailBox")
        const column = findChild(panel, "actionColumn")
        const detailEnd = detail.mapToItem(panel, 0, detail.height).y
        verify(detailEnd <= column.mapToItem(panel, 0, 0).y, "the detail box ends at " + detailEnd)
        verify(column.mapToItem(panel, 0, column.height).y <= panel.height)
        main.width = 1280
        main.height = 800
    }

    // The window is at least as large as the open start sheet needs, and
    // never smaller than the mode's floor.
    function test_the_larger_minimum_wins_data() {
        return [{tag: "mouse, short title", mouse: true, words: 2, floor: 640},
                {tag: "mouse, very long title", mouse: true, words: 400, floor: 640},
                {tag: "gamepad, very long title", mouse: false, words: 600, floor: 800}]
    }
    function test_the_larger_minimum_wins(data) {
        driver.write("mouse-mode", data.mouse)
        driver.write("game-title", "Night ".repeat(data.words))
        driver.write("sheet-open", true)
        settle()
        const sheet = slotItem("startSheet")
        const card = findChild(sheet, "card")
        compare(main.minimumHeight, Math.max(data.floor, card.height))
        compare(main.minimumWidth, data.mouse ? 1024 : 1280)
        if (data.words > 100) verify(card.height > data.floor, "the card is taller than the floor")
        verify(card.clip, "the card clips its children")
        driver.write("sheet-open", false)
        settle()
        compare(main.minimumHeight, data.floor)
    }
}
