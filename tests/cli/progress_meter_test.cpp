// The progress meter: plain lines for a file or pipe, one line redrawn in
// place for a terminal, and messages between.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "captured_stream.h"
#include "cli/progress_meter.h"

namespace {

using quenlay::cli::ProgressMeter;
using std::chrono::seconds;

using Output = quenlay::cli::testing::CapturedStream;

// Durations below an hour read m:ss, and from an hour on they read h:mm:ss with hours not wrapped
// at 24 (90061 s = 25 h 1 min 1 s). Negative durations read 0:00.
TEST(ProgressMeterTest, DurationsReadAsMinutesAndSecondsThenHours) {
  const std::pair<int, const char*> cases[] = {{0, "0:00"},      {59, "0:59"},       {61, "1:01"},
                                               {600, "10:00"},   {3600, "1:00:00"},  {3725, "1:02:05"},
                                               {-5, "0:00"},     {90061, "25:01:01"}};
  for (const auto& [secs, text] : cases) EXPECT_EQ(ProgressMeter::FormatDuration(seconds(secs)), text) << secs;
}

// The plain form is "label: percent%, elapsed", with "about … left" only when the remaining time
// is not negative. The terminal form puts a bracketed bar of '#' and '.' after the label, filled
// in proportion to the percent, and keeps the whole line within the given width.
TEST(ProgressMeterTest, PlainLinesAndTerminalLines) {
  EXPECT_EQ(ProgressMeter::FormatLine("Composing", 40, seconds(3), seconds(4), false, 80),
            "Composing: 40%, 0:03 elapsed, about 0:04 left");
  EXPECT_EQ(ProgressMeter::FormatLine("Encoding", 0, seconds(65), seconds(-1), false, 80), "Encoding: 0%, 1:05 elapsed");

  const QString half = ProgressMeter::FormatLine("Encoding", 50, seconds(3), seconds(3), true, 80);
  EXPECT_TRUE(half.startsWith("Encoding  [")) << half.toStdString();
  EXPECT_TRUE(half.contains("  50%  0:03 elapsed, about 0:03 left")) << half.toStdString();
  EXPECT_LE(half.size(), 80);
  const qsizetype open = half.indexOf('['), close = half.indexOf(']');
  const QString bar = half.mid(open + 1, close - open - 1);
  EXPECT_EQ(bar.count('#'), bar.size() / 2);
  EXPECT_EQ(bar.count('#') + bar.count('.'), bar.size());

  // The bar keeps its width when the estimate comes, and fits narrow terminals.
  const QString early = ProgressMeter::FormatLine("Encoding", 0.5, seconds(3), seconds(-1), true, 80);
  // The close bracket sits where it did in the 50 % line, although no estimate is shown here. At
  // 0.5 % no cell of the bar is filled.
  EXPECT_EQ(early.indexOf(']'), close);
  EXPECT_EQ(early.count('#'), 0);
  // At 100 % on a 60-column terminal every cell is filled, so no '.' remains.
  const QString full = ProgressMeter::FormatLine("Composing", 100, seconds(3), seconds(0), true, 60);
  EXPECT_LE(full.size(), 60);
  EXPECT_FALSE(full.contains('.')) << full.toStdString();
}

// Without a terminal the meter writes a new line only when a reading reaches a higher tenth. An
// update before any phase prints nothing, as do a second reading in the same tenth and a smaller
// reading. A multi-line message becomes separate lines, and no '\r' is ever written.
TEST(ProgressMeterTest, WithoutATerminalALineAtEveryTenth) {
  Output out;
  {
    ProgressMeter meter(out.File(), false);
    meter.Update(50);  // no phase yet: nothing
    meter.BeginPhase("Composing");
    meter.Update(4);
    meter.Update(12);
    meter.Update(12.5);
    meter.Update(8);  // never back
    meter.Update(31);
    meter.Message("Warning: text\nover two lines");
    meter.Update(99.6);
    meter.EndPhase();
    // The Encoding phase, begun and ended with no reading, leaves a single 0% line.
    meter.BeginPhase("Encoding");
    meter.EndPhase();
  }
  const std::string text = out.Text();
  std::vector<std::string> lines;
  for (size_t begin = 0, end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
    std::string line = text.substr(begin, end - begin);
    // Only the text before the first comma is compared, so elapsed times cannot change the
    // outcome.
    lines.push_back(line.substr(0, line.find(',')));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"Composing: 0%", "Composing: 10%", "Composing: 30%", "Warning: text",
                                             "over two lines", "Composing: 100%", "Encoding: 0%"}));
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

// On a terminal a message first returns to the line start and clears the line with the ANSI
// erase-line sequence. The bar is then redrawn below the message, and ending the phase writes the
// final newline.
TEST(ProgressMeterTest, OnATerminalMessagesClearTheBarWhichComesBackBelow) {
  Output out;
  {
    ProgressMeter meter(out.File(), true);
    meter.BeginPhase("Encoding");
    meter.Update(50);
    meter.Message("Quenlay: Failed to create the movie.");
    meter.EndPhase();
  }
  const std::string text = out.Text();
  const size_t message = text.find("\r\x1b[KQuenlay: Failed to create the movie.\n");
  ASSERT_NE(message, std::string::npos) << text;
  EXPECT_NE(text.find(" 50%"), std::string::npos);
  const std::string after = text.substr(message);
  EXPECT_NE(after.find("\rEncoding  ["), std::string::npos) << "drawn again below the message";
  EXPECT_EQ(text.back(), '\n') << "the phase's end closes its line";
}

}  // namespace
