// The window's message boxes asked for by the worker thread: shown on the
// window's thread while the worker waits, and answered for it when the window
// goes, so that the worker can be joined.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <thread>

#include "app/qt_window_port.h"
#include "encoding_fixture.h"

namespace {

using namespace encoding_testing;
using quenlay::Answer;
using quenlay::MessageButtons;
using quenlay::MessageIcon;

QMessageBox* ShownBox() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) return box;
  }
  return nullptr;
}

class WorkerMessageTest : public ::testing::Test, private WithApplication {
 protected:
  ~WorkerMessageTest() override {
    if (worker.joinable()) worker.join();
  }

  void AskFromWorker(MessageButtons buttons) {
    worker = std::thread([this, buttons] {
      answer = port.ShowMessage("Failed to create the movie.", "Quenlay", buttons, MessageIcon::kWarning);
      answered = true;
    });
  }
  // Runs `onBox` on the window's thread once the worker's box is on screen
  // (inside the box's own modal loop) and dispatches until the worker has
  // its answer.
  void WhenTheBoxShows(std::function<void(QMessageBox*)> onBox) {
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (QMessageBox* box = ShownBox()) {
        poll.stop();
        onBox(box);
      }
    });
    poll.start();
    ASSERT_TRUE(WaitUntil([&] {
      QCoreApplication::processEvents();
      return answered.load();
    }));
  }

  QWidget window;
  quenlay::QtWindowPort port{&window};
  std::thread worker;
  std::atomic<Answer> answer{Answer::kRetry};
  std::atomic<bool> answered{false};
};

TEST_F(WorkerMessageTest, TheWorkerWaitsForTheUsersAnswer) {
  AskFromWorker(MessageButtons::kOkCancel);
  WhenTheBoxShows([](QMessageBox* box) {
    EXPECT_EQ(box->text(), "Failed to create the movie.");
    box->button(QMessageBox::Ok)->click();
  });
  worker.join();
  EXPECT_EQ(answer, Answer::kOk);
}

TEST_F(WorkerMessageTest, ABoxOnScreenIsClosedWhenTheWindowGoes) {
  for (const auto buttons : {MessageButtons::kOk, MessageButtons::kOkCancel}) {
    answered = false;
    AskFromWorker(buttons);
    // The window's thread joins the worker from inside the box's modal loop,
    // the way a close during the box would.
    WhenTheBoxShows([this](QMessageBox*) {
      port.EndWorkerMessages();
      worker.join();
    });
    EXPECT_EQ(answer, buttons == MessageButtons::kOk ? Answer::kOk : Answer::kCancel);
    QCoreApplication::processEvents();
    EXPECT_EQ(ShownBox(), nullptr);
  }
}

TEST_F(WorkerMessageTest, ABoxNotYetShownIsAnsweredWithoutShowing) {
  AskFromWorker(MessageButtons::kOkCancel);
  // No events are dispatched: the box waits in the queue, or is not even
  // asked for yet.
  port.EndWorkerMessages();
  worker.join();
  EXPECT_EQ(answer, Answer::kCancel);
  QCoreApplication::processEvents();
  EXPECT_EQ(ShownBox(), nullptr);

  // Later boxes of other threads are answered at once.
  std::thread late([this] { answer = port.ShowMessage("late", "", MessageButtons::kYesNo, MessageIcon::kNone); });
  late.join();
  EXPECT_EQ(answer, Answer::kNo);
}

}  // namespace
