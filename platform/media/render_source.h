// The render engine's source filter: one output pin per timeline group, in
// group order, each driven by its own streaming thread while the filter is
// paused or running (as fast as downstream takes the samples; no clock).
//
// Video pins deliver the group's frames (RGB24, VIDEOINFOHEADER of the
// group's size) at the group's rate: frame n covers
// [n * 10^7 * den / num, (n + 1) * 10^7 * den / num) in 100-ns units, each
// time truncated, every frame a sync point; frames run while their start
// lies before the timeline's duration. Audio pins deliver PCM 44 100 Hz
// 16-bit stereo in samples of 4410 frames (the last shorter), with times, up
// to exactly the timeline's duration. Each pin ends with EndOfStream.
//
// Composition of a video frame at time t: on each track (lowest first) the
// photo on screen at t (start <= t < stop) covers what lies below, unless a
// transition of that track runs at t (start <= t < stop): then its photo
// shows over the revealed width floor(W * (t - start) / (stop - start)),
// from the left for the wipe and from the right for the Move Left kind, and
// what lies below (black under the lowest photo) shows in the rest. A frame
// whose composition is the same as the one before is not composed again:
// the picture already made (the fitted photo itself, or the last blend) is
// copied.
//
// A failure (a photo or the music that cannot be decoded, a resizer that
// fails) is reported once as EC_ERRORABORTEX through the graph's
// IMediaEventSink with a BSTR naming the file and the reason; every stream
// of the filter then stops delivering, without EndOfStream.
//
// IMediaSeeking: the duration is the timeline's; the current position is
// the time delivered so far by the slowest connected pin.
#pragma once

#include <memory>

#include "platform/filters/base_filter.h"
#include "platform/media/photo_pipeline.h"
#include "platform/media/render_plan.h"

namespace dshow {

// {6C0F5C32-8E4B-4E7E-9B1D-3F2A61C0D5E4}: the class of the source filter
// (it is not creatable on its own).
inline constexpr GUID CLSID_RenderSource{0x6C0F5C32, 0x8E4B, 0x4E7E, {0x9B, 0x1D, 0x3F, 0x2A, 0x61, 0xC0, 0xD5, 0xE4}};

// A new source filter for the plan, with one reference. The photos are
// fitted through resizerClass (GUID_NULL: the built-in resize).
HRESULT CreateRenderSource(std::shared_ptr<const RenderPlan> plan, const GUID& resizerClass,
                           std::shared_ptr<RenderCounters> counters, IBaseFilter** filter);

}  // namespace dshow
