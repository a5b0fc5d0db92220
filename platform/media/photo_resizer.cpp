/*
 * Fits one decoded photo into the group's frame, either through a COM resizer filter wired into a
 * temporary chain of two private filters or with libswscale. Resize allocates the frame.
 * ResizeThroughClass then creates and configures the resizer and connects push pin, resizer and
 * collect pin. It pauses the three filters, downstream first, delivers one sample and copies out
 * the sample collected. Finally it stops and disconnects everything. When the class cannot be had,
 * builtin_ becomes true and BuiltinResize serves this and every later call. BuiltinResize
 * zero-fills the frame and reproduces the crop, letterbox and no-letterbox geometry.
 */
#include "platform/media/photo_resizer.h"

#include <cstdio>
#include <cstring>
#include <new>

extern "C" {
#include <libswscale/swscale.h>
}

#include "platform/com/com.h"
#include "platform/filters/base_filter.h"
#include "platform/filters/guids.h"
#include "platform/filters/input_pin.h"
#include "platform/filters/output_pin.h"
#include "platform/media/interfaces.h"

namespace dshow {

namespace {

using com::ComPtr;

// Formats as "0x" plus eight hex digits, ten characters, which fit the 16-byte buffer with the
// terminator.
std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

bool Fail(std::string* reason, std::string text) {
  *reason = std::move(text);
  return false;
}

// The photo's type: RGB24 VideoInfo of its decoded size.
CMediaType PhotoType(const Picture& photo) {
  // The positive biHeight marks the photo as bottom-up, as a Picture is stored; the sizes use the
  // padded stride, so a 5 x 2 photo has stride 16 and 32 bytes.
  CMediaType type;
  type.majortype = MEDIATYPE_Video;
  type.subtype = MEDIASUBTYPE_RGB24;
  type.formattype = FORMAT_VideoInfo;
  type.bFixedSizeSamples = TRUE;
  type.bTemporalCompression = FALSE;
  type.lSampleSize = static_cast<ULONG>(photo.ImageSize());
  // When the format buffer cannot be allocated, pbFormat stays null and the fields are left unset;
  // Resize checks for that.
  if (auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)))) {
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = photo.width;
    info->bmiHeader.biHeight = photo.height;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = 24;
    info->bmiHeader.biCompression = BI_RGB;
    info->bmiHeader.biSizeImage = static_cast<DWORD>(photo.ImageSize());
  }
  return type;
}

// Hands the photo to the resizer: one buffer of the photo's size.
class PushPin final : public CBaseOutputPin {
 public:
  PushPin(CBaseFilter* filter, HRESULT* hr, const CMediaType& type)
      : CBaseOutputPin("PushPin", filter, hr, u"Photo"), type_(type) {}

 protected:
  // Accepts only this exact type, so the resizer cannot negotiate a different input.
  HRESULT CheckMediaType(const CMediaType& type) override {
    return IsEqualMediaType(type, type_) ? com::S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int position, CMediaType* type) override {
    if (position != 0) return VFW_S_NO_MORE_ITEMS;
    return type->Set(type_);
  }
  // One buffer, at least the photo's size; an allocator giving fewer or smaller buffers fails the
  // connection.
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override {
    properties->cBuffers = 1;
    properties->cbBuffer = static_cast<LONG>(type_.lSampleSize);
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = allocator->SetProperties(properties, &actual);
    if (com::FAILED(hr)) return hr;
    return actual.cBuffers >= 1 && actual.cbBuffer >= properties->cbBuffer ? com::S_OK : com::E_FAIL;
  }

 private:
  const CMediaType type_;
};

// Takes the resizer's output: the group's type, one sample kept until read.
class CollectPin final : public CBaseInputPin {
 public:
  CollectPin(CBaseFilter* filter, HRESULT* hr, int width, int height)
      : CBaseInputPin("CollectPin", filter, hr, u"Frame"), width_(width), height_(height) {}

