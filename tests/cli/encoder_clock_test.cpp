// The encoder's clock: the input's length and the time reached, read from
// console text however it is cut into pieces.
#include <gtest/gtest.h>

#include "cli/encoder_clock.h"

namespace {

using quenlay::cli::EncoderClock;

// What ffmpeg writes while it encodes the intermediate file: the header,
// statistics lines ending in "\r", the final line with "muxing".
const QString kConsoleText = QStringLiteral(
    "ffmpeg version 5.1.6 Copyright (c) 2000-2024 the FFmpeg developers\n"
    "Input #0, avi, from '/home/u/Quenlay/TempData.avi':\n"
    "  Duration: 00:01:12.50, start: 0.000000, bitrate: 2110 kb/s\n"
    "  Stream #0:0: Video: msmpeg4v3 (MP43 / 0x3334504D), yuv420p, 640x480, 29.97 fps\n"
    "Output #0, mp4, to '/home/u/Quenlay/Output.mp4':\n"
    "  Duration: 00:00:00.00\n"
    "frame=    1 fps=0.0 q=0.0 size=       0kB time=-577014:32:22.77 bitrate=  -0.0kbits/s speed=N/A    \r"
    "frame=  298 fps=0.0 q=2.0 size=     768kB time=00:00:09.87 bitrate= 637.1kbits/s speed=19.7x    \r"
    "frame= 1086 fps=1085 q=2.0 size=    3072kB time=00:00:36.25 bitrate= 694.0kbits/s speed=36.2x    \r"
    "frame= 2173 fps=1086 q=2.0 Lsize=    6144kB time=00:01:12.47 bitrate= 694.4kbits/s speed=36.2x    \n"
    "video:5000kB audio:1100kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: 0.7%\n");

// Feeding the same console text in slices of 1 to 10000 characters must give the same result. The
// position never decreases, because the negative time on the first statistics line yields none.
// The input length is the first Duration, 1 min 12.50 s = 72500 ms. The final 72470 ms gives 72470
// × 100 / 72500 ≈ 99.96 %.
TEST(EncoderClockTest, ReadsTheInputsLengthAndTheTimeReachedWhereverTheTextIsCut) {
  for (int size : {1, 2, 7, 100, 10000}) {
    SCOPED_TRACE(size);
    EncoderClock clock;
    EXPECT_FALSE(clock.Percent());
    // -1 stands for no position yet, so the first real position can never count as going back.
    int64_t lastSeen = -1;
    bool wentBack = false;
    for (qsizetype at = 0; at < kConsoleText.size(); at += size) {
      clock.Feed(QStringView(kConsoleText).mid(at, size));
      const int64_t now = clock.Position().value_or(-1);
      wentBack = wentBack || now < lastSeen;
      lastSeen = now;
      if (clock.Position() && *clock.Position() == 9870) {
        // The output's "Duration: 00:00:00.00" never replaces the input's.
        EXPECT_EQ(clock.InputLength(), 72500);
        EXPECT_NEAR(*clock.Percent(), 9870.0 * 100 / 72500, 1e-9);
      }
    }
    EXPECT_FALSE(wentBack);
    EXPECT_EQ(clock.InputLength(), 72500);
    EXPECT_EQ(clock.Position(), 72470);
    EXPECT_NEAR(*clock.Percent(), 99.96, 0.01);
  }
}

// The partial "time=00:00:0" gives no position. Once text follows "5.00", the position is 5000 ms,
// half of the 10 s Duration. Reset then clears both readings.
TEST(EncoderClockTest, ALineIsTakenOnceItsTimeIsComplete) {
  EncoderClock clock;
  clock.Feed(u"  Duration: 00:00:10.00, start: 0.0\nframe=  50 q=2.0 time=00:00:0");
  EXPECT_FALSE(clock.Position()) << "the time is still being written";
  clock.Feed(u"5.00 bitrate=");
  EXPECT_EQ(clock.Position(), 5000) << "shown before the line's \\r arrives";
  EXPECT_EQ(clock.Percent(), 50.0);
  clock.Reset();
  EXPECT_FALSE(clock.InputLength());
  EXPECT_FALSE(clock.Position());
}

// ParseTime accepts hours:minutes:seconds with an optional fraction. Hours may be any width, and a
// one-digit fraction counts as tenths (".5" is 500 ms). It rejects negative fields, 60 minutes,
// "N/A", a bare seconds value and empty text.
TEST(EncoderClockTest, TimesOfTheConsoleText) {
  struct Case {
    const char16_t* text;
    std::optional<int64_t> milliseconds;
  };
  const Case cases[] = {
      {u"00:00:00.00", 0},
      {u"00:01:12.50", 72500},
      {u"01:00:00.04", 3600040},
      {u"123:05:09.5", (123 * 3600 + 5 * 60 + 9) * 1000 + 500},
      {u"00:00:07", 7000},
      {u"-577014:32:22.77", std::nullopt},
      {u"00:-1:00.00", std::nullopt},
      {u"00:60:00.00", std::nullopt},
      {u"N/A", std::nullopt},
      {u"12.5", std::nullopt},
      {u"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncoderClock::ParseTime(QStringView(c.text)), c.milliseconds) << QString::fromUtf16(c.text).toStdString();
  }
}

// "Duration: N/A" leaves the length unknown, so a position of 1000 ms yields no percent. After a
// run of 1,048,576 characters with no break, the Duration that follows the next break is still
// read, and the position kept from before gives 1000 / 2000 = 50 %.
TEST(EncoderClockTest, AnInputWithoutALengthGivesNoPercentAndAFloodIsNotKept) {
  EncoderClock clock;
  clock.Feed(u"  Duration: N/A, bitrate: N/A\nframe= 1 time=00:00:01.00 bitrate=\r");
  EXPECT_FALSE(clock.InputLength());
  EXPECT_EQ(clock.Position(), 1000);
  EXPECT_FALSE(clock.Percent());
  // Text without line breaks is cut at a bound, and what follows the next
  // break is read again.
  clock.Feed(QString(1 << 20, u'x'));
  clock.Feed(u"\n  Duration: 00:00:02.00,\r");
  EXPECT_EQ(clock.Percent(), 50.0);
}

}  // namespace
