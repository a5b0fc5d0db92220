// Idle and busy, and GO.
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>

#include "main_dialog_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace app_testing;
using quenlay::MessageButtons;

// Each test gets a fresh main window, and the helpers below put the dialog into the states that GO
// checks, using the same buttons and queued picker answers that a user's choices would produce.
class JobStateTest : public MainDialogFixture {
 protected:
  void SetUp() override { CreateWindow(); }

  // A photo folder with one picture in the list, and a chosen music file.
  void ChooseInputs() {
    fs::create_directories(prefix.Root() + "/photos");
    MakeFile("photos/one.jpg");
    // The answer has to be queued before the click, because the port gives it to the next folder
    // picker that opens; with nothing queued, the picker counts as cancelled.
    port.QueueFolder(QString::fromStdString(prefix.Root() + "/photos"));
    // Button 3003 lists the pictures of the chosen folder, so one.jpg must exist first; it makes
    // the list hold exactly one photo.
    Button(3003)->click();
    ChooseMusic();
  }
  void ChooseMusic() {
    // The file is made below the scratch root and queued for the music Browse button 3016 in one
    // step, so the path the picker returns always exists.
    port.QueueFile(QString::fromStdString(MakeFile("song.mp3")));
    Button(3016)->click();
  }
  // Composition that succeeds the way the real one does: busy, file written.
  void ComposeSuccessfully() {
    // Without this hook RecordingPhases returns false, which GO treats as a failed composition, so
    // the encoder phase would never start.
    phases.compose = [this](quenlay::ProgramState& state, quenlay::WindowPort& port) {
      // The busy state and the progress value of 80 come before the file is written;
      // AComposedMovieStartsTheEncoderPhase expects the counter at 81 once the encoder phase
      // begins.
      quenlay::SetIdleState(state, port, false);
      port.SetProgress(80);
      // Opening the intermediate path for writing creates it empty, which is enough for the
      // existence check on TempData.avi in the output folder.
      QFile file(QString::fromStdString(state.intermediatePath));
      EXPECT_TRUE(file.open(QIODevice::WriteOnly));
      return true;
    };
  }
};

TEST_F(JobStateTest, BusySwitchesExactlyTheEditingControlsAndIdleResetsTheBar) {
  // GO itself is in this list: while busy it is disabled and reads "Processing".
  const int switched[] = {3000, 3008, 3009, 1002, 1003, 1008, 3003, 3016, 3017};
  // The output field, the photo list, the "?" and "!" buttons and Exit stay usable during a job.
  const int untouched[] = {3007, 3011, 1052, 1053, 2};

  dialog->SetIdleState(false);
  EXPECT_EQ(dialog->State().jobActive, 1);
  EXPECT_EQ(Button(3000)->text(), "Processing");
  EXPECT_EQ(Get<QLabel>(1055)->text(), "The process will take a longer time, please wait patiently.");
  for (int id : switched) EXPECT_FALSE(dialog->Control(id)->isEnabled()) << id;
  for (int id : untouched) EXPECT_TRUE(dialog->Control(id)->isEnabled()) << id;

  // A nonzero value is set so that the reset to 0 by the idle state can be observed.
  Get<QProgressBar>(3002)->setValue(57);
  dialog->SetIdleState(true);
  EXPECT_EQ(dialog->State().jobActive, 0);
  EXPECT_EQ(Button(3000)->text(), "GO");
  EXPECT_EQ(Get<QLabel>(1055)->text(), "");
  for (int id : switched) EXPECT_TRUE(dialog->Control(id)->isEnabled()) << id;
  EXPECT_EQ(Get<QProgressBar>(3002)->value(), 0);
  // The port records every idle change in call order, so this also shows that each SetIdleState
  // call reached it exactly once.
  EXPECT_EQ(port.idleStates, (std::vector<bool>{false, true}));
}

// The output path is settled before the inputs are checked, so even a refused GO leaves the
// default folder and both default file names behind.
TEST_F(JobStateTest, GoWithNothingChosenMakesTheDefaultOutputThenAsksForMusic) {
  Button(3000)->click();
  EXPECT_EQ(port.MessageTexts(), std::vector<QString>{"Please select a background music."});
  const auto messages = port.Messages();
  EXPECT_EQ(messages[0].caption, "Quenlay");
  EXPECT_EQ(messages[0].buttons, MessageButtons::kOk);
  const std::string folder = prefix.Root() + "/Quenlay/";
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(Edit(3011)->text().toStdString(), folder + "Output.mp4");
  EXPECT_EQ(dialog->State().outputPath, folder + "Output.mp4");
  EXPECT_EQ(dialog->State().intermediatePath, folder + "TempData.avi");
  // Compose never ran and the dialog stayed idle, so the message alone ended GO.
  EXPECT_EQ(phases.composeCalls, 0);
  EXPECT_EQ(dialog->State().jobActive, 0);
}

// The dialog never went busy here: GO stays enabled and keeps its "GO" label after the prompt.
TEST_F(JobStateTest, GoWithMusicButNoPhotosAsksForPhotos) {
  ChooseMusic();
  Button(3000)->click();
  EXPECT_EQ(port.MessageTexts(), std::vector<QString>{"Please select photos before starting."});
  EXPECT_EQ(phases.composeCalls, 0);
  EXPECT_TRUE(Button(3000)->isEnabled());
  EXPECT_EQ(Button(3000)->text(), "GO");
}

