import QtQuick
import QtTest
import QuenFax

// The Box item: the box rules applied to QML children, with limits from the
// attached Box properties, from a child's own declared limits, and from a
// nested box.
TestCase {
    id: test
    name: "BoxItem"
    when: windowShown
    visible: true

    // The mouse frame's bottom bar: secondary exactly 92, primary at least
    // 124 with a smaller preferred width, packed against the right end.
    Box {
        id: bar
        width: 1084
        height: 60
        direction: Box.Row
        alignment: Box.End
        leftPadding: 12; rightPadding: 16; topPadding: 12; bottomPadding: 12
        spacing: 10
        Item { id: secondary; Box.fixedWidth: 92; Box.fixedHeight: 38 }
        Item {
            id: primary
            // a widget declaring its own limits
            property real minimumWidth: 124
            property real preferredWidth: 100
            Box.fixedHeight: 38
        }
        Item { id: hidden; visible: false; Box.fixedWidth: 500 }
    }

    // The header: logo cell, spacer taking the rest, mode switch, close.
    Box {
        id: header
        width: 1280
        height: 40
        leftPadding: 14; rightPadding: 8
        spacing: 10
        Item { id: logo; Box.fixedWidth: 65.12 }
        Item { id: spacer; Box.stretch: 1 }
        Box {
            id: mode
            leftPadding: 12; rightPadding: 12; spacing: 8
            Item { Box.fixedWidth: 16 }
            Item { id: label; implicitWidth: 100 }
        }
        Item { id: close; Box.fixedWidth: 26 }
    }

    Box {
        id: column
        width: 196
        height: 760
        direction: Box.Column
        alignment: Box.Start
        topPadding: 20; bottomPadding: 20; leftPadding: 20; rightPadding: 18
        spacing: 14
        Repeater {
            model: 3
            Item { implicitHeight: 50 }
        }
        Loader { id: emptyLoader }
    }

    function test_bar_packs_to_the_end() {
        bar.layoutNow()
        compare(secondary.x, 842); compare(secondary.y, 12); compare(secondary.width, 92); compare(secondary.height, 38)
        compare(primary.x, 944); compare(primary.width, 124)
        compare(bar.minimumWidth, 12 + 92 + 10 + 124 + 16)
    }

    function test_hidden_child_takes_no_room_until_shown() {
        hidden.visible = true
        bar.layoutNow()
        // 92 + 124 + 500 and two spacings fit: packed to the end again
        compare(hidden.x, 1068 - 500)
        compare(primary.x, 1068 - 500 - 10 - 124)
        hidden.visible = false
        bar.layoutNow()
        compare(secondary.x, 842)
    }

    function test_header_with_a_nested_box() {
        header.layoutNow()
        mode.layoutNow()
        header.layoutNow()
        compare(mode.implicitWidth, 148)
        compare(logo.x, 14)
        compare(spacer.x, 89.12)
        compare(spacer.width, 1280 - 143.12 - 148)
        compare(mode.x, 1088)
        compare(close.x, 1246)
        compare(label.x, 36)
        label.implicitWidth = 0
        tryCompare(mode, "x", 1280 - 92)
    }

    function test_repeater_rows_from_the_top() {
        column.layoutNow()
        const rows = []
        for (let i = 0; i < column.children.length; ++i) {
            if (column.children[i].implicitHeight === 50) rows.push(column.children[i])
        }
        compare(rows.length, 3)
        compare(rows[0].y, 20); compare(rows[1].y, 84); compare(rows[2].y, 148)
        compare(rows[0].x, 20); compare(rows[0].width, 158)
        compare(column.implicitHeight, 40 + 3 * 50 + 2 * 14)  // the empty Loader takes nothing
    }
}
