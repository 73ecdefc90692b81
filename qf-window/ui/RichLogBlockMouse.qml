import QtQuick

// The rich-log block in the mouse styling.
RichLogBlock { mouse: true }
