import QtQuick
import QtTest
import QuenFax

// The start sheet on a stub window: the card's geometry with and without
// the input group, the choice rows' looks, what each click fires, and the
// backdrop that lets nothing through.
TestCase {
    id: test
    name: "StartSheet"
    when: windowShown
    visible: true
    width: 1280
    height: 800

    readonly property QtObject windowUi: ui
    property var calls: []
    property int beneath: 0

    Connections {
        target: driver
        function onFired(call) { test.calls.push(call) }
    }

    MouseArea {
        anchors.fill: parent
        onClicked: test.beneath += 1
    }

    Component {
        id: sheetMaker
        StartSheet { ui: test.windowUi }
    }

    property Item sheet: null

    function init() {
        driver.reset()
        driver.record()
        for (const [k, v] of [["start-ru-label", "Продолжить на русском"], ["start-ru-hint", "Определён по системе"],
                              ["start-en-label", "Continue in English"], ["start-en-hint", "Installer interface only"],
                              ["start-go-label", "Продолжить"], ["start-input-label", "ЧЕМ УПРАВЛЯТЬ"],
                              ["start-mouse-label", "Мышь"], ["start-touch-label", "Пальцы"], ["sheet-open", true]])
            driver.write(k, v)
        sheet = createTemporaryObject(sheetMaker, test, { "width": 1280, "height": 800 })
        calls = []
        beneath = 0
    }

    function find(name) { return findChild(sheet, name) }
    function lay() { wait(50); find("column").layoutNow(); wait(50) }

    function test_card_geometry_data() {
        return [{ tag: "1280", w: 1280, x: 410, input: false }, { tag: "1024", w: 1024, x: 282, input: false },
                { tag: "1280_input", w: 1280, x: 410, input: true }]
    }
    function test_card_geometry(data) {
        sheet.width = data.w
        driver.write("touch-available", data.input)
        lay()
        const card = find("card")
        compare(card.width, 460)
        compare(card.x, data.x)
        compare(card.y, (800 - card.height) / 2)
        const ru = find("russian"), en = find("english"), go = find("continue")
        const pos = (item) => item.mapToItem(card, 0, 0)
        compare(pos(ru).x, 22); compare(ru.width, 416); compare(ru.height, 52)
        compare(pos(en).y - pos(ru).y, 58)
        compare(go.width, 416); compare(go.height, 44)
        compare(pos(go).y + 44 + 22, card.height)
        const group = find("inputGroup")
        if (data.input) {
            const heading = find("inputHeading")
            compare(group.height, heading.height + 52 * 2 + 6 * 2)
            compare(pos(go).y - (pos(en).y + 52), 14 + group.height + 14)
            compare(find("touchRow").mapToItem(card, 0, 0).y - find("mouseRow").mapToItem(card, 0, 0).y, 58)
        } else {
            compare(group.item, null)
            compare(pos(go).y - (pos(en).y + 52), 14)
        }
    }

    Component { id: choice; SheetChoice { width: 416 } }
    function test_choice_looks_data() {
        return [{ tag: "rest", sel: false, bw: 1, border: "#16191f", fill: "#0b0e12" },
                { tag: "selected", sel: true, bw: 2, border: "#e8a33d", fill: "#2a1e0e" }]
    }
    function test_choice_looks(data) {
        const c = createTemporaryObject(choice, test, { "selected": data.sel, "label": "Label", "hint": "" })
        compare(c.border.width, data.bw)
        compare(c.border.color, data.border)
        compare(c.color, data.fill)
        compare(c.height, 52)
        const texts = findChild(c, "texts")
        wait(50)
        const alone = texts.y
        c.hint = " "
        wait(50)
        verify(findChild(c, "hint").visible)
        verify(texts.y < alone)
        compare(texts.x, 14)
    }

    function test_selection_follows_the_window() {
        verify(find("russian").selected)
        driver.write("lang", "en")
        verify(find("english").selected)
        verify(!find("russian").selected)
        driver.write("touch-available", true)
        driver.write("input-mode", "touch")
        wait(0)
        verify(find("touchRow").selected)
        driver.write("input-mode", "pen")
        verify(!find("touchRow").selected)
        verify(!find("mouseRow").selected)
    }

    function test_clicks_fire_the_sheet_callbacks() {
        driver.write("touch-available", true)
        lay()
        mouseClick(find("english"))
        mouseClick(find("mouseRow"))
        mouseClick(find("continue"))
        compare(calls, ["start_pick_lang(en)", "start_pick_input(mouse)", "start_go()"])
    }

    function test_backdrop_lets_nothing_through() {
        mouseClick(sheet, 20, 20)
        mouseClick(find("card"), 5, 5)
        compare(beneath, 0)
        compare(calls, [])
        driver.write("sheet-open", false)
        mouseClick(sheet, 20, 20)
        compare(beneath, 1)
    }
}
