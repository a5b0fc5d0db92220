// The capture graph builder (CLSID_CaptureGraphBuilder2):
// ICaptureGraphBuilder2 over a filter graph given with SetFiltergraph (one
// is made on first need when none was given).
//
// SetOutputFileName with MEDIASUBTYPE_Avi adds an AVI multiplexer ("AVI
// Mux") and a file writer ("File Writer") for the named file to the graph,
// connects the multiplexer's output to the writer and hands out either; on
// failure nothing stays in the graph. Other output types: E_NOTIMPL.
#pragma once

#include "platform/media/interfaces.h"

namespace dshow {

// The creation function of CLSID_CaptureGraphBuilder2.
HRESULT CreateCaptureGraphBuilder(IUnknown* outer, REFIID iid, void** object);

}  // namespace dshow
