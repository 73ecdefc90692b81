import QtQuick

// A checklist line in the mouse styling.
ChecklistRow { mouse: true }
