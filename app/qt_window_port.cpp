#include "app/qt_window_port.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <cerrno>
#include <chrono>
#include <thread>

#include "app/job_display.h"

extern char** environ;

namespace quenlay {
namespace {

// How long the opener's answer is awaited. A desktop's opener hands the page
// to its viewer and ends within a fraction of a second; one that fails (no
// viewer, no way to reach one) ends as quickly. One still running after this
// shows the page itself in a viewer it waits for.
constexpr auto kOpenerAnswerWait = std::chrono::milliseconds(2000);

enum class OpenerRun { kNotFound, kShown, kFailed };

// Runs xdg-open on the path in a session of its own (so the viewer it may
// run outlives this program and its terminal), its standard streams on
// /dev/null. A run still going after kOpenerAnswerWait is reaped by a
// detached thread when it ends; it is never ended from here.
OpenerRun RunDesktopOpener(const QString& path) {
  const QByteArray file = QFile::encodeName(path);
  char program[] = "xdg-open";
  char* argv[] = {program, const_cast<char*>(file.constData()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int error = posix_spawnp(&pid, program, &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return OpenerRun::kNotFound;

  const auto deadline = std::chrono::steady_clock::now() + kOpenerAnswerWait;
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) {
      return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? OpenerRun::kShown : OpenerRun::kFailed;
    }
    if (ended < 0 && errno != EINTR) return OpenerRun::kShown;  // reaped elsewhere: nothing to tell
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return OpenerRun::kShown;
}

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

bool QtWindowPort::OpenDocument(const QString& path) {
  switch (RunDesktopOpener(path)) {
    case OpenerRun::kShown:
      return true;
    case OpenerRun::kFailed:
      return false;
    case OpenerRun::kNotFound:
      break;
  }
  // Qt looks for a browser of its own (BROWSER, well-known names).
  return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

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
