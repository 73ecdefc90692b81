import QtQuick

// A checklist in the mouse styling.
ChecklistBlock { mouse: true }
