#include "app/slideshow_app.h"

#include <QApplication>
#include <QFile>

#include "app/main_dialog.h"
#include "app/program_start.h"
#include "options/dialog_controls.h"

namespace quenlay {
namespace {

// The "CORONA" look: a style sheet applied to every dialog. Without it the
// windows keep their own colours and work the same.
void LoadSkin() {
  // Under a style sheet the dialogs' own fonts do not reach their controls:
  // the application's font is the dialogs' font.
  QApplication::setFont(DialogFont());
  QFile sheet(QStringLiteral(":/quenlay/corona.qss"));
  if (sheet.open(QIODevice::ReadOnly)) qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
}

}  // namespace

bool SlideshowApp::InitInstance() {
  StartMediaPlatform();
  LoadSkin();
  {
    MainDialog dialog;
    if (dialog.Initialized()) dialog.exec();
  }
  return false;
}

int SlideshowApp::ExitInstance() {
  qApp->setStyleSheet(QString());
  EndMediaPlatform();
  return 0;
}

}  // namespace quenlay
