#include "options/dialog_controls.h"

#include <QFontInfo>
#include <QPalette>
#include <QVariant>
#include <QWidget>

namespace quenlay {

QWidget* FindControl(const QWidget* root, int id) {
  if (root == nullptr) return nullptr;
  const auto children = root->findChildren<QWidget*>();
  for (QWidget* child : children) {
    const QVariant value = child->property("controlId");
    if (value.isValid() && value.toInt() == id) return child;
  }
  return nullptr;
}

QFont DialogFont() {
  // Narrow enough for the texts in the template's rectangles, in order of fit.
  static const QString family = [] {
    for (const char* candidate : {"DejaVu Sans Condensed", "Liberation Sans Narrow", "Arial", "Liberation Sans"}) {
      const QString name = QString::fromLatin1(candidate);
      if (QFontInfo(QFont(name)).family().compare(name, Qt::CaseInsensitive) == 0) return name;
    }
    return QString();
  }();
  QFont font = family.isEmpty() ? QFont() : QFont(family);
  font.setPointSize(8);
  return font;
}

void SetDialogLook(QWidget& dialog) {
  dialog.setFont(DialogFont());
  // Labels, group boxes, check boxes and radio buttons do not fill their
  // background, so the window colour shows through them.
  QPalette palette = dialog.palette();
  palette.setColor(QPalette::Window, kDialogBackground);
  dialog.setPalette(palette);
  dialog.setAutoFillBackground(true);
}

}  // namespace quenlay
