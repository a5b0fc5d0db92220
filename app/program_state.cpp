/*
 * Sets the job flag for idle or busy, then the port shows it.
 */
#include "app/program_state.h"

#include "app/window_port.h"

namespace quenlay {

void SetIdleState(ProgramState& state, WindowPort& port, bool idle) {
  state.jobActive = idle ? 0 : 1;
  port.ShowIdleState(idle);
}

}  // namespace quenlay
