import QtQuick

// Text that shows its value as it is: what a package, a plugin or the disk
// says is never read as markup (no styling, no pictures, no links).
Text {
    textFormat: Text.PlainText
}
