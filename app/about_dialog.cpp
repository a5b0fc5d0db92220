/*
 * Builds the About box from its designer form. It gets a fixed size, the program's dialog look and
 * the 32-pixel icon, and OK accepts it.
 */
#include "app/about_dialog.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include "options/dialog_controls.h"
#include "ui_about_dialog.h"

namespace quenlay {

struct AboutDialog::Form : Ui::AboutDialogForm {};

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent), form_(std::make_unique<Form>()) {
  form_->setupUi(this);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  // The size the form gave after setupUi is frozen, so the box can't be resized.
  setFixedSize(size());
  SetDialogLook(*this);
  form_->iconLabel->setPixmap(QIcon(QStringLiteral(":/quenlay/quenlay-32.png")).pixmap(32, 32));
  connect(form_->okButton, &QPushButton::clicked, this, &QDialog::accept);
}

AboutDialog::~AboutDialog() = default;

}  // namespace quenlay
