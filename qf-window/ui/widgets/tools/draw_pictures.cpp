// Draws the wizard's own raster pictures: the five gamepad button glyphs
// (100 x 100) and the window icon (256 x 256). Run by hand when the artwork
// changes; the PNGs are committed next to the widgets:
//
//   build/bin/qf-draw-pictures qf-window/ui/widgets/images
//
// The letters are outlines of Manrope ExtraBold (Debian fonts-manrope), so the
// drawing needs no display: it runs on the offscreen platform.
#include <QColor>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <cstdio>

namespace {

constexpr const char* kLetterFont = "/usr/share/fonts/truetype/manrope/Manrope-ExtraBold.ttf";

struct Disc {
  const char* name;
  QChar letter;
  QColor ring;    // the lighter outer ring
  QColor line;    // thin darker line between ring and face
  QColor face;
  QColor letter_colour;
};

QImage blank(int side) {
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

// A letter's outline centred on (cx, cy) by its ink, not by its advance.
QPainterPath letter_path(const QString& family, QChar letter, qreal pixel_size, QPointF centre) {
  QFont font(family);
  font.setPixelSize(static_cast<int>(pixel_size));
  font.setWeight(QFont::ExtraBold);
  QPainterPath path;
  path.addText(0, 0, font, QString(letter));
  const QRectF ink = path.boundingRect();
  return path.translated(centre - ink.center());
}

QImage draw_disc(const Disc& d, const QString& family) {
  QImage image = blank(100);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  const QPointF c(50, 50);
  p.setBrush(d.ring);
  p.drawEllipse(c, 48, 48);
  p.setBrush(d.line);
  p.drawEllipse(c, 41.5, 41.5);
  p.setBrush(d.face);
  p.drawEllipse(c, 39.5, 39.5);
  p.setBrush(d.letter_colour);
  p.drawPath(letter_path(family, d.letter, 50, c));
  return image;
}

QImage draw_menu() {
  QImage image = blank(100);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor("#c8ced7"));
  p.drawRoundedRect(QRectF(4, 22, 92, 56), 28, 28);
  p.setBrush(QColor("#9da2aa"));
  p.drawRoundedRect(QRectF(9, 27, 82, 46), 23, 23);
  p.setBrush(QColor("#0b0e12"));
  for (int i = 0; i < 3; ++i) {
    p.drawRoundedRect(QRectF(31, 36 + i * 11, 38, 6), 3, 3);
  }
  return image;
}

// A white emblem on a black rounded plate with a thin light outline: the
// product's initial, a ring with a tail, holding an arrow that points down.
QImage draw_icon() {
  QImage image = blank(256);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(255, 255, 255, 90), 3));
  p.setBrush(QColor("#050607"));
  p.drawRoundedRect(QRectF(6.5, 6.5, 243, 243), 56, 56);

  p.setPen(QPen(Qt::white, 20, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QPointF(124, 122), 74, 74);
  p.drawLine(QPointF(170, 170), QPointF(204, 204));

  p.setPen(QPen(Qt::white, 16, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawLine(QPointF(124, 84), QPointF(124, 152));
  p.drawPolyline(QPolygonF{QPointF(100, 130), QPointF(124, 154), QPointF(148, 130)});
  return image;
}

bool save(const QImage& image, const QDir& dir, const QString& name) {
  const QString path = dir.filePath(name + ".png");
  if (!image.save(path, "PNG")) {
    std::fprintf(stderr, "qf-draw-pictures: cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: qf-draw-pictures <output folder>\n");
    return 2;
  }
  const QDir dir(QString::fromLocal8Bit(argv[1]));
  const int id = QFontDatabase::addApplicationFont(kLetterFont);
  if (id < 0) {
    std::fprintf(stderr, "qf-draw-pictures: cannot load %s\n", kLetterFont);
    return 1;
  }
  const QString family = QFontDatabase::applicationFontFamilies(id).value(0);

  const Disc discs[] = {
      {"glyph-a", 'A', QColor("#4bdc86"), QColor("#1f6b3e"), QColor("#3baf6a"), QColor("#08120b")},
      {"glyph-b", 'B', QColor("#f4705f"), QColor("#7a241b"), QColor("#d04b3c"), QColor("#1a0806")},
      {"glyph-x", 'X', QColor("#5ea7f3"), QColor("#234d7a"), QColor("#4b85c2"), QColor("#08111c")},
      {"glyph-y", 'Y', QColor("#f1d266"), QColor("#7a6420"), QColor("#cfae3e"), QColor("#1a1504")},
  };
  bool ok = true;
  for (const Disc& d : discs) {
    ok = save(draw_disc(d, family), dir, d.name) && ok;
  }
  ok = save(draw_menu(), dir, "glyph-menu") && ok;
  ok = save(draw_icon(), dir, "icon") && ok;
  return ok ? 0 : 1;
}
