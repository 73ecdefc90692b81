/*
 * Turns pictures, given as raw RGB pixels or as a file, into images handed to a sink under a fresh
 * id, and returns the address QML loads them by. A picture that gives no image yields an empty
 * address.
 */
#include "qf/installer/gui/images.hpp"

namespace qf::installer::gui {

namespace {
const QString kPrefix = QStringLiteral("image://qf/");
}

QImage ImageStore::to_image(const Picture& picture) {
    if (!picture.pixels.empty()) {
        const auto& p = picture.pixels;
        if (p.rgb.size() < static_cast<std::size_t>(p.width) * p.height * 3) return {};
        // The row length is given because the rows are packed: 10 pixels take 30 bytes, where
        // QImage would otherwise assume 32.
        QImage image(p.rgb.data(), static_cast<int>(p.width), static_cast<int>(p.height),
                     static_cast<qsizetype>(p.width) * 3, QImage::Format_RGB888);
        return image.copy();  // own the pixels
    }
    if (!picture.file.empty()) return QImage(QString::fromStdString(picture.file.string()));
    return {};
}

QString ImageStore::url(const Picture& picture) {
    if (picture.empty()) return {};
    QImage image = to_image(picture);
    if (image.isNull()) return {};
    const QString id = QStringLiteral("window/%1").arg(++next_);
    if (sink_) sink_(id, image);
    return kPrefix + id;
}

void ImageStore::forget(const QString& url) {
    if (!url.startsWith(kPrefix) || !sink_) return;
    sink_(url.mid(kPrefix.size()), QImage());
}

}  // namespace qf::installer::gui
