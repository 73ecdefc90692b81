import QtQuick
import QtTest
import QuenFax

// Grabs of the install screens in their states on stand-in host frames
// (the mouse content area, the gamepad page area) at both window sizes,
// into <screens>/install-<mode>-<state>-<W>x<H>.png.
TestCase {
    id: test
    name: "InstallGrabs"
    when: windowShown
    width: 1280
    height: 800
    visible: true

    Component {
        id: mouseFrame
        Rectangle {
            property real hostWidth: 1084
            property real hostHeight: 700
            width: hostWidth
            height: hostHeight
            color: "#08090c"
            readonly property alias step: step
            InstallStepMouse { id: step; x: 24; y: 24; width: parent.width - 48; height: parent.height - 48 }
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
            InstallPageGamepad { id: page; width: parent.width; height: parent.height }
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
            if (name !== "done") {
                driver.write("speed-text", "48 MB/s")
                driver.write("eta-text", "2:13")
            }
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
        shoot(data.mode, data.name, data.w, data.h)
    }
}
