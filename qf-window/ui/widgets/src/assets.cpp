/*
 * Loads fonts from the program's resources into Qt's font database and serves pictures to QML by
 * id. A request whose id starts with "tint/" is parsed into a picture name and a colour, the
 * picture is drawn or scaled to the requested size, and its coverage is then filled with the
 * colour. Any other id is looked up in a table that the program fills at run time. That table is
 * the provider's only changing state and is used under its mutex; the tint path touches no members
 * and takes no lock.
 */
#include "qf/installer/gui/assets.hpp"

#include <QColor>
#include <QFile>
#include <QFontDatabase>
#include <QMutexLocker>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>

#include <optional>

namespace qf::installer::gui {

QStringList font_resources() {
    return {
        QStringLiteral(":/qf/fonts/GolosText-Medium.ttf"),
        QStringLiteral(":/qf/fonts/GolosText-Regular.ttf"),
        QStringLiteral(":/qf/fonts/GolosText-SemiBold.ttf"),
        QStringLiteral(":/qf/fonts/JetBrainsMono-Medium.ttf"),
        QStringLiteral(":/qf/fonts/JetBrainsMono-Regular.ttf"),
        QStringLiteral(":/qf/fonts/Manrope-Bold.ttf"),
        QStringLiteral(":/qf/fonts/Manrope-ExtraBold.ttf"),
    };
}

std::expected<void, std::string> register_font_files(const QStringList& paths) {
    for (const QString& path : paths) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return std::unexpected("cannot read the font " + path.toStdString() + ": " +
                                   file.errorString().toStdString());
        }
        // The database answers -1 for data it cannot use as a font. Files added earlier in the
        // loop stay registered when a later one fails.
        if (QFontDatabase::addApplicationFontFromData(file.readAll()) == -1) {
            return std::unexpected("the font " + path.toStdString() + " was refused by the font database");
        }
    }
    return {};
}

QString symbol_font_resource() { return QStringLiteral(":/qf/fonts/QfSymbols.ttf"); }

std::expected<void, std::string> register_fonts() {
    static std::optional<std::expected<void, std::string>> result;
    // An error is kept like a success, so a failed registration is not tried again.
    if (!result) {
        result = register_font_files(font_resources() << symbol_font_resource());
    }
    return *result;
}

namespace {

const QString kTint = QStringLiteral("tint/");

// Fits `natural` into `requested` keeping its proportions; a zero side of
// `requested` follows from the other one.
QSize fitted(QSize natural, QSize requested) {
    // An invalid QSize has sides of -1 and so counts as no request, which gives the picture's own
    // size.
    if (natural.isEmpty() || (requested.width() <= 0 && requested.height() <= 0)) {
        return natural;
    }
    // A logo of 7345 x 1240 asked for with height 26 becomes 7345 * 26 / 1240 = 154 wide. The
    // lower bound of 1 keeps a very narrow picture from rounding to an empty image.
    if (requested.width() <= 0) {
        return {qMax(1, qRound(natural.width() * qreal(requested.height()) / natural.height())), requested.height()};
    }
    if (requested.height() <= 0) {
        return {requested.width(), qMax(1, qRound(natural.height() * qreal(requested.width()) / natural.width()))};
    }
    return natural.scaled(requested, Qt::KeepAspectRatio);
}

// The embedded picture `name`, drawn at `requested` (its own size when
// invalid); `natural` receives its own size.
QImage picture(const QString& name, const QSize& requested, QSize* natural) {
    const QString svg = QStringLiteral(":/qf/images/%1.svg").arg(name);
    // A vector file wins over a PNG of the same name.
    if (QFile::exists(svg)) {
        QSvgRenderer renderer(svg);
        if (!renderer.isValid()) {
            return {};
        }
        *natural = renderer.defaultSize();
        QImage image(fitted(*natural, requested), QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds uninitialised memory, so it is cleared before drawing; the tint
        // depends on uncovered pixels having zero alpha.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
        return image;
    }
    QImage image(QStringLiteral(":/qf/images/%1.png").arg(name));
    if (image.isNull()) {
        return {};
    }
    *natural = image.size();
    const QSize target = fitted(image.size(), requested);
    if (target != image.size()) {
        image = image.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    // Gives a picture without an alpha channel one, in the format QPainter composes in.
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage tinted(const QString& spec, const QSize& requested, QSize* natural) {
    // The name admits no dot or slash, so an id cannot reach outside the images folder, and the
    // colour has exactly six or eight hex digits.
    static const QRegularExpression form(QStringLiteral("^([a-z0-9-]+)/([0-9a-fA-F]{6}|[0-9a-fA-F]{8})$"));
    const QRegularExpressionMatch m = form.match(spec);
    if (!m.hasMatch()) {
        return {};
    }
    QImage image = picture(m.captured(1), requested, natural);
    if (image.isNull()) {
        return {};
    }
    // Eight digits are read with alpha first: 80ffffff is white at alpha 128.
    const QColor colour = QColor::fromString(QStringLiteral("#") + m.captured(2));
    QPainter painter(&image);
    // SourceIn keeps the fill only in proportion to the alpha already in the image: a fill of
    // alpha 128 gives 128 on a fully covered pixel and 0 on an empty one.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), colour);
    return image;
}

}  // namespace

ImageProvider::ImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage ImageProvider::requestImage(const QString& id, QSize* size, const QSize& requested_size) {
    QSize natural;
    QImage image;
    if (id.startsWith(kTint)) {
        image = tinted(id.mid(kTint.size()), requested_size, &natural);
    } else {
        // Qt may ask for images from a loader thread while set_image runs on another. Stored
        // images go out at their own size, whatever size was requested.
        QMutexLocker lock(&mutex_);
        image = images_.value(id);
        natural = image.size();
    }
    if (size) {
        *size = natural;
    }
    return image;
}

void ImageProvider::set_image(const QString& id, QImage image) {
    QMutexLocker lock(&mutex_);
    if (image.isNull()) {
        images_.remove(id);
    } else {
        images_.insert(id, std::move(image));
    }
}

}  // namespace qf::installer::gui
