// The video compressor (CLSID_VideoCompressor): the filter a video
// compressor entry of the device enumerator binds to, configured with the
// entry's libavcodec encoder and four-character code (ICompressorSetup).
//
// Input: uncompressed RGB24 in the VideoInfo format (rows bottom-up, or
// top-down with a negative height). Output: one sample per compressed frame,
// of the subtype and biCompression of the four-character code, at the
// input's size and frame rate (AvgTimePerFrame, 30000/1001 when unset), with
// the codec data after the VIDEOINFOHEADER when the encoder has any; key
// frames are sync points; times are those of the frame. Each frame is
// converted with libswscale to the encoder's pixel format on the streaming
// thread; the encoder may use its own threads. Frames the encoder holds back
// are flushed at the end of the stream, before the end goes downstream.
// Encoding failures are reported to the graph (EC_ERRORABORTEX).
//
// Quality: the MPEG-4 family encodes at a fixed quantiser of 3 with a key
// frame at least every 300 frames, which keeps the intermediate file close to
// its source for the later re-encoding.
#pragma once

#include "platform/filters/types.h"

namespace dshow {

// The creation function of CLSID_VideoCompressor.
HRESULT CreateVideoCompressor(IUnknown* outer, REFIID iid, void** object);

}  // namespace dshow