  HRESULT Receive(IMediaSample* sample) override {
    // Any result other than S_OK from the base class, S_FALSE included, is passed back without
    // keeping the sample.
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != com::S_OK) return hr;
    // Holding a reference keeps the resizer's output buffer alive after Deliver returns, until
    // Take.
    collected_ = sample;
    return com::S_OK;
  }
  // End of stream is accepted and otherwise ignored.
  HRESULT EndOfStream() override { return com::S_OK; }

  // Moves the sample out, leaving collected_ empty.
  ComPtr<IMediaSample> Take() { return std::move(collected_); }

 protected:
  HRESULT CheckMediaType(const CMediaType& type) override {
    const VIDEOINFOHEADER* info = type.Video();
    // Only RGB24 at the group's exact width and height, sign of the height included, so the output
    // is bottom-up like the frame.
    if (type.majortype != MEDIATYPE_Video || type.subtype != MEDIASUBTYPE_RGB24 || !info ||
        info->bmiHeader.biWidth != width_ || info->bmiHeader.biHeight != height_) {
      return VFW_E_TYPE_NOT_ACCEPTED;
    }
    return com::S_OK;
  }

 private:
  const int width_;
  const int height_;
  ComPtr<IMediaSample> collected_;  // the chain's one thread only
};

// The two ends of a chain: private filters, never in a graph. Each end is a
// filter of its own, so that connecting the chain takes the filters' locks
// in one order (upstream before downstream), as in any graph.
template <class PinType>
class ChainEnd final : public CBaseFilter {
 public:
  template <class... Args>
  ChainEnd(HRESULT* hr, Args&&... args)
      : CBaseFilter("ResizeChainEnd", nullptr, GUID_NULL), pin(this, hr, std::forward<Args>(args)...) {}

  int GetPinCount() override { return 1; }
  // The one pin is at index 0; any other index has no pin.
  CBasePin* GetPin(int index) override { return index == 0 ? &pin : nullptr; }

  PinType pin;
};

// Returns the first pin in the wanted direction; null when enumeration fails or runs out.
ComPtr<IPin> PinOf(IBaseFilter* filter, PIN_DIRECTION wanted) {
  ComPtr<IEnumPins> pins;
  if (com::FAILED(filter->EnumPins(pins.GetAddressOf())) || !pins) return nullptr;
  for (;;) {
    ComPtr<IPin> pin;
    ULONG fetched = 0;
    if (pins->Next(1, pin.GetAddressOf(), &fetched) != com::S_OK || !pin) return nullptr;
    PIN_DIRECTION direction{};
    if (com::SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted) return pin;
  }
}

// A class that cannot be had at all, as opposed to one that fails later.
bool ClassUnavailable(HRESULT hr) {
  // E_NOINTERFACE covers a class that exists but has no IResize.
  return hr == com::REGDB_E_CLASSNOTREG || hr == com::CO_E_DLLNOTFOUND || hr == com::CO_E_ERRORINDLL ||
         hr == com::CLASS_E_CLASSNOTAVAILABLE || hr == com::E_NOINTERFACE;
}

}  // namespace

// The width and height come from the group type's VideoInfo, or 0 when it has none; GUID_NULL
// selects the built-in resize from the start.
PhotoResizer::PhotoResizer(const GUID& resizerClass, const CMediaType& groupType)
    : resizerClass_(resizerClass),
      groupType_(groupType),
      width_(groupType.Video() ? groupType.Video()->bmiHeader.biWidth : 0),
      height_(groupType.Video() ? groupType.Video()->bmiHeader.biHeight : 0),
      builtin_(resizerClass == GUID_NULL) {}

bool PhotoResizer::Resize(const Picture& photo, int stretchMode, Picture* frame, std::string* reason) {
  // The frame is allocated before either path runs, so both draw into the group's size.
  if (!frame->Allocate(width_, height_)) return Fail(reason, "out of memory");
  if (!builtin_) return ResizeThroughClass(photo, stretchMode, frame, reason);
  if (!BuiltinResize(photo, stretchMode, frame)) return Fail(reason, "the built-in resize failed");
  return true;
}

