// The composition: from GO's checked inputs to the intermediate AVI file.
//
// Window thread only: the graph streams on its own threads while this waits
// in 100 ms steps, dispatching the window's messages and moving the bar.
#pragma once

#include "app/program_state.h"
#include "app/window_port.h"

namespace quenlay {

// Finds the compressor, switches the window to busy, builds the timeline and
// the graph, runs it to its end (or until the window closes) and releases
// every object. True with the window still busy and the intermediate file
// complete (or the window closing). False after a message, with the window
// idle again; a graph that failed while running leaves no intermediate file.
bool ComposeIntermediateMovie(ProgramState& state, WindowPort& port);

// 6 for music whose extension is neither "mp3" nor "wav", else 4.
int ProgressDivisor(const std::string& musicPath);

// The bar during the wait: position against the duration and divisor,
// never above 80.
int CompositionProgress(int64_t position, int64_t renderDuration, int divisor);

}  // namespace quenlay
