/*
 * Stands in for the window when the job runs in a terminal. Questions are not asked:
 * AutomaticAnswer picks the reply, which is written through the ProgressMeter. Pickers and dialogs
 * return nothing. `phase_` moves from idle to composing on ShowIdleState(false), to encoding when
 * the progress timer starts, and back to idle on ShowIdleState(true). Composition progress comes
 * through SetProgress and encoder progress from the EncoderClock. RunTimers runs the timers in
 * `timers_` on the calling thread and checks for a stop through Interrupted.
 */
#include "cli/terminal_window_port.h"

#include <algorithm>
#include <thread>

#include "app/job_phases.h"

namespace quenlay::cli {
namespace {

// How often RunTimers looks for an interruption while no timer is due.
constexpr auto kLongestSleep = std::chrono::milliseconds(50);

// The word shown after a question, naming the answer taken for it.
QString AnswerWord(Answer answer) {
  switch (answer) {
    case Answer::kOk:
      return QStringLiteral("OK");
    case Answer::kCancel:
      return QStringLiteral("Cancel");
    case Answer::kYes:
      return QStringLiteral("Yes");
    case Answer::kNo:
      return QStringLiteral("No");
    case Answer::kRetry:
      return QStringLiteral("Retry");
  }
  // Reached only with a value outside the listed answers; it gives an empty word.
  return {};
}

}  // namespace

TerminalWindowPort::TerminalWindowPort(ProgressMeter& meter, const EncoderClock& clock, bool answerYes,
                                       const std::atomic<int>& interrupted)
    : meter_(meter), clock_(clock), answerYes_(answerYes), interrupted_(interrupted) {}

QString TerminalWindowPort::MessageLine(const QString& text, const QString& caption) {
  QString body = text;
  // "\r\n" becomes one "\n" first, then any lone "\r" becomes "\n", so "a\r\nb" gives "a\nb", not
  // two breaks.
  body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  body.replace(u'\r', u'\n');
  // An empty caption gets the application's title.
  return (caption.isEmpty() ? kApplicationTitle : caption) + QStringLiteral(": ") + body;
}

Answer TerminalWindowPort::AutomaticAnswer(MessageButtons buttons, bool answerYes) {
  switch (buttons) {
    case MessageButtons::kOk:
      return Answer::kOk;
    case MessageButtons::kOkCancel:
      // Without `answerYes` the cautious reply is taken: Cancel here, No below.
      return answerYes ? Answer::kOk : Answer::kCancel;
    case MessageButtons::kYesNo:
      return answerYes ? Answer::kYes : Answer::kNo;
    case MessageButtons::kRetryCancel:
      // Retrying without a user to change anything would only repeat.
      return Answer::kCancel;
  }
  // Reached only with a value outside the listed button sets.
  return Answer::kCancel;
}

Answer TerminalWindowPort::ShowMessage(const QString& text, const QString& caption, MessageButtons buttons,
                                       MessageIcon) {
  const Answer answer = AutomaticAnswer(buttons, answerYes_);
  QString line = MessageLine(text, caption);
  // A lone OK offers no choice, so no answer is shown.
  if (buttons != MessageButtons::kOk) {
    line += QStringLiteral(" [%1%2]").arg(AnswerWord(answer),
                                          answerYes_ ? QString() : QStringLiteral("; --yes answers Yes or OK"));
  }
  meter_.Message(line);
  return answer;
}

// With no user to pick, pickers give an empty path, and dialogs and documents report false.
QString TerminalWindowPort::BrowseForFolder() { return {}; }

QString TerminalWindowPort::ChooseOpenFile(const QString&) { return {}; }

bool TerminalWindowPort::RunDialog(QDialog&) { return false; }

bool TerminalWindowPort::OpenDocument(const QString&) { return false; }

void TerminalWindowPort::AttachDisplay(JobDisplay*) {}

void TerminalWindowPort::ShowIdleState(bool idle) {
  if (!idle) {
    // Only the first change away from idle begins Composing; later calls while busy change
    // nothing.
    if (phase_ == Phase::kIdle) {
      phase_ = Phase::kComposing;
      meter_.BeginPhase(QStringLiteral("Composing"));
    }
    return;
  }
  progress_ = 0;
  // An encoding phase is brought up to the clock's last percent before its line is closed.
  if (phase_ == Phase::kEncoding) ShowEncoderProgress();
  if (phase_ != Phase::kIdle) meter_.EndPhase();
  phase_ = Phase::kIdle;
}

void TerminalWindowPort::SetProgress(int position) {
  progress_ = position;
  // The window's progress position, multiplied by `compositionDivisor_`, gives the meter's
  // percent.
  if (phase_ == Phase::kComposing) meter_.Update(static_cast<double>(position) * compositionDivisor_);
}

int TerminalWindowPort::Progress() const { return progress_; }

bool TerminalWindowPort::Interrupted() {
  // The signal flag becomes a single close request: `onClose_` runs once, and every later call
  // reports true.
  if (interrupted_ && !closeRequested_) {
    closeRequested_ = true;
    if (onClose_) onClose_();
  }
  return closeRequested_;
}

// Dispatching and pausing do not wait here; they only look for a stop request.
void TerminalWindowPort::DispatchMessages() { Interrupted(); }

void TerminalWindowPort::Pause(std::chrono::milliseconds) { Interrupted(); }

void TerminalWindowPort::StartTimer(int id, std::chrono::milliseconds period, std::function<void()> onTick) {
  // No timer runs less often than `kTimerPeriod`.
  const auto shortened = std::min<std::chrono::milliseconds>(period, kTimerPeriod);
  // Starting an id already present replaces it, due one period from now.
  timers_[id] = Timer{shortened, std::chrono::steady_clock::now() + shortened, std::move(onTick)};
  if (id == kProgressTimerId && phase_ != Phase::kEncoding) {
    // The progress timer runs exactly while the encoder phase does.
    if (phase_ == Phase::kComposing) {
      // A composing phase still open is shown as finished before Encoding begins.
      meter_.Update(100);
      meter_.EndPhase();
    }
    phase_ = Phase::kEncoding;
    meter_.BeginPhase(QStringLiteral("Encoding"));
  }
}

void TerminalWindowPort::StopTimer(int id) { timers_.erase(id); }

// Until the encoder has reported both times this passes 0, which cannot lower the bar because
// Update keeps the highest percent.
void TerminalWindowPort::ShowEncoderProgress() { meter_.Update(clock_.Percent().value_or(0)); }

bool TerminalWindowPort::RunTimers() {
  // Returns true once every timer has been stopped, and false on an interruption while timers
  // remain.
  while (!timers_.empty()) {
    if (Interrupted()) return false;
    auto next = std::min_element(timers_.begin(), timers_.end(),
                                 [](const auto& a, const auto& b) { return a.second.due < b.second.due; });
    const auto now = std::chrono::steady_clock::now();
    if (next->second.due > now) {
      // The sleep never exceeds `kLongestSleep`, so a stop request is seen within 50 ms even when
      // the next tick is far off.
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(next->second.due - now, kLongestSleep));
    } else {
      // The tick may stop or restart its own timer: it is rescheduled
      // before, and runs on a copy.
      next->second.due = now + next->second.period;
      const std::function<void()> onTick = next->second.onTick;
      onTick();
    }
    // The encoder's percent is read after every sleep or tick, not only when the progress timer
    // fires.
    if (phase_ == Phase::kEncoding) ShowEncoderProgress();
  }
  return true;
}

}  // namespace quenlay::cli
