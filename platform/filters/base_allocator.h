// CBaseAllocator: the bookkeeping of a sample allocator - properties,
// commit and decommit, the free list, a waiting GetBuffer and the return
// path of released samples. Where the samples and their memory come from is
// the subclass's affair (Alloc and Free; CMemAllocator is the usual one).
//
// States: decommitted -> Commit runs Alloc and hands out samples -> Decommit
// refuses further GetBuffer calls (waiters wake with VFW_E_NOT_COMMITTED) and
// calls Free once every sample is back. A sample out in the world holds one
// reference to its allocator, so an allocator outlives its samples.
//
// lock_ guards every field below it; Alloc and Free run under it. No callback
// (ReleaseBuffer of a subclass, NotifyRelease) is made while it is held.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/com/com_ptr.h"
#include "platform/filters/base_unknown.h"
#include "platform/filters/interfaces.h"

namespace dshow {

class CMediaSample;

class CBaseAllocator : public CUnknown, public IMemAllocatorCallbackTemp {
 public:
  CBaseAllocator(const char* objectName, IUnknown* outer, HRESULT* hr);
  ~CBaseAllocator() override;

  DSHOW_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

  // IMemAllocator. SetProperties refuses while committed
  // (VFW_E_ALREADY_COMMITTED) or while samples are out
  // (VFW_E_BUFFERS_OUTSTANDING); the alignment must be a power of two
  // (VFW_E_BADALIGN). Count, size and prefix are taken as given and checked
  // by Alloc.
  HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
  HRESULT GetProperties(ALLOCATOR_PROPERTIES* properties) override;
  HRESULT Commit() override;
  HRESULT Decommit() override;
  HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                    DWORD flags) override;
  // The return path: puts the sample back on the free list, wakes a waiting
  // GetBuffer, completes a pending decommit. Only samples of this allocator
  // that are out are accepted (E_INVALIDARG / E_UNEXPECTED otherwise).
  HRESULT ReleaseBuffer(IMediaSample* sample) override;

  // IMemAllocatorCallbackTemp
  HRESULT SetNotify(IMemAllocatorNotifyCallbackTemp* notify) override;
  HRESULT GetFreeCount(LONG* freeCount) override;

 protected:
  // Under lock_, from Commit. The base checks the properties:
  // VFW_E_SIZENOTSET when the count, size or alignment is not positive;
  // S_FALSE when samples exist and nothing changed since they were made;
  // otherwise S_OK, and the subclass (re)builds the samples.
  virtual HRESULT Alloc();
  // Under lock_, once decommitted with every sample back.
  virtual void Free() = 0;

  // For subclasses, under lock_.
  void PushFree(CMediaSample* sample);  // a new sample onto the free list
  CMediaSample* PopFree();              // null when the list is empty

  std::mutex lock_;
  LONG count_ = 0;      // cBuffers asked for
  LONG size_ = 0;       // cbBuffer
  LONG alignment_ = 0;  // cbAlign
  LONG prefix_ = 0;     // cbPrefix
  LONG allocated_ = 0;  // samples that exist
  bool changed_ = false;

 private:
  std::condition_variable freed_;
  CMediaSample* freeList_ = nullptr;
  LONG freeCount_ = 0;
  bool committed_ = false;
  bool decommitInProgress_ = false;
  com::ComPtr<IMemAllocatorNotifyCallbackTemp> notify_;
};

}  // namespace dshow
