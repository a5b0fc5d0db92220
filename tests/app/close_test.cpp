// The ways out of the window.
#include <QAction>
#include <QTest>
#include <filesystem>

#include "main_dialog_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace app_testing;
using quenlay::Answer;
using quenlay::MessageButtons;

// Every CloseTest test runs once for each of these four ways of asking the window to close.
enum class Way { kExitButton, kEscape, kMenuExit, kCloseBox };

const char* Name(Way way) {
  switch (way) {
    case Way::kExitButton:
      return "Exit button";
    case Way::kEscape:
      return "Escape";
    case Way::kMenuExit:
      return "menu Exit";
    case Way::kCloseBox:
      return "close box";
  }
  // Reached only for a value outside the four listed ways; it yields an empty name.
  return "";
}

class CloseTest : public MainDialogFixture, public ::testing::WithParamInterface<Way> {
 protected:
  void SetUp() override {
    CreateWindow();
    dialog->show();
  }

  void AskToClose(Way way) {
    switch (way) {
      case Way::kExitButton:
        Button(2)->click();
        break;
      case Way::kEscape:
        QTest::keyClick(dialog.get(), Qt::Key_Escape);
        break;
      case Way::kMenuExit:
        dialog->MenuCommand(40006)->trigger();
        QCoreApplication::processEvents();  // the menu posts the close request
        break;
      case Way::kCloseBox:
        dialog->close();
        break;
    }
  }

  // A job in its encoder phase: busy, the intermediate file on disk and the
  // progress timer running.
  void StartJob() {
    fs::create_directories(prefix.Root() + "/photos");
    MakeFile("photos/one.jpg");
    port.QueueFolder(QString::fromStdString(prefix.Root() + "/photos"));
    Button(3003)->click();
    port.QueueFile(QString::fromStdString(MakeFile("song.mp3")));
    Button(3016)->click();
    // Replaces the compose phase: it sets the window busy, creates the intermediate file and
    // returns true, so the job stays in progress.
    phases.compose = [](quenlay::ProgramState& state, quenlay::WindowPort& port) {
      quenlay::SetIdleState(state, port, false);
      QFile file(QString::fromStdString(state.intermediatePath));
      return file.open(QIODevice::WriteOnly);
    };
    Button(3000)->click();
    // These checks confirm the job really is in its encoder phase before any close request is
    // made.
    ASSERT_EQ(dialog->State().jobActive, 1);
    ASSERT_TRUE(fs::exists(dialog->State().intermediatePath));
    ASSERT_EQ(port.timers.count(100), 1u);
    // Clears the records so later checks see only what the close request produced.
    port.ClearRecords();
  }
};

TEST_P(CloseTest, WithoutAJobClosesAtOnce) {
  AskToClose(GetParam());
  EXPECT_TRUE(port.Messages().empty());
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
  EXPECT_EQ(dialog->State().stopRequested, 1);
  EXPECT_EQ(phases.stopCalls, 1) << "asked to stop, harmless without a job";
}

TEST_P(CloseTest, DuringAJobCancelKeepsTheJob) {
  StartJob();
  const std::string intermediate = dialog->State().intermediatePath;
  port.QueueAnswer(Answer::kCancel);
  AskToClose(GetParam());
  const auto messages = port.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "Movie creating... Are you sure you want exit it?");
  EXPECT_EQ(messages[0].caption, "Warning");
  EXPECT_EQ(messages[0].buttons, MessageButtons::kOkCancel);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->State().stopRequested, 0);
  EXPECT_EQ(dialog->State().jobActive, 1);
  EXPECT_TRUE(fs::exists(intermediate));
  EXPECT_EQ(port.timers.count(100), 1u);
  EXPECT_EQ(phases.stopCalls, 0);
  // Puts the window back into the idle state before the test ends.
  dialog->SetIdleState(true);
}

TEST_P(CloseTest, DuringAJobOkCleansUpTwiceHarmlessly) {
  StartJob();
  const std::string intermediate = dialog->State().intermediatePath;
  port.QueueAnswer(Answer::kOk);
  AskToClose(GetParam());
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
  EXPECT_EQ(dialog->State().stopRequested, 1);
  EXPECT_FALSE(fs::exists(intermediate));
  EXPECT_EQ(port.timers.count(100), 0u);
  EXPECT_EQ(phases.stopCalls, 1);

  // Window destruction runs the clean-up once more: the file being gone
  // already is not waited for.
  dialog.reset();
  // Destroying the window calls the stop step a second time.
  EXPECT_EQ(phases.stopCalls, 2);
  // No pauses are recorded, so an intermediate file that is already gone is not waited for.
  EXPECT_TRUE(port.pauses.empty());
  EXPECT_EQ(port.Messages().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Ways, CloseTest,
                         ::testing::Values(Way::kExitButton, Way::kEscape, Way::kMenuExit, Way::kCloseBox),
                         [](const ::testing::TestParamInfo<Way>& info) {
                           std::string name = Name(info.param);
                           // Test parameter names may not contain spaces, so "Exit button" becomes
                           // "Exitbutton" and "menu Exit" becomes "menuExit".
                           std::erase(name, ' ');
                           return name;
                         });

// Reuses the CloseTest fixture through TEST_F, so these tests run once each with no parameter.
class CleanUpTest : public CloseTest {};

TEST_F(CleanUpTest, AnIntermediateFileThatCannotBeDeletedIsRetriedTenTimes) {
  StartJob();
  // A folder in its place cannot be deleted as a file.
  const std::string intermediate = dialog->State().intermediatePath;
  // A directory with the intermediate file's name makes deleting it as a file fail on every
  // attempt.
  fs::remove(intermediate);
  fs::create_directories(intermediate);
  dialog->CleanUpJob();
  // Exactly eleven pauses of 5000 ms are expected; afterwards the progress timer is stopped and
  // the directory is still there.
  EXPECT_EQ(port.pauses, std::vector<std::chrono::milliseconds>(11, std::chrono::milliseconds(5000)));
  EXPECT_EQ(port.timers.count(100), 0u);
  EXPECT_TRUE(fs::is_directory(intermediate));
  dialog->SetIdleState(true);
}

TEST_F(CleanUpTest, ARunningInstallerIsEnded) {
  // The installer flag is set directly, with no job running, before the Exit button is clicked.
  dialog->State().installerActive = 1;
  Button(2)->click();
  EXPECT_EQ(codecs.calls.back(), "EndInstaller");
  EXPECT_EQ(dialog->State().installerActive, 0);
}

}  // namespace
