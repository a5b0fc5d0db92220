// The main window and the one holder of the program's state: the photo list,
// the music, the output location, the movie options and the fields of a
// running job (ProgramState). Its handlers are bound to the controls of the
// template resources/main_dialog.ui, whose numeric ids Control() finds.
//
// Window thread only. The services given to the constructor are not owned
// and must outlive the window; missing ones are replaced by the window's
// own (the Qt window port, the system's codec environment, and the pending
// job phases until that part of the program exists).
#pragma once

#include <QDialog>
#include <memory>

#include "app/job_display.h"
#include "app/program_state.h"

class QAction;

namespace quenlay {

class CodecEnvironment;
class JobPhases;
class PhotoList;
class WindowPort;

class MainDialog : public QDialog, private JobDisplay {
  Q_OBJECT

 public:
  struct Services {
    WindowPort* port = nullptr;
    JobPhases* phases = nullptr;
    CodecEnvironment* codecs = nullptr;
  };

  // Builds the window and runs its initialisation (OnInitDialog), which
  // reads and writes the program's settings and sets up the components.
  MainDialog();
  explicit MainDialog(const Services& services, QWidget* parent = nullptr);
  // Window destruction: the close sequence's second run of CleanUpJob.
  ~MainDialog() override;

  ProgramState& State() { return state_; }
  WindowPort& Port() { return *port_; }
  PhotoList& Photos() { return *photos_; }
  // The control with the template's numeric id (3000 is GO); null if none.
  QWidget* Control(int id) const;
  // The menu item with the command id (40006 Exit, 32772 Context Help, 32771 About).
  QAction* MenuCommand(int id) const;
  // False when the initialisation stopped early: a refused prefix (the user
  // has been told) or no system folder. The window is then not to be run.
  bool Initialized() const { return initialized_; }

  // Command handlers.
  void OnGo();
  void OnCancel();    // the close request: Exit button, Escape, close box
  void OnMenuExit();  // posts a close request
  void OnBrowsePhotos();
  void OnBrowseMusic();
  void OnMusicFieldLeft();
  void OnBrowseOutput();
  void OnSetting();
  void ShowAbout();
  // Opens the help page beside the program in the desktop's viewer; says so,
  // naming the page, when it is missing or no viewer can show it.
  void ShowHelp(QWidget* owner);

  void SetIdleState(bool idle);
  bool ValidateOutputPath();
  void ApplySettings();
  // Runs at every way of leaving the window; harmless when run again.
  void CleanUpJob();

 protected:
  void reject() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool OnInitDialog();
  void CreateMenu();
  void ConnectControls();
  // F1 in a dialog of the window (Setting, About) opens the help page.
  void AddHelpKey(QDialog& dialog);

  // JobDisplay
  void ShowIdleState(bool idle) override;
  void SetProgressPosition(int position) override;
  int ProgressPosition() const override;

  struct Form;
  std::unique_ptr<Form> form_;
  ProgramState state_;
  QString caption_ = QStringLiteral("Quenlay");
  std::unique_ptr<WindowPort> ownPort_;
  std::unique_ptr<JobPhases> ownPhases_;
  std::unique_ptr<CodecEnvironment> ownCodecs_;
  WindowPort* port_ = nullptr;
  JobPhases* phases_ = nullptr;
  CodecEnvironment* codecs_ = nullptr;
  std::unique_ptr<PhotoList> photos_;
  std::vector<QAction*> commands_;
  bool initialized_ = false;
};

}  // namespace quenlay
