/*
 * A standard memory allocator whose samples are PendingSample objects sharing the filter's owner.
 * Returning a sample drops the input sample it was holding before it goes back to the free list.
 */
#include "stavrel/stavrel_mem_alloc.h"

#include <new>

#include "stavrel/pending_sample.h"

namespace stavrel {

StavrelMemAlloc::StavrelMemAlloc(const char* objectName, dshow::IUnknown* outer,
                                 dshow::HRESULT* hr, std::shared_ptr<StavrelOwner> owner)
    : CMemAllocator(objectName, outer, hr), owner(std::move(owner)) {}

dshow::HRESULT StavrelMemAlloc::ReleaseBuffer(dshow::IMediaSample* sample) {
  if (!sample) return com::E_POINTER;
  // The source is dropped before the base class takes the sample back, so no free sample still
  // pins an input buffer.
  if (auto* pending = dynamic_cast<PendingSample*>(sample)) pending->DropSource();
  return CMemAllocator::ReleaseBuffer(sample);
}

dshow::CMediaSample* StavrelMemAlloc::CreateSample(dshow::BYTE* buffer, dshow::LONG length) {
  dshow::HRESULT hr = com::S_OK;
  auto* sample = new (std::nothrow) PendingSample(this, &hr, buffer, length, owner);
  // A sample whose constructor reported failure is deleted here, and the base class receives no
  // sample.
  if (sample && com::FAILED(hr)) {
    delete sample;
    return nullptr;
  }
  return sample;
}

}  // namespace stavrel
