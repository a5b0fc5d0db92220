// The Setting dialog: edits a copy of eight MovieOptions fields. A 2-second
// duration and the five sizes after "480x320" exclude each other, so each
// list is rebuilt whenever the other one changes.
//
// Window thread only. The caller copies the fields in with LoadOptions, runs
// the dialog modally and, after OK (QDialog::Accepted), copies them back
// with StoreOptions and calls ApplySettings.
#pragma once

#include <QDialog>
#include <memory>

#include "options/movie_options.h"

class QComboBox;

namespace quenlay {

class SettingsDialog : public QDialog {
  Q_OBJECT

 public:
  explicit SettingsDialog(QWidget* parent = nullptr);
  ~SettingsDialog() override;

  // Takes durationIndex, sizeIndex, playWholeMusic, highQuality, fitMode,
  // motionEffect, durationText and sizeText and shows them.
  void LoadOptions(const MovieOptions& options);
  // Writes the same eight fields; the others are left alone.
  void StoreOptions(MovieOptions& options) const;

  QComboBox* DurationList() const;  // control 1011
  QComboBox* SizeList() const;      // control 1010

 private:
  void InitializeControls();
  void FillSizeList();
  void FillDurationList();
  void OnDurationChanged(int index);
  void OnSizeChanged(int index);
  void OnOK();

  struct Form;
  std::unique_ptr<Form> form_;
  int durationIndex_ = 1;
  int sizeIndex_ = 0;
  int playWholeMusic_ = 0;
  int highQuality_ = 1;
  int fitMode_ = 0;
  int motionEffect_ = 3;
  QString durationText_ = QStringLiteral("4");
  QString sizeText_ = QStringLiteral("320x240");
};

}  // namespace quenlay
