// A window port for tests: questions are answered from a script, pickers
// return queued texts, dialogs run a queued function instead of a modal loop,
// pauses return at once, and everything asked for is recorded. Idle/busy and
// progress are recorded and, when a display is attached, drawn on it too.
//
// ShowMessage may be called from any thread; the rest, and the inspection of
// the records, from the test's thread (the one that made the port). Boxes
// asked for by other threads can be held open, the way a box on screen
// keeps a worker waiting, until released or ended.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "app/window_port.h"

namespace quenlay {

class ScriptedWindowPort : public WindowPort {
 public:
  struct Message {
    QString text;
    QString caption;
    MessageButtons buttons;
    MessageIcon icon;
  };
  struct Timer {
    std::chrono::milliseconds period;
    std::function<void()> onTick;
  };
  using DialogScript = std::function<bool(QDialog&)>;

  // Answers for the coming boxes, in order. A box with nothing queued gets
  // `defaultAnswer`.
  void QueueAnswer(Answer answer);
  Answer defaultAnswer = Answer::kOk;
  // Results of the coming folder pickers and file dialogs ("" = cancelled);
  // with nothing queued they are cancelled.
  void QueueFolder(const QString& folder);
  void QueueFile(const QString& file);
  // Runs instead of the next dialog's modal loop and decides whether it was
  // accepted; with nothing queued the dialog is rejected.
  void QueueDialog(DialogScript script);

  // While set, a box asked for by another thread is recorded and then keeps
  // that thread waiting until ReleaseHeldMessages or EndWorkerMessages.
  void HoldWorkerMessages(bool hold);
  // Boxes of other threads waiting now.
  int HeldMessages() const;
  // Answers the held boxes from the script.
  void ReleaseHeldMessages();

  std::vector<Message> Messages() const;
  std::vector<QString> MessageTexts() const;
  void ClearRecords();

  std::vector<QString> fileFilters;       // of the file dialogs asked for
  int folderPickers = 0;                  // folder pickers asked for
  std::vector<QString> dialogTitles;      // of the dialogs run
  std::vector<QString> openedDocuments;  // every OpenDocument, shown or not
  bool documentsOpen = true;              // what OpenDocument answers
  std::vector<bool> idleStates;           // every ShowIdleState
  std::vector<int> progressPositions;     // every SetProgress
  std::vector<std::chrono::milliseconds> pauses;
  int dispatches = 0;
  std::function<void()> onDispatch;       // runs at every DispatchMessages
  std::map<int, Timer> timers;            // the running timers by id
  std::vector<int> stoppedTimers;         // every StopTimer, running or not
  int repaints = 0;                       // every RepaintNow
  int endedWorkerMessages = 0;            // every EndWorkerMessages

  // Runs the tick function of a running timer; false when it does not run.
  bool FireTimer(int id);

  Answer ShowMessage(const QString& text, const QString& caption, MessageButtons buttons,
                     MessageIcon icon) override;
  void EndWorkerMessages() override;
  QString BrowseForFolder() override;
  QString ChooseOpenFile(const QString& filter) override;
  bool RunDialog(QDialog& dialog) override;
  bool OpenDocument(const QString& path) override;
  void AttachDisplay(JobDisplay* display) override;
  void ShowIdleState(bool idle) override;
  void SetProgress(int position) override;
  int Progress() const override;
  void RepaintNow() override;
  void DispatchMessages() override;
  void Pause(std::chrono::milliseconds duration) override;
  void StartTimer(int id, std::chrono::milliseconds period, std::function<void()> onTick) override;
  void StopTimer(int id) override;

 private:
  Answer NextAnswer();  // with mutex_ held

  const std::thread::id ownThread_ = std::this_thread::get_id();
  mutable std::mutex mutex_;  // guards the answers, the messages and the held boxes
  std::condition_variable released_;
  std::deque<Answer> answers_;
  std::vector<Message> messages_;
  bool hold_ = false;
  bool workerMessagesEnded_ = false;
  int held_ = 0;
  unsigned releases_ = 0;  // counts ReleaseHeldMessages and EndWorkerMessages
  std::deque<QString> folders_;
  std::deque<QString> files_;
  std::deque<DialogScript> dialogs_;
  JobDisplay* display_ = nullptr;
  int progress_ = 0;
};

}  // namespace quenlay
