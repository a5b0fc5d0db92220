#include "app/slideshow_app.h"

#include <QApplication>
#include <QFile>
#include <chrono>

#include "app/main_dialog.h"
#include "options/dialog_controls.h"
#include "platform/com/com.h"
#include "platform/filters/filter_classes.h"
#include "platform/media/compressor_registry.h"
#include "platform/media/media_classes.h"
#include "platform/system/registry.h"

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
  com::CoInitialize();
  // The platform's built-in classes, before anything asks COM for them, and
  // the compressors a fresh machine has.
  dshow::RegisterFilterClasses();
  dshow::RegisterMediaClasses();
  {
    // A fresh prefix's compressor entries wait a few seconds at most for a
    // settings database that another program holds; the window says so.
    const platform::RegistryWaitLimit registryWait(std::chrono::seconds(3));
    dshow::RegisterBuiltinCompressors();
  }
  LoadSkin();
  {
    MainDialog dialog;
    if (dialog.Initialized()) dialog.exec();
  }
  return false;
}

int SlideshowApp::ExitInstance() {
  qApp->setStyleSheet(QString());
  com::CoUninitialize();
  return 0;
}

}  // namespace quenlay
