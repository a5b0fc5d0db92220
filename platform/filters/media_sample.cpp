/*
 * Implements the sample an allocator hands out: a fixed buffer and length set at construction,
 * plus per-delivery properties (times, media times, actual length, flags and a changed media type)
 * kept in plain fields and one flags word. The reference count is the only atomic state. When the
 * count reaches zero, the sample goes back to its allocator through ReleaseBuffer, or deletes
 * itself if it has no allocator. The IMediaSample setters and the IMediaSample2 property block
 * read and write the same fields, and ResetProperties clears them for the next use.
 */
#include "platform/filters/media_sample.h"

#include <algorithm>
#include <cstring>

#include "platform/filters/base_allocator.h"
#include "platform/filters/media_type.h"

namespace dshow {

namespace {
// Our own flag beside the AM_SAMPLE_* bits: the media times were set.
constexpr DWORD kMediaTimeValid = 0x80000000u;
}  // namespace

CMediaSample::CMediaSample(const char* objectName, CBaseAllocator* allocator, HRESULT* hr,
                           BYTE* buffer, LONG length)
    : objectName_(objectName), allocator_(allocator), buffer_(buffer), size_(length) {
  // hr is written only on failure, so the caller must preset it to S_OK. A zero length with a null
  // buffer is accepted.
  if (hr && (length < 0 || (length > 0 && !buffer))) *hr = com::E_INVALIDARG;
}

CMediaSample::~CMediaSample() { DeleteMediaType(mediaType_); }

HRESULT CMediaSample::QueryInterface(REFIID iid, void** object) {
  if (!object) return com::E_POINTER;
  // IMediaSample2 derives from IMediaSample, which derives from IUnknown, so the one IMediaSample2
  // pointer serves all three identities.
  if (iid == IID_IMediaSample2 || iid == IID_IMediaSample || iid == com::IID_IUnknown) {
    *object = static_cast<IMediaSample2*>(this);
    AddRef();
    return com::S_OK;
  }
  *object = nullptr;
  return com::E_NOINTERFACE;
}

ULONG CMediaSample::AddRef() { return refCount_.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG CMediaSample::Release() {
  // acq_rel makes the last holder's writes visible to whichever thread resets or deletes the
  // sample. At zero, an owned sample is not deleted; it goes back to the allocator.
  ULONG left = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) {
    if (allocator_) {
      allocator_->ReleaseBuffer(this);
    } else {
      delete this;
    }
  }
  return left;
}

HRESULT CMediaSample::GetPointer(BYTE** buffer) {
  if (!buffer) return com::E_POINTER;
  *buffer = buffer_;
  return com::S_OK;
}

LONG CMediaSample::GetSize() { return size_; }

HRESULT CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
  if (!start || !end) return com::E_POINTER;
  if (!(flags_ & AM_SAMPLE_TIMEVALID)) return VFW_E_SAMPLE_TIME_NOT_SET;
  *start = start_;
  if (flags_ & AM_SAMPLE_STOPVALID) {
    *end = end_;
    return com::S_OK;
  }
  *end = start_ + 1;
  return VFW_S_NO_STOP_TIME;
}

HRESULT CMediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
  // Both validity bits are cleared first. A null start therefore removes any time, and an end
  // given without a start is ignored.
  flags_ &= ~(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID);
  if (!start) return com::S_OK;
  start_ = *start;
  flags_ |= AM_SAMPLE_TIMEVALID;
  if (end) {
    end_ = *end;
    flags_ |= AM_SAMPLE_STOPVALID;
  }
  return com::S_OK;
}

HRESULT CMediaSample::IsSyncPoint() {
  return (flags_ & AM_SAMPLE_SPLICEPOINT) ? com::S_OK : com::S_FALSE;
}

HRESULT CMediaSample::SetSyncPoint(BOOL syncPoint) {
  flags_ = syncPoint ? (flags_ | AM_SAMPLE_SPLICEPOINT) : (flags_ & ~AM_SAMPLE_SPLICEPOINT);
  return com::S_OK;
}

HRESULT CMediaSample::IsPreroll() {
  return (flags_ & AM_SAMPLE_PREROLL) ? com::S_OK : com::S_FALSE;
}

HRESULT CMediaSample::SetPreroll(BOOL preroll) {
  flags_ = preroll ? (flags_ | AM_SAMPLE_PREROLL) : (flags_ & ~AM_SAMPLE_PREROLL);
  return com::S_OK;
}

LONG CMediaSample::GetActualDataLength() { return actual_; }

HRESULT CMediaSample::SetActualDataLength(LONG length) {
  // The range 0 to size_ is inclusive, so a full buffer is a valid length.
  if (length < 0 || length > size_) return VFW_E_BUFFER_OVERFLOW;
  actual_ = length;
  return com::S_OK;
}

HRESULT CMediaSample::GetMediaType(AM_MEDIA_TYPE** type) {
  if (!type) return com::E_POINTER;
  *type = nullptr;
  // The type is reported only while AM_SAMPLE_TYPECHANGED is set. Each successful call returns a
  // fresh copy that the caller frees with DeleteMediaType.
  if (!(flags_ & AM_SAMPLE_TYPECHANGED) || !mediaType_) return com::S_FALSE;
  *type = CreateMediaType(mediaType_);
  return *type ? com::S_OK : com::E_OUTOFMEMORY;
}

HRESULT CMediaSample::SetMediaType(const AM_MEDIA_TYPE* type) {
  // The old type is freed and the flag cleared before copying, so an out-of-memory failure leaves
  // the sample with no type and no change flag.
  DeleteMediaType(mediaType_);
  mediaType_ = nullptr;
  flags_ &= ~AM_SAMPLE_TYPECHANGED;
  if (!type) return com::S_OK;
  mediaType_ = CreateMediaType(type);
  if (!mediaType_) return com::E_OUTOFMEMORY;
  flags_ |= AM_SAMPLE_TYPECHANGED;
  return com::S_OK;
}

