// CMediaSample: a reference-counted sample on a buffer lent by its allocator.
//
// The allocator owns its samples. A sample on the free list has no
// reference; GetBuffer hands it out with one, and the last Release gives it
// back through the allocator's (virtual) ReleaseBuffer. The count is atomic.
// The other properties belong to whoever holds the sample and take no lock:
// a sample is handed from thread to thread, never shared while written.
#pragma once

#include <atomic>

#include "platform/filters/interfaces.h"

namespace dshow {

class CBaseAllocator;

class CMediaSample : public IMediaSample2 {
 public:
  // allocator: the owner this sample returns to (not counted); null for a
  // free-standing sample, which deletes itself at its last Release. The
  // buffer is borrowed and must outlive the sample.
  CMediaSample(const char* objectName, CBaseAllocator* allocator, HRESULT* hr, BYTE* buffer,
               LONG length);
  virtual ~CMediaSample();
  CMediaSample(const CMediaSample&) = delete;
  CMediaSample& operator=(const CMediaSample&) = delete;

  // IUnknown
  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // IMediaSample
  HRESULT GetPointer(BYTE** buffer) override;
  LONG GetSize() override;
  HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
  HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
  HRESULT IsSyncPoint() override;
  HRESULT SetSyncPoint(BOOL syncPoint) override;
  HRESULT IsPreroll() override;
  HRESULT SetPreroll(BOOL preroll) override;
  LONG GetActualDataLength() override;
  HRESULT SetActualDataLength(LONG length) override;
  HRESULT GetMediaType(AM_MEDIA_TYPE** type) override;
  HRESULT SetMediaType(const AM_MEDIA_TYPE* type) override;
  HRESULT IsDiscontinuity() override;
  HRESULT SetDiscontinuity(BOOL discontinuity) override;
  HRESULT GetMediaTime(int64_t* start, int64_t* end) override;
  HRESULT SetMediaTime(int64_t* start, int64_t* end) override;

  // IMediaSample2. GetProperties reports the buffer address as it is,
  // without anything a derived GetPointer would do first.
  HRESULT GetProperties(DWORD size, BYTE* properties) override;
  HRESULT SetProperties(DWORD size, const BYTE* properties) override;

  const char* ObjectName() const { return objectName_; }

 protected:
  BYTE* Buffer() const { return buffer_; }

 private:
  friend class CBaseAllocator;

  // Back to a fresh state when the sample returns to its allocator.
  void ResetProperties();

  const char* objectName_;
  CBaseAllocator* const allocator_;
  std::atomic<ULONG> refCount_{0};
  BYTE* const buffer_;
  const LONG size_;
  LONG actual_ = 0;
  DWORD flags_ = 0;  // AM_SAMPLE_* and kMediaTimeValid
  REFERENCE_TIME start_ = 0;
  REFERENCE_TIME end_ = 0;
  int64_t mediaStart_ = 0;
  int64_t mediaEnd_ = 0;
  AM_MEDIA_TYPE* mediaType_ = nullptr;  // task memory, set with AM_SAMPLE_TYPECHANGED

  // Guarded by the allocator's lock.
  CMediaSample* next_ = nullptr;  // free-list link
  bool outstanding_ = false;      // handed out by GetBuffer, not yet back
};

}  // namespace dshow
