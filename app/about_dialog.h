// The About box: the program icon and "Quenlay Version 2.1.02", coloured
// like the main window. Window thread only; run modally, result ignored.
#pragma once

#include <QDialog>
#include <memory>

namespace quenlay {

class AboutDialog : public QDialog {
  Q_OBJECT

 public:
  explicit AboutDialog(QWidget* parent = nullptr);
  ~AboutDialog() override;

 private:
  struct Form;
  std::unique_ptr<Form> form_;
};

}  // namespace quenlay
