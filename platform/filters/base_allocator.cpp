/*
 * Runs the free list of samples under lock_ and the condition variable freed_. GetBuffer pops a
 * sample or waits, marks it outstanding and gives it one reference on the allocator. ReleaseBuffer
 * pushes the sample back, wakes one waiter and finishes a pending decommit. Commit asks the
 * subclass Alloc for samples. Decommit frees them at once only when none are out; otherwise the
 * last returned sample triggers Free.
 */
#include "platform/filters/base_allocator.h"

#include "platform/filters/media_sample.h"

namespace dshow {

CBaseAllocator::CBaseAllocator(const char* objectName, IUnknown* outer, HRESULT* /*hr*/)
    : CUnknown(objectName, outer) {}

CBaseAllocator::~CBaseAllocator() = default;

HRESULT CBaseAllocator::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (!object) return com::E_POINTER;
  if (iid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), object);
  if (iid == IID_IMemAllocatorCallbackTemp) {
    return GetInterface(static_cast<IMemAllocatorCallbackTemp*>(this), object);
  }
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* request,
                                      ALLOCATOR_PROPERTIES* actual) {
  if (!request || !actual) return com::E_POINTER;
  std::lock_guard lock(lock_);
  if (committed_) return VFW_E_ALREADY_COMMITTED;
  if (freeCount_ != allocated_) return VFW_E_BUFFERS_OUTSTANDING;
  // x & (x - 1) clears the lowest set bit: 8 & 7 == 0 is accepted, while 12 & 11 == 8 is refused.
  // Zero and negative values are refused before the test.
  if (request->cbAlign <= 0 || (request->cbAlign & (request->cbAlign - 1)) != 0) {
    return VFW_E_BADALIGN;
  }
  count_ = request->cBuffers;
  size_ = request->cbBuffer;
  alignment_ = request->cbAlign;
  prefix_ = request->cbPrefix;
  // Makes the next Alloc return S_OK rather than S_FALSE, so the subclass rebuilds its samples.
  changed_ = true;
  *actual = {count_, size_, alignment_, prefix_};
  return com::S_OK;
}

HRESULT CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* properties) {
  if (!properties) return com::E_POINTER;
  std::lock_guard lock(lock_);
  *properties = {count_, size_, alignment_, prefix_};
  return com::S_OK;
}

HRESULT CBaseAllocator::Commit() {
  std::lock_guard lock(lock_);
  if (committed_) return com::S_OK;
  // No Free ran, so the samples still out belong to this commitment and Alloc is skipped.
  if (decommitInProgress_) {
    // Samples are still out; the ones made for this commitment stay valid.
    decommitInProgress_ = false;
    committed_ = true;
    return com::S_OK;
  }
  HRESULT hr = Alloc();
  if (com::FAILED(hr)) return hr;
  committed_ = true;
  return com::S_OK;
}

HRESULT CBaseAllocator::Decommit() {
  {
    std::lock_guard lock(lock_);
    if (!committed_) return com::S_OK;
    committed_ = false;
    // When every sample is back, Free runs now; otherwise the ReleaseBuffer that brings the last
    // one back runs it.
    if (freeCount_ == allocated_) {
      Free();
    } else {
      decommitInProgress_ = true;
    }
  }
  // Waiters in GetBuffer wake, see committed_ false and return VFW_E_NOT_COMMITTED.
  freed_.notify_all();
  return com::S_OK;
}

HRESULT CBaseAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME* start,
                                  REFERENCE_TIME* end, DWORD flags) {
  if (!sample) return com::E_POINTER;
  *sample = nullptr;
  CMediaSample* taken = nullptr;
  {
    std::unique_lock lock(lock_);
    // The state is checked again after each wakeup, which covers spurious wakeups and a decommit
    // during the wait.
    for (;;) {
      if (!committed_) return VFW_E_NOT_COMMITTED;
      taken = PopFree();
      if (taken) break;
      if (flags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
      freed_.wait(lock);
    }
    taken->outstanding_ = true;
    // That single reference is the caller's.
    taken->refCount_.store(1, std::memory_order_relaxed);
    AddRef();  // released when the sample comes back
  }
  if (start) taken->SetTime(start, end);
  *sample = taken;
  return com::S_OK;
}

HRESULT CBaseAllocator::ReleaseBuffer(IMediaSample* sample) {
  if (!sample) return com::E_POINTER;
  auto* returned = dynamic_cast<CMediaSample*>(sample);
  if (!returned || returned->allocator_ != this) return com::E_INVALIDARG;
  com::ComPtr<IMemAllocatorNotifyCallbackTemp> notify;
  {
    std::unique_lock lock(lock_);
    // Refuses a second return of the same sample.
    if (!returned->outstanding_) return com::E_UNEXPECTED;
    lock.unlock();
    // Nobody else holds the sample now; its media type may own an object
    // whose release must not run under our lock.
    returned->ResetProperties();
    lock.lock();
    returned->outstanding_ = false;
    PushFree(returned);
    if (decommitInProgress_ && freeCount_ == allocated_) {
      decommitInProgress_ = false;
      Free();
    }
    notify = notify_;
  }
  // One freed sample can satisfy only one waiter.
  freed_.notify_one();
  if (notify) notify->NotifyRelease();
  Release();  // the sample's hold on its allocator; may delete this
  return com::S_OK;
}

HRESULT CBaseAllocator::SetNotify(IMemAllocatorNotifyCallbackTemp* notify) {
  std::lock_guard lock(lock_);
  notify_ = notify;
  return com::S_OK;
}

HRESULT CBaseAllocator::GetFreeCount(LONG* freeCount) {
  if (!freeCount) return com::E_POINTER;
  std::lock_guard lock(lock_);
  *freeCount = freeCount_;
  return com::S_OK;
}

HRESULT CBaseAllocator::Alloc() {
  if (count_ <= 0 || size_ <= 0 || alignment_ <= 0) return VFW_E_SIZENOTSET;
  if (freeList_ && !changed_) return com::S_FALSE;
  return com::S_OK;
}

void CBaseAllocator::PushFree(CMediaSample* sample) {
  // LIFO: the sample returned last is handed out next.
  sample->next_ = freeList_;
  freeList_ = sample;
  ++freeCount_;
}

CMediaSample* CBaseAllocator::PopFree() {
  CMediaSample* sample = freeList_;
  if (!sample) return nullptr;
  freeList_ = sample->next_;
  sample->next_ = nullptr;
  --freeCount_;
  return sample;
}

}  // namespace dshow
