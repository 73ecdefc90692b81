import QtQuick

// A card block in the mouse styling.
BlockCard { mouse: true }
