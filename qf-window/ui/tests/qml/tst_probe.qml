import QtQuick
import QtTest
import QuenFax

// The input probe window: its layout at 1280x800 not full screen, what each
// key press ticks and reports, the click target, and the received list.
TestCase {
    id: test
    name: "KeyProbe"
    when: windowShown

    KeyProbeWindow {
        id: probe
        width: 1280
        height: 800
        visible: true
        lines: ListModel { id: received }
        onLogged: (name) => {
            test.logged.push(name)
            received.insert(0, {text: name})
        }
    }
    property var logged: []

    function initTestCase() {
        probe.requestActivate()
        tryCompare(probe, "keysFocused", true)
    }

    function ticks() {
        const column = findChild(probe.contentItem, "navigationPanel").children[0]
        const out = []
        for (let i = 0; i < column.children.length; ++i) {
            const child = column.children[i]
            if (child.seen !== undefined) out.push(child)
        }
        return out
    }

    function test_layout_at_1280_by_800() {
        const panel = findChild(probe.contentItem, "navigationPanel")
        compare(panel.width, 664)
        const rows = ticks()
        compare(rows.length, 10)
        compare(rows[0].width, 624)
        compare(findChild(rows[0], "tickMeaning").width, 450)
        compare(findChild(probe.contentItem, "receivedPanel").width, 520)
        const target = findChild(probe.contentItem, "clickTarget")
        compare(target.height, 96)
        compare(target.mapToItem(probe.contentItem, target.width / 2, target.height / 2), Qt.point(640, 720))
    }

    function test_keys_tick_their_rows_and_are_named() {
        const keys = [[Qt.Key_Return, 0, "Enter", 0], [Qt.Key_Escape, 0, "Escape", 1], [Qt.Key_Up, 0, "↑ Up", 2],
                      [Qt.Key_Down, 0, "↓ Down", 3], [Qt.Key_Left, 0, "← Left", 4], [Qt.Key_Right, 0, "→ Right", 5],
                      [Qt.Key_Tab, 0, "Tab", 6], [Qt.Key_Backtab, Qt.ShiftModifier, "Shift+Tab", 7],
                      [Qt.Key_Space, 0, "Space", 8], [Qt.Key_Home, 0, "Home", -1], [Qt.Key_PageDown, 0, "PageDown", -1]]
        const rows = ticks()
        const clickedBefore = probe.seenClick
        for (const k of keys) {
            test.logged = []
            keyClick(k[0], k[1])
            // A modifier pressed first is a key of its own, with no text.
            compare(test.logged, k[1] ? ["", k[2]] : [k[2]])
            if (k[3] >= 0) {
                compare(rows[k[3]].seen, true, k[2])
                compare(findChild(rows[k[3]], "tickMark").text, "✓")
            }
        }
        // No key ticks the click row, and the window keeps the keys.
        compare(probe.seenClick, clickedBefore)
        compare(rows[9].seen, clickedBefore)
        compare(probe.keysFocused, true)
        test.logged = []
        keyClick("a")
        compare(test.logged, ["a"])
    }

    function test_a_click_ticks_the_click_row() {
        const target = findChild(probe.contentItem, "clickTarget")
        test.logged = []
        mouseClick(target)
        compare(test.logged, ["клик мыши"])
        compare(probe.seenClick, true)
        compare(findChild(target, "clickTargetText").text, "✓ клик мыши работает — можно жать дальше")
        compare(target.color, "#12301f")
        compare(probe.keysFocused, true)
        compare(findChild(probe.contentItem, "focusLineText").text,
                "✓ окно слышит клавиатуру — молчание кнопки значит, что она правда ничего не шлёт")
    }

    function test_received_inputs_are_listed_in_model_order() {
        const repeater = findChild(probe.contentItem, "receivedLines")
        compare(repeater.count, received.count)
        verify(repeater.count > 0)
        compare(repeater.itemAt(0).text, received.get(0).text)
        compare(repeater.itemAt(0).width, 480)
    }
}
