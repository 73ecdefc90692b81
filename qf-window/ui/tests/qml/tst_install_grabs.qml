import QtQuick
import QtTest
import QuenFax

// Grabs of the install screens in their states on stand-in host frames
// (the mouse content area, the gamepad page area) at both window sizes,
// into <screens>/install-<mode>-<state>-<W>x<H>.png, each checked for what
// its state shows: the bar filled as far as the install has come (red once
// it failed), the heading, and the log over the lower area while read.
TestCase {
    id: test
    name: "InstallGrabs"
    when: windowShown
    width: 1280
    height: 800
    visible: true

    readonly property QtObject windowUi: ui

    Component {
        id: mouseFrame
        Rectangle {
            property real hostWidth: 1084
            property real hostHeight: 700
            width: hostWidth
            height: hostHeight
            color: "#08090c"
            readonly property alias step: step
            InstallStepMouse {
                id: step
                ui: test.windowUi
                x: 24
                y: 24
                width: parent.width - 48
                height: parent.height - 48
            }
        }
    }
    Component {
        id: padFrame
        Rectangle {
            property real hostWidth: 1280
            property real hostHeight: 668
            width: hostWidth
            height: hostHeight
            color: "#08090c"
            readonly property alias page: page
            InstallPageGamepad { id: page; ui: test.windowUi; width: parent.width; height: parent.height }
        }
    }

    function chips(n, current) {
        const titles = ["Preparing", "Verifying files", "Unpacking", "Wine prefix", "Running scripts", "Steam"]
        const out = []
        for (let i = 0; i < n; ++i)
            out.push({ title: titles[i], stepText: i === current ? (i + 1) + " of " + n : "",
                       state: i < current ? 2 : i === current ? 1 : 0 })
        return out
    }

    function setState(name) {
        driver.reset()
        driver.replaceLog([])
        driver.setWords({ details: "Details", etaPrefix: "about", installDone: "Installed",
                          installFailed: "Install failed", installStopped: "Install stopped",
                          canContinue: "You can continue this install later.",
                          logHintCouch: "B closes the log", logHintMouse: "Scroll to read; the newest line is at the bottom",
                          logNewer: "New lines below", logTail: "Jump to the newest line", saveLog: "Save log",
                          tipsHeading: "TIPS" })
        driver.setScreenshots(driver.makePictures(3, screensDir + "/pictures"))
        driver.write("tips", ["Steam shows the game in your library once the install is done.",
                              "You can close the installer window; the install goes on in the background."])
        driver.write("platform-flag", true)
        const current = name === "done" ? 6 : name === "unknown" ? 0 : 2
        const all = chips(6, current)
        driver.setChips("stage-chips", all)
        driver.setChips("stage-chips-first", all.slice(0, 3))
        driver.setChips("stage-chips-second", all.slice(3))
        driver.write("stage-title", name === "unknown" ? "Preparing" : "Unpacking")
        driver.write("install-state", name === "done" || name === "failed" ? 5 : 2)
        driver.feed(name === "reading" ? 400 : 30, "unpacked data/chunk-")
        if (name !== "unknown") {
            driver.write("size-known", true)
            driver.write("progress-fraction", name === "done" ? 1.0 : 0.42)
            driver.write("size-text", name === "done" ? "10.5 / 10.5 GB" : "4.4 / 10.5 GB")
            // A finished install keeps the last speed it measured (a mode
            // switch showed it on the finished page): the screens say it
            // is done instead.
            driver.write("speed-text", name === "done" ? "362 MB/s" : "48 MB/s")
            if (name !== "done") driver.write("eta-text", "2:13")
        }
        driver.write("status-text", name === "failed" ? "" : "plugin: copying the launcher")
        driver.write("detail-text", name === "failed" ? "" : "plugin: copying the launcher")
        if (name === "failed") driver.write("install-error", "No space left on the device (os error 28)")
        driver.write("log-shown", name === "reading")
    }

    function shoot(mode, name, w, h) {
        setState(name)
        const mouse = mode === "mouse"
        const frame = createTemporaryObject(mouse ? mouseFrame : padFrame, test,
                                            mouse ? { hostWidth: w - 196, hostHeight: h - 100 }
                                                  : { hostWidth: w, hostHeight: h - 132 })
        verify(frame)
        wait(450)
        if (name === "reading") {
            const log = mouse ? frame.step.logPanel.log : frame.page.logView
            const view = findChild(log, "rows")
            view.contentY = view.contentY - 40 * log.rowHeight
            driver.feed(2, "unpacked data/chunk-")
            wait(50)
        }
        const image = grabImage(frame)
        image.save(screensDir + "/install-" + mode + "-" + name + "-" + w + "x" + h + ".png")
        return { frame: frame, item: mouse ? frame.step : frame.page, image: image }
    }

    function near(c, hex, tolerance) {
        const want = Qt.color(hex)
        return Math.abs(c.r - want.r) <= tolerance && Math.abs(c.g - want.g) <= tolerance
            && Math.abs(c.b - want.b) <= tolerance
    }

    function check(mode, name, shot) {
        const mouse = mode === "mouse"
        const image = shot.image
        verify(Qt.colorEqual(image.pixel(1, 1), "#08090c"), "backdrop corner")
        // The bar: filled to the state's fraction in the picture, amber, or
        // red after a failure; the track beyond the fill.
        const bar = findChild(shot.item, "bar")
        verify(bar)
        compare(bar.known, name !== "unknown")
        compare(bar.failed, name === "failed")
        const at = bar.mapToItem(shot.frame, 0, bar.height / 2)
        const y = Math.floor(at.y)
        if (name !== "unknown") {
            const fraction = name === "done" ? 1 : 0.42
            fuzzyCompare(bar.shownFill, bar.width * fraction, 1)
            const fill = image.pixel(Math.floor(at.x + bar.shownFill / 2), y)
            if (name === "failed") verify(fill.r > 0.7 && fill.g < 0.5 && fill.b < 0.45, "red fill " + fill)
            else verify(fill.r > 0.7 && fill.g > 0.45 && fill.b < 0.4, "amber fill " + fill)
            if (fraction < 1) {
                const track = image.pixel(Math.floor(at.x + bar.width - 8), y)
                verify(near(track, "#1c1d22", 0.05), "the track past the fill " + track)
            }
        }
        if (mouse) {
            const heading = findChild(shot.item, "heading")
            const texts = { unknown: "Preparing", "42": "Unpacking", done: "Installed", failed: "Install failed",
                            reading: "Unpacking" }
            verify(heading.text.indexOf(texts[name]) >= 0, "heading \"" + heading.text + "\"")
            verify(Qt.colorEqual(heading.color, name === "failed" ? "#ff8c7a" : "#f2f3f5"), "heading colour")
        }
        if (name === "done") {
            const status = findChild(shot.item, "status")
            verify(status.text.indexOf("362") < 0, "no speed once done: " + status.text)
            if (!mouse) compare(status.text, "Installed")
        }
        // Read: the log lies over the lower area, held away from the newest
        // line with its pill; otherwise it is out of sight.
        const log = mouse ? shot.item.logPanel.log : shot.item.logView
        compare(log.shown, name === "reading")
        if (name === "reading") {
            verify(!log.following)
            const pill = findChild(log, "pill").item
            verify(pill !== null, "the pill shows")
            const p = pill.mapToItem(shot.frame, 4, pill.height / 2)
            verify(!near(image.pixel(Math.floor(p.x), Math.floor(p.y)), "#0b0e12", 0.02), "the pill is drawn")
        }
    }

    function test_grabs_data() {
        const rows = []
        for (const mode of ["mouse", "gamepad"])
            for (const name of ["unknown", "42", "done", "failed", "reading"])
                for (const size of [[1280, 800], [1024, 640]])
                    rows.push({ tag: mode + "-" + name + "-" + size[0], mode: mode, name: name, w: size[0], h: size[1] })
        return rows
    }
    function test_grabs(data) {
        check(data.mode, data.name, shoot(data.mode, data.name, data.w, data.h))
    }
}
