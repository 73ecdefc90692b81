import QtQuick

// A square picture in its own colours (a gamepad button glyph), fitted into
// size x size and centred; an empty source still takes the square.
Image {
    property real size: 30

    width: size
    height: size
    fillMode: Image.PreserveAspectFit
    horizontalAlignment: Image.AlignHCenter
    verticalAlignment: Image.AlignVCenter
    smooth: true
    sourceSize: Qt.size(Math.ceil(size), Math.ceil(size))
}
