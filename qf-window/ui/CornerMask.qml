import QtQuick
import QuenFax.Widgets

// Rounds a rectangle's corners over what is drawn inside it: paints the
// four corner pieces outside a rounded outline of `radius` in the colour
// behind the block (the window's background). Clipping to a rounded shape
// needs effects the software renderer does not have; this draws the same.
Canvas {
    id: mask

    property real radius: 8
    property color behind: Colors.backdrop

    enabled: false
    onRadiusChanged: requestPaint()
    onBehindChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        const w = width, h = height, r = Math.min(radius, w / 2, h / 2)
        if (r <= 0 || w <= 0 || h <= 0) return
        ctx.fillStyle = behind
        const corner = (x, y, cx, cy, from) => {
            ctx.beginPath()
            ctx.moveTo(x, y)
            ctx.arc(cx, cy, r, from, from + Math.PI / 2, false)
            ctx.closePath()
            ctx.fill()
        }
        corner(0, 0, r, r, Math.PI)
        corner(w, 0, w - r, r, -Math.PI / 2)
        corner(w, h, w - r, h - r, 0)
        corner(0, h, r, h - r, Math.PI / 2)
    }
}
