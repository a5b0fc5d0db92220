#include "stavrel/pending_sample.h"

#include "stavrel/stavrel_mem_alloc.h"
#include "stavrel/stavrel_owner.h"

namespace stavrel {

PendingSample::PendingSample(StavrelMemAlloc* allocator, dshow::HRESULT* hr, dshow::BYTE* buffer,
                             dshow::LONG length, std::shared_ptr<StavrelOwner> owner)
    : CMediaSample(nullptr, allocator, hr, buffer, length), owner(std::move(owner)) {}

PendingSample::~PendingSample() { DropSource(); }

dshow::HRESULT PendingSample::GetPointer(dshow::BYTE** buffer) {
  if (dshow::IMediaSample* source = pendingSource.exchange(nullptr, std::memory_order_acq_rel)) {
    dshow::HRESULT hr = owner ? owner->Draw(source, this) : com::E_POINTER;
    source->Release();
    if (hr == com::E_POINTER) return com::E_POINTER;
    if (com::FAILED(hr)) return com::E_FAIL;
  }
  return CMediaSample::GetPointer(buffer);
}

void PendingSample::AttachSource(dshow::IMediaSample* source) {
  if (!source) return;
  source->AddRef();
  dshow::IMediaSample* expected = nullptr;
  if (!pendingSource.compare_exchange_strong(expected, source, std::memory_order_acq_rel)) {
    source->Release();
  }
}

void PendingSample::DropSource() {
  if (dshow::IMediaSample* source = pendingSource.exchange(nullptr, std::memory_order_acq_rel)) {
    source->Release();
  }
}

}  // namespace stavrel
