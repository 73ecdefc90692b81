pragma Singleton
import QtQuick

// The wizard's colours (named Colors: QtQuick already has a Palette type,
// which would shadow a module singleton of that name). The first group is the named palette every screen
// draws with; the second holds the few further shades the widgets use.
// QML writes an alpha first: #e8a33d at alpha 0x29 is "#29e8a33d".
QtObject {
    readonly property color backdrop: "#08090c"
    readonly property color surfaceDeep: "#0b0e12"
    readonly property color surfaceSunken: "#0e1117"
    readonly property color surface: "#13161b"
    readonly property color surfaceRaised: "#16191f"
    readonly property color surfaceHigh: "#1c1d22"
    readonly property color border: "#23262d"
    readonly property color borderStrong: "#333842"
    readonly property color faint: "#4c525c"
    readonly property color muted: "#6c737f"
    readonly property color caption: "#a2a8b2"
    readonly property color textSoft: "#c9cfd8"
    readonly property color text: "#f2f3f5"
    readonly property color accent: "#e8a33d"
    readonly property color accentLight: "#f2b457"
    readonly property color accentTint: "#4a3517"
    readonly property color accentShade: "#2a1e0e"
    readonly property color ok: "#4bde87"
    readonly property color okTint: "#1e4a31"
    readonly property color okShade: "#12301f"
    readonly property color warn: "#eccc54"
    readonly property color error: "#f2604c"
    readonly property color errorLight: "#ff8c7a"

    // Pressed amber of the primary button and the tail pill.
    readonly property color accentPressed: "#c4832a"
    // Hover fill of dark buttons, the plain pill's fill.
    readonly property color hoverFill: "#191d24"
    // The focus halo's ring: accent at alpha 41 of 255.
    readonly property color focusHalo: "#29e8a33d"
    // Tone "info" of the log lines.
    readonly property color info: "#5fa8f5"
    // Note cards of tone "error" and "warn".
    readonly property color noteErrorFill: "#1a0f0d"
    readonly property color noteErrorBorder: "#5a2a22"
    readonly property color noteWarnFill: "#332b12"
}
