// Widget gallery: renders every shared widget in its states offscreen at the
// two window sizes and writes the pictures to <out>/widgets-*.png, with the
// pointer held over or pressed on the widgets whose look depends on it.
// A few pixels of each picture are compared with the colours they must
// show; any mismatch makes the program fail.
//
//   qf-ui-gallery <out folder>
#include "qf/installer/gui/assets.hpp"
#include "qf/installer/qr.hpp"

#include <QColor>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <vector>

// The widgets' QML module is a static plugin that no C++ here calls, so it has to be named for the
// linker to keep it.
Q_IMPORT_QML_PLUGIN(QuenFax_WidgetsPlugin)

namespace {

// One pixel to check, given relative to an item so that it holds at both window sizes. The anchor
// is multiplied by the item's size, then the offset is added: {0.5, 0} with {0, 4} on an item 200
// wide is its local point (100, 4). An offset may leave the item, as {0, -3} does to read a halo
// above the top edge.
struct Sample {
    const char* item;   // objectName in the gallery
    QPointF anchor;     // fraction of the item's width and height
    QPointF offset;     // pixels from the anchor
    QColor colour;
    int tolerance = 2;  // per channel
};

enum class Pointer { None, Hover, Press };

// One picture to take. A target goes with Hover and Press and stays null with None; main presses
// only when there is a target but releases on Press alone, so the two fields must agree.
struct Shot {
    const char* section;
    Pointer pointer = Pointer::None;
    const char* target = nullptr;  // item under the pointer
    std::vector<Sample> samples;
};

// Blends a translucent colour over an opaque one. The mix of two channels is not negative, so
// adding 0.5 before the cut to int rounds to the nearest value.
QColor over(QColor top, double alpha, QColor bottom) {
    auto mix = [alpha](int a, int b) { return int(b + (a - b) * alpha + 0.5); };
    return QColor(mix(top.red(), bottom.red()), mix(top.green(), bottom.green()),
                  mix(top.blue(), bottom.blue()));
}

const QColor backdrop("#08090c");
const QColor accent("#e8a33d");

// The table is walked in order once for each window size. Section, pointer state and target make
// up the picture's file name, so two entries that agree in all three would overwrite each other's
// picture.
std::vector<Shot> shots() {
    // Red gives 8 + (232 - 8) * 41/255 = 44.02, so 44; with green 34 and blue 20 the halo is
    // #2c2214.
    const QColor halo = over(accent, 41.0 / 255.0, backdrop);
    // Also the ground that edges2 is blended over: at 0.55 * 0.95 = 0.5225 the accent gives about
    // #82602d, and with its tolerance of 14 a red from 116 to 144 passes.
    const QColor surface("#13161b");
    // Several samples on one item tell its layers apart: primaryFocused has to be #0b0e12 one
    // pixel below its top edge and the accent four pixels below it.
    return {
        {"buttons", Pointer::None, nullptr,
         {{"primary", {0.5, 0}, {0, 4}, accent},
          {"primaryFocused", {0.5, 0}, {0, 1}, QColor("#0b0e12")},
          {"primaryFocused", {0.5, 0}, {0, 4}, accent},
          {"primaryCompact", {0.5, 0}, {0, 4}, accent},
          {"primaryEmpty", {0.5, 0}, {0, 24}, accent},
          {"secondary", {0.5, 0}, {0, 4}, backdrop},
          {"secondary", {0.5, 0}, {0, 0}, QColor("#333842")},
          {"secondaryFocused", {0.5, 0}, {0, 1}, QColor("#f2b457")},
          {"glyphMenu", {0.5, 0}, {0, 4}, QColor("#1c1d22")},
          {"glyphBack", {0.5, 0}, {0, 1}, QColor("#f2b457")},
          {"glyphBack", {0.5, 0}, {0, -3}, halo},
          {"markOff", {0, 0}, {10, 10}, backdrop},
          {"markOff", {0, 0}, {1, 10}, QColor("#4c525c")},
          {"markOn", {0, 0}, {10, 10}, accent},
          {"markOn", {0, 0}, {1, 10}, accent},
          {"markMuted", {0, 0}, {10, 10}, QColor("#4c525c")},
          {"radioOn", {0, 0}, {10, 10}, accent},
          {"dotOk", {0, 0}, {11, 2}, QColor("#12301f")},
          {"dotWarn", {0, 0}, {11, 2}, QColor("#eccc54")},
          {"dotError", {0, 0}, {11, 2}, QColor("#f2604c")},
          {"markOk", {0, 0}, {20, 3}, QColor("#4bde87")},
          {"markError", {0, 0}, {20, 3}, QColor("#f2604c")}}},
        {"buttons", Pointer::Hover, "primary", {{"primary", {0.5, 0}, {0, 4}, QColor("#f2b457")}}},
        {"buttons", Pointer::Press, "primary", {{"primary", {0.5, 0}, {0, 4}, QColor("#c4832a")}}},
        {"buttons", Pointer::Hover, "primaryFocused",
         {{"primaryFocused", {0.5, 0}, {0, 4}, QColor("#f2b457")}, {"primaryFocused", {0.5, 0}, {0, 1}, QColor("#0b0e12")}}},
        {"buttons", Pointer::Hover, "secondary", {{"secondary", {0.5, 0}, {0, 4}, surface}}},
        {"buttons", Pointer::Press, "secondary", {{"secondary", {0.5, 0}, {0, 4}, QColor("#191d24")}}},
        {"buttons", Pointer::Hover, "glyphMenu", {{"glyphMenu", {0.5, 0}, {0, 4}, QColor("#191d24")}}},
        {"buttons", Pointer::Press, "glyphMenu", {{"glyphMenu", {0.5, 0}, {0, 4}, QColor("#333842")}}},
        {"logs", Pointer::None, nullptr,
         {{"tail", {0.5, 0}, {0, 3}, accent},
          {"tailFocused", {0.5, 0}, {0, 5}, QColor("#0b0e12")},
          {"tailFocused", {0.5, 0}, {0, 2}, accent},
          {"edges0", {0, 0}, {200, 3}, surface},
          {"edges0", {0, 1}, {200, -3}, surface},
          {"edges2", {0, 0}, {200, 2}, over(accent, 0.55 * 0.95, surface), 14}}},
        {"logs", Pointer::Hover, "tail", {{"tail", {0.5, 0}, {0, 3}, QColor("#f2b457")}}},
        {"logs", Pointer::Press, "tail", {{"tail", {0.5, 0}, {0, 3}, QColor("#c4832a")}}},
        {"notes", Pointer::None, nullptr,
         {{"noteOk", {0, 0.5}, {3, 0}, surface},
          {"noteOk", {0, 0.5}, {0, 0}, QColor("#23262d")},
          {"noteWarn", {0, 0.5}, {3, 0}, QColor("#332b12")},
          {"noteWarn", {0, 0.5}, {0, 0}, QColor("#4a3517")},
          {"noteError", {0, 0.5}, {3, 0}, QColor("#1a0f0d")},
          {"noteError", {0, 0.5}, {0, 0}, QColor("#5a2a22")},
          {"panelReport", {0.5, 0}, {0, 3}, QColor("#0b0e12")},
          {"panelReport", {0.5, 0}, {0, 0}, QColor("#23262d")}}},
        {"qr", Pointer::None, nullptr,
         {{"pillPlain", {0.5, 0}, {0, 3}, QColor("#191d24")},
          {"pillPlain", {0.5, 0}, {0, 0}, QColor("#333842")},
          {"pillAccent", {0.5, 0}, {0, 3}, QColor("#2a1e0e")},
          {"pillAccent", {0.5, 0}, {0, 0}, accent},
          {"qrEmpty", {0.5, 0}, {0, 0}, QColor("#333842")},
          {"qrEmpty", {0, 0}, {24, 24}, QColor("#ffffff")},
          {"qrCaptioned", {0, 0}, {6, 6}, QColor("#ffffff")},
          {"qrHighlighted", {0, 0}, {82, -3}, halo},
          {"wallet", {0.5, 0}, {0, 3}, QColor("#0b0e12")},
          {"copyButton", {0, 0.5}, {4, 0}, QColor("#0e1117")}}},
        {"qr", Pointer::Hover, "pillAccent",
         {{"pillAccent", {0.5, 0}, {0, 3}, QColor("#191d24")}, {"pillAccent", {0.5, 0}, {0, 0}, accent}}},
        {"qr", Pointer::Press, "pillAccent", {{"pillAccent", {0.5, 0}, {0, 3}, QColor("#333842")}}},
        {"qr", Pointer::Hover, "copyButton", {{"copyButton", {0, 0.5}, {4, 0}, QColor("#191d24")}}},
    };
}

// A point of `item` in window coordinates: `anchor` as fractions of its
// size, moved by `offset` pixels.
QPoint window_point(QQuickItem* item, QPointF anchor, QPointF offset) {
    const QPointF local(anchor.x() * item->width() + offset.x(), anchor.y() * item->height() + offset.y());
    // Scene coordinates are window coordinates, and they match the pixels of the grabbed picture
    // as long as the device pixel ratio is 1.
    const QPointF scene = item->mapToScene(local);
    return QPoint(int(scene.x()), int(scene.y()));
}

// Items made by a Repeater have no QObject parent, so the search walks the
// visual tree.
QQuickItem* find_item(QQuickItem* root, const QString& name) {
    // The search goes depth first and the first match wins, so a name used twice in the gallery
    // always finds the earlier item.
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = find_item(child, name)) return found;
    }
    return nullptr;
}