// Two levels below the root are missing, so creating the folder fails with the system's error text
// appended to the message.
TEST_F(JobStateTest, GoChecksTheOutputPathBeforeTheInputs) {
  Edit(3011)->setText(QString::fromStdString(prefix.Root() + "/a/b/clip.avi"));
  Button(3000)->click();
  EXPECT_EQ(port.MessageTexts(),
            std::vector<QString>{QString::fromStdString("Failed to create the directory. Please create the directory "
                                                        "manually.\r\n\r\n" +
                                                        prefix.Root() + "/a/b: No such file or directory")});
  // The extension is replaced before the folder is created: ".../a/b/clip.avi" becomes
  // ".../a/b/clip.mp4" even though the job stops at the directory.
  EXPECT_EQ(Edit(3011)->text().toStdString(), prefix.Root() + "/a/b/clip.mp4") << "normalised as far as it got";
  // The application's standard box.
  EXPECT_EQ(port.Messages()[0].caption, "Quenlay");
  EXPECT_EQ(port.Messages()[0].buttons, MessageButtons::kOk);

  // Clearing the records makes the next message list hold only the second path's answer.
  port.ClearRecords();
  Edit(3011)->setText(QString::fromStdString(prefix.Root() + "/say \"cheese\""));
  Button(3000)->click();
  EXPECT_EQ(port.MessageTexts(),
            std::vector<QString>{"The output file can't be created. Its path can't hold a double quote (\")."});
  // A refused path is not stored, so outputPath keeps its empty start value.
  EXPECT_TRUE(dialog->State().outputPath.empty());
}

// With musicPaths empty, GO falls back to the text of field 3010, but only when that file exists.
TEST_F(JobStateTest, GoTakesTheMusicFieldWhenNoMusicWasChosen) {
  const std::string song = MakeFile("typed.mp3");
  ChooseInputs();
  // ChooseInputs filled musicPaths through Browse; clearing it leaves the field as the only
  // source.
  dialog->State().musicPaths.clear();
  Edit(3010)->setText(QString::fromStdString(song));
  Button(3000)->click();
  EXPECT_EQ(phases.composeCalls, 1);
  // musicSeen is copied when compose is called, so it shows what GO handed to the phase.
  EXPECT_EQ(phases.musicSeen, std::vector<std::string>{song});

  dialog->State().musicPaths.clear();
  // gone.mp3 is never created, so the fallback finds nothing and GO asks for music again.
  Edit(3010)->setText(QString::fromStdString(prefix.Root() + "/gone.mp3"));
  port.ClearRecords();
  Button(3000)->click();
  EXPECT_EQ(port.MessageTexts(), std::vector<QString>{"Please select a background music."});
}

TEST_F(JobStateTest, AComposedMovieStartsTheEncoderPhase) {
  ChooseInputs();
  const std::string movie = prefix.Root() + "/out/movie.mp4";
  fs::create_directories(prefix.Root() + "/out");
  Edit(3011)->setText(QString::fromStdString(movie));
  ComposeSuccessfully();
  // An old movie of that name stays until the encoder has a complete new
  // one to put in its place.
  phases.compose = [this, movie, inner = phases.compose](quenlay::ProgramState& state, quenlay::WindowPort& p) {
    MakeFile("out/movie.mp4", "old movie");
    return inner(state, p);
  };

  Button(3000)->click();
  const quenlay::ProgramState& state = dialog->State();
  EXPECT_TRUE(port.MessageTexts().empty());
  EXPECT_TRUE(fs::exists(movie));
  EXPECT_TRUE(fs::exists(prefix.Root() + "/out/TempData.avi"));
  EXPECT_EQ(state.encoderRunning, 1);
  EXPECT_EQ(state.progressCounter, 81);
  // GO waits 5000 ms once before the encoder phase, and the progress timer 100 it starts has the
  // same period.
  EXPECT_EQ(port.pauses, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(5000)});
  // ASSERT stops the test here, because at() on a missing timer would throw.
  ASSERT_EQ(port.timers.count(100), 1u);
  EXPECT_EQ(port.timers.at(100).period, std::chrono::milliseconds(5000));
  EXPECT_EQ(Get<QProgressBar>(3002)->value(), 81);
  EXPECT_EQ(phases.workerStarts, 1);
  EXPECT_EQ(Button(3000)->text(), "Processing");
  EXPECT_EQ(state.jobActive, 1);

  // Firing timer 100 by hand reaches the phases' OnProgressTimer; the count shows the dialog
  // connected it.
  port.FireTimer(100);
  EXPECT_EQ(phases.timerTicks, 1);

  // A second GO, by call or by the Enter key, starts nothing.
  dialog->OnGo();
  dialog->show();
  QTest::keyClick(dialog.get(), Qt::Key_Return);
  EXPECT_EQ(phases.composeCalls, 1);
  EXPECT_EQ(phases.workerStarts, 1);
  dialog->SetIdleState(true);  // the job ends so that closing asks nothing
}

// No compose hook is set, so the fake returns false; nothing of the encoder phase may follow: no
// worker, pause or timer.
TEST_F(JobStateTest, AFailedCompositionEndsGo) {
  ChooseInputs();
  Button(3000)->click();
  EXPECT_EQ(phases.composeCalls, 1);
  EXPECT_EQ(phases.workerStarts, 0);
  EXPECT_TRUE(port.pauses.empty());
  EXPECT_TRUE(port.timers.empty());
  EXPECT_EQ(dialog->State().encoderRunning, 0);
}

TEST_F(JobStateTest, EnterStartsGoWhileIdle) {
  dialog->show();
  dialog->activateWindow();
  // Activation on the offscreen platform may not happen at once, so the test waits for it before
  // sending the key.
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == dialog.get(); }));
  Edit(3011)->setFocus();  // Enter in the output field, as the user types a path
  QTest::keyClick(Edit(3011), Qt::Key_Return);
  // The music prompt is the first thing GO reports with nothing chosen, so its appearance proves
  // Enter ran GO.
  EXPECT_EQ(port.MessageTexts(), std::vector<QString>{"Please select a background music."});
}

}  // namespace
