/*
 * The two standard warning boxes, each with one OK button; their answer is dropped.
 */
#include "app/window_port.h"

namespace quenlay {

void ShowAppMessage(WindowPort& port, const QString& text) {
  port.ShowMessage(text, kApplicationTitle, MessageButtons::kOk, MessageIcon::kWarning);
}

void ShowErrorBox(WindowPort& port, const QString& text) {
  port.ShowMessage(text, QStringLiteral("Error"), MessageButtons::kOk, MessageIcon::kWarning);
}

}  // namespace quenlay