QImage plate_image(const qf::installer::qr::Image& plate) {
    QImage image(int(plate.width), int(plate.height), QImage::Format_RGB888);
    for (int y = 0; y < image.height(); ++y) {
        // Rows are copied one by one because QImage pads each scan line to a multiple of four
        // bytes while the plate's rows are packed: 10 pixels take 30 bytes in the plate and 32 in
        // the image.
        std::copy_n(plate.rgb.data() + std::size_t(y) * plate.width * 3, plate.width * 3, image.scanLine(y));
    }
    return image;
}

const char* state_word(Pointer p) {
    switch (p) {
    case Pointer::Hover: return "hover";
    case Pointer::Press: return "pressed";
    case Pointer::None: break;
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    // Both variables are read while Qt starts, so they are set before the application object
    // exists. A value already in the environment is kept, which lets a caller choose another
    // platform or renderer.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    // Counted after QGuiApplication is built, since it takes the options meant for Qt out of argc
    // and argv.
    if (argc != 2) {
        std::fprintf(stderr, "usage: qf-ui-gallery <out folder>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // Creates the folder together with its missing parents; a folder that already exists counts as
    // success.
    if (!out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "qf-ui-gallery: cannot create %s\n", argv[1]);
        return 1;
    }
    // Comes after the application object, which the font database needs, and before the font is
    // chosen by its family name below.
    if (auto fonts = qf::installer::gui::register_fonts(); !fonts) {
        std::fprintf(stderr, "qf-ui-gallery: %s\n", fonts.error().c_str());
        return 1;
    }
    QFont font(QStringLiteral("Golos Text"));
    font.setPixelSize(15);
    QGuiApplication::setFont(font);

    auto* provider = new qf::installer::gui::ImageProvider;
    provider->set_image(QStringLiteral("gallery/qr"),
                        plate_image(qf::installer::qr::plate("https://example.org/community", 440)));

    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    // The engine takes ownership of the provider and deletes it. It has to be known to the engine
    // before setSource, which starts loading the scene.
    view.engine()->addImageProvider(QString::fromLatin1(qf::installer::gui::ImageProvider::kId), provider);
    // The root item follows the size of the view, so view.resize below lays the gallery out anew.
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setSource(QUrl(QStringLiteral("qrc:/qf/gallery/Gallery.qml")));
    // A qrc source is loaded synchronously, so the status is final here, and a Ready view has a
    // root object.
    if (view.status() != QQuickView::Ready) {
        for (const auto& e : view.errors()) std::fprintf(stderr, "%s\n", qPrintable(e.toString()));
        return 1;
    }
    QQuickItem* root = view.rootObject();

    // A wrong colour is only counted and the run goes on, so the remaining pictures are still
    // written; a missing item or a picture that cannot be saved ends the program at once.
    int failures = 0;
    for (const QSize size : {QSize(1280, 800), QSize(1024, 640)}) {
        view.resize(size);
        view.show();
        // The parking place of the pointer, two pixels in from the bottom right corner: (1278,
        // 798) in the larger window. Moving there before each shot takes the hover look off the
        // previous target.
        const QPoint away(size.width() - 2, size.height() - 2);
        for (const Shot& shot : shots()) {
            root->setProperty("section", QString::fromLatin1(shot.section));
            QTest::mouseMove(&view, away);
            // Lets the section change and the pointer move take effect before item positions are
            // read.
            QCoreApplication::processEvents();
            QPoint target;
            if (shot.target) {
                auto* item = find_item(root, QString::fromLatin1(shot.target));
                if (!item) {
                    std::fprintf(stderr, "qf-ui-gallery: no item %s\n", shot.target);
                    return 1;
                }
                // Six pixels inside the item's bottom right corner: an item of 200 x 44 at (100,
                // 50) is pointed at in (294, 88).
                target = window_point(item, {1, 1}, {-6, -6});
                QTest::mouseMove(&view, target);
                // The button stays down until the samples have been read, so the picture shows the
                // pressed look.
                if (shot.pointer == Pointer::Press) QTest::mousePress(&view, Qt::LeftButton, {}, target);
                QCoreApplication::processEvents();
            }
            const QImage image = view.grabWindow();
            QString name = QStringLiteral("widgets-%1").arg(QLatin1String(shot.section));
            // Gives names such as widgets-buttons-hover-primary-1280x800.png; a shot without a
            // target is just widgets-buttons-1280x800.png.
            if (shot.target) name += QStringLiteral("-%1-%2").arg(QLatin1String(state_word(shot.pointer)),
                                                                   QLatin1String(shot.target));
            name += QStringLiteral("-%1x%2.png").arg(size.width()).arg(size.height());
            if (!image.save(out.filePath(name))) {
                std::fprintf(stderr, "qf-ui-gallery: cannot write %s\n", qPrintable(out.filePath(name)));
                return 1;
            }
            for (const Sample& s : shot.samples) {
                auto* item = find_item(root, QString::fromLatin1(s.item));
                if (!item) {
                    std::fprintf(stderr, "qf-ui-gallery: no item %s\n", s.item);
                    return 1;
                }
                const QPoint p = window_point(item, s.anchor, s.offset);
                // The point has to lie inside the picture, so each sampled item must fit in the
                // 1024 x 640 window as well.
                const QColor got = image.pixelColor(p);
                // Each channel is judged alone: with a tolerance of 2, an expected red of 232
                // accepts 230 to 234.
                const bool near = qAbs(got.red() - s.colour.red()) <= s.tolerance &&
                                  qAbs(got.green() - s.colour.green()) <= s.tolerance &&
                                  qAbs(got.blue() - s.colour.blue()) <= s.tolerance;
                if (!near) {
                    ++failures;
                    std::fprintf(stderr, "%s: %s at (%d, %d) is %s, expected %s\n", qPrintable(name), s.item,
                                 p.x(), p.y(), qPrintable(got.name()), qPrintable(s.colour.name()));
                }
            }
            // The pointer leaves the item before the button goes up, so the release does not count
            // as a click that could change the gallery for later shots. Without the release the
            // button would still be down in the next one.
            if (shot.pointer == Pointer::Press) {
                QTest::mouseMove(&view, away);
                QTest::mouseRelease(&view, Qt::LeftButton, {}, away);
            }
        }
    }
    std::printf("qf-ui-gallery: pictures in %s, %d colour mismatch(es)\n", qPrintable(out.absolutePath()), failures);
    return failures == 0 ? 0 : 1;
}
