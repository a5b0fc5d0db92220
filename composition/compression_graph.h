// The render and compression graph: the timeline rendered by the render
// engine (with the Stavrel filter as its resizer), the video through a
// grabber and the chosen compressor, the music through a grabber and, when
// wanted, the MPEG Layer-3 compressor, both into an AVI multiplexer and a
// file writer for `intermediatePath`.
//
// Window thread only. Every object made is kept in the CompositionRun, which
// the driver releases.
#pragma once

#include "app/program_state.h"
#include "app/window_port.h"
#include "composition/composition_run.h"

namespace quenlay {

// The resizer the render engine is told to use: the Stavrel filter.
inline constexpr com::GUID kStavrelFilterClass{
    0xD781FD6A, 0xDBF5, 0x4E25, {0xBA, 0x0E, 0xAE, 0xF7, 0x07, 0x29, 0xC4, 0x91}};

// When the graph reports no duration, the bar runs against 20 s.
inline constexpr int64_t kFallbackRenderDuration = 200'000'000;

// Builds and connects the graph around run.timeline and run.videoCompressor
// (none when no compressor was found). False after its message (if any),
// with the window idle again.
bool BuildCompressionGraph(ProgramState& state, WindowPort& port, CompositionRun& run);

// Sets the interleaving, reads run.renderDuration and starts the graph.
// False after its message, with the window idle again.
bool RunCompressionGraph(ProgramState& state, WindowPort& port, CompositionRun& run);

// The n-th pin (from 0) of the given direction in the filter's own order,
// handed out without a reference of its own: the filter keeps it alive. Null
// with E_POINTER for a missing filter, E_FAIL when there are fewer pins.
dshow::HRESULT FindNthPin(dshow::IBaseFilter* filter, dshow::PIN_DIRECTION direction, int n, dshow::IPin** pin);

}  // namespace quenlay
