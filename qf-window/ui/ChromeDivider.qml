import QtQuick
import QuenFax.Widgets

// The 1 px line between a bar of the gamepad frame and the page area.
Rectangle {
    height: 1
    color: Colors.surfaceRaised
}
