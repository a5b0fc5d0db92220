// The progress timer and the completion of a job.
#include "encoding/job_completion.h"

#include "app/job_phases.h"
#include "app/scripted_window_port.h"
#include "encoding/encoder_run.h"
#include "encoding_fixture.h"

namespace {

using namespace encoding_testing;
using std::chrono::milliseconds;

// A window port on which the worker ends while the bar is being moved: the
// moment between the tick's two reads of `encoderRunning`.
struct PortWhereTheWorkerEndsDuringTheStep : quenlay::ScriptedWindowPort {
  quenlay::ProgramState* state = nullptr;
  // Every position below 100 clears `encoderRunning`. The tick's own step (82) therefore ends the
  // worker, while the completion's 100 does not.
  void SetProgress(int position) override {
    ScriptedWindowPort::SetProgress(position);
    if (state != nullptr && position < 100) state->encoderRunning = 0;
  }
};

// From a bar at 79 or above, the tick adds one, keeps the bar at most 97 (100 falls back to 97)
// and leaves the counter alone. Below 79 the counter goes up by one and the bar takes its value,
// capped at 97. For example, {40, 97} gives a counter of 98 but a bar of 97.
TEST(ProgressTimer, MovesTheBarOneStepAndStopsAt97) {
  const struct {
    int bar;
    int counter;
    int expectedBar;
    int expectedCounter;
  } cases[] = {
      {81, 81, 82, 81}, {82, 81, 83, 81}, {95, 81, 96, 81}, {96, 81, 97, 81}, {97, 81, 97, 81},
      {100, 81, 97, 81},
      // Under 79 the bar is not trusted: the counter goes on instead.
      {0, 81, 82, 82},  {50, 90, 91, 91}, {78, 81, 82, 82}, {79, 81, 80, 81}, {40, 96, 97, 97},
      {40, 97, 97, 98},
  };
  for (const auto& c : cases) {
    quenlay::ScriptedWindowPort port;
    quenlay::ProgramState state;
    quenlay::EncoderRun run;
    // A running worker keeps the job active, so none of these ticks completes it.
    state.encoderRunning = 1;
    state.jobActive = 1;
    state.progressCounter = c.counter;
    port.SetProgress(c.bar);
    quenlay::ProgressTimerTick(state, port, run);
    EXPECT_EQ(port.Progress(), c.expectedBar) << "from " << c.bar << ", counter " << c.counter;
    EXPECT_EQ(state.progressCounter, c.expectedCounter) << "from " << c.bar;
    EXPECT_EQ(state.jobActive, 1) << "still running";
  }
}

// Starting from 81, the records read 82 through 97, one per tick; the four remaining ticks each
// record 97 again.
TEST(ProgressTimer, SixteenTicksReach97) {
  quenlay::ScriptedWindowPort port;
  quenlay::ProgramState state;
  quenlay::EncoderRun run;
  state.encoderRunning = 1;
  state.progressCounter = 81;
  port.SetProgress(81);
  // Dropped so that the starting 81 is not among the recorded positions.
  port.ClearRecords();
  for (int tick = 0; tick < 20; ++tick) quenlay::ProgressTimerTick(state, port, run);
  std::vector<int> expected;
  for (int position = 82; position <= 97; ++position) expected.push_back(position);
  // This pads the list to twenty entries with 97 for the ticks after the cap.
  expected.resize(20, 97);
  EXPECT_EQ(port.progressPositions, expected);
}

// The step to 82 ends the worker, and the tick's second read sees it. The same tick then shows
// 100, goes idle once, ends the job and stops the timer.
TEST(ProgressTimer, CompletesInTheSameTickWhenTheWorkerEndsMeanwhile) {
  PortWhereTheWorkerEndsDuringTheStep port;
  quenlay::ProgramState state;
  quenlay::EncoderRun run;
  port.state = &state;
  state.encoderRunning = 1;
  state.jobActive = 1;
  // A timer is started so that the completion has one to stop; its callback is never needed.
  port.StartTimer(quenlay::kProgressTimerId, milliseconds(5000), [] {});
  port.SetProgress(81);
  // `port.state` is already set, so the SetProgress(81) above cleared the flag; it is set again
  // here.
  state.encoderRunning = 1;
  port.ClearRecords();
  quenlay::ProgressTimerTick(state, port, run);
  EXPECT_EQ(port.progressPositions, (std::vector<int>{82, 100}));
  EXPECT_EQ(port.idleStates, std::vector<bool>{true});
  EXPECT_EQ(state.jobActive, 0);
  EXPECT_TRUE(port.timers.empty());
}

class FinishJobTest : public FakeFfmpegFixture {};

// A message, with its 2000 ms pause, appears only for a non-empty movie from a run that did not
// fail. The confirmation picks the text and caption. The temporary files go only in those two
// cases. An empty movie is kept with the temporary files. A failed run's broken movie is removed.
TEST_F(FinishJobTest, ShowsTheRightEndAndTidiesUpOnlyAfterAMovie) {
  const struct {
    const char* name;
    const char* movie;  // null: no file
    int confirmed;
    int failed;
    const char* message;  // null: none
    const char* caption;
    bool temporaryFilesGone;
    bool movieKept;
  } cases[] = {
      {"a confirmed run", "movie", 1, 0, "The movie has been created successfully!", "Congratulation", true, true},
      {"an unconfirmed run with a movie", "movie", 0, 0, "The movie has been created.", "", true, true},
      {"no movie file", nullptr, 0, 0, nullptr, nullptr, false, false},
      {"an empty movie file", "", 1, 0, nullptr, nullptr, false, true},
      {"a failed run that left a broken movie", "broken", 0, 1, nullptr, nullptr, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quenlay::ScriptedWindowPort port;
    quenlay::ProgramState state;
    quenlay::EncoderRun run;
    PrepareState(state);
    // Both files exist beforehand so that their removal, or their staying, can be seen.
    std::ofstream(state.intermediatePath) << "avi";
    std::ofstream(state.encoderPath) << "program";
    // This clears any movie left by the previous case, so the "no movie file" case really has
    // none.
    fs::remove(state.outputPath);
    if (c.movie != nullptr) std::ofstream(state.outputPath) << c.movie;
    state.jobActive = 1;
    state.encoderRunning = 0;
    state.encoderConfirmed = c.confirmed;
    run.failed = c.failed;
    port.StartTimer(quenlay::kProgressTimerId, milliseconds(5000), [] {});
    port.SetProgress(90);
    port.ClearRecords();

    quenlay::ProgressTimerTick(state, port, run);

    EXPECT_TRUE(port.timers.empty());
    EXPECT_EQ(port.idleStates, std::vector<bool>{true});
    EXPECT_EQ(state.jobActive, 0);
    // The completion first shows a full bar, then puts it back to 0.
    EXPECT_EQ(port.progressPositions.front(), 100);
    EXPECT_EQ(port.Progress(), 0);
    EXPECT_EQ(port.repaints, 1);
    const auto messages = port.Messages();
    if (c.message != nullptr) {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].text, c.message);
      EXPECT_EQ(messages[0].caption, c.caption);
      EXPECT_EQ(messages[0].buttons, quenlay::MessageButtons::kOk);
      EXPECT_EQ(port.pauses, std::vector<milliseconds>{milliseconds(2000)});
    } else {
      EXPECT_TRUE(messages.empty());
      EXPECT_TRUE(port.pauses.empty());
    }
    EXPECT_EQ(!fs::exists(state.intermediatePath), c.temporaryFilesGone);
    EXPECT_EQ(!fs::exists(state.encoderPath), c.temporaryFilesGone);
    EXPECT_EQ(fs::exists(state.outputPath), c.movieKept);
  }
}

}  // namespace
