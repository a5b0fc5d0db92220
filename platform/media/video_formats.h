// Uncompressed video formats of the media layer as libswscale sees them, and
// the frame rate carried by a video type. Shared by the colour converter and
// the video compressor; computed once per connection, used per frame.
#pragma once

#include <cstdint>
#include <optional>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

#include "platform/filters/media_type.h"

namespace dshow {

// Where the pixels of one frame of a connected type lie in a sample buffer.
struct FrameLayout {
  const GUID* subtype = nullptr;
  AVPixelFormat format = AV_PIX_FMT_NONE;
  int width = 0;
  int height = 0;        // rows, positive
  bool bottomUp = false;  // RGB with a positive biHeight
  bool swapChroma = false;  // YV12: V plane before U
  int bitCount = 0;
  long imageSize = 0;    // bytes of one frame
};

// The layout of an uncompressed VideoInfo type this layer converts (RGB32,
// RGB24, RGB555, YUY2, UYVY, I420/IYUV, YV12); nothing for any other type or
// a malformed format block.
std::optional<FrameLayout> DescribeFrame(const AM_MEDIA_TYPE& type);

// Plane pointers and line sizes of one frame at `buffer`; rows of a
// bottom-up frame are walked from the top of the picture (the end of the
// buffer) with a negative line size, as libswscale accepts.
void FramePlanes(const FrameLayout& layout, uint8_t* buffer, uint8_t* data[4], int linesize[4]);

// The subtypes DescribeFrame knows, in the order the colour converter
// proposes them.
inline constexpr int kFrameSubtypeCount = 7;
const GUID& FrameSubtype(int index);

// A VideoInfo type of the subtype at the given size (bottom-up for RGB).
HRESULT MakeFrameType(const GUID& subtype, int width, int height, REFERENCE_TIME avgTimePerFrame,
                      CMediaType* type);

// The frame rate of a frame duration in 100-ns units: a standard rate when
// the duration is one of them rounded (333667 -> 30000/1001), else the
// exact fraction; 30000/1001 when the duration is not positive.
AVRational FrameRateOf(REFERENCE_TIME avgTimePerFrame);
// Start of frame `index` at that rate, in 100-ns units, rounded.
REFERENCE_TIME FrameStart(int64_t index, AVRational rate);

}  // namespace dshow
