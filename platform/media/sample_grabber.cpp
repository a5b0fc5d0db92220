/*
 * Builds the sample grabber filter, a pass-through whose input hands every received sample,
 * unchanged, to the downstream pin's IMemInputPin on the calling thread, and relays end of stream,
 * flushes and segments to the output when it is connected. Both pins consult
 * SampleGrabber::Accepts, so the one restriction set through ISampleGrabber::SetMediaType governs
 * both connections. Types and allocators are borrowed across the filter: the input proposes and
 * checks types against the downstream pin, the output offers only the input's current type, and
 * each side is handed the other's allocator, so the input must connect before the output.
 */
#include "platform/com/com.h"
#include "platform/media/sample_grabber.h"

#include <algorithm>
#include <memory>

#include "platform/filters/base_filter.h"
#include "platform/filters/input_pin.h"
#include "platform/filters/output_pin.h"
#include "platform/media/guids.h"
#include "platform/media/object_factory.h"

namespace dshow {

namespace {

using com::ComPtr;

class SampleGrabber;

class GrabberInput final : public CBaseInputPin {
 public:
  GrabberInput(SampleGrabber* grabber, HRESULT* hr);

  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  HRESULT GetAllocator(IMemAllocator** allocator) override;
  HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) override;

  // The allocator the upstream pin chose, and whether it said read-only.
  ComPtr<IMemAllocator> Chosen() const { return allocator_; }

 protected:
  HRESULT CheckMediaType(const CMediaType& type) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;

 private:
  SampleGrabber* const grabber_;
};

class GrabberOutput final : public CBaseOutputPin {
 public:
  GrabberOutput(SampleGrabber* grabber, HRESULT* hr);

  // The downstream pin's IMemInputPin (null when not connected); fixed while
  // streaming.
  IMemInputPin* Downstream() const { return inputPin_.Get(); }

 protected:
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT CheckMediaType(const CMediaType& type) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override;

 private:
  SampleGrabber* const grabber_;
};

// Owns both pins and the type restriction; the pins keep only a raw back pointer to it, which is
// why they are destroyed inside its destructor.
class SampleGrabber final : public CBaseFilter, public ISampleGrabber {
 public:
  SampleGrabber(IUnknown* outer, HRESULT* hr)
      : CBaseFilter("SampleGrabber", outer, CLSID_SampleGrabber),
        input_(std::make_unique<GrabberInput>(this, hr)),
        output_(std::make_unique<GrabberOutput>(this, hr)) {}
  // Destroys the output before the input while the filter itself is still whole, since both pins
  // point back at it.
  ~SampleGrabber() override {
    output_.reset();
    input_.reset();
  }

  DSHOW_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == ISampleGrabber::kIid) return GetInterface(static_cast<ISampleGrabber*>(this), object);
    return CBaseFilter::NonDelegatingQueryInterface(iid, object);
  }

  // Pin 0 is the input and pin 1 the output; any other index gives null.
  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int index) override {
    if (index == 0) return input_.get();
    if (index == 1) return output_.get();
    return nullptr;
  }

  // ISampleGrabber
  HRESULT SetMediaType(const AM_MEDIA_TYPE* type) override {
    if (!type) return com::E_POINTER;
    // Taken under the state lock, which Accepts also expects; a new restriction is only consulted
    // by later CheckMediaType calls, not by live connections.
    std::lock_guard lock(StateLock());
    return restriction_.Set(*type);
  }
  HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* type) override {
    return input_->ConnectionMediaType(type);
  }

  // Under the state lock: whether the restriction lets the type through.
  bool Accepts(const AM_MEDIA_TYPE& type) const {
    // GUID_NULL in the subtype or format type means any value: with major type Video and both
    // others GUID_NULL, every video type passes and every audio type fails.
    if (restriction_.IsEmpty()) return true;
    if (type.majortype != restriction_.majortype) return false;
    if (restriction_.subtype != GUID_NULL && type.subtype != restriction_.subtype) return false;
    if (restriction_.formattype != GUID_NULL && type.formattype != restriction_.formattype) return false;
    return true;
  }

  GrabberInput* Input() const { return input_.get(); }
  GrabberOutput* Output() const { return output_.get(); }

 private:
  CMediaType restriction_;  // under the state lock
  std::unique_ptr<GrabberInput> input_;
  std::unique_ptr<GrabberOutput> output_;
};

