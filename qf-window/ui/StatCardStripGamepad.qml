import QtQuick

// Statistic cards in the gamepad styling.
StatCardStrip { mouse: false }
