// The creation functions of the media layer's built-in classes share one
// shape (com::CreateFunction): make the object, hand out the interface asked
// for, drop the making reference.
#pragma once

#include <new>

#include "platform/filters/base_unknown.h"

namespace dshow {

// T is a CUnknown constructed as T(outer, &hr); a failure reported through
// hr discards the object.
template <class T>
HRESULT CreateObject(IUnknown* outer, REFIID iid, void** object) {
  if (!object) return com::E_POINTER;
  *object = nullptr;
  if (outer && iid != com::IID_IUnknown) return com::CLASS_E_NOAGGREGATION;
  HRESULT hr = com::S_OK;
  T* created = new (std::nothrow) T(outer, &hr);
  if (!created) return com::E_OUTOFMEMORY;
  created->NonDelegatingAddRef();
  if (com::SUCCEEDED(hr)) hr = created->NonDelegatingQueryInterface(iid, object);
  created->NonDelegatingRelease();
  return hr;
}

}  // namespace dshow
