import QtQuick

// A checklist in the gamepad styling.
ChecklistBlock { mouse: false }
