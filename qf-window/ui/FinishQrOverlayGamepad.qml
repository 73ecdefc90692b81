import QtQuick

// The gamepad finish screen's QR overlay: the code enlarged to 440 x 440;
// Return and Escape close it through the window's keys.
FinishQrOverlay {
    objectName: "finishQrOverlayGamepad"
    padX: 80
    gap: 56
    textSpacing: 20
    textWidth: 420
    titleSize: 38
    hintSize: 19
    addressSize: 15
    plateSize: 520
    qrInset: 40
}
