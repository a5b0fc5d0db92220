// The filter graph (CLSID_FilterGraph): IGraphBuilder, IMediaControl,
// IMediaEvent, IMediaEventSink and IMediaSeeking on one object.
//
// Building. The graph holds one reference to each filter it was given and
// tells it so with JoinFilterGraph (filters do not count the graph). Names
// are unique: a name already taken gets " 0001", " 0002", ... appended
// (VFW_S_DUPLICATE_NAME). Connect tries the two pins directly, then through
// one intermediate filter of the layer's own (the colour converter), which
// it adds to the graph and takes out again when that fails too. Reconnect
// remakes a connection at once while stopped, else after the next Stop.
//
// Running. State changes go to the filters downstream first (renderers
// before their sources), so a sink is ready before data reaches it and a
// streaming thread blocked downstream is woken before its source is asked to
// end. Stop returns once every filter has stopped: sources join their
// streaming threads in their own Stop, so no thread runs and no sample is
// out when it returns. There is no clock: a graph runs as fast as it can.
//
// Events. Filters report through IMediaEventSink (QueryInterface on the
// graph they joined), from any thread. EC_COMPLETE of every renderer (a
// filter with a connected input pin and no output pin, counted at the start
// of a run) makes one EC_COMPLETE for the application; the first abort code
// (EC_ERRORABORT, EC_ERRORABORTEX, EC_USERABORT) ends WaitForCompletion at
// once. The graph owns the BSTR of an EC_ERRORABORTEX until GetEvent hands it
// out; the receiver frees it with FreeEventParams.
//
// Seeking. Answers come from the filters that expose IMediaSeeking (the
// sources): the duration is the longest; the current position is the
// smallest among the sources still short of their end, or the duration once
// all have ended or the graph has completed.
//
// Locks: the graph lock (recursive) guards the filter list, the state and
// the pending reconnections, and is never taken by a streaming thread; the
// event lock guards the event queue and the completion count and is never
// held while calling out. GetDuration and GetCurrentPosition only read the
// sources' own atomic answers, so polling them from the window's thread
// while the graph streams is safe.
#pragma once

#include "platform/media/interfaces.h"

namespace dshow {

// The creation function of CLSID_FilterGraph.
HRESULT CreateFilterGraph(IUnknown* outer, REFIID iid, void** object);

}  // namespace dshow
