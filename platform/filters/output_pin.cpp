/*
 * Output pin base that takes samples from a committed allocator and pushes them to the connected
 * pin's IMemInputPin, while stream notifications go through the connected IPin. CheckConnect
 * stores the peer's IMemInputPin, then CompleteConnect picks and sizes the allocator through
 * DecideAllocator and the subclass's DecideBufferSize. Active and Inactive commit and decommit
 * that allocator, and BreakConnect drops both references. allocator_ and inputPin_ are the state
 * these steps share, so streaming calls depend on a completed connection.
 */
#include "platform/filters/output_pin.h"

#include "platform/filters/mem_allocator.h"

namespace dshow {

CBaseOutputPin::CBaseOutputPin(const char* objectName, CBaseFilter* filter, HRESULT* hr,
                               LPCWSTR name, LPCWSTR id)
    : CBasePin(objectName, filter, hr, name, PINDIR_OUTPUT, id) {}

CBaseOutputPin::~CBaseOutputPin() = default;

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start,
                                          REFERENCE_TIME* end, DWORD flags) {
  // The out pointer is cleared first so a caller sees null when there is no allocator.
  if (!sample) return com::E_POINTER;
  *sample = nullptr;
  if (!allocator_) return VFW_E_NO_ALLOCATOR;
  return allocator_->GetBuffer(sample, start, end, flags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) {
  // Samples go through IMemInputPin, while the Deliver* notifications below use the plain IPin in
  // connected_.
  if (!inputPin_) return VFW_E_NOT_CONNECTED;
  return inputPin_->Receive(sample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
  if (!connected_) return VFW_E_NOT_CONNECTED;
  return connected_->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
  if (!connected_) return VFW_E_NOT_CONNECTED;
  return connected_->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
  if (!connected_) return VFW_E_NOT_CONNECTED;
  return connected_->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop,
                                          double rate) {
  if (!connected_) return VFW_E_NOT_CONNECTED;
  return connected_->NewSegment(start, stop, rate);
}

HRESULT CBaseOutputPin::EndOfStream() { return com::E_UNEXPECTED; }

HRESULT CBaseOutputPin::BeginFlush() { return com::E_UNEXPECTED; }

HRESULT CBaseOutputPin::EndFlush() { return com::E_UNEXPECTED; }

HRESULT CBaseOutputPin::Active() {
  if (!allocator_) return VFW_E_NO_ALLOCATOR;
  return allocator_->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
  if (!allocator_) return VFW_E_NO_ALLOCATOR;
  return allocator_->Decommit();
}

HRESULT CBaseOutputPin::CheckConnect(IPin* pin) {
  HRESULT hr = CBasePin::CheckConnect(pin);
  if (com::FAILED(hr)) return hr;
  // Replaces any IMemInputPin kept from an earlier attempt; a pin without the interface fails the
  // connection.
  hr = pin->QueryInterface(IID_IMemInputPin,
                           reinterpret_cast<void**>(inputPin_.ReleaseAndGetAddressOf()));
  return com::FAILED(hr) ? hr : com::S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin* /*receivePin*/) {
  return DecideAllocator(inputPin_.Get(), allocator_.ReleaseAndGetAddressOf());
}

HRESULT CBaseOutputPin::BreakConnect() {
  if (allocator_) {
    allocator_->Decommit();
    allocator_.Reset();
  }
  inputPin_.Reset();
  return com::S_OK;
}

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
  if (!pin || !allocator) return com::E_POINTER;
  *allocator = nullptr;
  ALLOCATOR_PROPERTIES wanted{};
  pin->GetAllocatorRequirements(&wanted);
  // An alignment of zero is raised to one so DecideBufferSize always receives a usable alignment.
  if (wanted.cbAlign == 0) wanted.cbAlign = 1;

  com::ComPtr<IMemAllocator> chosen;
  if (com::SUCCEEDED(pin->GetAllocator(chosen.GetAddressOf())) && chosen) {
    // Each attempt starts from a fresh copy of the downstream requirements, so the fallback below
    // is not affected by what DecideBufferSize wrote here.
    ALLOCATOR_PROPERTIES request = wanted;
    if (com::SUCCEEDED(DecideBufferSize(chosen.Get(), &request)) &&
        com::SUCCEEDED(pin->NotifyAllocator(chosen.Get(), FALSE))) {
      *allocator = chosen.Detach();
      return com::S_OK;
    }
  }
  // Reached when the downstream pin offers no allocator or rejects it; ReleaseAndGetAddressOf
  // drops any rejected one first.
  HRESULT hr = InitAllocator(chosen.ReleaseAndGetAddressOf());
  if (com::FAILED(hr)) return hr;
  ALLOCATOR_PROPERTIES request = wanted;
  hr = DecideBufferSize(chosen.Get(), &request);
  if (com::FAILED(hr)) return hr;
  hr = pin->NotifyAllocator(chosen.Get(), FALSE);
  if (com::FAILED(hr)) return hr;
  *allocator = chosen.Detach();
  return com::S_OK;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** allocator) {
  return CMemAllocator::Create(nullptr, IID_IMemAllocator, reinterpret_cast<void**>(allocator));
}

}  // namespace dshow
