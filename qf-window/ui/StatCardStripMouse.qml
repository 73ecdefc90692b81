import QtQuick

// Statistic cards in the mouse styling.
StatCardStrip { mouse: true }
