import QtQuick

// A checkbox block in the mouse styling.
CheckboxBlock { mouse: true }
