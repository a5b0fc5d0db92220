/*
 * A memory allocator that carves one anonymous mapping into count_ equal slots and wraps each
 * slot's buffer in a CMediaSample on the base class's free list. Alloc builds the mapping and
 * samples after the base Alloc has run. ReleaseAll deletes the free-list samples and unmaps the
 * block; it runs from the destructor and before a rebuild.
 */
#include "platform/filters/mem_allocator.h"

#include <sys/mman.h>

#include <cstdint>
#include <limits>
#include <new>

#include "platform/filters/media_sample.h"

namespace dshow {

CMemAllocator::CMemAllocator(const char* objectName, IUnknown* outer, HRESULT* hr)
    : CBaseAllocator(objectName, outer, hr) {}

CMemAllocator::~CMemAllocator() {
  std::lock_guard lock(lock_);
  ReleaseAll();
}

HRESULT CMemAllocator::Create(IUnknown* outer, REFIID iid, void** object) {
  if (!object) return com::E_POINTER;
  *object = nullptr;
  // Aggregation is allowed only when the outer object asks for IUnknown.
  if (outer && iid != com::IID_IUnknown) return com::CLASS_E_NOAGGREGATION;
  HRESULT hr = com::S_OK;
  auto* allocator = new (std::nothrow) CMemAllocator("CMemAllocator", outer, &hr);
  if (!allocator) return com::E_OUTOFMEMORY;
  // The temporary reference keeps the object alive through QueryInterface; the Release after it
  // deletes the object if the query failed.
  allocator->NonDelegatingAddRef();
  if (com::SUCCEEDED(hr)) hr = allocator->NonDelegatingQueryInterface(iid, object);
  allocator->NonDelegatingRelease();
  return hr;
}

HRESULT CMemAllocator::Alloc() {
  HRESULT hr = CBaseAllocator::Alloc();
  if (com::FAILED(hr)) return hr;
  // When the base Alloc returns S_FALSE, the existing samples are kept as they are.
  if (hr == com::S_FALSE) return com::S_OK;

  if (block_) ReleaseAll();
  if (size_ < 0 || prefix_ < 0 || count_ < 0) return com::E_OUTOFMEMORY;

  int64_t slot = int64_t{size_} + prefix_;
  // Each slot holds prefix_ bytes followed by the buffer, rounded up to the alignment. For
  // example, size 1000, prefix 16 and alignment 64 give 1016, which rounds up to 1024; with a
  // count of 4 the total is 4096.
  if (alignment_ > 1 && slot % alignment_ != 0) slot += alignment_ - slot % alignment_;
  const int64_t total = slot * count_;
  if (total > std::numeric_limits<int32_t>::max()) return com::E_OUTOFMEMORY;

  void* memory = ::mmap(nullptr, static_cast<size_t>(total), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return com::E_OUTOFMEMORY;
  block_ = static_cast<BYTE*>(memory);
  blockSize_ = static_cast<size_t>(total);

  for (LONG i = 0; i < count_; ++i) {
    // Each buffer starts prefix_ bytes into its slot, leaving the prefix in front of the data.
    CMediaSample* sample = CreateSample(block_ + i * slot + prefix_, size_);
    if (!sample) return com::E_OUTOFMEMORY;
    PushFree(sample);
    ++allocated_;
  }
  changed_ = false;
  return com::S_OK;
}

// Nothing is released here; the mapping and samples stay until ReleaseAll.
void CMemAllocator::Free() {}

CMediaSample* CMemAllocator::CreateSample(BYTE* buffer, LONG length) {
  HRESULT hr = com::S_OK;
  auto* sample = new (std::nothrow) CMediaSample("CMediaSample", this, &hr, buffer, length);
  if (sample && com::FAILED(hr)) {
    delete sample;
    return nullptr;
  }
  return sample;
}

void CMemAllocator::ReleaseAll() {
  while (CMediaSample* sample = PopFree()) {
    delete sample;
    --allocated_;
  }
  if (block_) ::munmap(block_, blockSize_);
  block_ = nullptr;
  blockSize_ = 0;
}

}  // namespace dshow
