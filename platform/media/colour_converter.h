// The colour converter (CLSID_Colour, "Color Space Converter"): a transform
// filter that changes the pixel format of uncompressed video at the same
// frame size, with libswscale. It takes and offers RGB32, RGB24, RGB555
// (bottom-up or top-down), YUY2, UYVY, I420/IYUV and YV12. The filter graph
// puts it between two pins that cannot agree on a format themselves.
#pragma once

#include "platform/filters/types.h"

namespace dshow {

// The creation function of CLSID_Colour.
HRESULT CreateColourConverter(IUnknown* outer, REFIID iid, void** object);

}  // namespace dshow
