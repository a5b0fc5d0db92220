// The terminal window port: boxes as lines with their automatic answers,
// the phases on the meter, the timer loop and the interruption.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/job_phases.h"
#include "captured_stream.h"
#include "cli/terminal_window_port.h"

namespace {

using quenlay::Answer;
using quenlay::MessageButtons;
using quenlay::MessageIcon;
using quenlay::cli::EncoderClock;
using quenlay::cli::ProgressMeter;
using quenlay::cli::TerminalWindowPort;

// Without --yes every box resolves to its negative or only choice. With --yes, Yes or OK is
// chosen, but a Retry/Cancel box still gets Cancel.
TEST(TerminalWindowPortTest, QuestionsAreAnsweredNoOrCancelUnlessYesWasGiven) {
  struct Case {
    MessageButtons buttons;
    Answer withoutYes, withYes;
  };
  const Case cases[] = {
      {MessageButtons::kOk, Answer::kOk, Answer::kOk},
      {MessageButtons::kOkCancel, Answer::kCancel, Answer::kOk},
      {MessageButtons::kYesNo, Answer::kNo, Answer::kYes},
      {MessageButtons::kRetryCancel, Answer::kCancel, Answer::kCancel},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TerminalWindowPort::AutomaticAnswer(c.buttons, false), c.withoutYes);
    EXPECT_EQ(TerminalWindowPort::AutomaticAnswer(c.buttons, true), c.withYes);
  }
}

// Shares one non-terminal meter writing to the captured output, one encoder clock and an
// interruption flag among the ports a test creates; a flag of zero means not interrupted.
class TerminalPortTest : public ::testing::Test {
 protected:
  std::string Written() const { return output.Text(); }

  quenlay::cli::testing::CapturedStream output;
  ProgressMeter meter{output.File(), false};
  EncoderClock clock;
  std::atomic<int> interrupted{0};
};

// Each box becomes one line "caption: text", with an empty caption written as Quenlay and "\r\n"
// written as "\n". An OK-only box gets no suffix. A question shows the chosen answer in brackets,
// with a hint about --yes when that answer was negative.
TEST_F(TerminalPortTest, BoxesBecomeCaptionedLinesAndQuestionsSayTheirAnswer) {
  TerminalWindowPort port(meter, clock, false, interrupted);
  EXPECT_EQ(port.ShowMessage("Please select photos before starting.", quenlay::kApplicationTitle,
                             MessageButtons::kOk, MessageIcon::kWarning),
            Answer::kOk);
  port.ShowMessage("The movie has been created.", QString(), MessageButtons::kOk, MessageIcon::kNone);
  port.ShowMessage("Failed to create the movie.\r\n\r\nNo space left", "Quenlay", MessageButtons::kOk,
                   MessageIcon::kWarning);
  EXPECT_EQ(port.ShowMessage("The audio file can't be compressed. Continue?", QString(), MessageButtons::kOkCancel,
                             MessageIcon::kNone),
            Answer::kCancel);
  EXPECT_EQ(Written(),
            "Quenlay: Please select photos before starting.\n"
            "Quenlay: The movie has been created.\n"
            "Quenlay: Failed to create the movie.\n\nNo space left\n"
            "Quenlay: The audio file can't be compressed. Continue? [Cancel; --yes answers Yes or OK]\n");

  TerminalWindowPort yes(meter, clock, true, interrupted);
  EXPECT_EQ(yes.ShowMessage("To install it now?", "Warning", MessageButtons::kYesNo, MessageIcon::kWarning),
            Answer::kYes);
  EXPECT_NE(Written().find("Warning: To install it now? [Yes]\n"), std::string::npos);
  // Nothing is ever picked or opened: the command line gave every input.
  EXPECT_TRUE(yes.BrowseForFolder().isEmpty());
  EXPECT_TRUE(yes.ChooseOpenFile("All Files (*)").isEmpty());
  EXPECT_FALSE(yes.OpenDocument("/x/Quenlay.html"));
}

