// The window port of quenlay-make: the job's screen is a terminal.
//
// - A box becomes a line "Caption: text" on standard error (the standard
//   box's caption is "Quenlay", which also stands in for a box without a
//   caption). A question is answered at once, No or Cancel, or Yes or OK
//   when the user said --yes, and the answer is written after it.
// - Pickers and dialogs are answered as cancelled: the command line gives
//   every input, so the job never asks for one.
// - The busy window and its bar become the progress meter: the composition
//   (busy until the encoder phase) shows the bar's position against its
//   highest (the composition's share of the bar, 100 / divisor); the encoder
//   phase (from the start of the progress timer) shows the encoder's own
//   clock. Progress() answers the bar's position as the job set it.
// - Pauses only paced the window's display: they return at once. Timers
//   tick at most every kTimerPeriod and run in RunTimers, the terminal's
//   event loop.
// - An interruption (Ctrl-C), seen at the next dispatch, pause or tick,
//   runs the close request once.
//
// ShowMessage may be called from any thread and never waits for another;
// everything else belongs to the job's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>

#include "app/window_port.h"
#include "cli/encoder_clock.h"
#include "cli/progress_meter.h"

namespace quenlay::cli {

class TerminalWindowPort : public WindowPort {
 public:
  static constexpr auto kTimerPeriod = std::chrono::milliseconds(100);

  // `meter` and `clock` must outlive the port. `interrupted` is polled; it
  // may be set from a signal handler.
  TerminalWindowPort(ProgressMeter& meter, const EncoderClock& clock, bool answerYes,
                     const std::atomic<int>& interrupted);

  // The close request, run once on the job's thread when an interruption is
  // first seen.
  void SetCloseRequest(std::function<void()> onClose) { onClose_ = std::move(onClose); }
  // The composition's bar runs up to 100 / divisor (see ProgressDivisor).
  void SetCompositionDivisor(int divisor) { compositionDivisor_ = divisor; }

  // Runs the timers until none is left or an interruption; true when none
  // is left.
  bool RunTimers();
  // True once an interruption has been seen.
  bool Interrupted();

  Answer ShowMessage(const QString& text, const QString& caption, MessageButtons buttons,
                     MessageIcon icon) override;
  QString BrowseForFolder() override;
  QString ChooseOpenFile(const QString& filter) override;
  bool RunDialog(QDialog& dialog) override;
  bool OpenDocument(const QString& path) override;
  void AttachDisplay(JobDisplay* display) override;
  void ShowIdleState(bool idle) override;
  void SetProgress(int position) override;
  int Progress() const override;
  void DispatchMessages() override;
  void Pause(std::chrono::milliseconds duration) override;
  void StartTimer(int id, std::chrono::milliseconds period, std::function<void()> onTick) override;
  void StopTimer(int id) override;

  // The line written for a box, and the answer given without a user.
  static QString MessageLine(const QString& text, const QString& caption);
  static Answer AutomaticAnswer(MessageButtons buttons, bool answerYes);

 private:
  enum class Phase { kIdle, kComposing, kEncoding };
  struct Timer {
    std::chrono::milliseconds period;
    std::chrono::steady_clock::time_point due;
    std::function<void()> onTick;
  };

  void ShowEncoderProgress();

  ProgressMeter& meter_;
  const EncoderClock& clock_;
  const bool answerYes_;
  const std::atomic<int>& interrupted_;
  bool closeRequested_ = false;
  std::function<void()> onClose_;
  int compositionDivisor_ = 4;
  Phase phase_ = Phase::kIdle;
  int progress_ = 0;
  std::map<int, Timer> timers_;
};

}  // namespace quenlay::cli
