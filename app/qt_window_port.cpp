#include "app/qt_window_port.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <QUrl>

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

QtWindowPort::QtWindowPort(QWidget* owner) : owner_(owner) {}

QtWindowPort::~QtWindowPort() = default;

Answer QtWindowPort::ShowMessage(const QString& text, const QString& caption, MessageButtons buttons,
                                 MessageIcon icon) {
  if (QThread::currentThread() == thread()) return ShowMessageHere(text, caption, buttons, icon);
  // Widgets live on the window's thread only: the worker waits there.
  Answer answer = Answer::kCancel;
  QMetaObject::invokeMethod(
      this, [&] { answer = ShowMessageHere(text, caption, buttons, icon); }, Qt::BlockingQueuedConnection);
  return answer;
}

Answer QtWindowPort::ShowMessageHere(const QString& text, const QString& caption, MessageButtons buttons,
                                     MessageIcon icon) {
  QMessageBox box(ToQt(icon), caption, text, ToQt(buttons), owner_.data());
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
