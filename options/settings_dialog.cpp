/*
 * Keeps the dialog's own copy of eight MovieOptions fields, shows it in two combo lists, two check
 * boxes and two radio groups, and copies the controls back into the fields only in OnOK. Choosing
 * in either list rebuilds the other one. Each rebuild first saves that list's current choice, then
 * leaves out the entries the other list's choice excludes, falling back to the first size or to
 * "4" when the saved choice is among them. Signals are blocked during rebuilds, so filling one
 * list never starts the other's handler.
 */
#include "options/settings_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>

#include "options/dialog_controls.h"
#include "ui_settings_dialog.h"

namespace quenlay {

struct SettingsDialog::Form : Ui::SettingsDialogForm {};

namespace {

// Sets the checked button of an exclusive group; a value outside the group
// leaves every button unchecked, as a radio group bound to such a value shows.
void CheckGroupButton(QButtonGroup* group, int id) {
  // An exclusive group will not uncheck its checked button, so exclusivity is lifted while the
  // buttons are set; this is what lets an id outside the group leave all of them unchecked.
  group->setExclusive(false);
  for (QAbstractButton* button : group->buttons()) button->setChecked(group->id(button) == id);
  group->setExclusive(true);
}

// Gives -1 when no item matches; setCurrentIndex(-1) then shows the list with nothing chosen.
int FindTextNoCase(const QComboBox* list, const QString& text) {
  for (int i = 0; i < list->count(); ++i) {
    if (list->itemText(i).compare(text, Qt::CaseInsensitive) == 0) return i;
  }
  return -1;
}

}  // namespace

SettingsDialog::SettingsDialog(QWidget* parent) : QDialog(parent), form_(std::make_unique<Form>()) {
  form_->setupUi(this);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  // The dialog keeps the size the template gave it; the layout is measured for DialogFont().
  setFixedSize(size());
  SetDialogLook(*this);

  // A radio group's value is the button's position in tab order within the
  // group, not its place on the screen.
  form_->fitModeGroup->setId(form_->stretchRadio, 0);
  form_->fitModeGroup->setId(form_->preserveAspectRadio, 1);
  form_->motionEffectGroup->setId(form_->noneRadio, 0);
  form_->motionEffectGroup->setId(form_->moveLeftRadio, 1);
  form_->motionEffectGroup->setId(form_->doubleDirectionRadio, 2);
  form_->motionEffectGroup->setId(form_->moveRightRadio, 3);

  connect(form_->durationList, &QComboBox::currentIndexChanged, this, &SettingsDialog::OnDurationChanged);
  connect(form_->sizeList, &QComboBox::currentIndexChanged, this, &SettingsDialog::OnSizeChanged);
  connect(form_->okButton, &QPushButton::clicked, this, &SettingsDialog::OnOK);
  connect(form_->cancelButton, &QPushButton::clicked, this, &SettingsDialog::reject);

  // With the default fields ("4", "320x240") the size list gets all nine sizes and the duration
  // list "2", "4", "6" with "4" chosen.
  InitializeControls();
}

SettingsDialog::~SettingsDialog() = default;

QComboBox* SettingsDialog::DurationList() const { return form_->durationList; }
QComboBox* SettingsDialog::SizeList() const { return form_->sizeList; }

void SettingsDialog::LoadOptions(const MovieOptions& options) {
  durationIndex_ = options.durationIndex;
  sizeIndex_ = options.sizeIndex;
  playWholeMusic_ = options.playWholeMusic;
  highQuality_ = options.highQuality;
  fitMode_ = options.fitMode;
  motionEffect_ = options.motionEffect;
  durationText_ = options.durationText;
  sizeText_ = options.sizeText;
  // The lists are rebuilt from the fields, not from what they showed before.
  {
    const QSignalBlocker blockDuration(form_->durationList);
    const QSignalBlocker blockSize(form_->sizeList);
    form_->durationList->clear();
    form_->sizeList->clear();
  }
  InitializeControls();
}

void SettingsDialog::StoreOptions(MovieOptions& options) const {
  options.durationIndex = durationIndex_;
  options.sizeIndex = sizeIndex_;
  options.playWholeMusic = playWholeMusic_;
  options.highQuality = highQuality_;
  options.fitMode = fitMode_;
  options.motionEffect = motionEffect_;
  options.durationText = durationText_;
  options.sizeText = sizeText_;
}

// The size list is filled first, from durationText_; the duration list is then filled from the
// sizeIndex_ that fill may have reset.
void SettingsDialog::InitializeControls() {
  FillSizeList();
  FillDurationList();
  form_->playWholeMusicCheck->setChecked(playWholeMusic_ != 0);
  form_->highQualityCheck->setChecked(highQuality_ != 0);
  CheckGroupButton(form_->fitModeGroup, fitMode_);
  CheckGroupButton(form_->motionEffectGroup, motionEffect_);
}

void SettingsDialog::FillSizeList() {
  QComboBox* list = form_->sizeList;
  const QSignalBlocker block(list);
  // Keep the user's current choice across the rebuild.
  if (list->count() > 0) {
    sizeIndex_ = list->currentIndex();
    if (sizeIndex_ >= 0) sizeText_ = list->currentText();
  }
  list->clear();
  const QStringList& sizes = FrameSizeTexts();
  for (int i = 0; i < kAlwaysOfferedSizes; ++i) list->addItem(sizes[i]);
  // With duration "2" and sizeIndex_ 5 ("512x384"), only the first four sizes are listed and the
  // choice falls back to 0, "320x240".
  if (durationText_ != QLatin1String("2")) {
    for (int i = kAlwaysOfferedSizes; i < sizes.size(); ++i) list->addItem(sizes[i]);
  } else if (sizeIndex_ > kAlwaysOfferedSizes - 1) {
    sizeIndex_ = 0;
    sizeText_ = sizes[0];
  }
  list->setCurrentIndex(FindTextNoCase(list, sizeText_));
}

void SettingsDialog::FillDurationList() {
  QComboBox* list = form_->durationList;
  const QSignalBlocker block(list);
  if (list->count() > 0) {
    durationIndex_ = list->currentIndex();
    if (durationIndex_ >= 0) durationText_ = list->currentText();
  }
  list->clear();
  // With sizeIndex_ 6 ("176x144") and duration "2", the choice becomes "4" and the list holds only
  // "4" and "6", so durationIndex_ counts from "4".
  if (sizeIndex_ > kAlwaysOfferedSizes - 1 && durationText_ == QLatin1String("2")) {
    durationIndex_ = 0;
    durationText_ = QStringLiteral("4");
  }
  if (sizeIndex_ <= kAlwaysOfferedSizes - 1) list->addItem(QStringLiteral("2"));
  list->addItem(QStringLiteral("4"));
  list->addItem(QStringLiteral("6"));
  list->setCurrentIndex(FindTextNoCase(list, durationText_));
}

// A negative index means nothing is chosen; the last duration text is then kept.
void SettingsDialog::OnDurationChanged(int index) {
  durationIndex_ = index;
  if (index >= 0) durationText_ = form_->durationList->itemText(index);
  FillSizeList();
}

void SettingsDialog::OnSizeChanged(int index) {
  sizeIndex_ = index;
  if (index >= 0) sizeText_ = form_->sizeList->itemText(index);
  FillDurationList();
}

// checkedId() is -1 when no radio button of a group is checked, and that -1 is stored as it is.
void SettingsDialog::OnOK() {
  playWholeMusic_ = form_->playWholeMusicCheck->isChecked() ? 1 : 0;
  highQuality_ = form_->highQualityCheck->isChecked() ? 1 : 0;
  fitMode_ = form_->fitModeGroup->checkedId();
  motionEffect_ = form_->motionEffectGroup->checkedId();
  sizeIndex_ = form_->sizeList->currentIndex();
  if (sizeIndex_ >= 0) sizeText_ = form_->sizeList->currentText();
  durationIndex_ = form_->durationList->currentIndex();
  if (durationIndex_ >= 0) durationText_ = form_->durationList->currentText();
  accept();
}

}  // namespace quenlay
