import QtQuick
import QtTest
import QuenFax

// The install-location screens: the destination step and page on stand-in
// frames of their hosts' sizes, and both folder browsers over the window.
// Focus looks, what keys and clicks fire, the figures, and the pictures.
TestCase {
    id: test
    name: "Location"
    when: windowShown
    width: 1280
    height: 800
    visible: true

    readonly property QtObject windowUi: ui

    readonly property var internal: ({kind: "Internal disk", filesystem: "ext4", freeText: "412.0 GB",
                                      label: "System", path: "/home/demo/Games/Demo", problem: "",
                                      leftText: "404.6 GB", removable: false, usable: true})
    readonly property var card: ({kind: "Removable", filesystem: "exfat", freeText: "58.2 GB", label: "SD card",
                                  path: "/run/media/sd/Games/Demo", problem: "", leftText: "50.8 GB",
                                  removable: true, usable: true})
    readonly property var full: ({kind: "Removable", filesystem: "vfat", freeText: "1.2 GB", label: "USB stick",
                                  path: "/run/media/usb/Games/Demo",
                                  problem: "Not enough room: 1.2 GB free, 7.4 GB needed", leftText: "0 MB",
                                  removable: true, usable: false})
    // A folder on a small disk mounted below the home, named as the driver
    // names such a disk.
    readonly property var small: ({kind: "другой диск", filesystem: "tmpfs", freeText: "2 МБ", label: "Диск «small»",
                                   path: "/home/deck/mnt/small/Games/QuenFax Demo",
                                   problem: "не хватает места: свободно 2 МБ, нужно 346 МБ", leftText: "0 МБ",
                                   removable: false, usable: false})

    // Stand-in frames of the hosts' sizes: the mouse shell's content area
    // (the step 24 px inside it) and the gamepad shell's page area.
    Rectangle {
        id: mouseFrame
        visible: false
        width: 1084
        height: 700
        color: "#08090c"
        Loader {
            id: mouseStep
            x: 24
            y: 24
            width: parent.width - 48
            height: parent.height - 48
            active: false
            sourceComponent: DestinationMouse { ui: test.windowUi }
        }
    }
    Rectangle {
        id: padFrame
        visible: false
        width: 1280
        height: 668
        color: "#08090c"
        Loader {
            id: padPage
            anchors.fill: parent
            active: false
            sourceComponent: DestinationGamepad { ui: test.windowUi }
        }
    }

    // The browsers over a stand-in destination with a hidden Next button.
    Component {
        id: shellStandIn
        Rectangle {
            color: "#08090c"
            property int scrolls: 0
            DestinationMouse {
                x: 24
                y: 24
                width: parent.width - 48
                height: parent.height - 120
                ui: test.windowUi
            }
            Rectangle {
                objectName: "hiddenNext"
                x: parent.width - 140
                y: parent.height - 30
                width: 120
                height: 30
                MouseArea { anchors.fill: parent; onClicked: test.windowUi.next_screen() }
            }
            MouseArea {
                anchors.fill: parent
                z: -1
                onWheel: parent.scrolls += 1
                onClicked: test.windowUi.quit()
            }
        }
    }
    Component { id: mouseOverlay; BrowserOverlayMouse { ui: test.windowUi } }
    Component { id: padOverlay; BrowserOverlayGamepad { ui: test.windowUi } }

    WindowContent {
        id: content
        ui: test.windowUi
        width: test.width
        height: test.height
        visible: false
        mouseShell: shellStandIn
        gamepadShell: shellStandIn
        browserOverlayMouse: mouseOverlay
        browserGamepad: padOverlay
    }

    function find(root, name) { return findChild(root, name) }

    function destination(mouse, media, chosen) {
        driver.write("mouse-mode", mouse)
        driver.write("screen", "destination")
        driver.write("step-index", 3)
        driver.write("destination-title", "Where to install")
        driver.write("destination-checked", "Checked the space needed:")
        driver.write("needed-size-text", "7.4 GB")
        driver.write("destination-remaining", "Left after install:")
        driver.write("destination-free", "free")
        driver.write("destination-caption", "INSTALL LOCATION")
        driver.write("destination-installing-to", "Installing to")
        driver.write("destination-best", "The best place on this device")
        driver.write("change-label", "Change")
        driver.setMedia(media)
        driver.write("chosen-medium", chosen)
    }

    function browse(places, folders, refusal, error) {
        driver.write("browse-title", "Choose a folder")
        driver.write("browse-places", "PLACES")
        driver.write("browse-chosen", "WILL INSTALL TO")
        driver.write("browse-up", "Up")
        driver.write("browse-here", "Install here")
        driver.write("browse-cancel", "Cancel")
        driver.write("browse-new-folder", "New folder")
        driver.write("new-folder-default", "Games")
        driver.write("browse-path", "/home/demo/Games")
        driver.write("browse-destination", "/home/demo/Games/Demo")
        driver.write("browse-refusal", refusal)
        // The heading in the window's language, the system's words under it.
        driver.write("browse-error", error ? "This folder cannot be read" : "")
        driver.write("browse-error-detail", error)
        driver.write("browse-folders", "FOLDERS INSIDE · " + folders.length)
        driver.setCrumbs([{label: "/", path: "/"}, {label: "home", path: "/home"},
                          {label: "demo", path: "/home/demo"}, {label: "Games", path: "/home/demo/Games"}])
        driver.setPlaces(places)
        const rows = []
        for (const f of folders) rows.push(typeof f === "string" ? {name: f, note: ""} : f)
        driver.setFolders(rows)
    }

    readonly property var twoPlaces: [{label: "System", detail: "412.0 GB", path: "/home/demo/Games"},
                                      {label: "SD card", detail: "58.2 GB", path: "/run/media/sd/Games"}]

    function save(item, name) {
        const image = grabImage(item)
        image.save(screensDir + "/" + name + ".png")
        return image
    }

    function init() {
        driver.reset()
        driver.listen()
        content.visible = false
        mouseFrame.visible = false
        padFrame.visible = false
        mouseStep.active = false
        padPage.active = false
        mouseFrame.width = 1084
        mouseFrame.height = 700
        content.width = 1280
        content.height = 800
    }

    function showMouse(w, h) {
        mouseFrame.width = w
        mouseFrame.height = h
        mouseFrame.visible = true
        mouseStep.active = true
        waitForRendering(mouseFrame)
        return mouseStep.item
    }

    function showPad() {
        padFrame.visible = true
        padPage.active = true
        waitForRendering(padFrame)
        return padPage.item
    }

    // --- destination, mouse ------------------------------------------------

    function test_mouse_focus_data() {
        return [
            {tag: "no media", media: [], count: 1},
            {tag: "one medium", media: [internal], count: 2},
            {tag: "three media", media: [internal, card, full], count: 4},
        ]
    }

    function test_mouse_focus(data) {
        destination(true, data.media, 0)
        const step = showMouse(1084, 700)
        const n = data.media.length
        compare(ui.contentCount, data.count)
        for (let f = 0; f < n + 3; ++f) {
            driver.write("focus-index", f)
            for (let i = 0; i < n; ++i) {
                const lit = find(step, "medium" + i).children[0].border.color
                compare(Qt.colorEqual(lit, "#f2b457"), i === f, "row " + i + " at " + f)
            }
            compare(find(step, "change").focused, f === n, "button at " + f)
            compare(Qt.colorEqual(find(step, "pathBar").border.color, "#f2b457"), f === n, "bar at " + f)
            driver.listen()
            if (f <= n) {
                ui.activate()
                compare(driver.calls(), f === n ? ["browse_for_folder()"] : [], "Return at " + f)
            }
        }
    }

    function test_mouse_clicks() {
        destination(true, [internal, card, full], 0)
        const step = showMouse(1084, 700)
        mouseClick(find(step, "medium2"))
        mouseClick(find(step, "medium1"))
        mouseClick(find(step, "change"))
        compare(driver.calls(), ["pick_medium(2)", "pick_medium(1)", "browse_for_folder()"])
    }

    function test_mouse_texts_follow_the_chosen_row() {
        destination(true, [internal, full], 1)
        const step = showMouse(1084, 700)
        compare(ui.chosenMedium, 1)
        compare(ui.chosenView.label, "USB stick")
        compare(find(step, "installPath").text, full.path)
        compare(find(step, "pathNote").text, full.problem)
        verify(Qt.colorEqual(find(step, "note").color, "#eccc54"))
        driver.write("chosen-medium", 0)
        compare(find(step, "pathNote").text, "Left after install: 404.6 GB")
        verify(Qt.colorEqual(find(step, "note").color, "#a2a8b2"))
        compare(find(step, "note").text, "Checked the space needed: 7.4 GB")
        driver.write("chosen-medium", 5)
        compare(find(step, "installPath").text, "")
        verify(Qt.colorEqual(find(step, "note").color, "#eccc54"))
    }

    function test_mouse_row_looks_data() {
        return [
            {tag: "rest", chosen: 1, focus: 9, fill: "#0b0e12", border: "#16191f", width: 1, tile: "#16191f"},
            {tag: "focused", chosen: 1, focus: 0, fill: "#0b0e12", border: "#f2b457", width: 2, tile: "#16191f"},
            {tag: "chosen", chosen: 0, focus: 9, fill: "#2a1e0e", border: "#e8a33d", width: 2, tile: "#e8a33d"},
            {tag: "chosen focused", chosen: 0, focus: 0, fill: "#2a1e0e", border: "#f2b457", width: 2,
             tile: "#e8a33d"},
        ]
    }

    function test_mouse_row_looks(data) {
        destination(true, [internal, full], data.chosen)
        driver.write("focus-index", data.focus)
        const step = showMouse(1084, 700)
        const row = find(step, "medium0")
        const cardRect = find(row, "card")
        verify(Qt.colorEqual(cardRect.color, data.fill), "fill")
        verify(Qt.colorEqual(cardRect.border.color, data.border), "border")
        compare(cardRect.border.width, data.width)
        verify(Qt.colorEqual(find(row, "tile").color, data.tile), "tile")
        compare(row.opacity, 1)
        const unusable = find(step, "medium1")
        compare(unusable.opacity, 0.72)
        verify(Qt.colorEqual(find(unusable, "name").color, "#6c737f"))
        verify(find(unusable, "note").item !== null)
        verify(find(row, "note").item === null)
    }

    function test_mouse_figures() {
        destination(true, [internal, card, full], 0)
        const step = showMouse(1084, 700)
        const row = find(step, "medium0")
        const info = find(row, "info")
        const free = find(row, "free")
        compare(row.height, Math.max(34, info.height, free.height) + 24)
        const tile = find(row, "tile")
        compare([tile.x, tile.y, tile.width, tile.height], [12, 12, 34, 34])
        const glyph = find(row, "glyph")
        fuzzyCompare(glyph.x, 34 / 3, 0.01)
        fuzzyCompare(glyph.width, 34 / 3, 0.01)
        compare(glyph.radius, 2)
        fuzzyCompare(find(step, "medium1").children[0].children[1].children[0].radius, 17 / 3, 0.01)
        const badge = find(row, "badge")
        compare(badge.width, find(row, "badgeText").implicitWidth + 16)
        compare(badge.height, 22)
        compare(find(step, "medium1").y - (row.y + row.height), 8)
        compare(free.x + free.width, row.width - 12)
        const bar = find(step, "pathBar")
        compare(bar.height, 56)
        compare(bar.y + bar.height, step.height)
        const change = find(step, "change")
        compare([change.y, change.height], [4, 48])
        compare(change.width, find(change, "label").implicitWidth + 44)
        compare(change.x + change.width, bar.width - 12)
        compare(find(step, "pathColumn").x, 16)
    }

    function test_mouse_screens_data() {
        return [
            {tag: "one", media: [internal], w: 1084, h: 700, size: "1280x800"},
            {tag: "three", media: [internal, card, full], w: 1084, h: 700, size: "1280x800"},
            {tag: "one", media: [internal], w: 828, h: 540, size: "1024x640"},
            {tag: "three", media: [internal, card, full], w: 828, h: 540, size: "1024x640"},
            {tag: "small-disk", media: [small, internal], w: 1084, h: 700, size: "1280x800"},
            {tag: "small-disk", media: [small, internal], w: 828, h: 540, size: "1024x640"},
        ]
    }

    // The picture at each size: every medium row whole above the path bar,
    // the chosen row framed, the focused bar framed in the focus colour at
    // the step's foot.
    function test_mouse_screens(data) {
        destination(true, data.media, 0)
        driver.write("focus-index", data.media.length)
        const step = showMouse(data.w, data.h)
        const image = save(mouseFrame, "mouse-destination-" + data.tag + "-" + data.size)
        verify(Qt.colorEqual(image.pixel(2, 2), "#08090c"), "backdrop corner")
        const bar = find(step, "pathBar")
        const barTop = bar.mapToItem(mouseFrame, bar.width / 2, 0.5)
        compare(barTop.y - 0.5 + bar.height, data.h - 24)
        verify(Qt.colorEqual(image.pixel(Math.floor(barTop.x), Math.floor(barTop.y)), "#f2b457"), "focused bar")
        for (let i = 0; i < data.media.length; ++i) {
            const row = find(step, "medium" + i)
            const end = row.mapToItem(mouseFrame, 0, row.height).y
            verify(end <= barTop.y - 0.5, "row " + i + " ends at " + end + ", the bar starts at " + (barTop.y - 0.5))
        }
        const chosen = find(find(step, "medium0"), "card")
        const edge = chosen.mapToItem(mouseFrame, chosen.width / 2, 0.5)
        const frame = image.pixel(Math.floor(edge.x), Math.floor(edge.y))
        if (data.media[0].usable) verify(Qt.colorEqual(frame, "#e8a33d"), "chosen row frame")
        else verify(!Qt.colorEqual(frame, "#e8a33d"), "a chosen row that cannot take the game is not framed as usable")
    }

    // --- destination, gamepad ----------------------------------------------

    function test_pad_focus_data() {
        return [{tag: "one medium", media: [internal]}, {tag: "two media", media: [internal, card]}]
    }

    function test_pad_focus(data) {
        destination(false, data.media, 0)
        const page = showPad()
        compare(ui.contentCount, 2)
        for (let f = 0; f < 5; ++f) {
            driver.write("focus-index", f)
            verify(Qt.colorEqual(find(page, "card").children[0].border.color, f === 0 ? "#f2b457" : "#e8a33d"))
            compare(find(page, "change").focused, f === 1, "button at " + f)
            compare(Qt.colorEqual(find(page, "pathBar").border.color, "#f2b457"), f === 1)
            driver.listen()
            if (f < 2) {
                ui.activate()
                compare(driver.calls(), f === 1 ? ["browse_for_folder()"] : [], "Return at " + f)
            }
        }
        driver.listen()
        mouseClick(find(page, "card"))
        mouseClick(find(page, "change"))
        compare(driver.calls(), ["next_screen()", "browse_for_folder()"])
    }

    function test_pad_texts() {
        destination(false, [full], 0)
        const page = showPad()
        compare(find(page, "title").text, "Installing to USB stick")
        compare(find(page, "caption").text, full.problem)
        compare(find(page, "detail").text, full.problem)
        compare(find(page, "card").opacity, 0.72)
        destination(false, [], 0)
        compare(find(page, "title").text, "Installing to ")
        compare(find(page, "installPath").text, "")
        verify(Qt.colorEqual(find(page, "caption").color, "#eccc54"))
    }

    // A path longer than the card loses its middle, as in the folder
    // browser: the game's own folder at its end stays in view, on the card
    // and on the medium row.
    function test_pad_long_path_keeps_its_end() {
        const deep = Object.assign({}, internal, {path: "/home/demo/" + "a-rather-long-folder/".repeat(12) + "Demo"})
        destination(false, [deep], 0)
        const page = showPad()
        const path = find(page, "installPath")
        compare(path.text, deep.path)
        verify(path.truncated, "the path is longer than the card")
        compare(path.elide, Text.ElideMiddle)
        const row = find(find(page, "card"), "path")
        compare(row.elide, Text.ElideMiddle)
    }

    // The mouse's path card drops the middle of a long path too (it cut
    // the end, the game's folder).
    function test_mouse_long_path_keeps_its_end() {
        const deep = Object.assign({}, internal, {path: "/home/demo/" + "a-rather-long-folder/".repeat(12) + "Demo"})
        destination(true, [deep], 0)
        const step = showMouse(1084, 700)
        const path = find(step, "installPath")
        compare(path.text, deep.path)
        verify(path.truncated, "the path is longer than the card")
        compare(path.elide, Text.ElideMiddle)
    }

    // A medium's name longer than the heading's line ends in an ellipsis
    // (it was clipped mid-letter with nothing to say it went on).
    function test_pad_long_medium_name_is_elided() {
        const named = Object.assign({}, internal, {label: "Диск в /run/media/deck/" + "очень-длинная-метка-".repeat(6)})
        destination(false, [named], 0)
        const page = showPad()
        const title = find(page, "title")
        compare(title.elide, Text.ElideRight)
        verify(title.truncated, "the name is longer than the line")
        verify(title.width <= find(page, "page").width)
    }

    function test_pad_figures() {
        destination(false, [internal], 0)
        const page = showPad()
        const column = find(page, "page")
        compare([column.x, column.y, column.width, column.height], [96, 16, 1280 - 192, 668 - 32])
        const cardItem = find(page, "card")
        const heading = find(page, "heading")
        compare(cardItem.y, heading.height + 18)
        const bar = find(page, "pathBar")
        compare(bar.y, cardItem.y + cardItem.height + 18)
        compare(bar.height, 76)
        compare(find(page, "change").y, 14)
        const tile = find(cardItem, "tile")
        compare([tile.x, tile.y, tile.width], [18, 18, 48])
        const mark = find(cardItem, "glyph")
        compare([mark.x, mark.y, mark.width, mark.radius], [16, 16, 16, 2])
        compare(find(cardItem, "info").x, 82)
        verify(cardItem.height >= 84)
        compare(cardItem.height, Math.max(48, find(cardItem, "info").height, find(cardItem, "free").height) + 36)
    }

    function test_pad_screens_data() {
        return [{tag: "one", media: [internal]}, {tag: "unusable", media: [full, internal]},
                {tag: "empty", media: []}, {tag: "small-disk", media: [small, internal]}]
    }

    // The picture: the chosen medium's card framed (dimmed when it cannot
    // take the game), the focused path bar under it framed in the focus
    // colour, both inside the page.
    function test_pad_screens(data) {
        destination(false, data.media, 0)
        driver.write("focus-index", 1)
        const page = showPad()
        const image = save(padFrame, "gamepad-destination-" + data.tag + "-1280x800")
        verify(Qt.colorEqual(image.pixel(2, 2), "#08090c"), "backdrop corner")
        const bar = find(page, "pathBar")
        const barTop = bar.mapToItem(padFrame, bar.width / 2, 0.5)
        verify(Qt.colorEqual(image.pixel(Math.floor(barTop.x), Math.floor(barTop.y)), "#f2b457"), "focused bar")
        verify(bar.mapToItem(padFrame, 0, bar.height).y <= padFrame.height, "the bar inside the page")
        const card = find(page, "card")
        const edge = card.mapToItem(padFrame, card.width / 2, 0.5)
        const frame = image.pixel(Math.floor(edge.x), Math.floor(edge.y))
        const usable = data.media.length > 0 && data.media[0].usable
        compare(card.opacity, usable ? 1 : 0.72)
        if (usable) verify(Qt.colorEqual(frame, "#e8a33d"), "chosen card frame " + frame)
        else verify(frame.r < 0.8 && frame.r > 0.5 && frame.b < 0.3, "dimmed card frame " + frame)
    }

    // --- browsers over the window ---------------------------------------------

    function openBrowser(mouse, places, folders, refusal, error) {
        destination(mouse, [internal, card, full], 0)
        browse(places, folders, refusal, error)
        driver.write("browser-open", true)
        driver.write("focus-index", 0)
        content.visible = true
        content.forceActiveFocus()
        waitForRendering(content)
        return find(content, mouse ? "browserOverlayMouse" : "browserGamepad").item
    }

    function test_isolation_data() {
        return [{tag: "mouse", mouse: true}, {tag: "gamepad", mouse: false}]
    }

    function test_isolation(data) {
        const overlay = openBrowser(data.mouse, twoPlaces, ["Old", "caf\ufffd", "ro"], "", "")
        verify(overlay !== null)
        const shell = find(content, data.mouse ? "mouseShell" : "gamepadShell").item
        // Margins, the hidden Next, a medium row under the panel.
        for (const p of [[5, 5], [content.width - 5, content.height / 2], [content.width / 2, content.height - 4],
                         [content.width - 80, content.height - 8], [5, content.height - 5]]) {
            mouseClick(content, p[0], p[1])
            mouseWheel(content, p[0], p[1], 0, -120)
        }
        compare(shell.scrolls, 0)
        for (let i = 0; i < 12; ++i) keyClick(Qt.Key_Tab)
        if (data.mouse) {
            keyClick(Qt.Key_Return)
            keyClick(Qt.Key_Space)
        }
        compare(driver.calls(), [])
        verify(ui.browserOpen)
        // Closed without a choice, the browser gives the focus back to the
        // change button that opened it (after the three rows, or the card).
        keyClick(Qt.Key_Escape)
        verify(!ui.browserOpen)
        compare(ui.focusIndex, data.mouse ? 3 : 1)
        keyClick(Qt.Key_Tab)
        compare(ui.focusIndex, data.mouse ? 4 : 2)
    }

    function test_mouse_field_gives_the_keys_back() {
        const overlay = openBrowser(true, twoPlaces, ["Old"], "", "")
        const field = find(overlay, "field")
        mouseClick(field)
        verify(field.activeFocus)
        keyClick(Qt.Key_A)
        compare(field.text, "Gamesa")
        keyClick(Qt.Key_Return)
        compare(driver.calls(), ["browse_make_folder(Gamesa)"])
        // An edited field keeps its text when the driver lists again.
        driver.write("new-folder-default", "Other")
        compare(field.text, "Gamesa")
        keyClick(Qt.Key_Escape)
        verify(!ui.browserOpen)
        compare(ui.focusIndex, 3)
        keyClick(Qt.Key_Tab)
        compare(ui.focusIndex, 4)
    }

    function test_mouse_field_follows_until_edited() {
        const overlay = openBrowser(true, twoPlaces, ["Old"], "", "")
        const field = find(overlay, "field")
        compare(field.text, "Games")
        driver.write("new-folder-default", "Spiele")
        compare(field.text, "Spiele")
        mouseClick(find(overlay, "newFolder"))
        compare(driver.calls(), ["browse_make_folder(Spiele)"])
    }

    function test_mouse_browser_clicks() {
        const overlay = openBrowser(true, twoPlaces, ["Old", {name: "ro", note: "no write permission"}], "", "")
        mouseClick(find(overlay, "folder1"))
        mouseClick(find(overlay, "crumb2"))
        mouseClick(find(overlay, "place1"))
        mouseClick(find(overlay, "up"))
        mouseClick(find(overlay, "choose"))
        compare(driver.calls(), ["browse_enter(1)", "browse_crumb(2)", "browse_place(1)", "browse_up()",
                                 "browse_choose()"])
        driver.write("browse-refusal", "no write permission")
        compare(find(overlay, "choose").label, "no write permission")
        driver.listen()
        mouseClick(find(overlay, "choose"))
        compare(driver.calls(), [])
        mouseClick(find(overlay, "cancel"))
        verify(!ui.browserOpen)
        compare(ui.focusIndex, 3)
    }

    function test_mouse_browser_looks() {
        const overlay = openBrowser(true, twoPlaces, ["Old", {name: "ro", note: "no write permission"}], "", "")
        // Crumbs: "/" from the third on; the last is amber.
        compare(find(find(overlay, "crumb1"), "separator").visible, false)
        compare(find(find(overlay, "crumb2"), "separator").visible, true)
        verify(Qt.colorEqual(find(find(overlay, "crumb3"), "pill").color, "#2a1e0e"))
        verify(Qt.colorEqual(find(find(overlay, "crumb0"), "pill").color, "#13161b"))
        // The place whose path is the shown folder is current.
        compare(find(find(overlay, "place0"), "marker").visible, true)
        compare(find(find(overlay, "place1"), "marker").visible, false)
        verify(Qt.colorEqual(find(find(overlay, "place0"), "label").color, "#f2b457"))
        compare(find(overlay, "folder1").opacity, 0.72)
        compare(find(find(overlay, "folder1"), "refusal").text, "no write permission")
        driver.write("browse-error", "Эту папку не прочитать")
        driver.write("browse-error-detail", "Permission denied")
        compare(find(overlay, "foldersHeading").text, "Эту папку не прочитать")
        verify(Qt.colorEqual(find(overlay, "foldersHeading").color, "#eccc54"))
        const detail = find(overlay, "listErrorDetail")
        verify(!detail.visible, "the system's text is not drawn under the rows")
        driver.setFolders([])  // a folder that cannot be read lists nothing
        verify(detail.visible)
        compare(detail.text, "Permission denied")
        verify(Qt.colorEqual(find(overlay, "folderList").border.color, "#4a3517"))
        driver.write("browse-error", "")
        driver.write("browse-error-detail", "")
        verify(!detail.visible)
    }

    // A 200-character folder name: its crumb stays inside the panel (the
    // trail shows its end, the long label loses its middle), the chosen
    // path keeps both of its ends, and a folder that refuses the install
    // has a choose button that does not look like a live one.
    function test_mouse_browser_long_folder_and_refusal() {
        const overlay = openBrowser(true, twoPlaces, ["Old"], "", "")
        const longName = "A".repeat(96) + "-middle-" + "Z".repeat(96)
        driver.setCrumbs([{label: "/", path: "/"}, {label: "home", path: "/home"}, {label: longName, path: "/home/" + longName}])
        driver.write("browse-destination", "/home/" + longName + "/Demo Game")
        waitForRendering(content)
        const panel = find(overlay, "panel")
        const crumb = find(overlay, "crumb2")
        const label = find(crumb, "label")
        verify(label.truncated, "the long crumb is elided")
        compare(label.elide, Text.ElideMiddle)
        const left = crumb.mapToItem(panel, 0, 0).x
        verify(left >= 0 && left + crumb.width <= panel.width, "the crumb inside the panel: " + left)
        const strip = find(overlay, "crumbStrip")
        verify(strip.clip)
        verify(strip.width <= panel.width)
        const target = find(overlay, "target")
        compare(target.elide, Text.ElideMiddle)
        verify(target.truncated)
        // The shortest crumb trail stands where it stood.
        driver.setCrumbs([{label: "/", path: "/"}, {label: "home", path: "/home"}])
        waitForRendering(content)
        compare(find(overlay, "crumbBar").x, 0)

        const choose = find(overlay, "choose")
        verify(Qt.colorEqual(choose.color, "#e8a33d"), "a live choose button is amber")
        compare(choose.live, true)
        driver.write("browse-refusal", "no write permission")
        compare(choose.live, false)
        verify(!Qt.colorEqual(choose.color, "#e8a33d"), "no amber body for a refused folder")
        mouseMove(choose, 5, 5)
        verify(!Qt.colorEqual(choose.color, "#f2b457"), "no hover light either")
        compare(choose.border.width, 1)
        verify(!Qt.colorEqual(find(choose, "label").color, choose.color))
    }

    function test_mouse_browser_figures() {
        const names = []
        for (let i = 0; i < 4; ++i) names.push("Folder " + i)
        const overlay = openBrowser(true, twoPlaces, names, "", "")
        const panel = find(overlay, "panel")
        compare([panel.x, panel.y, panel.width, panel.height], [20, 20, 1240, 760])
        compare(find(overlay, "body").height, 760 - find(panel, "title").height - 34 - 52 - 34 - 40 - 50)
        const place = find(overlay, "place1")
        compare([place.x, place.width, place.height], [0, 204, 46])
        compare(place.mapToItem(find(overlay, "placesBox"), 0, 0).x, 8)
        compare(place.mapToItem(find(overlay, "placesBox"), 0, 0).y, 8 + 50)
        const marker = find(find(overlay, "place0"), "marker")
        compare([marker.x, marker.y, marker.width, marker.height], [0, 11, 3, 24])
        const pill = find(find(overlay, "crumb1"), "pill")
        compare([pill.width, pill.height], [find(pill, "label").implicitWidth + 22, 30])
        const folder = find(overlay, "folder1")
        const view = find(overlay, "folderView")
        compare([folder.x, folder.width, folder.height], [6, view.width - 12, 34])
        compare(folder.mapToItem(view.contentItem, 0, 0).y, 6 + 35)
        compare(find(overlay, "newFolder").height, 38)
        for (const b of ["cancel", "up"])
            compare(find(overlay, b).width, find(find(overlay, b), "label").implicitWidth + 32)
        const choose = find(overlay, "choose")
        compare(choose.width, find(choose, "label").implicitWidth + 44)
        compare(choose.height, 38)
        const field = find(overlay, "field")
        compare([field.x, field.width], [10, field.parent.width - 20])
    }

    // The folder list's bar scrolls the rows as a standard scroll bar does;
    // a new listing (another folder, or new rows) starts at its top.
    function test_mouse_folder_list_bar_and_new_listings_data() {
        return [{tag: "another folder", path: "/", rows: false},
                {tag: "new rows", path: "/home/demo/Games", rows: true}]
    }
    function test_mouse_folder_list_bar_and_new_listings(data) {
        const names = []
        for (let i = 0; i < 40; ++i) names.push("Folder " + i)
        const overlay = openBrowser(true, twoPlaces, names, "", "")
        const view = find(overlay, "folderView")
        const bar = find(find(overlay, "folderList"), "scrollBar")
        verify(bar.visible)
        const thumb = find(bar, "thumb")
        const grab = thumb.y + thumb.height / 2
        mousePress(bar, 7, grab)
        mouseMove(bar, 7, grab + 40)
        mouseMove(bar, 7, grab + 80)
        mouseRelease(bar, 7, grab + 80)
        fuzzyCompare(view.contentY, 80 / bar.track * bar.range, 1)
        const dragged = view.contentY
        mouseClick(bar, 7, bar.height - 20)
        fuzzyCompare(view.contentY, Math.min(bar.range, dragged + view.height), 1)
        verify(view.contentY > 0)
        if (data.rows) driver.setFolders(names.slice(1).map(n => ({name: n, note: ""})))
        else driver.write("browse-path", data.path)
        compare(view.contentY, 0)
        compare(find(overlay, "folder0").mapToItem(view, 0, 0).y, 6)
    }

    function test_mouse_browser_screens_data() {
        return [
            {tag: "plain", refusal: "", error: "", w: 1280, h: 800},
            {tag: "refused", refusal: "no write permission", error: "", w: 1280, h: 800},
            {tag: "read-error", refusal: "", error: "Permission denied", w: 1280, h: 800},
            {tag: "plain", refusal: "", error: "", w: 1024, h: 640},
            {tag: "refused", refusal: "no write permission", error: "", w: 1024, h: 640},
            {tag: "read-error", refusal: "", error: "Permission denied", w: 1024, h: 640},
            {tag: "long-folder-refused", refusal: "no write permission", error: "", w: 1024, h: 640, long: true},
            {tag: "long-folder", refusal: "", error: "", w: 1280, h: 800, long: true},
            // a new folder refused: the heading over the rows says why
            {tag: "make-refused", refusal: "no write permission", error: "", w: 1024, h: 640, made: true},
            {tag: "make-refused", refusal: "no write permission", error: "", w: 1280, h: 800, made: true},
        ]
    }
    // A 200-character folder name in the crumbs and the chosen path.
    function longFolder() {
        const name = "Очень длинное имя папки ".repeat(8).slice(0, 200)
        driver.setCrumbs([{label: "/", path: "/"}, {label: "home", path: "/home"}, {label: "demo", path: "/home/demo"},
                          {label: name, path: "/home/demo/" + name}])
        driver.write("browse-destination", "/home/demo/" + name + "/Demo Game")
    }

    function test_mouse_browser_screens(data) {
        content.width = data.w
        content.height = data.h
        const folders = data.error ? [] : ["Old", "caf\ufffd", {name: "ro", note: "no write permission"}]
        const overlay = openBrowser(true, twoPlaces, folders, data.refusal, data.error)
        if (data.made) {
            driver.write("browse-error", "The folder could not be made: no write permission")
            driver.write("browse-error-detail", "Permission denied")
            compare(find(overlay, "foldersHeading").text, "The folder could not be made: no write permission")
            verify(!find(overlay, "listErrorDetail").visible, "no text under the rows")
            waitForRendering(content)
        }
        if (data.long) {
            longFolder()
            waitForRendering(content)
        }
        const image = save(content, "mouse-browser-" + data.tag + "-" + data.w + "x" + data.h)
        verify(Qt.colorEqual(image.pixel(2, 2), "#08090c"), "backdrop corner")
        if (data.refusal) {
            const target = find(overlay, "target")
            const p = target.mapToItem(content, 4, target.height / 2)
            let warm = false
            for (let dx = 0; dx < 60 && !warm; ++dx) {
                const c = image.pixel(p.x + dx, p.y)
                warm = c.r > 0.8 && c.g > 0.7 && c.b < 0.5
            }
            verify(warm, "refused target drawn in #eccc54")
        }
    }

    // --- gamepad browser ---------------------------------------------------------

    function test_pad_browser_focus() {
        const overlay = openBrowser(false, twoPlaces, ["Old", "New", {name: "ro", note: "no write permission"}],
                                    "", "")
        compare(ui.focusCount, 8)
        const lit = (f) => {
            const out = []
            for (let i = 0; i < 2; ++i) if (find(overlay, "chip" + i).focused) out.push("chip" + i)
            for (let i = 0; i < 3; ++i) if (find(overlay, "folder" + i).focused) out.push("folder" + i)
            for (const b of ["cancel", "up", "choose"]) if (find(overlay, b).focused) out.push(b)
            return out
        }
        const expected = ["chip0", "chip1", "folder0", "folder1", "folder2", "cancel", "up", "choose"]
        for (let f = 0; f < 8; ++f) {
            driver.write("focus-index", f)
            compare(lit(f), [expected[f]], "at " + f)
        }
        keyClick(Qt.Key_Tab)
        compare(ui.focusIndex, 0)
        const fire = ["browse_place(0)", "browse_place(1)", "browse_enter(0)", "browse_enter(1)", "browse_enter(2)"]
        for (let f = 0; f < 5; ++f) {
            driver.write("focus-index", f)
            driver.listen()
            keyClick(Qt.Key_Return)
            compare(driver.calls(), [fire[f]])
        }
        driver.write("focus-index", 6)
        driver.listen()
        keyClick(Qt.Key_Return)
        compare(driver.calls(), ["browse_up()"])
        driver.write("browse-refusal", "no write permission")
        driver.write("focus-index", 7)
        driver.listen()
        keyClick(Qt.Key_Return)
        compare(driver.calls(), [])
        driver.write("browse-refusal", "")
        keyClick(Qt.Key_Return)
        compare(driver.calls(), ["browse_choose()"])
        driver.write("focus-index", 5)
        keyClick(Qt.Key_Return)
        verify(!ui.browserOpen)
        compare(ui.focusIndex, 1)
        // A touch on its cancel, and the B key, close it the same way.
        const touched = openBrowser(false, twoPlaces, ["Old"], "", "")
        mouseClick(find(touched, "cancel"))
        verify(!ui.browserOpen)
        compare(ui.focusIndex, 1)
        openBrowser(false, twoPlaces, ["Old"], "", "")
        driver.write("focus-index", 2)
        keyClick(Qt.Key_Escape)
        verify(!ui.browserOpen)
        compare(ui.focusIndex, 1)
    }

    function test_pad_browser_figures() {
        const names = []
        for (let i = 0; i < 20; ++i) names.push("Folder " + i)
        const overlay = openBrowser(false, twoPlaces, names, "", "")
        const panel = find(overlay, "panel")
        compare([panel.x, panel.width], [40, 1200])
        compare(find(overlay, "targetBlock").height, 72)
        // Title and path, the places, then the folders, 14 apart.
        const places = find(overlay, "placesBlock")
        compare(places.y, find(overlay, "header").height + 14)
        compare(find(overlay, "listBlock").y, places.y + places.item.height + 14)
        compare(places.item.height, find(overlay, "placesHeading").height + 6 + 48)
        compare(find(overlay, "footer").height, 48)
        const chip = find(overlay, "chip0")
        compare(chip.width, find(chip, "label").implicitWidth + 8 + find(chip, "detail").implicitWidth + 28)
        compare(chip.height, 48)
        compare(find(overlay, "chip1").x - (chip.x + chip.width), 8)
        compare(find(overlay, "folder1").y - find(overlay, "folder0").y, 56)
        compare(find(overlay, "folder0").height, 52)
        const list = find(overlay, "folderList")
        driver.write("focus-index", 2 + 10)
        fuzzyCompare(list.contentY, Math.min(56 * 10 + 56 - list.height, 1116 - list.height), 0.01)
        driver.write("focus-index", 1)
        compare(list.contentY, 0)
        driver.write("focus-index", 2 + 19)
        fuzzyCompare(list.contentY, 1116 - list.height, 0.01)
        // A drag moves the list; the next focus move puts it back.
        driver.write("focus-index", 2)
        mouseDrag(list, list.width / 2, list.height - 10, 0, -200)
        wait(50)
        driver.write("focus-index", 3)
        compare(list.contentY, 0)
    }

    function test_pad_browser_screens_data() {
        return [
            {tag: "places-focused-row", refusal: "", error: "", focus: 3},
            {tag: "refused", refusal: "no write permission", error: "", focus: 0},
            {tag: "read-error", refusal: "", error: "Permission denied", focus: 0},
            {tag: "long-folder-refused", refusal: "no write permission", error: "", focus: 0, long: true},
        ]
    }

    function test_pad_browser_screens(data) {
        const folders = data.error ? [] : ["Old", "caf\ufffd", "Games", {name: "ro", note: "no write permission"}]
        const overlay = openBrowser(false, twoPlaces, folders, data.refusal, data.error)
        if (data.long) longFolder()
        driver.write("focus-index", data.focus)
        waitForRendering(content)
        const image = save(content, "gamepad-browser-" + data.tag + "-1280x800")
        verify(Qt.colorEqual(image.pixel(2, 2), "#08090c"), "backdrop corner")
        if (data.focus === 3) {
            const row = find(overlay, "folder1")
            const p = row.mapToItem(content, row.width / 2, 0.5)
            verify(Qt.colorEqual(image.pixel(p.x, p.y), "#f2b457"), "focused mid-edge")
        }
    }
}
