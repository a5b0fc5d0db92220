/*
 * Draws a job's progress phase by phase. BeginPhase, Update and EndPhase change the phase state
 * under `mutex_`, and each calls Draw, which works out the elapsed time and the estimate and hands
 * them to FormatLine. On a terminal Draw rewrites the line in place and skips a line identical to
 * the one shown; elsewhere it writes only when the percent reaches a new tenth. Message clears the
 * drawn line before its text and draws the bar again after it. Every write goes through Write,
 * which flushes at once.
 */
#include "cli/progress_meter.h"

#include <QByteArray>
#include <algorithm>
#include <cmath>

namespace quenlay::cli {
namespace {

using std::chrono::duration_cast;
using std::chrono::seconds;

// leftJustified pads but does not cut, so a phase name longer than ten characters pushes the rest
// of the line past `width`.
constexpr int kPhaseColumn = 10;  // the phase's name, padded
constexpr int kShortestBar = 10;
constexpr int kLongestBar = 40;
// The estimate waits for this much of the phase, so that it is not made of
// the first, noisy moments.
constexpr double kLeastPercentForEstimate = 1.0;
constexpr auto kLeastTimeForEstimate = std::chrono::seconds(1);

}  // namespace

ProgressMeter::ProgressMeter(std::FILE* out, bool terminal, int width)
    : out_(out), terminal_(terminal), width_(width) {}

QString ProgressMeter::FormatDuration(seconds duration) {
  // A negative duration shows as 0:00. For example, 3725 s gives hours 1, minutes 2, secs 5, so
  // "1:02:05".
  const long long total = std::max<long long>(duration.count(), 0);
  const long long hours = total / 3600;
  const long long minutes = total / 60 % 60;
  const long long secs = total % 60;
  if (hours > 0) {
    return QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, QLatin1Char('0')).arg(secs, 2, 10, QLatin1Char('0'));
  }
  return QStringLiteral("%1:%2").arg(minutes).arg(secs, 2, 10, QLatin1Char('0'));
}

QString ProgressMeter::FormatLine(const QString& phase, double percent, seconds elapsed, seconds left,
                                  bool terminal, int width) {
  // Rounded, so 99.6 shows as 100 while the bar, which truncates, is not yet full: with a bar of
  // 40, 39.84 gives 39 marks.
  const int whole = static_cast<int>(std::lround(std::clamp(percent, 0.0, 100.0)));
  const QString times = QStringLiteral("%1 elapsed").arg(FormatDuration(elapsed)) +
                        (left.count() >= 0 ? QStringLiteral(", about %1 left").arg(FormatDuration(left))
                                           : QString());
  if (!terminal) return QStringLiteral("%1: %2%, %3").arg(phase).arg(whole).arg(times);

  const QString tail = QStringLiteral(" %1%  %2").arg(whole, 3).arg(times);
  // The bar keeps its width when the estimate comes and goes.
  const QString longest = FormatDuration(std::max(elapsed, left));
  const int reserved = static_cast<int>(QStringLiteral(" 100%  %1 elapsed, about %1 left").arg(longest).size());
  // Example: width 80 with both times in "m:ss" gives reserved 36, so 80 - 10 - 3 - 36 = 31
  // characters of bar, clamped to 10..40.
  const int barWidth = std::clamp(width - kPhaseColumn - 3 - reserved, kShortestBar, kLongestBar);
  const int filled = static_cast<int>(barWidth * std::clamp(percent, 0.0, 100.0) / 100);
  const QString bar = QString(filled, u'#') + QString(barWidth - filled, u'.');
  return phase.leftJustified(kPhaseColumn) + QStringLiteral("[") + bar + QStringLiteral("]") + tail;
}

void ProgressMeter::BeginPhase(const QString& name) {
  std::lock_guard lock(mutex_);
  const Clock::time_point now = Clock::now();
  if (!started_) {
    started_ = true;
    jobStart_ = now;
  }
  // A terminal line left from a phase that was never ended stays on screen, and the new phase
  // starts on the next line.
  if (!phase_.isEmpty() && terminal_) Write(QStringLiteral("\n"));
  phase_ = name;
  phaseStart_ = now;
  percent_ = 0;
  // -1 lets plain output write the 0 % line at once, since tenth 0 is above it.
  shownTenth_ = -1;
  shownLine_.clear();
  Draw(now);
}

void ProgressMeter::Update(double percent) {
  std::lock_guard lock(mutex_);
  if (phase_.isEmpty()) return;
  // The phase's percent never goes back: a late report does not undo the bar.
  percent_ = std::max(percent_, std::clamp(percent, 0.0, 100.0));
  Draw(Clock::now());
}

void ProgressMeter::EndPhase() {
  std::lock_guard lock(mutex_);
  // Without a phase this does nothing, so a second EndPhase is harmless.
  if (phase_.isEmpty()) return;
  Draw(Clock::now());
  if (terminal_) Write(QStringLiteral("\n"));
  phase_.clear();
  shownLine_.clear();
}

void ProgressMeter::Message(const QString& text) {
  std::lock_guard lock(mutex_);
  Clear();
  Write(text + QStringLiteral("\n"));
  // Clear emptied `shownLine_`, so Draw writes the unchanged line again instead of skipping it.
  if (!phase_.isEmpty() && terminal_) Draw(Clock::now());
}

void ProgressMeter::Draw(Clock::time_point now) {
  const seconds elapsed = duration_cast<seconds>(now - jobStart_);
  const auto inPhase = now - phaseStart_;
  seconds left(-1);
  // A percent that rounds to 100 counts as done, with nothing left.
  if (std::lround(percent_) >= 100) {
    left = seconds(0);
  } else if (percent_ >= kLeastPercentForEstimate && inPhase >= kLeastTimeForEstimate) {
    const double phaseSeconds = std::chrono::duration<double>(inPhase).count();
    // The rate of the phase so far, carried forward: 20 s at 25 % gives 20 × 75 / 25 = 60 s left,
    // rounded up.
    left = seconds(static_cast<long long>(std::ceil(phaseSeconds * (100 - percent_) / percent_)));
  }
  if (terminal_) {
    const QString line = FormatLine(phase_, percent_, elapsed, left, true, width_);
    // The line holds whole seconds and a rounded percent, so frequent updates mostly produce the
    // same text and write nothing.
    if (line == shownLine_) return;
    shownLine_ = line;
    // "\r" returns to the start of the line, and "\x1b[K" erases whatever a longer earlier line
    // left past the new one.
    Write(QStringLiteral("\r") + line + QStringLiteral("\x1b[K"));
    return;
  }
  // Plain output reports only 0, 10, … 100; 96 % gives tenth 9 and is written as "90%".
  const int tenth = static_cast<int>(std::lround(percent_)) / 10;
  if (tenth <= shownTenth_) return;
  shownTenth_ = tenth;
  Write(FormatLine(phase_, tenth * 10, elapsed, left, false, width_) + QStringLiteral("\n"));
}

void ProgressMeter::Clear() {
  if (terminal_ && !shownLine_.isEmpty()) {
    Write(QStringLiteral("\r\x1b[K"));
    shownLine_.clear();
  }
}

void ProgressMeter::Write(const QString& text) {
  // Encoded for the local console, then flushed so the line shows at once even on a buffered
  // stream.
  const QByteArray bytes = text.toLocal8Bit();
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), out_);
  std::fflush(out_);
}

}  // namespace quenlay::cli
