import QtQuick

// The rich-log block in the gamepad styling.
RichLogBlock { mouse: false }
