import QtQuick
import QtTest
import QuenFax.Widgets

// The named colours and the shared timing every widget draws with.
TestCase {
    name: "Colors"

    function test_named_colours_data() {
        return [
            { tag: "backdrop", value: "#08090c" },
            { tag: "surfaceDeep", value: "#0b0e12" },
            { tag: "surfaceSunken", value: "#0e1117" },
            { tag: "surface", value: "#13161b" },
            { tag: "surfaceRaised", value: "#16191f" },
            { tag: "surfaceHigh", value: "#1c1d22" },
            { tag: "border", value: "#23262d" },
            { tag: "borderStrong", value: "#333842" },
            { tag: "faint", value: "#4c525c" },
            { tag: "muted", value: "#6c737f" },
            { tag: "caption", value: "#a2a8b2" },
            { tag: "textSoft", value: "#c9cfd8" },
            { tag: "text", value: "#f2f3f5" },
            { tag: "accent", value: "#e8a33d" },
            { tag: "accentLight", value: "#f2b457" },
            { tag: "accentTint", value: "#4a3517" },
            { tag: "accentShade", value: "#2a1e0e" },
            { tag: "ok", value: "#4bde87" },
            { tag: "okTint", value: "#1e4a31" },
            { tag: "okShade", value: "#12301f" },
            { tag: "warn", value: "#eccc54" },
            { tag: "error", value: "#f2604c" },
            { tag: "errorLight", value: "#ff8c7a" },
        ]
    }
    function test_named_colours(data) {
        compare(Colors[data.tag], Qt.color(data.value))
        compare(Colors[data.tag].a, 1)
    }

    function test_halo_is_accent_at_alpha_41() {
        compare(Colors.focusHalo.a, 41 / 255)
        compare(Qt.rgba(Colors.focusHalo.r, Colors.focusHalo.g, Colors.focusHalo.b, 1), Colors.accent)
    }

    function test_tinted_url() {
        compare(Pictures.tinted("logo", Colors.accent), "image://qf/tint/logo/ffe8a33d")
        compare(Pictures.tinted("gamepad-2", Colors.focusHalo), "image://qf/tint/gamepad-2/29e8a33d")
    }

    function test_ease_out_curve() {
        compare(Motion.easeOut, [0, 0, 0.58, 1, 1, 1])
    }
}
