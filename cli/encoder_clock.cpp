#include "cli/encoder_clock.h"

#include <QList>
#include <algorithm>

namespace quenlay::cli {
namespace {

// A line that never ends (a flood without line breaks) is not kept whole.
constexpr qsizetype kLongestLine = 4096;

// The time that follows `key` in the line, up to the next blank or comma.
std::optional<int64_t> TimeAfter(QStringView line, QLatin1StringView key) {
  const qsizetype at = line.indexOf(key);
  if (at < 0) return std::nullopt;
  QStringView rest = line.mid(at + key.size()).trimmed();
  qsizetype end = 0;
  while (end < rest.size() && rest[end] != u' ' && rest[end] != u',') ++end;
  return EncoderClock::ParseTime(rest.left(end));
}

}  // namespace

std::optional<int64_t> EncoderClock::ParseTime(QStringView text) {
  const QList<QStringView> parts = text.split(u':');
  if (parts.size() != 3) return std::nullopt;
  bool ok = false;
  const qlonglong hours = parts[0].toLongLong(&ok);
  if (!ok || hours < 0 || parts[0].startsWith(u'-')) return std::nullopt;
  const int minutes = parts[1].toInt(&ok);
  if (!ok || minutes < 0 || minutes > 59) return std::nullopt;
  const double seconds = parts[2].toDouble(&ok);
  if (!ok || seconds < 0 || seconds >= 60 || parts[2].startsWith(u'-')) return std::nullopt;
  return (hours * 3600 + minutes * 60) * 1000 + static_cast<int64_t>(seconds * 1000 + 0.5);
}

void EncoderClock::Feed(QStringView chunk) {
  for (QChar c : chunk) {
    if (c == u'\r' || c == u'\n') {
      TakeLine(line_);
      line_.clear();
    } else if (line_.size() < kLongestLine) {
      line_ += c;
    }
  }
  // A statistics line is complete once its "time=" value is followed by
  // more fields; taking it now shows it before its "\r" arrives.
  if (line_.contains(QLatin1StringView("bitrate="))) TakeLine(line_);
}

void EncoderClock::TakeLine(QStringView line) {
  if (inputLength_ < 0) {
    if (const auto length = TimeAfter(line, QLatin1StringView("Duration:"))) inputLength_ = *length;
  }
  if (const auto position = TimeAfter(line, QLatin1StringView("time="))) position_ = *position;
}

void EncoderClock::Reset() {
  line_.clear();
  inputLength_ = -1;
  position_ = -1;
}

std::optional<int64_t> EncoderClock::InputLength() const {
  const int64_t length = inputLength_;
  return length < 0 ? std::nullopt : std::optional<int64_t>(length);
}

std::optional<int64_t> EncoderClock::Position() const {
  const int64_t position = position_;
  return position < 0 ? std::nullopt : std::optional<int64_t>(position);
}

std::optional<double> EncoderClock::Percent() const {
  const auto length = InputLength();
  const auto position = Position();
  if (!length || !position) return std::nullopt;
  if (*length <= 0) return 100.0;
  return std::clamp(static_cast<double>(*position) * 100 / static_cast<double>(*length), 0.0, 100.0);
}

}  // namespace quenlay::cli
