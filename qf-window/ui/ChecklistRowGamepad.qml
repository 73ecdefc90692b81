import QtQuick

// A checklist line in the gamepad styling.
ChecklistRow { mouse: false }