// With divisor 4 the composition spans the first quarter of the port's 0–100 progress, so
// SetProgress(10) shows 10 × 4 = 40 %. The expected lines show the composition at 0 %, 40 % and
// 100 %, then encoding at 0 % and at 60 %. That 60 % is the clock's 6 s of 10 s, not the 82 set on
// the port.
TEST_F(TerminalPortTest, TheJobsPhasesShowOnTheMeter) {
  TerminalWindowPort port(meter, clock, false, interrupted);
  port.SetCompositionDivisor(4);
  port.ShowIdleState(false);  // the composition begins
  port.SetProgress(1);
  port.ShowIdleState(false);  // again once its graph runs: one phase all the same
  port.SetProgress(10);       // a quarter of the bar is the whole composition
  EXPECT_EQ(port.Progress(), 10);
  port.StartTimer(quenlay::kProgressTimerId, std::chrono::milliseconds(5000), [] {});
  port.SetProgress(82);  // the window's timer steps: kept, not shown
  EXPECT_EQ(port.Progress(), 82);
  clock.Feed(u"  Duration: 00:00:10.00,\nframe= 1 time=00:00:06.00 bitrate=");
  port.StopTimer(quenlay::kProgressTimerId);
  port.ShowIdleState(true);  // the completion
  // Returning to idle resets the port's own progress value.
  EXPECT_EQ(port.Progress(), 0);

  std::vector<std::string> lines;
  const std::string text = Written();
  for (size_t begin = 0, end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
    const std::string line = text.substr(begin, end - begin);
    lines.push_back(line.substr(0, line.find(',')));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"Composing: 0%", "Composing: 40%", "Composing: 100%", "Encoding: 0%",
                                             "Encoding: 60%"}));
}

// RunTimers calls each running timer's callback until none is left and returns true when not
// interrupted. The one-hour timer still ticks three times, and the 1 ms timer at least once. With
// no timers left, a second call also returns true.
TEST_F(TerminalPortTest, TimersTickInTheLoopUntilNoneIsLeft) {
  TerminalWindowPort port(meter, clock, false, interrupted);
  int ticks = 0, otherTicks = 0;
  port.StartTimer(7, std::chrono::milliseconds(1), [&] { ++otherTicks; });
  port.StartTimer(quenlay::kProgressTimerId, std::chrono::hours(1), [&] {
    // The window's period would be an hour; the terminal's is short.
    if (++ticks == 3) {
      port.StopTimer(7);
      port.StopTimer(quenlay::kProgressTimerId);  // a tick may stop its own timer
    }
  });
  EXPECT_TRUE(port.RunTimers());
  EXPECT_EQ(ticks, 3);
  EXPECT_GT(otherTicks, 0);
  EXPECT_TRUE(port.RunTimers()) << "nothing left to run";
}

// DispatchMessages and Pause leave the close request alone while the flag is zero. Once a tick
// sets the flag, RunTimers returns false after that second tick and the close request runs exactly
// once. Later dispatch and pause calls do not run it again.
TEST_F(TerminalPortTest, AnInterruptionRunsTheCloseRequestOnceAndEndsTheLoop) {
  TerminalWindowPort port(meter, clock, false, interrupted);
  int closes = 0;
  port.SetCloseRequest([&] { ++closes; });
  port.DispatchMessages();
  port.Pause(std::chrono::milliseconds(0));
  EXPECT_EQ(closes, 0);
  EXPECT_FALSE(port.Interrupted());

  int ticks = 0;
  port.StartTimer(quenlay::kProgressTimerId, std::chrono::milliseconds(5000), [&] {
    if (++ticks == 2) interrupted = 2;  // as the signal handler sets it
  });
  EXPECT_FALSE(port.RunTimers());
  EXPECT_EQ(ticks, 2);
  EXPECT_EQ(closes, 1);
  port.DispatchMessages();
  port.Pause(std::chrono::milliseconds(5000));
  EXPECT_TRUE(port.Interrupted());
  EXPECT_EQ(closes, 1);
}

}  // namespace
