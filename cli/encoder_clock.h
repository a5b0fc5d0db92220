// The encoder's own account of its progress, read from its console text as
// it arrives: the length of its input ("Duration: 00:00:12.01" in the
// input's description) and how far it has got ("time=00:00:04.50" in its
// statistics lines, which end in "\r" while they run).
//
// Feed is called on the encoder's worker thread, the readers on any thread:
// the two times are atomics; `line_` belongs to the feeding thread.
#pragma once

#include <QString>
#include <QStringView>
#include <atomic>
#include <cstdint>
#include <optional>

namespace quenlay::cli {

class EncoderClock {
 public:
  // Takes the next piece of console text; a line may be cut anywhere.
  void Feed(QStringView chunk);
  // Forgets both times, for a new run. Not while Feed runs.
  void Reset();

  // Milliseconds; empty until reported.
  std::optional<int64_t> InputLength() const;
  std::optional<int64_t> Position() const;
  // Position against the input's length, 0 to 100; empty until both are known.
  std::optional<double> Percent() const;

  // "HH:MM:SS.xx" (hours may have more digits) in milliseconds; empty for
  // anything else ("N/A", a negative time).
  static std::optional<int64_t> ParseTime(QStringView text);

 private:
  void TakeLine(QStringView line);

  QString line_;
  std::atomic<int64_t> inputLength_{-1};
  std::atomic<int64_t> position_{-1};
};

}  // namespace quenlay::cli
