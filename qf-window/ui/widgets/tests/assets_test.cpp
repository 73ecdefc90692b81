// The embedded fonts and pictures, and the image provider that serves them.
#include "qf/installer/gui/assets.hpp"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QRawFont>
#include <QTextLayout>
#include <QtTest/QtTest>

using qf::installer::gui::ImageProvider;

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// test of the same name, which runs once per row.
class AssetsTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before the other slots, and a failure here stops them all, since the font tests would
    // otherwise look up families that were never registered.
    void initTestCase() {
        const auto registered = qf::installer::gui::register_fonts();
        // error() may be read only when there is no value, hence the choice in the message.
        QVERIFY2(registered.has_value(), registered ? "" : registered.error().c_str());
    }

    // Every face is found under its family and weight. The Medium, SemiBold
    // and ExtraBold files carry the bare family only as their typographic
    // name, so a lookup by family alone must still reach them.
    void font_faces_data() {
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("weight");
        QTest::addColumn<QString>("style");
        QTest::newRow("Golos Text Regular") << "Golos Text" << 400 << "Regular";
        QTest::newRow("Golos Text Medium") << "Golos Text" << 500 << "Medium";
        QTest::newRow("Golos Text SemiBold") << "Golos Text" << 600 << "SemiBold";
        QTest::newRow("JetBrains Mono Regular") << "JetBrains Mono" << 400 << "Regular";
        QTest::newRow("JetBrains Mono Medium") << "JetBrains Mono" << 500 << "Medium";
        QTest::newRow("Manrope Bold") << "Manrope" << 700 << "Bold";
        QTest::newRow("Manrope ExtraBold") << "Manrope" << 800 << "ExtraBold";
    }
    void font_faces() {
        QFETCH(QString, family);
        QFETCH(int, weight);
        QFETCH(QString, style);
        // On failure the message lists the styles the database did find for the family.
        QVERIFY2(QFontDatabase::styles(family).contains(style),
                 qPrintable(QFontDatabase::styles(family).join(", ")));
        QCOMPARE(QFontDatabase::weight(family, style), weight);

        QFont font(family);
        font.setPixelSize(15);
        font.setWeight(QFont::Weight(weight));
        // QFontInfo describes the font that was really matched, so a silent substitution by
        // another family fails here.
        QCOMPARE(QFontInfo(font).family(), family);
        // The raw font is the physical face, so its own weight and style name show whether the
        // right file was picked and not a neighbouring weight.
        const QRawFont raw = QRawFont::fromFont(font);
        QCOMPARE(raw.familyName(), family);
        QCOMPARE(raw.weight(), weight);
        QCOMPARE(raw.styleName(), style);
    }

    // The tone glyphs are in neither interface font; they are drawn by the
    // system's DejaVu Sans instead of showing as boxes.
    void tone_glyphs_fall_back_data() {
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("weight");
        QTest::addColumn<QString>("glyph");
        // U+2713 is the tick and U+2715, below, the cross.
        QTest::newRow("tick in Golos Text") << "Golos Text" << 400 << QString(QChar(0x2713));
        QTest::newRow("tick in Manrope") << "Manrope" << 800 << QString(QChar(0x2713));
        QTest::newRow("cross in Manrope") << "Manrope" << 800 << QString(QChar(0x2715));
    }
    void tone_glyphs_fall_back() {
        QFETCH(QString, family);
        QFETCH(int, weight);
        QFETCH(QString, glyph);
        QFont font(family);
        font.setPixelSize(13);
        font.setWeight(QFont::Weight(weight));
        // Makes sure the face itself lacks the glyph; if it had it, the layout below would not
        // need a fallback at all.
        QVERIFY(!QRawFont::fromFont(font).supportsCharacter(glyph.at(0)));

        // A text layout does the font merging that a raw font does not, and its glyph runs name
        // the face each glyph came from. A line has to be created for there to be runs.
        QTextLayout layout(glyph, font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        const QList<QGlyphRun> runs = layout.glyphRuns();
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs.first().rawFont().familyName(), QStringLiteral("DejaVu Sans"));
        // Index 0 is the font's missing-glyph box. value(0) also yields 0 for an empty list, so a
        // run without glyphs fails instead of reading out of range.
        QVERIFY(runs.first().glyphIndexes().value(0) != 0);
    }

    void a_file_that_is_no_font_is_an_error() {
        // The file exists and can be read, so this reaches the refusal by the font database and
        // not the error on opening.
        const auto refused = qf::installer::gui::register_font_files({QStringLiteral(":/qf/images/logo.svg")});
        QVERIFY(!refused.has_value());
        QVERIFY2(refused.error().find("logo.svg") != std::string::npos, refused.error().c_str());
        QVERIFY2(refused.error().find("refused") != std::string::npos, refused.error().c_str());

        // The first file is good, so the error has to name the second one, where the loop stopped.
        const auto missing = qf::installer::gui::register_font_files(
            {QStringLiteral(":/qf/fonts/GolosText-Regular.ttf"), QStringLiteral(":/qf/fonts/missing.ttf")});
        QVERIFY(!missing.has_value());
        QVERIFY2(missing.error().find("missing.ttf") != std::string::npos, missing.error().c_str());
    }

    // The pictures have the sizes the widgets expect and see-through corners.
    void pictures_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("side");
        for (const char* glyph : {"glyph-a", "glyph-b", "glyph-x", "glyph-y", "glyph-menu"}) {
            QTest::newRow(glyph) << glyph << 100;
        }
        QTest::newRow("icon") << "icon" << 256;
    }
    void pictures() {
        QFETCH(QString, name);
        QFETCH(int, side);
        const QImage image(QStringLiteral(":/qf/images/%1.png").arg(name));
        QCOMPARE(image.size(), QSize(side, side));
        QVERIFY(image.hasAlphaChannel());
        // Two opposite corners must be fully clear and the centre fully opaque; for a side of 100
        // these are (0, 0), (99, 99) and (50, 50).
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(image.pixel(side - 1, side - 1)), 0);
        QCOMPARE(qAlpha(image.pixel(side / 2, side / 2)), 255);
    }

    // A tinted picture keeps only its coverage: every covered pixel takes the
    // colour, whatever the picture's own colours.
    void tint_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QSize>("requested");
        QTest::addColumn<QSize>("natural");
        QTest::addColumn<QSize>("served");
        QTest::addColumn<QColor>("colour");
        // The size reported to QML stays the picture's own, 7345 x 1240, while the image served
        // has the requested 77 x 13.
        QTest::newRow("logo at the wordmark's 13 px") << "tint/logo/e8a33d" << QSize(77, 13) << QSize(7345, 1240)
                                                      << QSize(77, 13) << QColor("#e8a33d");
        // A width of 0 follows from the height: 7345 * 26 / 1240 is 154.
        QTest::newRow("logo by height only") << "tint/logo/e8a33d" << QSize(0, 26) << QSize(7345, 1240)
                                             << QSize(154, 26) << QColor("#e8a33d");
        QTest::newRow("lucide icon") << "tint/gamepad-2/a2a8b2" << QSize(48, 48) << QSize(24, 24) << QSize(48, 48)
                                     << QColor("#a2a8b2");
        // An invalid requested size leaves the picture at its own 100 x 100, and the leading 80 in
        // hex is an alpha of 128.
        QTest::newRow("raster glyph, alpha first") << "tint/glyph-a/80ffffff" << QSize() << QSize(100, 100)
                                                   << QSize(100, 100) << QColor::fromRgb(255, 255, 255, 128);
    }
    void tint() {
        QFETCH(QString, id);
        QFETCH(QSize, requested);
        QFETCH(QSize, natural);
        QFETCH(QSize, served);
        QFETCH(QColor, colour);
        ImageProvider provider;
        QSize size;
        // Format_ARGB32 holds colours not multiplied by alpha, so a half covered pixel can be
        // compared with the plain colour.
        const QImage image =
            provider.requestImage(id, &size, requested).convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(size, natural);
        QCOMPARE(image.size(), served);
        int covered = 0;
        int clear = 0;
        int max_alpha = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                max_alpha = qMax(max_alpha, qAlpha(p));
                if (qAlpha(p) == 0) {
                    ++clear;
                } else if (qAlpha(p) >= 64) {
                    ++covered;
                    QVERIFY2(qAbs(qRed(p) - colour.red()) <= 4 && qAbs(qGreen(p) - colour.green()) <= 4 &&
                                 qAbs(qBlue(p) - colour.blue()) <= 4,
                             qPrintable(QStringLiteral("pixel %1,%2 is %3").arg(x).arg(y).arg(p, 8, 16)));
                }
            }
        }
        // Both kinds have to occur: an empty picture has no covered pixel, and a rectangle filled
        // whole has no clear one.
        QVERIFY(covered > 0);
        QVERIFY(clear > 0);
        // The most opaque pixel must carry the alpha of the colour, 128 in the glyph row and 255
        // in the others, with one level left for rounding.
        QVERIFY(qAbs(max_alpha - colour.alpha()) <= 1);
    }

    void bad_tint_ids_serve_nothing_data() {
        QTest::addColumn<QString>("id");
        QTest::newRow("unknown picture") << "tint/nothing/ffffff";
        QTest::newRow("no colour") << "tint/logo";
        QTest::newRow("short colour") << "tint/logo/fff";
        QTest::newRow("not hex") << "tint/logo/zzzzzz";
        // The dots and the extra slashes do not match the id pattern, so no file is looked up; the
        // same goes for the extra slash in the next row.
        QTest::newRow("climbs out") << "tint/../fonts/GolosText-Regular/ffffff";
        QTest::newRow("sub-folder") << "tint/images/logo/ffffff";
    }
    void bad_tint_ids_serve_nothing() {
        QFETCH(QString, id);
        ImageProvider provider;
        QSize size(-1, -1);
        // The first row has a well-formed id and fails only when the picture is not found; the
        // others are turned down by the pattern.
        QVERIFY(provider.requestImage(id, &size, QSize(10, 10)).isNull());
    }

    void images_set_at_run_time() {
        ImageProvider provider;
        QImage plate(240, 240, QImage::Format_RGB32);
        plate.fill(Qt::white);
        provider.set_image(QStringLiteral("qr/wallet/1"), plate);

        QSize size;
        // Asks for 88 x 88 and still expects the full 240 x 240, since images set at run time are
        // not scaled by the provider.
        QImage served = provider.requestImage(QStringLiteral("qr/wallet/1"), &size, QSize(88, 88));
        QCOMPARE(size, QSize(240, 240));
        QCOMPARE(served, plate);
        QVERIFY(provider.requestImage(QStringLiteral("qr/wallet/2"), &size, QSize()).isNull());

        QImage next(10, 10, QImage::Format_RGB32);
        next.fill(Qt::black);
        // Setting the same id again replaces the image, and the next request has to give the new
        // one.
        provider.set_image(QStringLiteral("qr/wallet/1"), next);
        QCOMPARE(provider.requestImage(QStringLiteral("qr/wallet/1"), &size, QSize()), next);

        // A null image takes the id out, after which it behaves like one that was never set.
        provider.set_image(QStringLiteral("qr/wallet/1"), QImage());
        QVERIFY(provider.requestImage(QStringLiteral("qr/wallet/1"), &size, QSize()).isNull());
    }
};

// Supplies the GUI application that the font database needs. The moc output is included below
// because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(AssetsTest)
#include "assets_test.moc"
