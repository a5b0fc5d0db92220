// The end of a movie job on the window's thread: the progress timer that
// moves the bar while the encoder runs and notices the worker's end, and the
// completion (bar, idle window, temporary files, completion message).
#pragma once

#include <chrono>

#include "app/program_state.h"
#include "app/window_port.h"

namespace quenlay {

struct EncoderRun;

inline constexpr int kHighestRunningPosition = 97;
inline constexpr int kFallbackThreshold = 80;
inline constexpr auto kFinishPause = std::chrono::milliseconds(2000);

// One tick of the progress timer. While `encoderRunning` is set the bar
// moves one step (from `progressCounter` when the bar reads below 79) and
// stops at 97; a cleared `encoderRunning`, read again after that step,
// completes the job in the same tick with FinishJob.
void ProgressTimerTick(ProgramState& state, WindowPort& port, const EncoderRun& run);

// Stops the timer, shows 100 and returns the window to idle (bar 0). Then:
// - a run that reported its failure: a movie file it left is broken and is
//   deleted; the temporary files stay and no further message is shown;
// - no movie file, or an empty one: nothing more; the temporary files stay;
// - otherwise, after a 2 s pause, the intermediate file and the encoder
//   program are deleted (failures ignored) and "The movie has been created
//   successfully!" (caption "Congratulation") is shown for a confirmed run,
//   "The movie has been created." (no caption) for an unconfirmed one.
void FinishJob(ProgramState& state, WindowPort& port, const EncoderRun& run);

}  // namespace quenlay
