/*
 * Tests the options dialog through its controls, found by numeric control id with FindControl
 * rather than by widget name. The fixture builds a fresh dialog loaded with default MovieOptions
 * for each test. Helpers pick combo-box entries by text and read the choices back through
 * StoreOptions. The tests cover the defaults, the tab order that gives each radio group its value,
 * the rule that keeps the 2-second duration and the five larger sizes apart, and what OK, Cancel
 * and ApplySettings store.
 */
#include "options/settings_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <vector>

#include "options/dialog_controls.h"

namespace {

using quenlay::FindControl;
using quenlay::MovieOptions;
using quenlay::SettingsDialog;

// Creates the single QApplication on the first call and returns it on every later call. SetUp
// calls it because no widget can be built before an application exists.
QApplication& Application() {
  // argc and the argv strings are static because QApplication keeps referring to them for its
  // whole life.
  static int argc = 1;
  static char name[] = "options_dialog_test";
  static char* argv[] = {name, nullptr};
  // Never destroyed: Qt's test input devices go away at exit before it would.
  static QApplication* application = new QApplication(argc, argv);
  return *application;
}

// Collects a combo box's entries in display order, so one expectation checks both the contents and
// the order of a list.
QStringList Entries(const QComboBox* list) {
  QStringList entries;
  for (int i = 0; i < list->count(); ++i) entries << list->itemText(i);
  return entries;
}

// Every size the list offers when the duration allows all of them. The last five are the sizes
// that exclude the 2-second duration.
const QStringList kAllSizes = {"320x240", "640x480", "320x480", "480x320", "480x368",
                               "512x384", "176x144", "720x480", "480x272"};
// The sizes left while 2 seconds is chosen: the first four entries of kAllSizes.
const QStringList kShortSizes = {"320x240", "640x480", "320x480", "480x320"};

class SettingsDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Application();
    // A new dialog per test, so no choice carries over from one test to the next.
    dialog = std::make_unique<SettingsDialog>();
    dialog->LoadOptions(MovieOptions{});
  }
  // 1011 is the duration list and 1010 the size list. The casts assume these ids name combo boxes.
  QComboBox* Durations() const { return static_cast<QComboBox*>(FindControl(dialog.get(), 1011)); }
  QComboBox* Sizes() const { return static_cast<QComboBox*>(FindControl(dialog.get(), 1010)); }
  QAbstractButton* Button(int id) const { return static_cast<QAbstractButton*>(FindControl(dialog.get(), id)); }
  // Selects by text rather than by index because entries shift when the lists shrink or grow. A
  // fatal assertion here ends only this helper, so the calling test keeps running.
  void Choose(QComboBox* list, const QString& text) {
    const int index = list->findText(text);
    ASSERT_GE(index, 0) << text.toStdString() << " is not offered";
    list->setCurrentIndex(index);
  }
  // Reads the dialog's current choices into a fresh MovieOptions, whichever button was pressed
  // last.
  MovieOptions Stored() const {
    MovieOptions options;
    dialog->StoreOptions(options);
    return options;
  }

  std::unique_ptr<SettingsDialog> dialog;
};

TEST_F(SettingsDialogTest, OpensWithTheDefaults) {
  EXPECT_EQ(dialog->windowTitle(), "Setting");
  EXPECT_EQ(Entries(Durations()), QStringList({"2", "4", "6"}));
  EXPECT_EQ(Durations()->currentText(), "4");
  EXPECT_EQ(Entries(Sizes()), kAllSizes);
  EXPECT_EQ(Sizes()->currentText(), "320x240");
  EXPECT_TRUE(Button(1015)->isChecked()) << "High-quality Movie";
  EXPECT_FALSE(Button(1014)->isChecked()) << "Play whole music";
  EXPECT_TRUE(Button(1056)->isChecked()) << "Stretch";
  EXPECT_TRUE(Button(1061)->isChecked()) << "Move Right";
  EXPECT_EQ(Button(1061)->text(), "Move Right");
}

TEST_F(SettingsDialogTest, TabOrderFollowsTheTemplate) {
  // The radio values depend on it: a group's value is its button's place in
  // tab order.
  const std::vector<int> expected = {1, 2, 1011, 1010, 1014, 1015, 1056, 1057, 1058, 1059, 1060, 1061};
  std::vector<int> order;
  // Starts at control 1 and follows the focus chain until it returns there. The 40-step cap ends
  // the loop if the chain never closes.
  QWidget* first = FindControl(dialog.get(), 1);
  QWidget* widget = first;
  do {
    const QVariant id = widget->property("controlId");
    // Keeps only widgets with a real control id that take tab focus, so labels and containers in
    // the chain are skipped.
    if (id.isValid() && id.toInt() != -1 && widget->focusPolicy() & Qt::TabFocus) order.push_back(id.toInt());
    widget = widget->nextInFocusChain();
  } while (widget != first && order.size() < 40);
  EXPECT_EQ(order, expected);
}

