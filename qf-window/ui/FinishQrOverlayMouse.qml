import QtQuick

// The mouse finish screen's QR overlay: a QR code large enough to scan.
FinishQrOverlay {
    objectName: "finishQrOverlayMouse"
}
