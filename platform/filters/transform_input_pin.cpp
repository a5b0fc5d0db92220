/*
 * Input pin of a CTransformFilter that runs the base input pin's checks and then passes each call
 * to the filter, so connection and streaming decisions sit in the filter's hooks.
 */
#include "platform/filters/transform_input_pin.h"

#include "platform/filters/transform_filter.h"
#include "platform/filters/transform_output_pin.h"

namespace dshow {

CTransformInputPin::CTransformInputPin(const char* objectName, CTransformFilter* filter,
                                       HRESULT* hr, LPCWSTR name, LPCWSTR id)
    : CBaseInputPin(objectName, filter, hr, name, id), transform_(filter) {}

CTransformInputPin::~CTransformInputPin() = default;

HRESULT CTransformInputPin::Receive(IMediaSample* sample) {
  // Held across the base checks and the filter's Receive, so Stop cannot finish while a sample is
  // being processed.
  std::lock_guard receive(transform_->ReceiveLock());
  HRESULT hr = CBaseInputPin::Receive(sample);
  // Any answer other than S_OK, including success codes, ends the call without reaching the
  // filter.
  if (hr != com::S_OK) return hr;
  return transform_->Receive(sample);
}

HRESULT CTransformInputPin::EndOfStream() {
  HRESULT hr = CheckStreaming();
  if (hr != com::S_OK) return hr;
  return transform_->EndOfStream();
}

HRESULT CTransformInputPin::BeginFlush() {
  std::lock_guard lock(StateLock());
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  // The base flush runs before flushing is passed downstream; at the end of a flush the order is
  // reversed, downstream first.
  CBaseInputPin::BeginFlush();
  return transform_->BeginFlush();
}

HRESULT CTransformInputPin::EndFlush() {
  std::lock_guard lock(StateLock());
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  HRESULT hr = transform_->EndFlush();
  CBaseInputPin::EndFlush();
  return hr;
}

HRESULT CTransformInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  CBasePin::NewSegment(start, stop, rate);
  return transform_->NewSegment(start, stop, rate);
}

HRESULT CTransformInputPin::CheckConnect(IPin* pin) {
  HRESULT hr = CBaseInputPin::CheckConnect(pin);
  if (com::FAILED(hr)) return hr;
  return transform_->CheckConnect(PINDIR_INPUT, pin);
}

HRESULT CTransformInputPin::CheckMediaType(const CMediaType& type) {
  HRESULT hr = transform_->CheckInputType(type);
  if (hr != com::S_OK) return hr;
  CBasePin* output = transform_->GetPin(1);
  if (output && output->IsConnected()) {
    // With the output already connected, a new input type must also be transformable into the
    // output's current type.
    return transform_->CheckTransform(type, output->CurrentMediaType());
  }
  return com::S_OK;
}

HRESULT CTransformInputPin::SetMediaType(const CMediaType& type) {
  HRESULT hr = CBaseInputPin::SetMediaType(type);
  if (com::FAILED(hr)) return hr;
  return transform_->SetMediaType(PINDIR_INPUT, type);
}

HRESULT CTransformInputPin::CompleteConnect(IPin* receivePin) {
  HRESULT hr = CBaseInputPin::CompleteConnect(receivePin);
  if (com::FAILED(hr)) return hr;
  return transform_->CompleteConnect(PINDIR_INPUT, receivePin);
}

HRESULT CTransformInputPin::BreakConnect() {
  // The filter hook runs first and its result is ignored; the base class's result is returned.
  transform_->BreakConnect(PINDIR_INPUT);
  return CBaseInputPin::BreakConnect();
}

}  // namespace dshow
