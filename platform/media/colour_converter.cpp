/*
 * Converts uncompressed video frames to another pixel layout of the same size through a libswscale
 * context. SetMediaType stores one FrameLayout for each pin as it connects. DecideBufferSize sizes
 * output buffers from the output layout. StartStreaming builds the scaler from both layouts, and
 * Transform passes the planes from FramePlanes to sws_scale. Both layouts must be set before
 * streaming starts, since the scaler is built only then and freed on stop.
 */
#include "platform/com/com.h"
#include "platform/media/colour_converter.h"

#include <algorithm>

extern "C" {
#include <libswscale/swscale.h>
}

#include "platform/filters/transform_filter.h"
#include "platform/media/guids.h"
#include "platform/media/object_factory.h"
#include "platform/media/video_formats.h"

namespace dshow {

namespace {

class ColourConverter final : public CTransformFilter {
 public:
  ColourConverter(IUnknown* outer, HRESULT*) : CTransformFilter("ColourConverter", outer, CLSID_Colour) {}
  ~ColourConverter() override { sws_freeContext(scaler_); }

  // Any input that DescribeFrame recognises is accepted; the output offers are built from it
  // later.
  HRESULT CheckInputType(const CMediaType& type) override {
    return DescribeFrame(type) ? com::S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  // Width and height must match, so the scaler only changes pixel format and never resizes.
  HRESULT CheckTransform(const CMediaType& input, const CMediaType& output) override {
    auto in = DescribeFrame(input);
    auto out = DescribeFrame(output);
    if (!in || !out || in->width != out->width || in->height != out->height) {
      return VFW_E_TYPE_NOT_ACCEPTED;
    }
    return com::S_OK;
  }

  // Offers one output type per known subtype, selected by position, at the input's size and frame
  // duration. It reads the input pin's current type, so the input must be connected first.
  HRESULT GetMediaType(int position, CMediaType* type) override {
    if (position < 0) return com::E_INVALIDARG;
    if (position >= kFrameSubtypeCount) return VFW_S_NO_MORE_ITEMS;
    const CMediaType& input = GetPin(0)->CurrentMediaType();
    auto in = DescribeFrame(input);
    if (!in) return com::E_UNEXPECTED;
    return MakeFrameType(FrameSubtype(position), in->width, in->height,
                         VideoInfo(input)->AvgTimePerFrame, type);
  }

  HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType& type) override {
    auto layout = DescribeFrame(type);
    if (!layout) return VFW_E_TYPE_NOT_ACCEPTED;
    (direction == PINDIR_INPUT ? input_ : output_) = *layout;
    return com::S_OK;
  }

  // Asks for at least one buffer of one full output image, and fails if the allocator grants less,
  // since Transform refuses any output sample smaller than that.
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override {
    properties->cBuffers = std::max<LONG>(properties->cBuffers, 1);
    properties->cbBuffer = std::max<LONG>(properties->cbBuffer, output_.imageSize);
    ALLOCATOR_PROPERTIES granted{};
    HRESULT hr = allocator->SetProperties(properties, &granted);
    if (com::FAILED(hr)) return hr;
    return granted.cbBuffer >= output_.imageSize ? com::S_OK : com::E_FAIL;
  }

  HRESULT StartStreaming() override {
    // A scaler left over from an earlier run is freed first, so each start builds one for the
    // current layouts.
    sws_freeContext(scaler_);
    scaler_ = sws_getContext(input_.width, input_.height, input_.format, output_.width, output_.height,
                             output_.format, SWS_BILINEAR, nullptr, nullptr, nullptr);
    return scaler_ ? com::S_OK : com::E_OUTOFMEMORY;
  }

  HRESULT StopStreaming() override {
    sws_freeContext(scaler_);
    scaler_ = nullptr;
    return com::S_OK;
  }

  HRESULT Transform(IMediaSample* input, IMediaSample* output) override {
    BYTE* source = nullptr;
    BYTE* target = nullptr;
    if (com::FAILED(input->GetPointer(&source)) || com::FAILED(output->GetPointer(&target))) {
      return com::E_POINTER;
    }
    // Refuses a partial input frame or a short output buffer before sws_scale could read or write
    // past either one.
    if (input->GetActualDataLength() < input_.imageSize || output->GetSize() < output_.imageSize) {
      return VFW_E_BUFFER_OVERFLOW;
    }
    uint8_t* from[4];
    uint8_t* to[4];
    int fromLines[4], toLines[4];
    FramePlanes(input_, source, from, fromLines);
    FramePlanes(output_, target, to, toLines);
    // The whole frame is converted as one slice starting at row 0, then the output length is set
    // to one full image.
    sws_scale(scaler_, from, fromLines, 0, input_.height, to, toLines);
    output->SetActualDataLength(output_.imageSize);
    return com::S_OK;
  }

 private:
  // Per connection (SetMediaType); read by the streaming thread.
  FrameLayout input_;
  FrameLayout output_;
  // Null outside streaming; sws_freeContext accepts null, so the destructor and StopStreaming need
  // no check.
  SwsContext* scaler_ = nullptr;  // made when streaming starts
};

}  // namespace

HRESULT CreateColourConverter(IUnknown* outer, REFIID iid, void** object) {
  return CreateObject<ColourConverter>(outer, iid, object);
}

}  // namespace dshow
