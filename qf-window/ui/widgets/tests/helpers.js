.pragma library

// Colour of a QML color value as "#rrggbb", or "#aarrggbb" when not opaque.
function hex(c) {
    return String(c)
}

// Puts the pointer into the state a table row names, on `item` of test case
// `tc`: "idle" (pointer away), "hover" (over it) or "press" (held down on it).
function point(tc, item, state) {
    tc.mouseMove(tc, 2, 2)
    if (state === "idle")
        return
    tc.mouseMove(item, item.width / 2, item.height / 2)
    if (state === "press")
        tc.mousePress(item, item.width / 2, item.height / 2)
}

// Lets go of a pressed pointer away from every widget, so nothing is clicked.
function release(tc) {
    tc.mouseMove(tc, 2, 2)
    tc.mouseRelease(tc, 2, 2)
}
