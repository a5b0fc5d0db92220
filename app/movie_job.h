// A movie job from GO to the clean-up, without the window: the output
// check, the composition, the start of the encoder phase, and the clean-up
// at every way out. The main window and quenlay-make both run their jobs
// through here; the window adds only what its widgets do (reading the music
// and output fields, showing the normalised output path, the focus, the
// wait cursor).
//
// Window thread only (the thread that runs the job).
#pragma once

#include <QString>
#include <chrono>
#include <functional>

#include "app/codec_environment.h"
#include "app/job_phases.h"
#include "app/program_state.h"
#include "app/window_port.h"
#include "inputs/output_path.h"

namespace quenlay {

// The pauses of the job. They only pace the window's display and keep their
// values here; a port may shorten them (tests, the terminal).
inline constexpr auto kEncoderStartPause = std::chrono::milliseconds(5000);
inline constexpr auto kProgressTimerPeriod = std::chrono::milliseconds(5000);
inline constexpr auto kDeleteRetryPause = std::chrono::milliseconds(5000);
inline constexpr int kDeleteRetries = 10;
inline constexpr int kEncoderStartPosition = 81;

// GO's output check: ValidateOutputPath on `fieldText` (the output field's
// text), which it normalises in place as far as it got and hands to
// `showField` (when given) before any message. kValid: the job's
// `outputPath`, `outputFolder` and `intermediatePath` are set. Otherwise the
// message has been shown in the application's standard box and nothing but
// `fieldText` has changed.
OutputPathCheck ValidateOutputField(ProgramState& state, WindowPort& port, QString& fieldText,
                                    const std::function<void(const QString&)>& showField = {});

// GO after its output check: the composition's input checks (music, then
// photos) and the composition; then the encoder phase starts: the old movie
// deleted, `encoderRunning` set, `progressCounter` 81, a 5 s pause, timer
// kProgressTimerId every 5 s running `phases.OnProgressTimer`, the bar at 81
// and the worker started. True when the encoder phase runs (the window stays
// busy until the timer completes the job); false when the job ended before
// it (after a message, the window idle) or the window is closing.
bool StartMovieJob(ProgramState& state, WindowPort& port, JobPhases& phases);

// The clean-up at every way of leaving (the window's cursor aside): sets
// `stopRequested`, ends the encoder and joins the worker; during a job
// deletes the intermediate file (a file that stays is retried up to 10
// times, 5 s apart) and stops the progress timer; ends a running XviD
// installer. Harmless when run again.
void CleanUpJob(ProgramState& state, WindowPort& port, JobPhases& phases, CodecEnvironment& codecs);

}  // namespace quenlay
