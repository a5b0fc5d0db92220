// The editing timeline (CLSID_AMTimeline): groups, compositions, tracks,
// sources and transitions, all of them COM objects made by
// IAMTimeline::CreateEmptyNode.
//
// Which interfaces a node answers depends on its kind:
//   group (128)       IAMTimelineObj, IAMTimelineGroup, IAMTimelineComp
//   composition (1)   IAMTimelineObj, IAMTimelineComp
//   track (2)         IAMTimelineObj, IAMTimelineTrack, IAMTimelineTransable
//   source (4)        IAMTimelineObj, IAMTimelineSrc
//   transition (8), effect (16)  IAMTimelineObj
//
// Ownership: the timeline holds its groups, a composition its tracks, a
// track its sources and transitions (counted); a node's parent and its
// timeline are not counted (GetParent hands out a new reference,
// GetTimelineNoRef none, and answers null once the timeline is gone). A node
// can be placed once: adding a node that already has a parent, or a node of
// another timeline, is refused with E_INVALIDARG.
//
// Times are 100-ns counts. A source or transition keeps the times it is
// given (0 <= start <= stop); a track, composition or group spans from 0 to
// the latest stop of what it holds. Sources and transitions of a track are
// kept in order of their start; transitions of one track may not overlap.
//
// Everything the model holds is readable back through these interfaces (the
// render engine reads nothing else). One lock per timeline guards every node
// of it, so nodes may be built and read from any thread.
#pragma once

#include "platform/media/interfaces.h"

namespace dshow {

// Creation function of the built-in class CLSID_AMTimeline (no aggregation).
HRESULT CreateTimeline(IUnknown* outer, REFIID iid, void** object);

}  // namespace dshow
