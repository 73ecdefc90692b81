import QtQuick

// A log row in the mouse screens' size: 12 px text, 18 px row.
RichLogLine {
    fontSize: 12
    rowHeight: 18
}
