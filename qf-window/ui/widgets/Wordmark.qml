import QtQuick

// The product's logo in the accent colour; `size` is its height and the
// width follows at 5.92 to 1.
Image {
    property real size: 13

    height: size
    width: size * 5.92
    source: Pictures.tinted("logo", Colors.accent)
    sourceSize: Qt.size(Math.ceil(width), Math.ceil(height))
    fillMode: Image.PreserveAspectFit
    horizontalAlignment: Image.AlignHCenter
    verticalAlignment: Image.AlignVCenter
    smooth: true
}
