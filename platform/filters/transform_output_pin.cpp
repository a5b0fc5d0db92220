/*
 * Output pin of a CTransformFilter whose connection steps consult the filter, and whose type
 * checks, proposals and buffer sizing all need a connected input pin.
 */
#include "platform/filters/transform_output_pin.h"

#include "platform/filters/transform_filter.h"
#include "platform/filters/transform_input_pin.h"

namespace dshow {

CTransformOutputPin::CTransformOutputPin(const char* objectName, CTransformFilter* filter,
                                         HRESULT* hr, LPCWSTR name, LPCWSTR id)
    : CBaseOutputPin(objectName, filter, hr, name, id), transform_(filter) {}

CTransformOutputPin::~CTransformOutputPin() = default;

HRESULT CTransformOutputPin::CheckConnect(IPin* pin) {
  // Connecting the output before the input fails with E_UNEXPECTED, since accepted types depend on
  // the input type.
  CBasePin* input = transform_->GetPin(0);
  if (!input || !input->IsConnected()) return com::E_UNEXPECTED;
  HRESULT hr = CBaseOutputPin::CheckConnect(pin);
  if (com::FAILED(hr)) return hr;
  return transform_->CheckConnect(PINDIR_OUTPUT, pin);
}

HRESULT CTransformOutputPin::CheckMediaType(const CMediaType& type) {
  CBasePin* input = transform_->GetPin(0);
  if (!input || !input->IsConnected()) return com::E_UNEXPECTED;
  // The order is input type then output type, matching the input pin's CheckTransform call.
  return transform_->CheckTransform(input->CurrentMediaType(), type);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType& type) {
  HRESULT hr = CBaseOutputPin::SetMediaType(type);
  if (com::FAILED(hr)) return hr;
  return transform_->SetMediaType(PINDIR_OUTPUT, type);
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* receivePin) {
  HRESULT hr = CBaseOutputPin::CompleteConnect(receivePin);
  if (com::FAILED(hr)) return hr;
  return transform_->CompleteConnect(PINDIR_OUTPUT, receivePin);
}

HRESULT CTransformOutputPin::BreakConnect() {
  // The filter hook is told first; the base class then decommits and drops the allocator.
  transform_->BreakConnect(PINDIR_OUTPUT);
  return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::GetMediaType(int position, CMediaType* type) {
  CBasePin* input = transform_->GetPin(0);
  if (!input || !input->IsConnected()) return com::E_UNEXPECTED;
  return transform_->GetMediaType(position, type);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* allocator,
                                              ALLOCATOR_PROPERTIES* properties) {
  // The buffer request goes to the filter, which receives the allocator chosen by DecideAllocator.
  return transform_->DecideBufferSize(allocator, properties);
}

}  // namespace dshow
