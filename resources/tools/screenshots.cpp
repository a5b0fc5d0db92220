// Renders the main window (with a few sample photos listed) and the Setting
// dialog in the "CORONA" look into PNG files, for the README:
//   cmake --build build --target quenlay_screenshots
//   QT_QPA_PLATFORM=offscreen build/bin/quenlay_screenshots docs
// Uses a throw-away prefix and sample folder under /tmp.
// With "--screen FILE" it only saves the whole screen of the running display
// (for a look at the real program under Xvfb).
#include <QApplication>
#include <QColor>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <cstdio>
#include <cstdlib>

#include "app/main_dialog.h"
#include "app/scripted_window_port.h"
#include "options/dialog_controls.h"
#include "options/settings_dialog.h"

int main(int argc, char** argv) {
  QTemporaryDir scratch;
  if (!scratch.isValid()) return 1;
  setenv("QUENLAY_PREFIX", QFile::encodeName(scratch.filePath("prefix")).constData(), 1);

  QApplication application(argc, argv);
  if (argc > 2 && QString::fromLocal8Bit(argv[1]) == QLatin1String("--screen")) {
    return QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
  }
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  QApplication::setFont(quenlay::DialogFont());
  QFile sheet(QStringLiteral(":/quenlay/corona.qss"));
  if (sheet.open(QIODevice::ReadOnly)) application.setStyleSheet(QString::fromUtf8(sheet.readAll()));

  const QString photos = scratch.filePath("Holiday 2024");
  QDir().mkpath(photos);
  const char* names[] = {"beach.jpg", "harbour.jpg", "lighthouse.jpg", "sunset.jpeg", "market.bmp"};
  for (const char* name : names) {
    QImage image(4, 4, QImage::Format_RGB888);
    image.fill(QColor(90, 140, 200));
    image.save(photos + "/" + name);
  }
  // Only the extension matters to the list (Qt writes no GIF).
  QFile::copy(QStringLiteral(":/quenlay/quenlay-16.png"), photos + "/boats.gif");
  QFile::copy(QStringLiteral(":/quenlay/quenlay-16.png"), scratch.filePath("Summer Song.mp3"));

  quenlay::ScriptedWindowPort port;
  quenlay::MainDialog window(quenlay::MainDialog::Services{&port, nullptr, nullptr});
  port.QueueFolder(photos);
  window.OnBrowsePhotos();
  port.QueueFile(scratch.filePath("Summer Song.mp3"));
  window.OnBrowseMusic();
  static_cast<QLineEdit*>(window.Control(3011))->setText(QDir::homePath() + "/Quenlay/Output.mp4");
  auto* list = static_cast<QTreeWidget*>(window.Control(3007));
  list->setCurrentItem(list->topLevelItem(1));
  window.show();
  QApplication::processEvents();
  bool ok = window.grab().save(folder + "/main-window.png");

  quenlay::SettingsDialog settings(&window);
  settings.LoadOptions(window.State().options);
  settings.show();
  QApplication::processEvents();
  ok = settings.grab().save(folder + "/setting-dialog.png") && ok;
  settings.hide();
  window.hide();
  if (!ok) std::fprintf(stderr, "cannot write the screenshots into %s\n", qPrintable(folder));
  return ok ? 0 : 1;
}
