import QtQuick

// A log row in the gamepad screens' size: 14 px text, 24 px row.
RichLogLine {
    fontSize: 14
    rowHeight: 24
}
