#include "app/job_phases.h"

namespace quenlay {

bool CheckJobInputs(const ProgramState& state, WindowPort& port) {
  if (state.musicPaths.empty()) {
    ShowAppMessage(port, QStringLiteral("Please select a background music."));
    return false;
  }
  if (state.photoPaths.empty()) {
    ShowAppMessage(port, QStringLiteral("Please select photos before starting."));
    return false;
  }
  return true;
}

bool PendingJobPhases::ComposeIntermediateMovie(ProgramState&, WindowPort& port) {
  ShowErrorBox(port, QStringLiteral("Making movies is not available in this version of Quenlay."));
  return false;
}

void PendingJobPhases::StartEncodeWorker(ProgramState& state, WindowPort&) { state.encoderRunning = 0; }

void PendingJobPhases::OnProgressTimer(ProgramState& state, WindowPort& port) {
  if (state.encoderRunning == 0) {
    port.StopTimer(kProgressTimerId);
    SetIdleState(state, port, true);
  }
}

void PendingJobPhases::StopJob(ProgramState&, WindowPort&) {}

}  // namespace quenlay
