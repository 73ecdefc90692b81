#pragma once

// The wizard's embedded assets: its fonts, and the image provider through
// which QML shows tinted pictures and images the program makes at run time.

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QQuickImageProvider>
#include <QSize>
#include <QString>
#include <QStringList>

#include <expected>
#include <string>

namespace qf::installer::gui {

// Resource paths of the embedded fonts, in the order they are registered:
// Golos Text Medium, Regular, SemiBold; JetBrains Mono Medium, Regular;
// Manrope Bold, ExtraBold.
QStringList font_resources();

// The fallback face registered after them: the glyphs the interface fonts
// lack (the circled controller letters, the View button's sign).
QString symbol_font_resource();

// Registers each font file (a resource or file path) with the application's
// font database, in order; the first file that cannot be read or that the
// font database refuses ends it with an error naming the file. Needs a
// QGuiApplication.
std::expected<void, std::string> register_font_files(const QStringList& paths);

// Registers the embedded fonts and the fallback face once per process (one
// registration serves every window of the application); later calls return
// the first call's result.
std::expected<void, std::string> register_fonts();

// Image provider "qf" (URLs image://qf/<id>):
//   tint/<name>/<rrggbb or aarrggbb>  the embedded picture <name> (logo,
//       gamepad-2, mouse-pointer-2, icon, glyph-a...) as a single-colour mask:
//       every covered pixel takes the colour, the picture's own coverage
//       scaling its alpha. Vector pictures are drawn at the requested size.
//   anything else                     an image set with set_image.
// Unknown ids give a null image.
class ImageProvider : public QQuickImageProvider {
public:
    static constexpr const char* kId = "qf";

    ImageProvider();

    QImage requestImage(const QString& id, QSize* size, const QSize& requested_size) override;

    // Serves `image` under `id` from now on; a null image removes the id.
    // `id` must not start with "tint/". Safe to call from any thread.
    void set_image(const QString& id, QImage image);

private:
    QMutex mutex_;
    QHash<QString, QImage> images_;
};

}  // namespace qf::installer::gui
