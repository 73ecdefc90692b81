import QtQuick

// A card block in the gamepad styling.
BlockCard { mouse: false }
