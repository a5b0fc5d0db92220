/*
 * Implements a video transform filter that only changes frame size and does no pixel work in
 * Transform. The editing side first sets requestedType through put_MediaType while both pins are
 * unconnected, then optionally put_Size; after that, negotiation accepts an output only if it
 * matches that type and size. SetMediaType caches each connected type as a ConnectedFrame under
 * owner's exclusive lock. Transform links each input sample to a PendingSample output, and
 * DrawPending later draws it from those cached frames under the shared side of the same lock.
 */
#include "stavrel/stavrel_filter.h"

#include <cstring>
#include <limits>
#include <new>

#include "platform/filters/guids.h"
#include "stavrel/scaling.h"
#include "stavrel/pending_sample.h"
#include "stavrel/stavrel_input_pin.h"
#include "stavrel/stavrel_mem_alloc.h"
#include "stavrel/stavrel_output_pin.h"
#include "stavrel/stavrel_owner.h"

namespace stavrel {

using dshow::AM_MEDIA_TYPE;
using dshow::CMediaType;
using dshow::HRESULT;
using dshow::VIDEOINFOHEADER;

namespace {

// Both pins register video as the major type and GUID_NULL as the subtype, so any subtype is
// listed.
const dshow::AMOVIESETUP_MEDIATYPE kPinTypes[] = {{&dshow::MEDIATYPE_Video, &com::GUID_NULL}};

// The second flag is the output flag, so "Input" is the input pin and "Output" is the output pin;
// each lists the single entry of kPinTypes.
const dshow::AMOVIESETUP_PIN kPins[] = {
    {u"Input", dshow::FALSE, dshow::FALSE, dshow::FALSE, dshow::FALSE, &com::GUID_NULL, nullptr, 1,
     kPinTypes},
    {u"Output", dshow::FALSE, dshow::TRUE, dshow::FALSE, dshow::FALSE, &com::GUID_NULL, nullptr, 1,
     kPinTypes},
};

// ToScaling copies the header byte for byte, so the two header types must have the same size; only
// the size is checked, not the field layout.
static_assert(sizeof(dshow::BITMAPINFOHEADER) == sizeof(stavrel::BITMAPINFOHEADER));

// Hands the scaling code the header in its own type, so that code does not need the DirectShow
// definitions.
stavrel::BITMAPINFOHEADER ToScaling(const dshow::BITMAPINFOHEADER& header) {
  stavrel::BITMAPINFOHEADER out;
  std::memcpy(&out, &header, sizeof out);
  return out;
}

int64_t ImageSize(const dshow::BITMAPINFOHEADER& header) {
  return stavrel::DibImageSize(ToScaling(header));
}

// The fixed type the output pin offers first: RGB24, 320 x 240.
HRESULT FillDefaultOutputType(CMediaType* type) {
  type->Clear();
  type->majortype = dshow::MEDIATYPE_Video;
  type->subtype = dshow::MEDIASUBTYPE_RGB24;
  type->formattype = dshow::FORMAT_VideoInfo;
  type->bFixedSizeSamples = dshow::TRUE;
  type->bTemporalCompression = dshow::FALSE;
  // 320 x 240 pixels x 3 bytes = 230400; each row is 960 bytes, already a multiple of 4, so no row
  // padding is added.
  type->lSampleSize = 230400;
  auto* video = reinterpret_cast<VIDEOINFOHEADER*>(type->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  if (!video) return com::E_OUTOFMEMORY;
  video->bmiHeader.biSize = sizeof(dshow::BITMAPINFOHEADER);
  video->bmiHeader.biWidth = 320;
  video->bmiHeader.biHeight = 240;
  video->bmiHeader.biPlanes = 1;
  video->bmiHeader.biBitCount = 24;
  video->bmiHeader.biCompression = dshow::BI_RGB;
  video->bmiHeader.biSizeImage = 230400;
  return com::S_OK;
}

}  // namespace

constinit const dshow::AMOVIESETUP_FILTER kStavrelFilterSetup = {
    &CLSID_StavrelFilter, u"Stavrel", dshow::MERIT_DO_NOT_USE, 2, kPins};

// Without hr nothing is created; a filter whose constructor wrote a failure into *hr is still
// returned alongside that failure code.
dshow::CUnknown* StavrelFilter::CreateInstance(dshow::IUnknown* outer, HRESULT* hr) {
  if (!hr) return nullptr;
  auto* filter = new (std::nothrow) StavrelFilter(outer, hr);
  if (!filter) *hr = com::E_OUTOFMEMORY;
  return filter;
}

StavrelFilter::StavrelFilter(dshow::IUnknown* outer, HRESULT* hr)
    : CTransformFilter("StavrelFilter", outer, CLSID_StavrelFilter) {
  // make_shared can throw bad_alloc, which is caught so creation reports E_OUTOFMEMORY; owner and
  // ownAllocator then stay empty.
  try {
    owner = std::make_shared<StavrelOwner>(this);
  } catch (const std::bad_alloc&) {
    if (hr) *hr = com::E_OUTOFMEMORY;
    return;
  }
  HRESULT made = com::S_OK;
  // The allocator gets the shared owner rather than the filter pointer, so samples that outlive
  // the filter reach it only through owner, which Detach clears.
  ownAllocator = new (std::nothrow) StavrelMemAlloc("StavrelMemAlloc", nullptr, &made, owner);
  if (!ownAllocator || com::FAILED(made)) {
    ownAllocator.Reset();
    if (hr) *hr = com::E_OUTOFMEMORY;
  }
}

StavrelFilter::~StavrelFilter() {
  // Samples still held downstream may be read later; from now on they fail.
  if (owner) owner->Detach();
  requestedType.Clear();
  ownAllocator.Reset();
  inputType.Clear();
  outputType.Clear();
}

HRESULT StavrelFilter::NonDelegatingQueryInterface(dshow::REFIID iid, void** object) {
  // IResize is answered by the filter object itself; every other interface goes to the transform
  // base class.
  if (iid == dshow::IID_IResize) return dshow::GetInterface(static_cast<dshow::IResize*>(this), object);
  return CTransformFilter::NonDelegatingQueryInterface(iid, object);
}

dshow::IMemAllocator* StavrelFilter::OwnAllocator() const { return ownAllocator.Get(); }

// IResize ------------------------------------------------------------------

HRESULT StavrelFilter::get_Size(int* height, int* width, dshow::LONG* flag) {
  std::lock_guard lock(StateLock());
  const VIDEOINFOHEADER* video = requestedType.Video();
  // Until put_MediaType has stored a VideoInfo type there is nothing to report, so this returns
  // E_POINTER even when all three pointers are valid.
  if (!height || !width || !flag || !video) return com::E_POINTER;
  *height = video->bmiHeader.biHeight;
  *width = video->bmiHeader.biWidth;
  *flag = stretchMode.load(std::memory_order_relaxed);
  return com::S_OK;
}

HRESULT StavrelFilter::get_InputSize(int* height, int* width) {
  std::lock_guard lock(StateLock());
  const VIDEOINFOHEADER* video = inputType.Video();
  if (!height || !width || !video) return com::E_POINTER;
  *height = video->bmiHeader.biHeight;
  *width = video->bmiHeader.biWidth;
  return com::S_OK;
}

HRESULT StavrelFilter::put_Size(int height, int width, dshow::LONG flag) {
  std::lock_guard lock(StateLock());
  VIDEOINFOHEADER* video = requestedType.Video();
  if (!video) return com::E_UNEXPECTED;
  dshow::BITMAPINFOHEADER& header = video->bmiHeader;
  // With an unchanged size, no reconnect is asked for and only the stretch mode is stored.
  if (height != header.biHeight || width != header.biWidth) {
    dshow::BITMAPINFOHEADER resized = header;
    resized.biHeight = height;
    resized.biWidth = width;
    // The image size is computed on a copy and checked before anything is written, so a rejected
    // size leaves the header, sample size and connection as they were.
    const int64_t size = ImageSize(resized);
    if (size < 0 || size > std::numeric_limits<int32_t>::max()) return com::E_INVALIDARG;
    // The reconnect is requested while the state lock is still held and before the new width and
    // height are written into requestedType.
    if (output_ && output_->IsConnected()) ReconnectPin(output_.get());
    header.biHeight = height;
    header.biWidth = width;
    header.biSizeImage = static_cast<dshow::DWORD>(size);
    requestedType.lSampleSize = static_cast<dshow::ULONG>(size);
  }
  // Stored even when the size is unchanged; a draw already running reads whichever value is
  // current when it loads it.
  stretchMode.store(flag, std::memory_order_relaxed);
  return com::S_OK;
}

HRESULT StavrelFilter::get_MediaType(AM_MEDIA_TYPE* type) {
  std::lock_guard lock(StateLock());
  if (!type) return com::E_POINTER;
  return dshow::CopyMediaType(type, &requestedType);
}

HRESULT StavrelFilter::put_MediaType(const AM_MEDIA_TYPE* type) {
  std::lock_guard lock(StateLock());
  if (!type) return com::E_POINTER;
  // Negotiation compares against requestedType, so it may only be replaced while neither pin is
  // connected.
  if ((input_ && input_->IsConnected()) || (output_ && output_->IsConnected())) {
    return dshow::VFW_E_ALREADY_CONNECTED;
  }
  // Only a video type with a VideoInfo block and a non-zero sample size is accepted.
  if (type->majortype != dshow::MEDIATYPE_Video || !dshow::VideoInfo(*type) ||
      type->lSampleSize == 0) {
    return dshow::VFW_E_INVALID_MEDIA_TYPE;
  }
  return com::FAILED(requestedType.Set(*type)) ? com::E_FAIL : com::S_OK;
}

// Pins and negotiation -----------------------------------------------------

dshow::CBasePin* StavrelFilter::GetPin(int index) {
  // The filter has exactly two pins, 0 for input and 1 for output.
  if (index != 0 && index != 1) return nullptr;
  std::lock_guard lock(StateLock());
  // The output side consults the input pin, so asking for the output makes both.
  if (!input_) {
    HRESULT hr = com::S_OK;
    input_.reset(new (std::nothrow) StavrelInputPin(this, &hr));
    // A pin whose constructor reported failure is discarded, so a later GetPin call tries to make
    // it again.
    if (input_ && com::FAILED(hr)) input_.reset();
    if (!input_) return nullptr;
  }
  if (index == 0) return input_.get();
  if (!output_) {
    HRESULT hr = com::S_OK;
    output_.reset(new (std::nothrow) StavrelOutputPin(this, &hr));
    if (output_ && com::FAILED(hr)) output_.reset();
  }
  return output_.get();
}

HRESULT StavrelFilter::CheckInputType(const CMediaType& type) {
  const VIDEOINFOHEADER* video = type.Video();
  if (type.majortype != dshow::MEDIATYPE_Video || !video) return com::E_FAIL;
  // The input subtype must equal the requested one, so the filter never changes pixel format, only
  // size; any non-zero width is allowed, but only a positive height.
  if (type.subtype != requestedType.subtype) return com::E_FAIL;
  if (video->bmiHeader.biWidth == 0 || video->bmiHeader.biHeight <= 0) return com::E_FAIL;
  return com::S_OK;
}

// Besides a valid input, the output must match requestedType in major type, subtype, format type,
// width and height; other header fields are not compared.
HRESULT StavrelFilter::CheckTransform(const CMediaType& input, const CMediaType& output) {
  if (CheckInputType(input) != com::S_OK) return com::E_FAIL;
  const VIDEOINFOHEADER* wanted = requestedType.Video();
  const VIDEOINFOHEADER* offered = output.Video();
  if (!wanted || !offered) return com::E_FAIL;
  if (output.majortype != requestedType.majortype || output.subtype != requestedType.subtype ||
      output.formattype != requestedType.formattype) {
    return com::E_FAIL;
  }
  if (offered->bmiHeader.biWidth != wanted->bmiHeader.biWidth ||
      offered->bmiHeader.biHeight != wanted->bmiHeader.biHeight) {
    return com::E_FAIL;
  }
  return com::S_OK;
}

// Offers two output types while the input is connected. Position 0 is the fixed RGB24 320 x 240
// type and position 1 is requestedType. The fixed type passes CheckTransform only when
// requestedType is itself RGB24, VideoInfo and 320 x 240.
HRESULT StavrelFilter::GetMediaType(int position, CMediaType* type) {
  if (!type) return com::E_POINTER;
  if (!input_ || !input_->IsConnected()) return com::E_UNEXPECTED;
  if (position > 1) return dshow::VFW_S_NO_MORE_ITEMS;
  if (position == 0) return FillDefaultOutputType(type);
  return com::FAILED(type->Set(requestedType)) ? com::E_OUTOFMEMORY : com::S_OK;
}

HRESULT StavrelFilter::DecideBufferSize(dshow::IMemAllocator* allocator,
                                        dshow::ALLOCATOR_PROPERTIES* properties) {
  if (!allocator || !properties) return com::E_POINTER;
  if (!input_ || !input_->IsConnected()) return com::E_UNEXPECTED;
  const VIDEOINFOHEADER* wanted = requestedType.Video();
  if (!wanted) return com::E_FAIL;
  // The buffer size comes from requestedType's biSizeImage, as put_Size computes it; it must fit
  // cbBuffer, which is a LONG.
  const dshow::DWORD size = wanted->bmiHeader.biSizeImage;
  if (size == 0 || size > static_cast<dshow::DWORD>(std::numeric_limits<int32_t>::max())) {
    return com::E_FAIL;
  }
  // One buffer only, so only one output sample can be out at a time.
  properties->cBuffers = 1;
  properties->cbBuffer = static_cast<dshow::LONG>(size);
  dshow::ALLOCATOR_PROPERTIES granted{};
  if (com::FAILED(allocator->SetProperties(properties, &granted))) return com::E_FAIL;
  // The allocator may grant more than asked; fewer buffers or smaller buffers count as failure.
  if (granted.cBuffers < 1 || granted.cbBuffer < properties->cbBuffer) return com::E_FAIL;
  return com::S_OK;
}

// Only a BI_RGB format is marked drawable; imageSize is DibImageSize of the copied header and is
// later both the output data length and the minimum buffer size for a draw.
StavrelFilter::ConnectedFrame StavrelFilter::Describe(const CMediaType& type) {
  ConnectedFrame frame;
  if (const VIDEOINFOHEADER* video = type.Video()) {
    frame.hasFormat = true;
    frame.header = ToScaling(video->bmiHeader);
    frame.drawable = frame.header.biCompression == stavrel::BI_RGB;
    frame.imageSize = stavrel::DibImageSize(frame.header);
  }
  return frame;
}

HRESULT StavrelFilter::SetMediaType(dshow::PIN_DIRECTION direction, const CMediaType& type) {
  // The exclusive lock keeps any draw from reading a type and its ConnectedFrame while they are
  // being replaced.
  auto change = owner->LockForChange();
  const bool input = direction == dshow::PINDIR_INPUT;
  CMediaType& target = input ? inputType : outputType;
  HRESULT hr = target.Set(type);
  (input ? inputFrame : outputFrame) = Describe(target);
  return hr;
}

HRESULT StavrelFilter::BreakConnect(dshow::PIN_DIRECTION direction) {
  auto change = owner->LockForChange();
  (direction == dshow::PINDIR_INPUT ? inputType : outputType).majortype = com::GUID_NULL;
  return com::S_OK;
}

const dshow::AMOVIESETUP_FILTER* StavrelFilter::GetSetupData() { return &kStavrelFilterSetup; }

// Streaming -----------------------------------------------------------------

HRESULT StavrelFilter::Transform(dshow::IMediaSample* input, dshow::IMediaSample* output) {
  // The preroll flag is carried over now, because the output is delivered before any drawing
  // happens.
  output->SetPreroll(input->IsPreroll() == com::S_OK);
  // The data length is set to the full image size although the buffer is drawn only when it is
  // first read.
  if (outputFrame.hasFormat) output->SetActualDataLength(static_cast<dshow::LONG>(outputFrame.imageSize));
  // Only samples from the filter's own allocator are PendingSample objects; for any other output
  // sample nothing is attached and nothing is ever drawn.
  if (auto* pending = dynamic_cast<PendingSample*>(output)) pending->AttachSource(input);
  return com::S_OK;
}

// Reached through owner's Draw, under its shared lock, so inputFrame and outputFrame cannot change
// during the draw.
HRESULT StavrelFilter::DrawPending(dshow::IMediaSample* source, dshow::IMediaSample* destination) {
  if (!source || !destination) return com::E_POINTER;
  dshow::BYTE* sourceBits = nullptr;
  dshow::BYTE* destinationBits = nullptr;
  if (com::FAILED(source->GetPointer(&sourceBits)) ||
      com::FAILED(destination->GetPointer(&destinationBits))) {
    return com::E_FAIL;
  }
  // Both connected formats must be uncompressed BI_RGB before the kernel is called.
  if (!inputFrame.drawable || !outputFrame.drawable) return com::E_FAIL;
  // Each buffer must hold at least its connected image, so the draw cannot run past either buffer.
  if (source->GetSize() < inputFrame.imageSize || destination->GetSize() < outputFrame.imageSize) {
    return com::E_FAIL;
  }
  stavrel::DrawFrame(inputFrame.header, sourceBits, outputFrame.header, destinationBits,
                     stretchMode.load(std::memory_order_relaxed));
  return com::S_OK;
}

}  // namespace stavrel
