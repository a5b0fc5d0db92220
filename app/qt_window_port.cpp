#include "app/qt_window_port.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include "app/job_display.h"

namespace quenlay {
namespace {

QMessageBox::StandardButtons ToQt(MessageButtons buttons) {
  switch (buttons) {
    case MessageButtons::kOk:
      return QMessageBox::Ok;
    case MessageButtons::kOkCancel:
      return QMessageBox::Ok | QMessageBox::Cancel;
    case MessageButtons::kYesNo:
      return QMessageBox::Yes | QMessageBox::No;
    case MessageButtons::kRetryCancel:
      return QMessageBox::Retry | QMessageBox::Cancel;
  }
  return QMessageBox::Ok;
}

QMessageBox::Icon ToQt(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::kNone:
      return QMessageBox::NoIcon;
    case MessageIcon::kInformation:
      return QMessageBox::Information;
    case MessageIcon::kWarning:
      return QMessageBox::Warning;
    case MessageIcon::kError:
      return QMessageBox::Critical;
    case MessageIcon::kQuestion:
      return QMessageBox::Question;
  }
  return QMessageBox::NoIcon;
}

Answer FromQt(int button, MessageButtons buttons) {
  switch (button) {
    case QMessageBox::Ok:
      return Answer::kOk;
    case QMessageBox::Cancel:
      return Answer::kCancel;
    case QMessageBox::Yes:
      return Answer::kYes;
    case QMessageBox::No:
      return Answer::kNo;
    case QMessageBox::Retry:
      return Answer::kRetry;
    default:
      break;
  }
  switch (buttons) {
    case MessageButtons::kOk:
      return Answer::kOk;
    case MessageButtons::kYesNo:
      return Answer::kNo;
    default:
      return Answer::kCancel;
  }
}

}  // namespace

// A box another thread waits for. The text and buttons are set once; the
// answer and `answered` are guarded by the port's `workerMutex_`; `box` is
// used on the window's thread only.
struct QtWindowPort::WorkerMessage {
  QString text;
  QString caption;
  MessageButtons buttons;
  MessageIcon icon;
  bool answered = false;
  Answer answer = Answer::kCancel;
  QPointer<QMessageBox> box;
};

QtWindowPort::QtWindowPort(QWidget* owner) : owner_(owner) {}

QtWindowPort::~QtWindowPort() { EndWorkerMessages(); }

Answer QtWindowPort::ShowMessage(const QString& text, const QString& caption, MessageButtons buttons,
                                 MessageIcon icon) {
  if (QThread::currentThread() == thread()) return ShowMessageHere(text, caption, buttons, icon);
  // Widgets live on the window's thread only: the box is shown there while
  // this thread waits for its answer, which EndWorkerMessages may give
  // instead (the window is going and joins this thread).
  auto request = std::make_shared<WorkerMessage>();
  request->text = text;
  request->caption = caption;
  request->buttons = buttons;
  request->icon = icon;
  std::unique_lock lock(workerMutex_);
  if (workerMessagesEnded_) return FromQt(QMessageBox::NoButton, buttons);
  waiting_.push_back(request);
  QMetaObject::invokeMethod(this, [this, request] { ShowWorkerMessage(request); }, Qt::QueuedConnection);
  workerAnswered_.wait(lock, [&] { return request->answered; });
  return request->answer;
}

void QtWindowPort::ShowWorkerMessage(const std::shared_ptr<WorkerMessage>& request) {
  {
    std::lock_guard lock(workerMutex_);
    if (request->answered) return;
  }
  const Answer answer = ShowMessageHere(request->text, request->caption, request->buttons, request->icon, request.get());
  AnswerWorkerMessage(*request, answer);
}

void QtWindowPort::AnswerWorkerMessage(WorkerMessage& request, Answer answer) {
  {
    std::lock_guard lock(workerMutex_);
    if (request.answered) return;
    request.answered = true;
    request.answer = answer;
    std::erase_if(waiting_, [&](const std::shared_ptr<WorkerMessage>& waiting) { return waiting.get() == &request; });
  }
  workerAnswered_.notify_all();
}

void QtWindowPort::EndWorkerMessages() {
  std::vector<std::shared_ptr<WorkerMessage>> ended;
  {
    std::lock_guard lock(workerMutex_);
    workerMessagesEnded_ = true;
    ended.swap(waiting_);
    for (const auto& request : ended) {
      request->answered = true;
      request->answer = FromQt(QMessageBox::NoButton, request->buttons);
    }
  }
  workerAnswered_.notify_all();
  // A box on screen goes when its modal loop next runs.
  for (const auto& request : ended) {
    if (request->box) request->box->reject();
  }
}

Answer QtWindowPort::ShowMessageHere(const QString& text, const QString& caption, MessageButtons buttons,
                                     MessageIcon icon, WorkerMessage* request) {
  QMessageBox box(ToQt(icon), caption, text, ToQt(buttons), owner_.data());
  if (request != nullptr) request->box = &box;
  const int result = box.exec();
  return FromQt(result, buttons);
}

QString QtWindowPort::BrowseForFolder() {
  // No owner, no title and no starting folder, like the system's own picker.
  return QFileDialog::getExistingDirectory(nullptr, QString(), QString());
}

QString QtWindowPort::ChooseOpenFile(const QString& filter) {
  return QFileDialog::getOpenFileName(owner_.data(), QString(), QString(), filter);
}

bool QtWindowPort::RunDialog(QDialog& dialog) { return dialog.exec() == QDialog::Accepted; }

void QtWindowPort::OpenDocument(const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

void QtWindowPort::AttachDisplay(JobDisplay* display) { display_ = display; }

void QtWindowPort::ShowIdleState(bool idle) {
  if (display_ != nullptr) display_->ShowIdleState(idle);
}

void QtWindowPort::SetProgress(int position) {
  if (display_ != nullptr) display_->SetProgressPosition(position);
}

int QtWindowPort::Progress() const { return display_ != nullptr ? display_->ProgressPosition() : 0; }

void QtWindowPort::RepaintNow() {
  if (owner_) owner_->repaint();
}

void QtWindowPort::DispatchMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void QtWindowPort::Pause(std::chrono::milliseconds duration) { QThread::msleep(duration.count()); }

void QtWindowPort::StartTimer(int id, std::chrono::milliseconds period, std::function<void()> onTick) {
  StopTimer(id);
  auto* timer = new QTimer(this);
  timer->setInterval(period);
  QObject::connect(timer, &QTimer::timeout, this, std::move(onTick));
  timers_[id] = timer;
  timer->start();
}

void QtWindowPort::StopTimer(int id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  it->second->stop();
  // A tick may stop its own timer: delete it once the tick has returned.
  it->second->deleteLater();
  timers_.erase(it);
}

}  // namespace quenlay
