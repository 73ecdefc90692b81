import QtQuick

// One animation clock for the pending marks of a page: it runs only while
// at least one mark holds it, and every mark reads the same `time` in a
// frame, so they pulse in step.
Item {
    id: clock

    // Milliseconds of the animation clock, within one 2880 ms period.
    property real time: 0
    // Marks holding the clock.
    property int holders: 0
    readonly property bool running: holders > 0

    function hold() { holders += 1 }
    function release() { holders = Math.max(0, holders - 1) }

    width: 0
    height: 0

    NumberAnimation on time {
        running: clock.running
        from: 0
        to: 2880
        duration: 2880
        loops: Animation.Infinite
    }
}
