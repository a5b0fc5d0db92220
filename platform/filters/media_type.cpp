/*
 * Helpers that deep-copy, compare and free AM_MEDIA_TYPE structures, and CMediaType, which wraps
 * one and keeps it owning its format block and held object. Every copy path goes through
 * CopyMediaType and every release through FreeMediaType, so ownership is handled in one place.
 * Moves hand pointers over and reset the source to the empty type with InitEmpty, so the source no
 * longer owns them.
 */
#include "platform/filters/media_type.h"

#include <cstring>
#include <utility>

#include "platform/com/com.h"
#include "platform/filters/guids.h"

namespace dshow {

namespace {

// Overwrites without freeing, so it is only used on structures whose contents were already freed
// or moved out.
void InitEmpty(AM_MEDIA_TYPE& type) {
  std::memset(&type, 0, sizeof type);
  type.bFixedSizeSamples = TRUE;
  type.lSampleSize = 1;
}

bool SameFormatBytes(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
  if (a.cbFormat != b.cbFormat) return false;
  // Zero-length blocks compare equal whatever their pointers. With a nonzero length, a null
  // pointer matches only another null.
  if (a.cbFormat == 0) return true;
  if (!a.pbFormat || !b.pbFormat) return a.pbFormat == b.pbFormat;
  return std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0;
}

}  // namespace

void FreeMediaType(AM_MEDIA_TYPE& type) {
  if (type.pbFormat) com::CoTaskMemFree(type.pbFormat);
  type.pbFormat = nullptr;
  type.cbFormat = 0;
  // pUnk is cleared before Release, so a second free does not release it twice.
  if (IUnknown* held = std::exchange(type.pUnk, nullptr)) held->Release();
}

HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
  if (!target || !source) return com::E_POINTER;
  // Without this check, clearing target->pbFormat would also lose the source's block.
  if (target == source) return com::S_OK;
  *target = *source;
  target->pbFormat = nullptr;
  target->cbFormat = 0;
  if (source->cbFormat && source->pbFormat) {
    auto* block = static_cast<BYTE*>(com::CoTaskMemAlloc(source->cbFormat));
    if (!block) {
      // The pUnk copied by the assignment was never AddRef'd, so it is cleared rather than left
      // looking owned.
      target->pUnk = nullptr;
      return com::E_OUTOFMEMORY;
    }
    std::memcpy(block, source->pbFormat, source->cbFormat);
    target->pbFormat = block;
    target->cbFormat = source->cbFormat;
  }
  if (target->pUnk) target->pUnk->AddRef();
  return com::S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source) {
  if (!source) return nullptr;
  auto* type = static_cast<AM_MEDIA_TYPE*>(com::CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!type) return nullptr;
  // CopyMediaType overwrites every field, so the raw allocation needs no initialising first.
  if (com::FAILED(CopyMediaType(type, source))) {
    com::CoTaskMemFree(type);
    return nullptr;
  }
  return type;
}

void DeleteMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return;
  FreeMediaType(*type);
  com::CoTaskMemFree(type);
}

const VIDEOINFOHEADER* VideoInfo(const AM_MEDIA_TYPE& type) {
  // The size check keeps callers from reading a header past the end of a short format block.
  if (type.formattype != FORMAT_VideoInfo || !type.pbFormat ||
      type.cbFormat < sizeof(VIDEOINFOHEADER)) {
    return nullptr;
  }
  return reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
}

VIDEOINFOHEADER* VideoInfo(AM_MEDIA_TYPE& type) {
  return const_cast<VIDEOINFOHEADER*>(VideoInfo(std::as_const(type)));
}

bool MatchesPartialType(const AM_MEDIA_TYPE& type, const AM_MEDIA_TYPE& partial) {
  // For example, a partial type with only a major type set matches every type of that major type.
  if (partial.majortype != GUID_NULL && partial.majortype != type.majortype) return false;
  if (partial.subtype != GUID_NULL && partial.subtype != type.subtype) return false;
  if (partial.formattype != GUID_NULL) {
    if (partial.formattype != type.formattype) return false;
    // Format bytes are compared only when the partial type carries a block.
    if (partial.cbFormat && !SameFormatBytes(type, partial)) return false;
  }
  return true;
}

bool IsPartiallySpecified(const AM_MEDIA_TYPE& type) {
  return type.majortype == GUID_NULL || type.subtype == GUID_NULL ||
         type.formattype == GUID_NULL;
}

bool IsEqualMediaType(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
  return a.majortype == b.majortype && a.subtype == b.subtype &&
         a.formattype == b.formattype && SameFormatBytes(a, b);
}

CMediaType::CMediaType() : AM_MEDIA_TYPE() { InitEmpty(*this); }

CMediaType::CMediaType(const AM_MEDIA_TYPE& other) : CMediaType() { Set(other); }

CMediaType::CMediaType(const CMediaType& other) : CMediaType() { Set(other); }

// Copies the pointers bitwise, then empties the source without freeing, so ownership moves over.
CMediaType::CMediaType(CMediaType&& other) noexcept : AM_MEDIA_TYPE(other) {
  InitEmpty(other);
}

CMediaType& CMediaType::operator=(const CMediaType& other) {
  if (this != &other) Set(other);
  return *this;
}

CMediaType& CMediaType::operator=(CMediaType&& other) noexcept {
  if (this != &other) {
    FreeMediaType(*this);
    static_cast<AM_MEDIA_TYPE&>(*this) = other;
    InitEmpty(other);
  }
  return *this;
}

CMediaType::~CMediaType() { FreeMediaType(*this); }

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& other) {
  // Freeing first would destroy the very source being copied.
  if (&other == this) return com::S_OK;
  FreeMediaType(*this);
  HRESULT hr = CopyMediaType(this, &other);
  if (com::FAILED(hr)) Clear();
  return hr;
}

void CMediaType::Clear() {
  FreeMediaType(*this);
  InitEmpty(*this);
}

bool CMediaType::IsEmpty() const {
  return majortype == GUID_NULL && subtype == GUID_NULL && formattype == GUID_NULL &&
         pbFormat == nullptr;
}

// A size of 0 also returns null; check size to tell that apart from out of memory. pUnk is
// untouched.
BYTE* CMediaType::AllocFormatBuffer(ULONG size) {
  ResetFormatBuffer();
  if (size == 0) return nullptr;
  auto* block = static_cast<BYTE*>(com::CoTaskMemAlloc(size));
  if (!block) return nullptr;
  std::memset(block, 0, size);
  pbFormat = block;
  cbFormat = size;
  return block;
}

void CMediaType::ResetFormatBuffer() {
  if (pbFormat) com::CoTaskMemFree(pbFormat);
  pbFormat = nullptr;
  cbFormat = 0;
}

void CMediaType::MoveTo(AM_MEDIA_TYPE* target) {
  *target = *this;
  InitEmpty(*this);
}

}  // namespace dshow
