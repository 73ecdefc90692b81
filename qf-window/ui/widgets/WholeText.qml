import QtQuick

// A plain text of any length, drawn whole: one text element draws only the
// lines inside its own view once it holds more than 10,000 characters, and
// that view does not follow a page that scrolls it. The text is laid out
// as a column of pieces below that size, cut at a line break where one
// lies near the end of a piece, else at a space; every piece wraps at the
// column's width. A short text is one piece holding all of it.
Item {
    id: whole

    property string text: ""
    property font font
    property color color: "black"
    property int wrapMode: Text.Wrap
    property int horizontalAlignment: Text.AlignLeft
    property real lineHeight: 1.0
    // The longest piece, in UTF-16 units.
    property int pieceSize: 4000

    // The pieces of `value`, each at most `size` units; the line break a
    // cut falls on is dropped (the next piece begins on a line of its own).
    function cut(value, size) {
        const out = []
        let from = 0
        while (value.length - from > size) {
            let end = from + size
            const low = from + Math.floor(size / 2)
            let at = value.lastIndexOf("\n", end)
            if (at >= low) {
                out.push(value.slice(from, at))
                from = at + 1
                continue
            }
            at = value.lastIndexOf(" ", end)
            if (at >= low) {
                out.push(value.slice(from, at))
                from = at + 1
                continue
            }
            // No break at all: never between the halves of a pair.
            const c = value.charCodeAt(end - 1)
            if (c >= 0xd800 && c <= 0xdbff) end -= 1
            out.push(value.slice(from, end))
            from = end
        }
        out.push(value.slice(from))
        return out
    }

    // The pieces stand one under the other, laid out at once whenever a
    // piece's height changes (a column would place them a frame later).
    function place() {
        let y = 0
        for (let i = 0; i < pieces.count; ++i) {
            const piece = pieces.itemAt(i)
            if (!piece) continue
            piece.y = y
            y += piece.implicitHeight
        }
        implicitHeight = y
    }

    Repeater {
        id: pieces
        model: whole.cut(whole.text, Math.max(2, whole.pieceSize))
        onItemAdded: whole.place()
        onItemRemoved: whole.place()
        delegate: PlainText {
            required property string modelData
            width: whole.width
            text: modelData
            font: whole.font
            color: whole.color
            wrapMode: whole.wrapMode
            horizontalAlignment: whole.horizontalAlignment
            lineHeight: whole.lineHeight
            onImplicitHeightChanged: whole.place()
        }
    }
}
