import QtQuick
import QtTest
import QuenFax

// The window's element tree with stand-in screens: which frame and which
// overlays exist for which state, what lies above what, and where the keys
// go.
TestCase {
    id: test
    name: "WindowPresence"
    when: windowShown
    width: 200
    height: 150

    readonly property QtObject windowUi: ui
    visible: true  // the content must take the pointer

    // A stand-in screen: a full-size area that counts its clicks and
    // remembers what it shows.
    component StandIn: Rectangle {
        property int clicks: 0
        property string shows: ui.gameTitle
        anchors.fill: parent
        color: "transparent"
        MouseArea { anchors.fill: parent; onClicked: parent.clicks += 1 }
    }

    Component { id: finishGamepad; StandIn { objectName: "FinishGamepad" } }
    Component { id: finishMouse; StandIn { objectName: "FinishMouse" } }
    Component { id: gamepadShell; StandIn { objectName: "GamepadShell" } }
    Component { id: mouseShell; StandIn { objectName: "MouseShell" } }
    Component { id: browserGamepad; StandIn { objectName: "BrowserGamepad" } }
    Component { id: browserOverlayMouse; StandIn { objectName: "BrowserOverlayMouse" } }
    Component { id: modalGamepad; StandIn { objectName: "ModalGamepad" } }
    Component { id: modalMouse; StandIn { objectName: "ModalMouse" } }
    Component { id: choiceList; StandIn { objectName: "ChoiceList" } }
    Component { id: startSheet; StandIn { objectName: "StartSheet" } }
    Component { id: errorScreen; StandIn { objectName: "ErrorScreen" } }

    WindowContent {
        id: content
        ui: test.windowUi
        width: 200
        height: 150
        finishGamepad: finishGamepad
        finishMouse: finishMouse
        gamepadShell: gamepadShell
        mouseShell: mouseShell
        browserGamepad: browserGamepad
        browserOverlayMouse: browserOverlayMouse
        modalGamepad: modalGamepad
        modalMouse: modalMouse
        choiceList: choiceList
        startSheet: startSheet
        errorScreen: errorScreen
    }

    readonly property var slots: ["finishGamepad", "finishMouse", "gamepadShell", "mouseShell", "browserGamepad",
                                  "browserOverlayMouse", "modalGamepad", "modalMouse", "choiceList", "errorScreen"]

    function slot(name) { return findChild(content, name) }

    // The names of the screens that exist now, in drawing order.
    function present() {
        const out = []
        for (const s of slots) {
            const loader = slot(s)
            if (loader.item) out.push(loader.item.objectName)
        }
        return out
    }

    function init() {
        driver.reset()
        content.forceActiveFocus()
    }

    function test_one_frame_for_each_state_data() {
        return [
            {tag: "gamepad shell", mouse: false, screen: "language", frame: "GamepadShell"},
            {tag: "mouse shell", mouse: true, screen: "ready", frame: "MouseShell"},
            {tag: "gamepad finish", mouse: false, screen: "finish", frame: "FinishGamepad"},
            {tag: "mouse finish", mouse: true, screen: "finish", frame: "FinishMouse"},
            {tag: "unknown screen keeps the shell", mouse: true, screen: "nowhere", frame: "MouseShell"},
        ]
    }

    function test_one_frame_for_each_state(data) {
        driver.write("mouse-mode", data.mouse)
        driver.write("screen", data.screen)
        compare(present(), [data.frame])
    }

    function test_mode_switch_swaps_the_twin() {
        driver.write("game-title", "Game One")
        const before = slot("gamepadShell").item
        verify(before)
        compare(before.shows, "Game One")
        let destroyed = false
        before.Component.destruction.connect(function() { destroyed = true })
        ui.mouseMode = true
        verify(slot("gamepadShell").item === null)
        const after = slot("mouseShell").item
        verify(after)
        compare(after.shows, "Game One")
        tryVerify(function() { return destroyed })
        ui.mouseMode = false
        verify(slot("mouseShell").item === null)
        verify(slot("gamepadShell").item !== before)
    }

    function test_overlays_by_condition_and_mode_data() {
        return [
            {tag: "browser gamepad", flag: "browser-open", mouse: false, overlay: "BrowserGamepad"},
            {tag: "browser mouse", flag: "browser-open", mouse: true, overlay: "BrowserOverlayMouse"},
            {tag: "modal gamepad", flag: "modal-open", mouse: false, overlay: "ModalGamepad"},
            {tag: "modal mouse", flag: "modal-open", mouse: true, overlay: "ModalMouse"},
            {tag: "choice list", flag: "choice-open", mouse: true, overlay: "ChoiceList"},
            {tag: "error screen", flag: "error-shown", mouse: false, overlay: "ErrorScreen"},
        ]
    }

    function test_overlays_by_condition_and_mode(data) {
        driver.write("mouse-mode", data.mouse)
        const frame = data.mouse ? "MouseShell" : "GamepadShell"
        compare(present(), [frame])
        driver.write(data.flag, true)
        compare(present(), [frame, data.overlay])
        driver.write(data.flag, false)
        compare(present(), [frame])
    }

    function test_error_screen_is_above_a_dialog() {
        driver.write("modal-open", true)
        driver.write("error-shown", true)
        compare(present(), ["GamepadShell", "ModalGamepad", "ErrorScreen"])
        const dialog = slot("modalGamepad").item
        const error = slot("errorScreen").item
        mouseClick(content, 100, 75)
        compare(error.clicks, 1)
        compare(dialog.clicks, 0)
        // The keys reach the error screen's items, not the shell's footer.
        driver.setAskActions(["safe", "danger"])
        compare(ui.focusCount, 3)
    }

    function test_start_sheet_always_exists_clipped_while_closed() {
        const sheet = findChild(content, "startSheet").item
        verify(sheet)
        const clip = findChild(content, "startSheetClip")
        compare(clip.width, 0)
        const shell = slot("gamepadShell").item
        mouseClick(content, 100, 75)
        compare(shell.clicks, 1)
        compare(sheet.clicks, 0)
        driver.write("sheet-open", true)
        verify(findChild(content, "startSheet").item === sheet)
        compare(clip.width, content.width)
        driver.write("modal-open", true)
        mouseClick(content, 100, 75)
        compare(sheet.clicks, 1)
        compare(shell.clicks, 1)
        compare(slot("modalGamepad").item.clicks, 0)
        // Only the error screen lies above the sheet.
        driver.write("error-shown", true)
        mouseClick(content, 100, 75)
        compare(slot("errorScreen").item.clicks, 1)
        compare(sheet.clicks, 1)
    }

    function test_keys_go_to_the_root_handler() {
        compare(ui.focusIndex, 0)
        keyClick(Qt.Key_Down)
        compare(ui.focusIndex, 1)
        keyClick(Qt.Key_Tab)
        compare(ui.focusIndex, 0)  // the gamepad language page's two cards, no button on step 0
        keyClick(Qt.Key_Backtab)
        compare(ui.focusIndex, 1)
        // While the start sheet is open the keys do not move the screen below.
        driver.write("sheet-open", true)
        keyClick(Qt.Key_Up)
        compare(ui.focusIndex, 1)
    }
}
