// Media-type helpers. A media type owns its format block (task memory) and
// one reference to its held object; these helpers copy and free both, so a
// type built in one component can be freed in another.
#pragma once

#include "platform/filters/types.h"

namespace dshow {

// Frees the format block and drops the held object; the GUIDs and the sample
// fields stay as they were.
void FreeMediaType(AM_MEDIA_TYPE& type);
// Deep copy into *target, whose previous contents are overwritten, not freed.
// E_OUTOFMEMORY when the format block cannot be copied; *target then holds
// the source's fields with no format block and no held object.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);
// A new structure in task memory holding a deep copy; null when out of memory.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source);
// Frees a structure from CreateMediaType (or any AM_MEDIA_TYPE** out
// parameter) together with its format block. Null is ignored.
void DeleteMediaType(AM_MEDIA_TYPE* type);

// The video header of a FORMAT_VideoInfo type whose format block holds at
// least a VIDEOINFOHEADER, else null.
const VIDEOINFOHEADER* VideoInfo(const AM_MEDIA_TYPE& type);
VIDEOINFOHEADER* VideoInfo(AM_MEDIA_TYPE& type);

// Null GUIDs of `partial` (major type, subtype, format type) match anything;
// a partial type with a format type also has its format block compared.
bool MatchesPartialType(const AM_MEDIA_TYPE& type, const AM_MEDIA_TYPE& partial);
// Any of major type, subtype or format type is the null GUID.
bool IsPartiallySpecified(const AM_MEDIA_TYPE& type);
// Same GUIDs and the same format bytes.
bool IsEqualMediaType(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b);

// An AM_MEDIA_TYPE that owns its contents. The empty type has null GUIDs, no
// format block, fixed-size samples and a sample size of 1. A copy that runs
// out of memory leaves an empty type (IsEmpty() then says so); use Set where
// the failure must be seen.
class CMediaType : public AM_MEDIA_TYPE {
 public:
  CMediaType();
  explicit CMediaType(const AM_MEDIA_TYPE& other);
  CMediaType(const CMediaType& other);
  CMediaType(CMediaType&& other) noexcept;
  CMediaType& operator=(const CMediaType& other);
  CMediaType& operator=(CMediaType&& other) noexcept;
  ~CMediaType();

  // Replaces the contents with a deep copy; on failure the type is empty.
  HRESULT Set(const AM_MEDIA_TYPE& other);
  // Back to the empty type.
  void Clear();
  bool IsEmpty() const;

  // Replaces the format block with `size` zeroed bytes; null when out of
  // memory (the type then has no format block).
  BYTE* AllocFormatBuffer(ULONG size);
  void ResetFormatBuffer();

  const VIDEOINFOHEADER* Video() const { return VideoInfo(*this); }
  VIDEOINFOHEADER* Video() { return VideoInfo(*this); }

  // Gives the contents to the caller's structure and leaves this type empty.
  void MoveTo(AM_MEDIA_TYPE* target);
};

}  // namespace dshow
