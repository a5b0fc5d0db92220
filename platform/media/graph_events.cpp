/*
 * Helpers with which the media layer's filters report end of stream and failures to their graph's
 * event sink, doing nothing without a sink, plus a mapping from errno values to HRESULTs.
 */
#include "platform/media/graph_events.h"

#include <cerrno>

#include "platform/system/text.h"

namespace dshow {

com::ComPtr<IMediaEventSink> EventSinkOf(IFilterGraph* graph) {
  com::ComPtr<IMediaEventSink> sink;
  // A graph that lacks IMediaEventSink leaves the pointer null, which the Notify helpers treat as
  // no graph.
  if (graph) graph->QueryInterface(IID_PPV_ARGS(&sink));
  return sink;
}

void NotifyComplete(IMediaEventSink* sink, IBaseFilter* filter, HRESULT result) {
  if (!sink) return;
  sink->Notify(EC_COMPLETE, static_cast<LONG_PTR>(result), reinterpret_cast<LONG_PTR>(filter));
}

void NotifyError(IMediaEventSink* sink, HRESULT result, const std::string& text) {
  if (!sink) return;
  BSTR message = com::SysAllocString(platform::Utf8ToUtf16(text));
  // Only a successful Notify hands the BSTR to the graph; after a failure nothing else owns it, so
  // it is freed here.
  if (com::FAILED(sink->Notify(EC_ERRORABORTEX, static_cast<LONG_PTR>(result),
                               reinterpret_cast<LONG_PTR>(message)))) {
    com::SysFreeString(message);
  }
}

HRESULT HresultFromErrno(int error) {
  switch (error) {
    case ENOENT: return com::HRESULT_FROM_WIN32(3);     // ERROR_PATH_NOT_FOUND
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return com::E_ACCESSDENIED;
    case ENOSPC:
    case EDQUOT: return com::HRESULT_FROM_WIN32(112);   // ERROR_DISK_FULL
    case ENOMEM: return com::E_OUTOFMEMORY;
    case ENAMETOOLONG: return com::HRESULT_FROM_WIN32(206);  // ERROR_FILENAME_EXCED_RANGE
    // Any errno not listed above, EIO for example, becomes this write fault.
    default: return com::HRESULT_FROM_WIN32(29);        // ERROR_WRITE_FAULT
  }
}

}  // namespace dshow
