import QtQuick

// A checkbox block in the gamepad styling.
CheckboxBlock { mouse: false }