bool PhotoResizer::ResizeThroughClass(const Picture& photo, int stretchMode, Picture* frame,
                                      std::string* reason) {
  ComPtr<IBaseFilter> resizer;
  HRESULT hr = com::CoCreateInstance(resizerClass_, nullptr, com::CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void**>(resizer.GetAddressOf()));
  ComPtr<IResize> resize;
  if (com::SUCCEEDED(hr)) hr = resizer->QueryInterface(IID_IResize, reinterpret_cast<void**>(resize.GetAddressOf()));
  // The switch to the built-in resize lasts for this object, so later photos do not try the class
  // again.
  if (ClassUnavailable(hr)) {
    builtin_ = true;
    return BuiltinResize(photo, stretchMode, frame) || Fail(reason, "the built-in resize failed");
  }
  if (com::FAILED(hr)) return Fail(reason, "the resizer cannot be created (" + Hex(hr) + ")");

  // Configured before anything is connected: a size change on a connected
  // resizer would ask for a reconnection.
  hr = resize->put_MediaType(&groupType_);
  // put_Size takes the height before the width.
  if (com::SUCCEEDED(hr)) hr = resize->put_Size(height_, width_, stretchMode);
  if (com::FAILED(hr)) return Fail(reason, "the resizer refuses the frame format (" + Hex(hr) + ")");

  const CMediaType photoType = PhotoType(photo);
  // PhotoType leaves pbFormat null when its format buffer could not be allocated.
  if (!photoType.pbFormat) return Fail(reason, "out of memory");
  HRESULT made = com::S_OK;
  // Both ends report construction failures into the same made, checked once both exist.
  auto* push = new (std::nothrow) ChainEnd<PushPin>(&made, photoType);
  ComPtr<IBaseFilter> pushFilter(push);
  auto* collect = new (std::nothrow) ChainEnd<CollectPin>(&made, width_, height_);
  ComPtr<IBaseFilter> collectFilter(collect);
  if (!push || !collect || com::FAILED(made)) return Fail(reason, "out of memory");

  ComPtr<IPin> in = PinOf(resizer.Get(), PINDIR_INPUT);
  ComPtr<IPin> out = PinOf(resizer.Get(), PINDIR_OUTPUT);
  if (!in || !out) return Fail(reason, "the resizer has no pins");

  bool ok = false;
  ComPtr<IMediaSample> drawn;
  // Connects with the exact photo type, which PushPin's CheckMediaType requires.
  hr = push->pin.Connect(in.Get(), &photoType);
  if (com::FAILED(hr)) {
    Fail(reason, "the resizer refuses the photo (" + Hex(hr) + ")");
  } else if (com::FAILED(hr = out->Connect(static_cast<IPin*>(&collect->pin), nullptr))) {
    Fail(reason, "the resizer cannot deliver the frame format (" + Hex(hr) + ")");
  } else if (com::FAILED(hr = collectFilter->Pause()) || com::FAILED(hr = resizer->Pause()) ||
             com::FAILED(hr = pushFilter->Pause())) {
    Fail(reason, "the resizer cannot start (" + Hex(hr) + ")");
  } else {
    ComPtr<IMediaSample> sample;
    BYTE* bytes = nullptr;
    // Uses the single buffer that DecideBufferSize asked for.
    hr = push->pin.GetDeliveryBuffer(sample.GetAddressOf(), nullptr, nullptr, 0);
    if (com::SUCCEEDED(hr)) hr = sample->GetPointer(&bytes);
    // A buffer smaller than the photo would overflow in the memcpy below, so it counts as a
    // failure.
    if (com::SUCCEEDED(hr) && static_cast<size_t>(sample->GetSize()) < photo.ImageSize()) hr = com::E_FAIL;
    if (com::SUCCEEDED(hr)) {
      std::memcpy(bytes, photo.bits.get(), photo.ImageSize());
      sample->SetActualDataLength(static_cast<LONG>(photo.ImageSize()));
      // One sample with an arbitrary span of 0 to 1, marked as a sync point.
      REFERENCE_TIME start = 0, stop = 1;
      sample->SetTime(&start, &stop);
      sample->SetSyncPoint(TRUE);
      hr = push->pin.Deliver(sample.Get());
    }
    // The input sample is released before Take, so its buffer goes back to the allocator.
    sample.Reset();
    drawn = collect->pin.Take();
    if (com::FAILED(hr) || !drawn) {
      Fail(reason, "the resizer did not take the photo (" + Hex(com::FAILED(hr) ? hr : com::E_FAIL) + ")");
    } else {
      // The picture is drawn by this first read; a failed draw would leave
      // the buffer as it was, and a second read would not say so.
      bytes = nullptr;
      hr = drawn->GetPointer(&bytes);
      if (com::FAILED(hr) || !bytes) {
        Fail(reason, "the resizer could not draw the photo (" + Hex(com::FAILED(hr) ? hr : com::E_POINTER) + ")");
      } else if (static_cast<size_t>(drawn->GetSize()) < frame->ImageSize()) {
        Fail(reason, "the resizer's frame is too small");
      } else {
        std::memcpy(frame->bits.get(), bytes, frame->ImageSize());
        ok = true;
      }
    }
    // Releasing the output sample at once returns the resizer's output buffer.
    drawn.Reset();
  }
  // Reached on every path once the pins are found: stops upstream first, then disconnects both
  // sides of each connection.
  pushFilter->Stop();
  resizer->Stop();
  collectFilter->Stop();
  push->pin.Disconnect();
  in->Disconnect();
  out->Disconnect();
  collect->pin.Disconnect();
  return ok;
}