// Input ----------------------------------------------------------------------

GrabberInput::GrabberInput(SampleGrabber* grabber, HRESULT* hr)
    : CBaseInputPin("GrabberInput", grabber, hr, u"Input"), grabber_(grabber) {}

// The base class checks the state and the sample first; any result other than S_OK, S_FALSE
// included, is returned without forwarding. The very same sample object goes downstream and the
// downstream result is returned upstream, so a refusal there stops the upstream pin too; with
// nothing downstream the sample is dropped with S_OK.
HRESULT GrabberInput::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != com::S_OK) return hr;
  IMemInputPin* downstream = grabber_->Output()->Downstream();
  return downstream ? downstream->Receive(sample) : com::S_OK;
}

// Streaming state is checked first; with no output connection the end of stream is swallowed and
// S_OK returned.
HRESULT GrabberInput::EndOfStream() {
  HRESULT hr = CheckStreaming();
  if (hr != com::S_OK) return hr;
  if (!grabber_->Output()->IsConnected()) return com::S_OK;
  return grabber_->Output()->DeliverEndOfStream();
}

HRESULT GrabberInput::BeginFlush() {
  CBaseInputPin::BeginFlush();
  return grabber_->Output()->IsConnected() ? grabber_->Output()->DeliverBeginFlush() : com::S_OK;
}

HRESULT GrabberInput::EndFlush() {
  CBaseInputPin::EndFlush();
  return grabber_->Output()->IsConnected() ? grabber_->Output()->DeliverEndFlush() : com::S_OK;
}

// Records the segment on this pin before relaying it downstream.
HRESULT GrabberInput::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  CBasePin::NewSegment(start, stop, rate);
  if (!grabber_->Output()->IsConnected()) return com::S_OK;
  return grabber_->Output()->DeliverNewSegment(start, stop, rate);
}

// Hands the upstream pin the downstream pin's own allocator when there is one, so the buffers it
// fills can be passed on without copying; before the output connects, the base class supplies one.
HRESULT GrabberInput::GetAllocator(IMemAllocator** allocator) {
  if (!allocator) return com::E_POINTER;
  std::lock_guard lock(StateLock());
  if (IMemInputPin* downstream = grabber_->Output()->Downstream()) {
    return downstream->GetAllocator(allocator);
  }
  return CBaseInputPin::GetAllocator(allocator);
}

// Reports the downstream pin's requirements; with nothing connected downstream it answers
// E_NOTIMPL.
HRESULT GrabberInput::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) {
  std::lock_guard lock(StateLock());
  if (IMemInputPin* downstream = grabber_->Output()->Downstream()) {
    return downstream->GetAllocatorRequirements(properties);
  }
  return com::E_NOTIMPL;
}

