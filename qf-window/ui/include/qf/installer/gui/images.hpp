#pragma once

// Pictures for QML: each picture the window shows gets a new id with the
// window's image provider ("image://qf/<id>"), so a changed picture is
// always loaded afresh.

#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>

#include "qf/installer/gui/picture.hpp"

namespace qf::installer::gui {

class ImageStore {
public:
    // Hands an image to the provider under an id; a null image forgets it.
    using Sink = std::function<void(const QString& id, const QImage& image)>;

    explicit ImageStore(Sink sink) : sink_(std::move(sink)) {}

    // The picture's URL for QML, or "" when it is empty or does not load.
    QString url(const Picture& picture);
    // Forgets the picture behind a URL made by url().
    void forget(const QString& url);

    static QImage to_image(const Picture& picture);

private:
    Sink sink_;
    std::uint64_t next_ = 0;
};

}  // namespace qf::installer::gui
