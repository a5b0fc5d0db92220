// The window's inputs: music, output, photos, settings, About and help.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFocusEvent>
#include <QLabel>
#include <QTreeWidget>
#include <filesystem>

#include "main_dialog_fixture.h"
#include "options/dialog_controls.h"

namespace {

namespace fs = std::filesystem;
using namespace app_testing;
using quenlay::FindControl;

// Each test works on a fresh window; inputs arrive through queued picker answers or through text
// set in the fields.
class WindowInputsTest : public MainDialogFixture {
 protected:
  void SetUp() override { CreateWindow(); }
  // The focus-out event is sent straight to field 3010, so its leave handling runs without showing
  // the window or moving the focus.
  void LeaveMusicField() {
    QFocusEvent focusOut(QEvent::FocusOut);
    QCoreApplication::sendEvent(Edit(3010), &focusOut);
  }
};

// A chosen file replaces the music, a cancelled picker keeps it, and a later choice replaces
// rather than adds.
TEST_F(WindowInputsTest, MusicBrowseReplacesTheMusicAndCancelKeepsIt) {
  const std::string first = MakeFile("first.mp3");
  const std::string second = MakeFile("second.wav");
  port.QueueFile(QString::fromStdString(first));
  Button(3016)->click();
  // back() is the filter list of the latest file picker, the one the music Browse button opened.
  EXPECT_EQ(port.fileFilters.back(),
            "mp3 file (*.mp3);;wma file (*.wma);;wave file (*.wav);;mpg file (*.mpg);;All Files (*)");
  EXPECT_EQ(Edit(3010)->text().toStdString(), first);
  EXPECT_EQ(dialog->State().musicPaths, std::vector<std::string>{first});

  // Nothing is queued, so the picker returns as cancelled.
  Button(3016)->click();  // cancelled
  EXPECT_EQ(Edit(3010)->text().toStdString(), first);
  EXPECT_EQ(dialog->State().musicPaths, std::vector<std::string>{first});

  port.QueueFile(QString::fromStdString(second));
  Button(3016)->click();
  EXPECT_EQ(dialog->State().musicPaths, std::vector<std::string>{second});
}

// Leaving the field adds the file only if it exists; a missing path leaves the list as it was, and
// text of spaces alone empties it.
TEST_F(WindowInputsTest, LeavingTheMusicFieldAppendsAnExistingFileOrEmptiesOnBlank) {
  const std::string song = MakeFile("song.mp3");
  Edit(3010)->setText(QString::fromStdString(song));
  LeaveMusicField();
  EXPECT_EQ(dialog->State().musicPaths, std::vector<std::string>{song});
  Edit(3010)->setText(QString::fromStdString(prefix.Root() + "/missing.mp3"));
  LeaveMusicField();
  EXPECT_EQ(dialog->State().musicPaths, std::vector<std::string>{song});
  Edit(3010)->setText("  ");
  LeaveMusicField();
  EXPECT_TRUE(dialog->State().musicPaths.empty());
}

// Cancel keeps typed text; a chosen folder gets the fixed name: "/media/movies" becomes
// "/media/movies/Output.mp4".
TEST_F(WindowInputsTest, OutputBrowseNamesOutputMp4InTheFolder) {
  Edit(3011)->setText("typed");
  Button(3017)->click();  // cancelled
  EXPECT_EQ(Edit(3011)->text(), "typed");
  port.QueueFolder("/media/movies");
  Button(3017)->click();
  EXPECT_EQ(Edit(3011)->text(), "/media/movies/Output.mp4");
}

TEST_F(WindowInputsTest, PhotoButtonsWorkOnTheList) {
  fs::create_directories(prefix.Root() + "/photos");
  MakeFile("photos/b.jpg");
  MakeFile("photos/a.gif");
  const QString folder = QString::fromStdString(prefix.Root() + "/photos");
  // The cancelled picker still counts in folderPickers and leaves the folder field empty.
  Button(3003)->click();  // cancelled
  EXPECT_EQ(port.folderPickers, 1);
  EXPECT_EQ(Edit(3005)->text(), "");
  port.QueueFolder(folder);
  Button(3003)->click();
  auto* list = Get<QTreeWidget>(3007);
  ASSERT_EQ(list->topLevelItemCount(), 2);
  EXPECT_EQ(list->topLevelItem(0)->text(0), "b.jpg");
  EXPECT_EQ(Get<QLabel>(1054)->text(), "2");
  EXPECT_EQ(Edit(3005)->text(), folder);

  // With b.jpg selected first, Down moves it to the end and Up back to the front; Remove then
  // drops it, leaving a.gif.
  list->setCurrentItem(list->topLevelItem(0));
  Button(1003)->click();
  EXPECT_EQ(dialog->State().photoPaths.back(), prefix.Root() + "/photos/b.jpg");
  Button(1002)->click();
  EXPECT_EQ(dialog->State().photoPaths.front(), prefix.Root() + "/photos/b.jpg");
  Button(3008)->click();
  EXPECT_EQ(dialog->State().photoPaths, std::vector<std::string>{prefix.Root() + "/photos/a.gif"});
  Button(3009)->click();
  EXPECT_TRUE(dialog->State().photoPaths.empty());
  // RemoveAll also blanks the count label, not just the list.
  EXPECT_EQ(Get<QLabel>(1054)->text(), "");
}

// Choosing "176x144" sets the width, height and size index 6 together, while the frame rate keeps
// its default 29.97.
TEST_F(WindowInputsTest, SettingOkAppliesTheChoices) {
  port.QueueDialog([](QDialog& setting) {
    auto* durations = static_cast<QComboBox*>(FindControl(&setting, 1011));
    auto* sizes = static_cast<QComboBox*>(FindControl(&setting, 1010));
    durations->setCurrentIndex(durations->findText("6"));
    sizes->setCurrentIndex(sizes->findText("176x144"));
    static_cast<QAbstractButton*>(FindControl(&setting, 1))->click();
    // The returned flag tells the port whether the dialog was accepted.
    return setting.result() == QDialog::Accepted;
  });
  Button(1008)->click();
  EXPECT_EQ(port.dialogTitles, std::vector<QString>{"Setting"});
  const quenlay::MovieOptions& options = dialog->State().options;
  EXPECT_EQ(options.photoSeconds, 6);
  EXPECT_EQ(options.frameWidth, 176);
  EXPECT_EQ(options.frameHeight, 144);
  EXPECT_EQ(options.sizeIndex, 6);
  EXPECT_DOUBLE_EQ(options.frameRate, 29.97);
}

// Several controls are changed before Cancel; each option must still equal a default-constructed
// MovieOptions.
TEST_F(WindowInputsTest, SettingCancelLeavesTheOptionsUntouched) {
  port.QueueDialog([](QDialog& setting) {
    static_cast<QComboBox*>(FindControl(&setting, 1011))->setCurrentIndex(0);
    static_cast<QAbstractButton*>(FindControl(&setting, 1014))->click();
    static_cast<QAbstractButton*>(FindControl(&setting, 1015))->click();
    static_cast<QAbstractButton*>(FindControl(&setting, 1057))->click();
    static_cast<QAbstractButton*>(FindControl(&setting, 1058))->click();
    static_cast<QAbstractButton*>(FindControl(&setting, 2))->click();
    return setting.result() == QDialog::Accepted;
  });
  Button(1008)->click();
  const quenlay::MovieOptions& options = dialog->State().options;
  const quenlay::MovieOptions defaults;
  EXPECT_EQ(options.durationText, defaults.durationText);
  EXPECT_EQ(options.photoSeconds, defaults.photoSeconds);
  EXPECT_EQ(options.playWholeMusic, defaults.playWholeMusic);
  EXPECT_EQ(options.highQuality, defaults.highQuality);
  EXPECT_EQ(options.fitMode, defaults.fitMode);
  EXPECT_EQ(options.motionEffect, defaults.motionEffect);
}

TEST_F(WindowInputsTest, TheAboutButtonAndMenuShowTheSameBox) {
  QString version;
  // Keeps the text of the last non-empty label, and returns true to close the box as accepted.
  auto readVersion = [&version](QDialog& about) {
    for (const QLabel* label : about.findChildren<QLabel*>()) {
      if (!label->text().isEmpty()) version = label->text();
    }
    return true;
  };
  // One answer is queued for each of the two boxes, the button's and the menu's.
  port.QueueDialog(readVersion);
  port.QueueDialog(readVersion);
  Button(1053)->click();
  dialog->MenuCommand(32771)->trigger();
  EXPECT_EQ(port.dialogTitles, (std::vector<QString>{"About Quenlay", "About Quenlay"}));
  EXPECT_EQ(version, "Quenlay Version 2.1.02");
}

}  // namespace
