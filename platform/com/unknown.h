// IUnknown and IClassFactory. Interfaces are abstract classes; each declares
// its identifier as `static constexpr GUID kIid`, which IidOf<T>() reads.
// Reference counts of every object in the system are atomic.
#pragma once

#include "guid.h"
#include "hresult.h"

namespace com {

struct IUnknown {
  static constexpr GUID kIid{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  // On success *object holds one reference; on failure it is set to null.
  virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;  // objects go away through Release only
};

struct IClassFactory : IUnknown {
  static constexpr GUID kIid{0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  // outer: the controlling object when aggregating, else null.
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

inline constexpr IID IID_IUnknown = IUnknown::kIid;
inline constexpr IID IID_IClassFactory = IClassFactory::kIid;

template <class T>
constexpr const IID& IidOf() {
  return T::kIid;
}

}  // namespace com