bool BuiltinResize(const Picture& photo, int stretchMode, Picture* frame) {
  // The zero fill makes the bands black; a zero or negative size leaves an all-black frame and
  // counts as success.
  std::memset(frame->bits.get(), 0, frame->ImageSize());
  const int sw0 = photo.width, sh0 = photo.height, dw0 = frame->width, dh0 = frame->height;
  if (sw0 <= 0 || sh0 <= 0 || dw0 <= 0 || dh0 <= 0) return true;

  if (stretchMode == RESIZEF_CROP) {
    // Centred copy without scaling: a photo 800 wide in a frame 640 wide gives dxo -80, so 640
    // columns are copied from source column 80. A photo 400 wide gives dxo 120, so it lands at
    // frame column 120. Rows work the same way.
    const int dxo = (dw0 - sw0) >> 1, dyo = (dh0 - sh0) >> 1;
    const int columns = dxo >= 0 ? sw0 : dw0;
    const int rows = dyo >= 0 ? sh0 : dh0;
    for (int r = 0; r < rows; ++r) {
      const int sr = dyo >= 0 ? r : r - dyo;
      const int dr = dyo >= 0 ? r + dyo : r;
      std::memcpy(frame->bits.get() + static_cast<size_t>(dr) * frame->stride + (dxo >= 0 ? dxo : 0) * 3,
                  photo.bits.get() + static_cast<size_t>(sr) * photo.stride + (dxo >= 0 ? 0 : -dxo) * 3,
                  static_cast<size_t>(columns) * 3);
    }
    return true;
  }

  // The source and destination rectangles, in pixels and memory rows, by
  // the resizer's rules.
  int64_t sx = 0, sy = 0, sw = sw0, sh = sh0, dx = 0, dy = 0, dw = dw0, dh = dh0;
  // Any other stretch mode, or equal ratios, scales the whole photo onto the whole frame.
  const double rH = static_cast<double>(dh0) / sh0, rW = static_cast<double>(dw0) / sw0;
  if (stretchMode == RESIZEF_PRESERVEASPECTRATIO_NOLETTERBOX && rH != rW) {
    if (rH < rW) {
      // No letterbox keeps the full width and cuts a central band: a 1000 x 1000 photo into 640 x
      // 480 gives sh = 1000 x 480 / 640 = 750 and sy = 125.
      sh = static_cast<int64_t>(sw0) * dh0 / dw0;
      sy = (sh0 - sh) / 2;
    } else {
      sw = static_cast<int64_t>(sh0) * dw0 / dh0;
      sx = (sw0 - sw) / 2;
    }
  } else if (stretchMode == RESIZEF_PRESERVEASPECTRATIO && rH != rW) {
    if (rH < rW) {
      // Preserve aspect ratio fits the height and centres: the same 1000 x 1000 photo into 640 x
      // 480 gives dw = 480 and dx = 80, so there are 80-pixel black bands on each side.
      dw = static_cast<int64_t>(dh0) * sw0 / sh0;
      dx = (dw0 - dw) / 2;
    } else {
      dh = static_cast<int64_t>(dw0) * sh0 / sw0;
      dy = (dh0 - dh) / 2;
    }
  }
  // A rectangle rounded down to nothing leaves the frame black.
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return true;
  // Area averaging when either side shrinks, bilinear otherwise.
  const int flags = (dw < sw || dh < sh) ? SWS_AREA : SWS_BILINEAR;
  SwsContext* context = sws_getContext(static_cast<int>(sw), static_cast<int>(sh), AV_PIX_FMT_BGR24,
                                       static_cast<int>(dw), static_cast<int>(dh), AV_PIX_FMT_BGR24, flags, nullptr,
                                       nullptr, nullptr);
  if (!context) return false;
  // The offsets count rows from the bottom in bottom-up memory; the rectangles are centred, so
  // that matches counting from the top.
  const uint8_t* source[1] = {photo.bits.get() + sy * photo.stride + sx * 3};
  const int sourceStride[1] = {photo.stride};
  uint8_t* target[1] = {frame->bits.get() + dy * frame->stride + dx * 3};
  const int targetStride[1] = {frame->stride};
  sws_scale(context, source, sourceStride, 0, static_cast<int>(sh), target, targetStride);
  sws_freeContext(context);
  return true;
}

}  // namespace dshow
