// The window port of the desktop program: Qt message boxes owned by the
// window, Qt's folder and file dialogs, modal dialog loops, the desktop's
// document viewer and Qt timers. Idle/busy and progress are drawn by the
// attached display (the main window).
//
// Created and destroyed on the window's thread; ShowMessage may be called
// from a worker thread, which then waits until the box is answered or
// EndWorkerMessages answers it.
#pragma once

#include <QObject>
#include <QPointer>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "app/window_port.h"

class QTimer;
class QWidget;

namespace quenlay {

class QtWindowPort : public QObject, public WindowPort {
 public:
  // `owner` (may be null) owns the message boxes; it must outlive the port
  // or be destroyed with it.
  explicit QtWindowPort(QWidget* owner = nullptr);
  ~QtWindowPort() override;

  Answer ShowMessage(const QString& text, const QString& caption, MessageButtons buttons,
                     MessageIcon icon) override;
  void EndWorkerMessages() override;
  QString BrowseForFolder() override;
  QString ChooseOpenFile(const QString& filter) override;
  bool RunDialog(QDialog& dialog) override;
  // The desktop's opener (xdg-open) is run and its answer awaited for a
  // moment: it fails at once when it has no way to show the document, and
  // it may also run the viewer itself and wait for it, which is left to run.
  // Without the opener, Qt's own choice of viewer is tried.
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
  struct WorkerMessage;

  Answer ShowMessageHere(const QString& text, const QString& caption, MessageButtons buttons,
                         MessageIcon icon, WorkerMessage* request = nullptr);
  void ShowWorkerMessage(const std::shared_ptr<WorkerMessage>& request);
  void AnswerWorkerMessage(WorkerMessage& request, Answer answer);

  QPointer<QWidget> owner_;
  JobDisplay* display_ = nullptr;
  std::map<int, QTimer*> timers_;  // children of this object

  // Boxes asked for by other threads. `workerMutex_` guards `waiting_`,
  // `workerMessagesEnded_` and each request's answer; `workerAnswered_`
  // wakes the threads that wait.
  std::mutex workerMutex_;
  std::condition_variable workerAnswered_;
  std::vector<std::shared_ptr<WorkerMessage>> waiting_;
  bool workerMessagesEnded_ = false;
};

}  // namespace quenlay
