// How the media layer's filters tell the graph they joined about the end of
// their stream and about failures: through the IMediaEventSink that the
// graph answers to QueryInterface. A filter outside a graph reports nothing.
#pragma once

#include <string>

#include "platform/com/com_ptr.h"
#include "platform/media/interfaces.h"

namespace dshow {

// The event sink of the graph a filter joined (null outside a graph, or for
// a graph without one). Taken under the filter's state lock when streaming
// starts, so that streaming threads need not read the filter's graph field.
com::ComPtr<IMediaEventSink> EventSinkOf(IFilterGraph* graph);

// EC_COMPLETE for one renderer; p2 is the filter.
void NotifyComplete(IMediaEventSink* sink, IBaseFilter* filter, HRESULT result = com::S_OK);

// EC_ERRORABORTEX with the HRESULT and the text (UTF-8) as a BSTR that the
// graph then owns. Without a sink the text is dropped.
void NotifyError(IMediaEventSink* sink, HRESULT result, const std::string& text);

// The HRESULT of an errno value (ENOSPC -> 0x80070070 and so on, the codes
// the platform's file functions would give).
HRESULT HresultFromErrno(int error);

}  // namespace dshow
