pragma Singleton
import QtQuick

// The embedded pictures. Glyphs keep their own colours; logo, icons and the
// window icon can be shown as a single-colour mask through tinted().
QtObject {
    readonly property url glyphA: "qrc:/qf/images/glyph-a.png"
    readonly property url glyphB: "qrc:/qf/images/glyph-b.png"
    readonly property url glyphX: "qrc:/qf/images/glyph-x.png"
    readonly property url glyphY: "qrc:/qf/images/glyph-y.png"
    readonly property url glyphMenu: "qrc:/qf/images/glyph-menu.png"
    readonly property url icon: "qrc:/qf/images/icon.png"
    readonly property url logo: "qrc:/qf/images/logo.svg"
    readonly property url gamepad: "qrc:/qf/images/gamepad-2.svg"
    readonly property url mousePointer: "qrc:/qf/images/mouse-pointer-2.svg"
    // The hero block's built-in backdrop (1180 x 280) with the wordmark.
    readonly property url heroBackdrop: "qrc:/qf/images/hero-backdrop.svg"
    // The scroll bars' arrow marks (8 x 6 and 6 x 8).
    readonly property url arrowUp: "qrc:/qf/images/arrow-up.svg"
    readonly property url arrowDown: "qrc:/qf/images/arrow-down.svg"
    readonly property url arrowLeft: "qrc:/qf/images/arrow-left.svg"
    readonly property url arrowRight: "qrc:/qf/images/arrow-right.svg"

    // image://qf/tint/<name>/<aarrggbb>: the picture `name` ("logo",
    // "gamepad-2", "mouse-pointer-2"...) with every covered pixel in `tone`.
    function tinted(name, tone) {
        const c = Qt.color(tone)
        const hex = v => ("0" + Math.round(v * 255).toString(16)).slice(-2)
        return "image://qf/tint/" + name + "/" + hex(c.a) + hex(c.r) + hex(c.g) + hex(c.b)
    }
}