// A type must pass the restriction and, once the output is connected, the downstream pin's
// QueryAccept, because samples reach that pin unchanged.
HRESULT GrabberInput::CheckMediaType(const CMediaType& type) {
  if (!grabber_->Accepts(type)) return VFW_E_TYPE_NOT_ACCEPTED;
  GrabberOutput* output = grabber_->Output();
  if (output->IsConnected() && output->GetConnected()->QueryAccept(&type) != com::S_OK) {
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  return com::S_OK;
}

// Proposes the downstream pin's types in its own order: position n skips n entries and takes the
// next, so position 2 yields the third type. Without a downstream connection, or when enumeration
// fails, it proposes nothing.
HRESULT GrabberInput::GetMediaType(int position, CMediaType* type) {
  GrabberOutput* output = grabber_->Output();
  if (!output->IsConnected()) return VFW_S_NO_MORE_ITEMS;
  ComPtr<IEnumMediaTypes> theirs;
  if (com::FAILED(output->GetConnected()->EnumMediaTypes(theirs.GetAddressOf())) || !theirs) {
    return VFW_S_NO_MORE_ITEMS;
  }
  if (position > 0 && theirs->Skip(static_cast<ULONG>(position)) != com::S_OK) return VFW_S_NO_MORE_ITEMS;
  AM_MEDIA_TYPE* next = nullptr;
  ULONG fetched = 0;
  if (theirs->Next(1, &next, &fetched) != com::S_OK || !next) return VFW_S_NO_MORE_ITEMS;
  HRESULT hr = type->Set(*next);
  // Next handed out a copy this pin owns; it is freed once type holds its own copy.
  DeleteMediaType(next);
  return hr;
}

// Output ---------------------------------------------------------------------

GrabberOutput::GrabberOutput(SampleGrabber* grabber, HRESULT* hr)
    : CBaseOutputPin("GrabberOutput", grabber, hr, u"Output"), grabber_(grabber) {}

// Refuses to connect before the input, because the output's type and allocator are both taken from
// the input connection.
HRESULT GrabberOutput::CheckConnect(IPin* pin) {
  if (!grabber_->Input()->IsConnected()) return VFW_E_NOT_CONNECTED;
  return CBaseOutputPin::CheckConnect(pin);
}

HRESULT GrabberOutput::CheckMediaType(const CMediaType& type) {
  GrabberInput* input = grabber_->Input();
  if (!input->IsConnected()) return VFW_E_NOT_CONNECTED;
  // Only the input's exact current type is accepted, so both connections carry the same format.
  if (!grabber_->Accepts(type) || !IsEqualMediaType(type, input->CurrentMediaType())) {
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  return com::S_OK;
}

HRESULT GrabberOutput::GetMediaType(int position, CMediaType* type) {
  GrabberInput* input = grabber_->Input();
  if (!input->IsConnected()) return VFW_E_NOT_CONNECTED;
  if (position != 0) return VFW_S_NO_MORE_ITEMS;
  return type->Set(input->CurrentMediaType());
}

HRESULT GrabberOutput::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
  if (!pin || !allocator) return com::E_POINTER;
  *allocator = nullptr;
  // The upstream pin's buffers go through as they are: the downstream pin
  // is told to expect them.
  ComPtr<IMemAllocator> chosen = grabber_->Input()->Chosen();
  // Without an allocator from the upstream side, the usual negotiation applies.
  if (!chosen) return CBaseOutputPin::DecideAllocator(pin, allocator);
  // Passes the input's read-only flag on, since the downstream pin receives the same buffers the
  // upstream pin filled.
  HRESULT hr = pin->NotifyAllocator(chosen.Get(), grabber_->Input()->IsReadOnly() ? TRUE : FALSE);
  if (com::FAILED(hr)) return hr;
  *allocator = chosen.Detach();
  return com::S_OK;
}

HRESULT GrabberOutput::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) {
  const CMediaType& type = grabber_->Input()->CurrentMediaType();
  // At least one buffer, each at least the input type's sample size: a request for 0 buffers of
  // 1000 bytes with lSampleSize 4096 becomes 1 buffer of 4096.
  properties->cBuffers = std::max<LONG>(properties->cBuffers, 1);
  properties->cbBuffer = std::max<LONG>(properties->cbBuffer, static_cast<LONG>(type.lSampleSize));
  ALLOCATOR_PROPERTIES granted{};
  return allocator->SetProperties(properties, &granted);
}

}  // namespace

HRESULT CreateSampleGrabber(IUnknown* outer, REFIID iid, void** object) {
  return CreateObject<SampleGrabber>(outer, iid, object);
}

}  // namespace dshow
