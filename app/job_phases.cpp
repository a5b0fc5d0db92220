/*
 * Implements the composition's two input checks, music before photos. A failed check shows a
 * message through the port and changes no state.
 */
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

}  // namespace quenlay
