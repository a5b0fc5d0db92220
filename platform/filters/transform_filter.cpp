/*
 * Base filter that turns each input sample into one output sample. Calls from the input pin arrive
 * at Receive and at the flush, segment and end-of-stream methods, which forward to the output pin.
 * Pause and Stop bracket streaming with the StartStreaming and StopStreaming hooks, and GetPin
 * creates the pins on first use.
 */
#include "platform/filters/transform_filter.h"

#include <new>

#include "platform/filters/transform_input_pin.h"
#include "platform/filters/transform_output_pin.h"

namespace dshow {

CTransformFilter::CTransformFilter(const char* objectName, IUnknown* outer, REFCLSID clsid)
    : CBaseFilter(objectName, outer, clsid) {}

CTransformFilter::~CTransformFilter() {
  // The output pin consults the input pin; let it go first.
  output_.reset();
  input_.reset();
}

CBasePin* CTransformFilter::GetPin(int index) {
  // Checked before locking, so an out-of-range index returns null without creating pins.
  if (index != 0 && index != 1) return nullptr;
  std::lock_guard lock(StateLock());
  if (!input_) {
    HRESULT hr = com::S_OK;
    input_.reset(new (std::nothrow) CTransformInputPin("Transform input pin", this, &hr, u"Input"));
    if (input_ && com::FAILED(hr)) input_.reset();
  }
  // The output is made only once an input exists; a failed input leaves both pins null, and either
  // index then returns null.
  if (input_ && !output_) {
    HRESULT hr = com::S_OK;
    output_.reset(new (std::nothrow) CTransformOutputPin("Transform output pin", this, &hr, u"Output"));
    if (output_ && com::FAILED(hr)) output_.reset();
  }
  if (index == 0) return input_.get();
  return output_.get();
}

HRESULT CTransformFilter::Stop() {
  std::lock_guard state(StateLock());
  if (IsStopped()) return com::S_OK;
  if (input_ && input_->IsConnected()) input_->Inactive();
  if (output_ && output_->IsConnected()) output_->Inactive();
  // A Receive in progress finishes (or fails for want of a buffer) first.
  std::lock_guard receive(receiveLock_);
  // The state becomes Stopped even when StopStreaming fails; its result is returned.
  HRESULT hr = StopStreaming();
  SetState(State_Stopped);
  return hr;
}

HRESULT CTransformFilter::Pause() {
  std::lock_guard state(StateLock());
  // StartStreaming runs only on a move out of Stopped with both pins connected; if it fails the
  // filter stays in its old state and the failure is returned.
  if (IsStopped() && input_ && input_->IsConnected() && output_ && output_->IsConnected()) {
    HRESULT hr = StartStreaming();
    if (com::FAILED(hr)) return hr;
  }
  return CBaseFilter::Pause();
}

HRESULT CTransformFilter::SetMediaType(PIN_DIRECTION, const CMediaType&) { return com::S_OK; }

HRESULT CTransformFilter::CheckConnect(PIN_DIRECTION, IPin*) { return com::S_OK; }

HRESULT CTransformFilter::BreakConnect(PIN_DIRECTION) { return com::S_OK; }

HRESULT CTransformFilter::CompleteConnect(PIN_DIRECTION, IPin*) { return com::S_OK; }

HRESULT CTransformFilter::StartStreaming() { return com::S_OK; }

HRESULT CTransformFilter::StopStreaming() { return com::S_OK; }

HRESULT CTransformFilter::Receive(IMediaSample* sample) {
  com::ComPtr<IMediaSample> output;
  HRESULT hr = InitializeOutputSample(sample, output.GetAddressOf());
  if (com::FAILED(hr)) return hr;
  hr = Transform(sample, output.Get());
  // S_OK delivers the sample; S_FALSE drops it yet reports success upstream; any other code is
  // passed back. The output sample's reference is released on return either way.
  if (hr == com::S_OK) return output_->Deliver(output.Get());
  return hr == com::S_FALSE ? com::S_OK : hr;
}

HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* input, IMediaSample** output) {
  if (!output_ || !output_->IsConnected()) return VFW_E_NOT_CONNECTED;
  DWORD flags = 0;
  if (input->IsSyncPoint() != com::S_OK) flags |= AM_GBF_NOTASYNCPOINT;
  HRESULT hr = output_->GetDeliveryBuffer(output, nullptr, nullptr, flags);
  if (com::FAILED(hr)) return hr;
  IMediaSample* out = *output;

  REFERENCE_TIME start = 0, end = 0;
  hr = input->GetTime(&start, &end);
  // Both times are copied when the input has them, only the start when it has no stop time, and
  // none otherwise.
  if (hr == com::S_OK) {
    out->SetTime(&start, &end);
  } else if (hr == VFW_S_NO_STOP_TIME) {
    out->SetTime(&start, nullptr);
  }
  int64_t mediaStart = 0, mediaEnd = 0;
  if (input->GetMediaTime(&mediaStart, &mediaEnd) == com::S_OK) out->SetMediaTime(&mediaStart, &mediaEnd);
  out->SetSyncPoint(input->IsSyncPoint() == com::S_OK);
  out->SetPreroll(input->IsPreroll() == com::S_OK);
  out->SetDiscontinuity(input->IsDiscontinuity() == com::S_OK);
  return com::S_OK;
}

HRESULT CTransformFilter::EndOfStream() {
  // Taking the receive lock makes end of stream wait for a Receive in progress, so it follows the
  // last delivered sample downstream.
  std::lock_guard receive(receiveLock_);
  if (!output_) return VFW_E_NOT_CONNECTED;
  return output_->DeliverEndOfStream();
}

HRESULT CTransformFilter::BeginFlush() {
  if (!output_) return VFW_E_NOT_CONNECTED;
  return output_->DeliverBeginFlush();
}

HRESULT CTransformFilter::EndFlush() {
  if (!output_) return VFW_E_NOT_CONNECTED;
  return output_->DeliverEndFlush();
}

HRESULT CTransformFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  if (!output_) return VFW_E_NOT_CONNECTED;
  return output_->DeliverNewSegment(start, stop, rate);
}

}  // namespace dshow