HRESULT CMediaSample::IsDiscontinuity() {
  return (flags_ & AM_SAMPLE_DATADISCONTINUITY) ? com::S_OK : com::S_FALSE;
}

HRESULT CMediaSample::SetDiscontinuity(BOOL discontinuity) {
  flags_ = discontinuity ? (flags_ | AM_SAMPLE_DATADISCONTINUITY)
                         : (flags_ & ~AM_SAMPLE_DATADISCONTINUITY);
  return com::S_OK;
}

HRESULT CMediaSample::GetMediaTime(int64_t* start, int64_t* end) {
  if (!start || !end) return com::E_POINTER;
  if (!(flags_ & kMediaTimeValid)) return VFW_E_MEDIA_TIME_NOT_SET;
  *start = mediaStart_;
  *end = mediaEnd_;
  return com::S_OK;
}

HRESULT CMediaSample::SetMediaTime(int64_t* start, int64_t* end) {
  if (!start) {
    flags_ &= ~kMediaTimeValid;
    return com::S_OK;
  }
  // A start without an end is refused before anything is written, so the previous media times stay
  // as they were.
  if (!end) return com::E_POINTER;
  mediaStart_ = *start;
  mediaEnd_ = *end;
  flags_ |= kMediaTimeValid;
  return com::S_OK;
}

HRESULT CMediaSample::GetProperties(DWORD size, BYTE* properties) {
  if (!properties) return com::E_POINTER;
  if (size > sizeof(AM_SAMPLE2_PROPERTIES)) return com::E_INVALIDARG;
  // Only the first size bytes are copied, and cbData records that count. pMediaType is the
  // sample's own pointer, not a copy, so the caller must not free it.
  AM_SAMPLE2_PROPERTIES p{};
  p.cbData = size;
  p.dwTypeSpecificFlags = 0;
  p.dwSampleFlags = flags_ & ~kMediaTimeValid;
  p.lActual = actual_;
  p.tStart = start_;
  p.tStop = end_;
  p.dwStreamId = 0;
  p.pMediaType = (flags_ & AM_SAMPLE_TYPECHANGED) ? mediaType_ : nullptr;
  p.pbBuffer = buffer_;
  p.cbBuffer = size_;
  std::memcpy(properties, &p, size);
  return com::S_OK;
}

HRESULT CMediaSample::SetProperties(DWORD size, const BYTE* properties) {
  if (!properties) return com::E_POINTER;
  if (size > sizeof(AM_SAMPLE2_PROPERTIES)) return com::E_INVALIDARG;
  AM_SAMPLE2_PROPERTIES p{};
  std::memcpy(&p, properties, size);
  // A field counts only if size covers it entirely. For example, a size ending exactly after
  // lActual applies lActual but not tStart or tStop.
  auto has = [size](size_t fieldEnd) { return size >= fieldEnd; };
  // The buffer is the allocator's: it can be named but not changed.
  if (has(offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer) + sizeof p.pbBuffer) && p.pbBuffer != buffer_)
    return com::E_INVALIDARG;
  if (has(offsetof(AM_SAMPLE2_PROPERTIES, cbBuffer) + sizeof p.cbBuffer) && p.cbBuffer != size_)
    return com::E_INVALIDARG;
  // These checks run before any field is written, so a mismatched buffer, buffer size or
  // out-of-range length returns with the sample unchanged.
  if (has(offsetof(AM_SAMPLE2_PROPERTIES, lActual) + sizeof p.lActual) &&
      (p.lActual < 0 || p.lActual > size_))
    return VFW_E_BUFFER_OVERFLOW;

  if (has(offsetof(AM_SAMPLE2_PROPERTIES, dwSampleFlags) + sizeof p.dwSampleFlags)) {
    constexpr DWORD kSettable = AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_PREROLL |
                                AM_SAMPLE_DATADISCONTINUITY | AM_SAMPLE_TIMEVALID |
                                AM_SAMPLE_STOPVALID;
    // Only the listed bits are taken from the caller. AM_SAMPLE_TYPECHANGED and the media-time bit
    // are left to SetMediaType and SetMediaTime.
    flags_ = (flags_ & ~kSettable) | (p.dwSampleFlags & kSettable);
    if (has(offsetof(AM_SAMPLE2_PROPERTIES, pMediaType) + sizeof p.pMediaType)) {
      // Without AM_SAMPLE_TYPECHANGED in the given flags, the sample's media type is dropped.
      HRESULT hr = SetMediaType((p.dwSampleFlags & AM_SAMPLE_TYPECHANGED) ? p.pMediaType : nullptr);
      if (com::FAILED(hr)) return hr;
    }
  }
  if (has(offsetof(AM_SAMPLE2_PROPERTIES, lActual) + sizeof p.lActual)) actual_ = p.lActual;
  if (has(offsetof(AM_SAMPLE2_PROPERTIES, tStart) + sizeof p.tStart)) start_ = p.tStart;
  if (has(offsetof(AM_SAMPLE2_PROPERTIES, tStop) + sizeof p.tStop)) end_ = p.tStop;
  return com::S_OK;
}

// Restores the constructed state. next_ and outstanding_ are left alone because they belong to the
// allocator.
void CMediaSample::ResetProperties() {
  flags_ = 0;
  actual_ = 0;
  start_ = end_ = 0;
  mediaStart_ = mediaEnd_ = 0;
  DeleteMediaType(mediaType_);
  mediaType_ = nullptr;
}

}  // namespace dshow
