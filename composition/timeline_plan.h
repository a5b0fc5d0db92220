// The timeline plan: the photos and the music laid out on an editing
// timeline, with the frame format, each photo's span, stretch mode and
// transition, and the music trimmed or repeated against the show.
//
// Window thread only.
#pragma once

#include "app/program_state.h"
#include "app/window_port.h"
#include "composition/composition_run.h"

namespace quenlay {

// The plan's numbers, computed once per run.
struct TimelinePlan {
  int groupWidth = 0;    // frame size of the video group
  int groupHeight = 0;
  int showSeconds = 0;   // (N + 1) x D
  double musicSeconds = 0;
  int musicRepeats = 1;  // copies of the music laid end to end, before the cap of 70
  int movieSeconds = 0;  // where the audio ends; the last photo ends D seconds later
};

inline constexpr int kMaxMusicCopies = 70;

// The video group's frame size: the chosen size, enlarged for high quality
// (by 3/2 for the 640x480 entry, doubled for every other size).
void PlanGroupSize(const MovieOptions& options, int* width, int* height);

// The music against the show: sets musicRepeats and movieSeconds of `plan`
// from its showSeconds and musicSeconds.
void ReconcileLengths(TimelinePlan& plan, bool playWholeMusic);

// Builds the timeline into run.timeline (and keeps the media detector in
// run.detector). False after its message, with the window idle again
// (SetIdleState(true)); what was made stays in `run` for the driver to
// release. `plan`, when given, receives the numbers.
bool BuildMovieTimeline(ProgramState& state, WindowPort& port, CompositionRun& run,
                        TimelinePlan* plan = nullptr);

}  // namespace quenlay
