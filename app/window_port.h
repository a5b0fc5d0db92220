// The window port: everything the program's logic does to the screen and
// with time goes through it, so that the logic runs the same under the window
// (QtWindowPort), under tests (ScriptedWindowPort) and in a terminal.
//
// ShowMessage may be called from any thread (a worker's box is shown on the
// window's thread while the worker waits); every other function belongs to
// the window's thread.
#pragma once

#include <QString>
#include <chrono>
#include <functional>

class QDialog;

namespace quenlay {

class JobDisplay;

enum class MessageButtons { kOk, kOkCancel, kYesNo, kRetryCancel };
enum class MessageIcon { kNone, kInformation, kWarning, kError, kQuestion };
enum class Answer { kOk, kCancel, kYes, kNo, kRetry };

// The application's title, the caption of its standard message boxes.
inline const QString kApplicationTitle = QStringLiteral("Quenlay");

class WindowPort {
 public:
  virtual ~WindowPort() = default;

  // A modal message box; closing it without a button (Escape, close box)
  // answers Cancel or No when the box has one, else OK.
  virtual Answer ShowMessage(const QString& text, const QString& caption, MessageButtons buttons,
                             MessageIcon icon) = 0;
  // The window is going: every box another thread waits for is answered as
  // if closed without a button (a shown one is closed), and so is every box
  // another thread asks for from now on, without being shown. A thread that
  // waits for a box can then be joined. Ports whose boxes never wait for the
  // window's thread need nothing here.
  virtual void EndWorkerMessages() {}
  // The folder picker; an empty text when cancelled.
  virtual QString BrowseForFolder() = 0;
  // An open-file dialog for existing files, `filter` in Qt's "Name (*.ext);;..."
  // form, its first entry selected; an empty text when cancelled.
  virtual QString ChooseOpenFile(const QString& filter) = 0;
  // Runs a dialog modally; true when it was accepted.
  virtual bool RunDialog(QDialog& dialog) = 0;
  // Shows a local document (the help page) in the desktop's viewer; false
  // when no viewer could be started or the desktop's opener reported that it
  // could not show the document.
  virtual bool OpenDocument(const QString& path) = 0;

  // The window that shows idle/busy and progress; null detaches it. The
  // display must outlive the attachment.
  virtual void AttachDisplay(JobDisplay* display) = 0;
  virtual void ShowIdleState(bool idle) = 0;
  virtual void SetProgress(int position) = 0;
  virtual int Progress() const = 0;
  // Draws the window now, before the window's thread goes on (into a pause).
  virtual void RepaintNow() {}

  // Handles the window events that are waiting, then returns.
  virtual void DispatchMessages() = 0;
  // A plain wait of the calling thread: the window does not respond meanwhile.
  virtual void Pause(std::chrono::milliseconds duration) = 0;
  // Calls `onTick` on the window's thread every `period` until StopTimer;
  // starting a running id again replaces it. Stopping an id that does not
  // run does nothing.
  virtual void StartTimer(int id, std::chrono::milliseconds period, std::function<void()> onTick) = 0;
  virtual void StopTimer(int id) = 0;
};

// The application's standard box: the text, the caption "Quenlay", a warning
// icon and an OK button.
void ShowAppMessage(WindowPort& port, const QString& text);
// The main window's error box: caption "Error", a warning icon, OK.
void ShowErrorBox(WindowPort& port, const QString& text);

}  // namespace quenlay
