// Draws the program icon (a photo on a film strip with a music note) into
// resources/quenlay-<size>.png. Run once after changing the drawing:
//   cmake --build build --target quenlay_draw_icon && build/bin/quenlay_draw_icon resources
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {

QImage DrawIcon(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 64.0, size / 64.0);

  // Rounded tile.
  QLinearGradient tile(0, 0, 64, 64);
  tile.setColorAt(0, QColor(58, 86, 170));
  tile.setColorAt(1, QColor(118, 70, 160));
  p.setPen(Qt::NoPen);
  p.setBrush(tile);
  p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);

  // Film strip with perforations.
  p.setBrush(QColor(30, 30, 46));
  p.drawRoundedRect(QRectF(8, 14, 48, 34), 3, 3);
  p.setBrush(QColor(230, 230, 240));
  for (int i = 0; i < 6; ++i) {
    p.drawRect(QRectF(11 + i * 7.5, 16, 4, 3));
    p.drawRect(QRectF(11 + i * 7.5, 43, 4, 3));
  }

  // The photo: sky, sun and hills.
  const QRectF photo(12, 21, 40, 20);
  QLinearGradient sky(photo.topLeft(), photo.bottomLeft());
  sky.setColorAt(0, QColor(140, 200, 250));
  sky.setColorAt(1, QColor(220, 240, 255));
  p.setBrush(sky);
  p.drawRect(photo);
  p.setBrush(QColor(255, 200, 60));
  p.drawEllipse(QPointF(43, 27), 3.5, 3.5);
  QPainterPath hills;
  hills.moveTo(12, 41);
  hills.lineTo(12, 35);
  hills.quadTo(20, 27, 28, 34);
  hills.quadTo(36, 29, 52, 36);
  hills.lineTo(52, 41);
  hills.closeSubpath();
  p.setBrush(QColor(70, 150, 80));
  p.drawPath(hills);

  // A music note in the lower right corner.
  p.setBrush(QColor(255, 255, 255));
  p.drawEllipse(QPointF(47, 53), 4.2, 3.2);
  p.drawRect(QRectF(50.2, 40, 1.8, 13));
  QPainterPath flag;
  flag.moveTo(52, 40);
  flag.quadTo(58, 43, 56, 49);
  flag.quadTo(56, 45, 52, 44);
  flag.closeSubpath();
  p.drawPath(flag);
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication application(argc, argv);
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  for (int size : {16, 32, 48, 256}) {
    const QString path = QStringLiteral("%1/quenlay-%2.png").arg(folder).arg(size);
    if (!DrawIcon(size).save(path)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      return 1;
    }
  }
  return 0;
}
