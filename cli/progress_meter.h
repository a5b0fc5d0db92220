// The progress of a job on standard error. On a terminal one line is
// redrawn in place: the phase, a bar, the percent, the time elapsed since the
// job began and an estimate of the time the phase still needs. Elsewhere
// (a file, a pipe) a plain line is written at every tenth of a phase.
// Messages are written between, on lines of their own.
//
// Thread-safe: `mutex_` guards every field and every write, so a worker's
// message never cuts into the bar.
#pragma once

#include <QString>
#include <chrono>
#include <cstdio>
#include <mutex>

namespace quenlay::cli {

class ProgressMeter {
 public:
  using Clock = std::chrono::steady_clock;

  // `out` stays open and is not owned. `terminal`: redraw one line in place.
  ProgressMeter(std::FILE* out, bool terminal, int width = 80);

  // A phase begins at 0 %; the first phase starts the job's clock.
  void BeginPhase(const QString& name);
  // The phase's percent, 0 to 100; the line is written when it shows
  // something new.
  void Update(double percent);
  // The phase ends where it stands (a finished one has been updated to
  // 100 first) and its line is closed.
  void EndPhase();
  // Writes `text` on lines of its own, the bar (if any) drawn again below.
  void Message(const QString& text);

  // "m:ss", or "h:mm:ss" from one hour on.
  static QString FormatDuration(std::chrono::seconds duration);
  // The line for a phase at `percent`, `elapsed` into the job, `left` the
  // estimate (negative: none yet), at most `width` characters on a terminal.
  static QString FormatLine(const QString& phase, double percent, std::chrono::seconds elapsed,
                            std::chrono::seconds left, bool terminal, int width);

 private:
  void Draw(Clock::time_point now);  // with mutex_ held
  void Clear();                      // with mutex_ held
  void Write(const QString& text);   // with mutex_ held

  std::mutex mutex_;
  std::FILE* out_;
  bool terminal_;
  int width_;
  QString phase_;                  // empty between phases
  double percent_ = 0;
  int shownTenth_ = -1;            // plain lines: the last tenth written
  QString shownLine_;              // terminal: the line on screen
  Clock::time_point jobStart_{};
  Clock::time_point phaseStart_{};
  bool started_ = false;
};

}  // namespace quenlay::cli