TEST_F(SettingsDialogTest, TwoSecondsAndTheLargeSizesExcludeEachOther) {
  Choose(Durations(), "2");
  EXPECT_EQ(Entries(Sizes()), kShortSizes);
  EXPECT_EQ(Sizes()->currentText(), "320x240");
  // Choosing from the short list must not drop 2 from the duration list.
  EXPECT_EQ(Entries(Durations()), QStringList({"2", "4", "6"})) << "the short sizes keep 2";

  Choose(Durations(), "4");
  EXPECT_EQ(Entries(Sizes()), kAllSizes) << "the five sizes come back";

  // 720x480 is one of the five larger sizes, so 2 leaves the duration list and 4 moves from index
  // 1 to index 0.
  Choose(Sizes(), "720x480");
  EXPECT_EQ(Entries(Durations()), QStringList({"4", "6"}));
  EXPECT_EQ(Durations()->currentIndex(), 0) << "4 keeps its choice at its new position";
  EXPECT_EQ(Durations()->currentText(), "4");

  Choose(Durations(), "6");
  // 640x480 is a short size, so the duration list is whole again and the chosen 6 stays selected.
  Choose(Sizes(), "640x480");
  EXPECT_EQ(Entries(Durations()), QStringList({"2", "4", "6"})) << "2 comes back";
  EXPECT_EQ(Durations()->currentText(), "6");
}

TEST_F(SettingsDialogTest, ChoosingTwoWhileALargeSizeIsLoadedFallsBackToTheFirstSize) {
  // Options that break the rule (as no dialog would leave them): the lists
  // are made consistent again when the dialog opens.
  MovieOptions options;
  options.durationText = "2";
  options.durationIndex = 0;
  options.sizeIndex = 7;
  options.sizeText = "720x480";
  // LoadOptions must settle the conflict by keeping the duration and resetting the size to the
  // first short entry.
  dialog->LoadOptions(options);
  EXPECT_EQ(Entries(Sizes()), kShortSizes);
  EXPECT_EQ(Sizes()->currentText(), "320x240");
  EXPECT_EQ(Durations()->currentText(), "2");
}

TEST_F(SettingsDialogTest, OkStoresEveryChoiceAndRadioValuesFollowTabOrder) {
  Choose(Durations(), "6");
  Choose(Sizes(), "176x144");
  Button(1057)->click();  // Preserve aspect
  Button(1060)->click();  // Double Direction
  Button(1015)->click();  // High-quality Movie off
  Button(1014)->click();  // Play whole music on
  Button(1)->click();
  EXPECT_EQ(dialog->result(), QDialog::Accepted);

  MovieOptions options = Stored();
  EXPECT_EQ(options.durationText, "6");
  // 176x144 is a larger size, so the list reads 4, 6 and 6 sits at index 1.
  EXPECT_EQ(options.durationIndex, 1) << "position in the list as shown: 4, 6";
  EXPECT_EQ(options.sizeText, "176x144");
  // 176x144 is the seventh entry of kAllSizes, which is index 6.
  EXPECT_EQ(options.sizeIndex, 6);
  // The fit buttons in tab order are 1056 then 1057, so 1057 gives 1. The effect buttons 1058 to
  // 1061 give 0 to 3, so 1060 gives 2.
  EXPECT_EQ(options.fitMode, 1);
  EXPECT_EQ(options.motionEffect, 2);
  EXPECT_EQ(options.highQuality, 0);
  EXPECT_EQ(options.playWholeMusic, 1);

  // ApplySettings turns the stored texts into numbers: "6" becomes 6 seconds, and "176x144"
  // becomes a 176 by 144 frame.
  quenlay::ApplySettings(options);
  EXPECT_EQ(options.photoSeconds, 6);
  EXPECT_EQ(options.frameWidth, 176);
  EXPECT_EQ(options.frameHeight, 144);
}

TEST_F(SettingsDialogTest, EffectValuesDoNotFollowTheScreenOrder) {
  // From left to right the buttons read Move Right, Move Left, Double
  // Direction, None; their values are 3, 1, 2, 0.
  const struct {
    int id;
    int value;
  } cases[] = {{1061, 3}, {1059, 1}, {1060, 2}, {1058, 0}};
  for (const auto& c : cases) {
    Button(c.id)->click();
    Button(1)->click();
    EXPECT_EQ(Stored().motionEffect, c.value) << "button " << c.id;
  }
  // Confirms that the screen order differs from the tab order the values follow.
  EXPECT_LT(Button(1061)->x(), Button(1059)->x());
  EXPECT_LT(Button(1060)->x(), Button(1058)->x());
}

TEST_F(SettingsDialogTest, CancelRejectsAndOkWithoutChangeKeepsTheValues) {
  Button(2)->click();
  EXPECT_EQ(dialog->result(), QDialog::Rejected);

  // Reloads the defaults before pressing OK, so every stored value must come back unchanged.
  dialog->LoadOptions(MovieOptions{});
  Button(1)->click();
  MovieOptions options = Stored();
  const MovieOptions defaults;
  EXPECT_EQ(options.durationText, defaults.durationText);
  EXPECT_EQ(options.durationIndex, defaults.durationIndex);
  EXPECT_EQ(options.sizeText, defaults.sizeText);
  EXPECT_EQ(options.sizeIndex, defaults.sizeIndex);
  EXPECT_EQ(options.fitMode, defaults.fitMode);
  EXPECT_EQ(options.motionEffect, defaults.motionEffect);
  EXPECT_EQ(options.highQuality, defaults.highQuality);
  EXPECT_EQ(options.playWholeMusic, defaults.playWholeMusic);
  quenlay::ApplySettings(options);
  // The default size text converts to a 320 by 240 frame.
  EXPECT_EQ(options.frameWidth, 320);
  EXPECT_EQ(options.frameHeight, 240);
}

}  // namespace
