// The sample grabber (CLSID_SampleGrabber): IBaseFilter + ISampleGrabber.
//
// A pass-through with one input and one output pin that only restricts what
// its neighbours may agree on: ISampleGrabber::SetMediaType names the major
// type and, when not GUID_NULL, the subtype and format type both pins
// accept. It takes no callback and keeps nothing: every sample the input
// receives goes downstream as it is, the very same object, on the same
// thread. What it proposes and which allocator is used come from its
// neighbours: the input proposes what the downstream pin proposes, the
// output proposes the input's type, and the upstream pin's allocator is the
// downstream pin's (the grabber tells each side about the other's).
//
// The output connects only after the input, with the input's type.
// SetMediaType changes nothing on existing connections; it holds for the
// next ones.
#pragma once

#include "platform/media/interfaces.h"

namespace dshow {

// The creation function of CLSID_SampleGrabber.
HRESULT CreateSampleGrabber(IUnknown* outer, REFIID iid, void** object);

}  // namespace dshow
