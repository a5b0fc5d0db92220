// A main window on the offscreen platform with a scripted window port,
// recording job phases and codec environment, and a private prefix.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/codec_environment.h"
#include "app/job_phases.h"
#include "app/main_dialog.h"
#include "app/scripted_window_port.h"
#include "support/temp_prefix.h"

namespace app_testing {

// One QApplication is shared by every test in the process; argc and argv are static because
// QApplication keeps references to them for as long as it exists.
inline QApplication& Application() {
  static int argc = 1;
  static char name[] = "app_test";
  static char* argv[] = {name, nullptr};
  // Never destroyed: Qt's test input devices go away at exit before it would.
  static QApplication* application = new QApplication(argc, argv);
  return *application;
}

// Widgets need the application before they are made.
struct WithApplication {
  // Constructing this base calls Application(), so the QApplication exists before any widget
  // member is made.
  WithApplication() { Application(); }
};

// Counts each job phase the dialog calls; the compose hook decides composition's result, and with
// no hook set, composition fails.
struct RecordingPhases : quenlay::JobPhases {
  std::function<bool(quenlay::ProgramState&, quenlay::WindowPort&)> compose;
  int composeCalls = 0;
  int workerStarts = 0;
  int timerTicks = 0;
  int stopCalls = 0;
  std::vector<std::string> musicSeen;

  bool ComposeIntermediateMovie(quenlay::ProgramState& state, quenlay::WindowPort& port) override {
    ++composeCalls;
    // A copy taken at call time, so later clears of the state do not change what the test sees.
    musicSeen = state.musicPaths;
    return compose ? compose(state, port) : false;
  }
  void StartEncodeWorker(quenlay::ProgramState&, quenlay::WindowPort&) override { ++workerStarts; }
  void OnProgressTimer(quenlay::ProgramState&, quenlay::WindowPort&) override { ++timerTicks; }
  void StopJob(quenlay::ProgramState&, quenlay::WindowPort&) override { ++stopCalls; }
};

// Records each codec call by name in call order; both registration calls report success.
struct RecordingCodecs : quenlay::CodecEnvironment {
  std::vector<std::string> calls;

  bool RegisterServerDll(quenlay::ProgramState&, const std::string& name) override {
    calls.push_back("RegisterServerDll " + name);
    return true;
  }
  bool RegisterWithRegsvr32(quenlay::ProgramState&, const std::string& name) override {
    calls.push_back("RegisterWithRegsvr32 " + name);
    return true;
  }
  void InstallEncoderLibraries(quenlay::ProgramState&) override { calls.push_back("InstallEncoderLibraries"); }
  void ResolveEncoderPath(quenlay::ProgramState&) override { calls.push_back("ResolveEncoderPath"); }
  void CheckXvidCodec(quenlay::ProgramState&, quenlay::WindowPort&) override { calls.push_back("CheckXvidCodec"); }
  void EndInstaller(quenlay::ProgramState& state) override {
    calls.push_back("EndInstaller");
    // Clearing installerActive gives the same end state that a finished installer would leave.
    state.installerActive = 0;
  }
};

// WithApplication is a base, so it is constructed before all members, and the QApplication exists
// before the port, phases or dialog.
class MainDialogFixture : public ::testing::Test, private WithApplication {
 protected:
  // The old dialog is destroyed before the new one is built; port, phases and codecs are kept, so
  // their records add up across calls, as the twice-started test relies on.
  void CreateWindow() {
    dialog.reset();
    dialog = std::make_unique<quenlay::MainDialog>(quenlay::MainDialog::Services{&port, &phases, &codecs});
  }

  template <class T>
  T* Get(int id) const {
    // qobject_cast gives null when the id is missing or the control has another type; a failure is
    // then recorded and null is returned.
    T* control = qobject_cast<T*>(dialog->Control(id));
    EXPECT_NE(control, nullptr) << "control " << id;
    return control;
  }
  QPushButton* Button(int id) const { return Get<QPushButton>(id); }
  QLineEdit* Edit(int id) const { return Get<QLineEdit>(id); }

  // A small file with the given name below the scratch folder.
  std::string MakeFile(const std::string& name, const char* contents = "data") const {
    // No folders are made here, so a name like "photos/one.jpg" needs its folder created first; on
    // a failed open the path is still returned.
    const std::string path = prefix.Root() + "/" + name;
    QFile file(QString::fromStdString(path));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(contents);
    return path;
  }

  // Declared first, the prefix is built before and destroyed after everything that may read
  // settings below it.
  testing_support::TempPrefix prefix;
  quenlay::ScriptedWindowPort port;
  RecordingPhases phases;
  RecordingCodecs codecs;
  std::unique_ptr<quenlay::MainDialog> dialog;  // last: goes first
};

}  // namespace app_testing
