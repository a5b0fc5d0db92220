/*
 * Serves a test in place of the window: each picker, dialog and message box takes the front of its
 * own queue, or a fixed fallback when that queue is empty, and every call is recorded for
 * inspection. Only the message state is guarded by `mutex_`, since message boxes alone may come
 * from another thread. A worker's box can be parked on `released_` until a release or the end
 * changes `releases_`. Idle and progress calls are recorded and passed on to an attached display.
 */
#include "app/scripted_window_port.h"

#include <QDialog>

#include "app/job_display.h"

namespace quenlay {

void ScriptedWindowPort::QueueAnswer(Answer answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(answer);
}

void ScriptedWindowPort::QueueFolder(const QString& folder) { folders_.push_back(folder); }
void ScriptedWindowPort::QueueFile(const QString& file) { files_.push_back(file); }
void ScriptedWindowPort::QueueDialog(DialogScript script) { dialogs_.push_back(std::move(script)); }

std::vector<ScriptedWindowPort::Message> ScriptedWindowPort::Messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::vector<QString> ScriptedWindowPort::MessageTexts() const {
  std::lock_guard lock(mutex_);
  std::vector<QString> texts;
  for (const Message& message : messages_) texts.push_back(message.text);
  return texts;
}

// Leaves the queued answers, folders, files and dialogs, the running timers, the hold and
// endedWorkerMessages as they are.
void ScriptedWindowPort::ClearRecords() {
  {
    std::lock_guard lock(mutex_);
    messages_.clear();
  }
  fileFilters.clear();
  folderPickers = 0;
  dialogTitles.clear();
  openedDocuments.clear();
  idleStates.clear();
  progressPositions.clear();
  pauses.clear();
  dispatches = 0;
  stoppedTimers.clear();
  repaints = 0;
}

bool ScriptedWindowPort::FireTimer(int id) {
  auto it = timers.find(id);
  if (it == timers.end()) return false;
  // The tick may stop or restart its own timer: call a copy.
  std::function<void()> tick = it->second.onTick;
  if (tick) tick();
  return true;
}

// Queued answers go first in, first out: queuing kYes then kNo answers the next two boxes Yes and
// No, and any later one with defaultAnswer.
Answer ScriptedWindowPort::NextAnswer() {
  if (answers_.empty()) return defaultAnswer;
  const Answer answer = answers_.front();
  answers_.pop_front();
  return answer;
}

Answer ScriptedWindowPort::ShowMessage(const QString& text, const QString& caption,
                                       MessageButtons buttons, MessageIcon icon) {
  std::unique_lock lock(mutex_);
  // Boxes of the port's own thread are never held, and they are not refused after the end.
  const bool worker = std::this_thread::get_id() != ownThread_;
  // Like a box closed without a button: OK for an OK box, No for Yes/No, Cancel for the rest.
  auto closedAnswer = [buttons] {
    return buttons == MessageButtons::kOk ? Answer::kOk
                                          : buttons == MessageButtons::kYesNo ? Answer::kNo : Answer::kCancel;
  };
  // After the end a worker's box is answered without being shown.
  if (worker && workerMessagesEnded_) return closedAnswer();
  // Recorded before any hold, so Messages already shows a held box while its thread waits.
  messages_.push_back({text, caption, buttons, icon});
  if (worker && hold_) {
    ++held_;
    // Waiting for the count to change, not for a flag, lets one release wake every box held at
    // that moment but not one asked for later.
    const unsigned release = releases_;
    released_.wait(lock, [&] { return releases_ != release; });
    --held_;
    // A box woken by the end gets the closed answer and leaves the scripted answers queued.
    if (workerMessagesEnded_) return closedAnswer();
  }
  return NextAnswer();
}

void ScriptedWindowPort::HoldWorkerMessages(bool hold) {
  std::lock_guard lock(mutex_);
  hold_ = hold;
}

int ScriptedWindowPort::HeldMessages() const {
  std::lock_guard lock(mutex_);
  return held_;
}

void ScriptedWindowPort::ReleaseHeldMessages() {
  {
    std::lock_guard lock(mutex_);
    ++releases_;
  }
  released_.notify_all();
}

void ScriptedWindowPort::EndWorkerMessages() {
  ++endedWorkerMessages;
  {
    std::lock_guard lock(mutex_);
    workerMessagesEnded_ = true;
    ++releases_;
  }
  released_.notify_all();
}

void ScriptedWindowPort::RepaintNow() { ++repaints; }

QString ScriptedWindowPort::BrowseForFolder() {
  ++folderPickers;
  if (folders_.empty()) return {};
  QString folder = folders_.front();
  folders_.pop_front();
  return folder;
}

QString ScriptedWindowPort::ChooseOpenFile(const QString& filter) {
  fileFilters.push_back(filter);
  if (files_.empty()) return {};
  QString file = files_.front();
  files_.pop_front();
  return file;
}

bool ScriptedWindowPort::RunDialog(QDialog& dialog) {
  dialogTitles.push_back(dialog.windowTitle());
  if (dialogs_.empty()) return false;
  DialogScript script = std::move(dialogs_.front());
  dialogs_.pop_front();
  return script(dialog);
}

bool ScriptedWindowPort::OpenDocument(const QString& path) {
  openedDocuments.push_back(path);
  return documentsOpen;
}

void ScriptedWindowPort::AttachDisplay(JobDisplay* display) { display_ = display; }

// With a display, the position is read back from it after the switch; without one, only going idle
// resets it to 0.
void ScriptedWindowPort::ShowIdleState(bool idle) {
  idleStates.push_back(idle);
  if (display_ != nullptr) {
    display_->ShowIdleState(idle);
    progress_ = display_->ProgressPosition();
  } else if (idle) {
    progress_ = 0;
  }
}

void ScriptedWindowPort::SetProgress(int position) {
  progressPositions.push_back(position);
  progress_ = position;
  if (display_ != nullptr) display_->SetProgressPosition(position);
}

int ScriptedWindowPort::Progress() const { return display_ != nullptr ? display_->ProgressPosition() : progress_; }

void ScriptedWindowPort::DispatchMessages() {
  ++dispatches;
  if (onDispatch) onDispatch();
}

void ScriptedWindowPort::Pause(std::chrono::milliseconds duration) { pauses.push_back(duration); }

// Nothing ticks until FireTimer; the same id replaces the earlier timer.
void ScriptedWindowPort::StartTimer(int id, std::chrono::milliseconds period, std::function<void()> onTick) {
  timers[id] = Timer{period, std::move(onTick)};
}

void ScriptedWindowPort::StopTimer(int id) {
  stoppedTimers.push_back(id);
  timers.erase(id);
}

}  // namespace quenlay
