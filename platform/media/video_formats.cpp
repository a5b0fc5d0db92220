/*
 * Maps seven uncompressed subtypes to libswscale pixel formats, bit counts and compression codes,
 * and derives frame geometry from them. DescribeFrame checks a VideoInfo type against its table
 * row and computes the frame's layout and byte size. FramePlanes turns a layout and a sample
 * buffer into the plane pointers and line sizes libswscale takes. MakeFrameType builds the type
 * for a subtype and size. FrameRateOf and FrameStart convert between 100-ns frame durations and
 * rational rates.
 */
#include "platform/media/video_formats.h"

#include <cstdlib>
#include <utility>

extern "C" {
#include <libavutil/mathematics.h>
}

#include "platform/media/guids.h"

namespace dshow {

namespace {

// rgb marks packed RGB rows, the only ones that may be bottom-up. swapChroma marks YV12, which
// stores V before U.
struct FormatRow {
  const GUID* subtype;
  AVPixelFormat format;
  int bitCount;
  uint32_t compression;  // biCompression
  bool rgb;
  bool swapChroma;
};

// Order matters: FrameSubtype returns the rows in this order, and RowOf maps IYUV to index 5, the
// I420 row.
const FormatRow kFormats[kFrameSubtypeCount] = {
    {&MEDIASUBTYPE_RGB32, AV_PIX_FMT_BGR0, 32, BI_RGB, true, false},
    {&MEDIASUBTYPE_RGB24, AV_PIX_FMT_BGR24, 24, BI_RGB, true, false},
    {&MEDIASUBTYPE_RGB555, AV_PIX_FMT_RGB555LE, 16, BI_RGB, true, false},
    {&MEDIASUBTYPE_YUY2, AV_PIX_FMT_YUYV422, 16, MakeFourCC('Y', 'U', 'Y', '2'), false, false},
    {&MEDIASUBTYPE_UYVY, AV_PIX_FMT_UYVY422, 16, MakeFourCC('U', 'Y', 'V', 'Y'), false, false},
    {&MEDIASUBTYPE_I420, AV_PIX_FMT_YUV420P, 12, MakeFourCC('I', '4', '2', '0'), false, false},
    {&MEDIASUBTYPE_YV12, AV_PIX_FMT_YUV420P, 12, MakeFourCC('Y', 'V', '1', '2'), false, true},
};

const FormatRow* RowOf(const GUID& subtype) {
  // IYUV shares the I420 row, so its layout reports the I420 subtype.
  if (subtype == MEDIASUBTYPE_IYUV) return &kFormats[5];
  for (const FormatRow& row : kFormats) {
    if (*row.subtype == subtype) return &row;
  }
  return nullptr;
}

// Bytes per row of a packed frame: the bitmap rule, rounded up to 4 bytes.
long PackedStride(int width, int bitCount) { return ((static_cast<long>(width) * bitCount + 31) / 32) * 4; }

long ImageSize(const FormatRow& row, int width, int height) {
  if (row.format == AV_PIX_FMT_YUV420P) {
    // 4:2:0 size is the luma plane plus two quarter-size chroma planes. For 640x480: 307200 +
    // 2*320*240 = 460800 bytes.
    return static_cast<long>(width) * height + 2L * (width / 2) * (height / 2);
  }
  // Packed rows are padded to 4 bytes. For RGB24 at width 3: (72+31)/32*4 = 12 bytes per row.
  return PackedStride(width, row.bitCount) * height;
}

}  // namespace

std::optional<FrameLayout> DescribeFrame(const AM_MEDIA_TYPE& type) {
  if (type.majortype != MEDIATYPE_Video) return std::nullopt;
  const FormatRow* row = RowOf(type.subtype);
  const VIDEOINFOHEADER* video = VideoInfo(type);
  if (!row || !video) return std::nullopt;
  const BITMAPINFOHEADER& header = video->bmiHeader;
  // The bit count must match the row, so a 32-bit header with the RGB24 subtype is refused.
  if (header.biWidth <= 0 || header.biHeight == 0 || header.biBitCount != row->bitCount) {
    return std::nullopt;
  }
  if (header.biWidth > 32768 || std::abs(header.biHeight) > 32768) return std::nullopt;
  FrameLayout layout;
  layout.subtype = row->subtype;
  layout.format = row->format;
  layout.width = header.biWidth;
  layout.height = std::abs(header.biHeight);
  // Only RGB with a positive biHeight is bottom-up.
  layout.bottomUp = row->rgb && header.biHeight > 0;
  layout.swapChroma = row->swapChroma;
  layout.bitCount = row->bitCount;
  // A negative height is refused for YUV formats.
  if (!row->rgb && header.biHeight < 0) return std::nullopt;
  // 4:2:0 halves both sizes, so odd widths or heights are refused.
  if (row->format == AV_PIX_FMT_YUV420P && (layout.width % 2 || layout.height % 2)) return std::nullopt;
  layout.imageSize = ImageSize(*row, layout.width, layout.height);
  return layout;
}

void FramePlanes(const FrameLayout& layout, uint8_t* buffer, uint8_t* data[4], int linesize[4]) {
  for (int i = 0; i < 4; ++i) {
    data[i] = nullptr;
    linesize[i] = 0;
  }
  if (layout.format == AV_PIX_FMT_YUV420P) {
    const int chromaWidth = layout.width / 2;
    const long lumaSize = static_cast<long>(layout.width) * layout.height;
    const long chromaSize = static_cast<long>(chromaWidth) * (layout.height / 2);
    data[0] = buffer;
    data[1] = buffer + lumaSize;
    data[2] = buffer + lumaSize + chromaSize;
    // I420 stores Y, U, V. YV12 stores Y, V, U, so swapping the pointers gives libswscale U and V
    // in the right places.
    if (layout.swapChroma) std::swap(data[1], data[2]);
    linesize[0] = layout.width;
    linesize[1] = linesize[2] = chromaWidth;
    return;
  }
  const long stride = PackedStride(layout.width, layout.bitCount);
  if (layout.bottomUp) {
    // A bottom-up frame starts at its last stored row and walks backwards.
    data[0] = buffer + stride * (layout.height - 1);
    linesize[0] = static_cast<int>(-stride);
  } else {
    data[0] = buffer;
    linesize[0] = static_cast<int>(stride);
  }
}

// The index must be in 0..kFrameSubtypeCount-1. It is not checked.
const GUID& FrameSubtype(int index) { return *kFormats[index].subtype; }

HRESULT MakeFrameType(const GUID& subtype, int width, int height, REFERENCE_TIME avgTimePerFrame,
                      CMediaType* type) {
  const FormatRow* row = RowOf(subtype);
  if (!row || width <= 0 || height <= 0) return com::E_INVALIDARG;
  type->Clear();
  type->majortype = MEDIATYPE_Video;
  type->subtype = subtype;
  type->formattype = FORMAT_VideoInfo;
  // An uncompressed frame of this size always has the same number of bytes, so samples are marked
  // fixed-size and lSampleSize is set to that size.
  type->bFixedSizeSamples = TRUE;
  type->bTemporalCompression = FALSE;
  auto* video = reinterpret_cast<VIDEOINFOHEADER*>(type->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  if (!video) return com::E_OUTOFMEMORY;
  const long size = ImageSize(*row, width, height);
  video->AvgTimePerFrame = avgTimePerFrame;
  BITMAPINFOHEADER& header = video->bmiHeader;
  header.biSize = sizeof header;
  header.biWidth = width;
  header.biHeight = height;
  header.biPlanes = 1;
  header.biBitCount = static_cast<WORD>(row->bitCount);
  header.biCompression = row->compression;
  header.biSizeImage = static_cast<DWORD>(size);
  type->lSampleSize = static_cast<ULONG>(size);
  return com::S_OK;
}

AVRational FrameRateOf(REFERENCE_TIME avgTimePerFrame) {
  if (avgTimePerFrame <= 0) return AVRational{30000, 1001};
  static const AVRational kStandard[] = {{24000, 1001}, {30000, 1001}, {60000, 1001}};
  auto frameTime = [](AVRational rate) {
    // The duration of one frame at the rate, rounded. For 30000/1001: 10000000*1001/30000 =
    // 333666.7, which rounds to 333667.
    return av_rescale_rnd(10000000, rate.den, rate.num, AV_ROUND_NEAR_INF);
  };
  for (AVRational rate : kStandard) {
    // Any duration within 1 tick of a standard rate's duration returns that rate, so 333667 gives
    // 30000/1001.
    if (std::llabs(frameTime(rate) - avgTimePerFrame) <= 1) return rate;
  }
  for (int fps = 1; fps <= 240; ++fps) {
    // Whole rates from 1 to 240 fps: a duration of 400000 gives 25/1.
    if (std::llabs(frameTime(AVRational{fps, 1}) - avgTimePerFrame) <= 1) return AVRational{fps, 1};
  }
  int num = 0, den = 0;
  // Otherwise the exact reduced fraction: 400001 gives 10000000/400001.
  av_reduce(&num, &den, 10000000, avgTimePerFrame, 1 << 30);
  return AVRational{num, den};
}

REFERENCE_TIME FrameStart(int64_t index, AVRational rate) {
  // index*10^7*den/num, rounded to nearest. Frame 1 at 30000/1001 starts at 333667.
  return av_rescale_rnd(index, int64_t{10000000} * rate.den, rate.num, AV_ROUND_NEAR_INF);
}

}  // namespace dshow
