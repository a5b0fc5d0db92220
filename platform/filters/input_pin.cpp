/*
 * Implements CBaseInputPin's delivery path. Receive runs CheckStreaming and, when a sample
 * announces a new type, checks it with CheckMediaType. A rejected type sets runTimeError_, so
 * later samples fail until EndFlush or Inactive clears it. The allocator is either created on
 * demand or taken from upstream under the state lock; it is decommitted on Inactive and dropped on
 * BreakConnect.
 */
#include "platform/filters/input_pin.h"

#include "platform/filters/media_type.h"
#include "platform/filters/mem_allocator.h"

namespace dshow {

CBaseInputPin::CBaseInputPin(const char* objectName, CBaseFilter* filter, HRESULT* hr,
                             LPCWSTR name, LPCWSTR id)
    : CBasePin(objectName, filter, hr, name, PINDIR_INPUT, id) {}

CBaseInputPin::~CBaseInputPin() = default;

HRESULT CBaseInputPin::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), object);
  return CBasePin::NonDelegatingQueryInterface(iid, object);
}

HRESULT CBaseInputPin::GetAllocator(IMemAllocator** allocator) {
  if (!allocator) return com::E_POINTER;
  std::lock_guard lock(StateLock());
  // The first GetAllocator creates a CMemAllocator and keeps it, so later calls hand out the same
  // one until NotifyAllocator replaces it or the connection breaks.
  if (!allocator_) {
    HRESULT hr = CMemAllocator::Create(nullptr, IID_IMemAllocator,
                                       reinterpret_cast<void**>(allocator_.ReleaseAndGetAddressOf()));
    if (com::FAILED(hr)) {
      *allocator = nullptr;
      return hr;
    }
  }
  return allocator_.CopyTo(allocator);
}

HRESULT CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
  if (!allocator) return com::E_POINTER;
  std::lock_guard lock(StateLock());
  allocator_ = allocator;
  readOnly_ = readOnly != FALSE;
  return com::S_OK;
}

HRESULT CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* /*properties*/) {
  return com::E_NOTIMPL;
}

HRESULT CBaseInputPin::CheckStreaming() {
  // The order matters: a stopped filter reports VFW_E_WRONG_STATE even while flushing.
  if (IsStopped()) return VFW_E_WRONG_STATE;
  if (flushing_.load(std::memory_order_acquire)) return com::S_FALSE;
  if (runTimeError_.load(std::memory_order_acquire)) return VFW_E_RUNTIME_ERROR;
  return com::S_OK;
}

HRESULT CBaseInputPin::Receive(IMediaSample* sample) {
  if (!sample) return com::E_POINTER;
  HRESULT hr = CheckStreaming();
  // S_FALSE from flushing is returned as well, since only S_OK lets delivery go on.
  if (hr != com::S_OK) return hr;
  AM_MEDIA_TYPE* changed = nullptr;
  if (sample->GetMediaType(&changed) == com::S_OK && changed) {
    CMediaType type;
    hr = type.Set(*changed);
    // The sample's copy of the type is freed before the check, whichever way the check turns out.
    DeleteMediaType(changed);
    if (com::FAILED(hr) || CheckMediaType(type) != com::S_OK) {
      runTimeError_.store(true, std::memory_order_release);
      return VFW_E_INVALIDMEDIATYPE;
    }
  }
  return com::S_OK;
}

HRESULT CBaseInputPin::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) {
  if (!samples || !processed) return com::E_POINTER;
  *processed = 0;
  HRESULT hr = com::S_OK;
  // The loop stops at the first sample not answered with S_OK, and processed counts only the
  // accepted ones; e.g. a failure on the third of five samples leaves processed at 2.
  while (*processed < count) {
    hr = Receive(samples[*processed]);
    if (hr != com::S_OK) break;
    ++*processed;
  }
  return hr;
}

HRESULT CBaseInputPin::ReceiveCanBlock() { return com::S_OK; }

HRESULT CBaseInputPin::BeginFlush() {
  flushing_.store(true, std::memory_order_release);
  return com::S_OK;
}

HRESULT CBaseInputPin::EndFlush() {
  flushing_.store(false, std::memory_order_release);
  runTimeError_.store(false, std::memory_order_release);
  return com::S_OK;
}

HRESULT CBaseInputPin::Inactive() {
  runTimeError_.store(false, std::memory_order_release);
  flushing_.store(false, std::memory_order_release);
  if (allocator_) allocator_->Decommit();
  return com::S_OK;
}

HRESULT CBaseInputPin::BreakConnect() {
  allocator_.Reset();
  readOnly_ = false;
  return com::S_OK;
}

}  // namespace dshow
