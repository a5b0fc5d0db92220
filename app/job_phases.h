// The phases of a movie job after GO has checked its inputs: where the
// composition, the encoder run and its progress timer plug into the window.
// GO, the timer and the clean-up call them through this interface only.
//
// All functions run on the window's thread.
#pragma once

#include "app/program_state.h"
#include "app/window_port.h"

namespace quenlay {

class JobPhases {
 public:
  virtual ~JobPhases() = default;

  // The composition after its two input checks (music, then photos), which
  // CheckJobInputs has passed: switches the window to busy, writes the
  // intermediate file at `intermediatePath` and keeps the bar at 80 or less.
  // True with the window still busy; false after its own message, with the
  // window idle again.
  virtual bool ComposeIntermediateMovie(ProgramState& state, WindowPort& port) = 0;
  // Starts the worker that runs the encoder and clears `encoderRunning` at
  // the end; returns at once.
  virtual void StartEncodeWorker(ProgramState& state, WindowPort& port) = 0;
  // Tick of the progress timer kProgressTimerId.
  virtual void OnProgressTimer(ProgramState& state, WindowPort& port) = 0;
  // The window is closing during a job: ends a running encoder and waits for
  // the worker, so that no thread uses the state after the window is gone.
  virtual void StopJob(ProgramState& state, WindowPort& port) = 0;
};

inline constexpr int kProgressTimerId = 100;

// The composition's input checks, in this order: "Please select a background
// music." when there is no music, "Please select photos before starting."
// when there are no photos, each in the application's standard box. True
// when both are present; nothing is changed either way.
bool CheckJobInputs(const ProgramState& state, WindowPort& port);

}  // namespace quenlay
