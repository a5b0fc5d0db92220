/*
 * The class factory for one class-table entry. CreateInstance calls the entry's create function,
 * discards the object if that function reports failure, then looks up the requested interface
 * while holding a temporary reference.
 */
#include "platform/filters/class_factory.h"

#include "platform/filters/server.h"

namespace dshow {

CClassFactory::CClassFactory(const CFactoryTemplate* entry)
    : CUnknown("CClassFactory", nullptr), entry_(entry) {}

HRESULT CClassFactory::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == com::IID_IClassFactory) {
    return GetInterface(static_cast<com::IClassFactory*>(this), object);
  }
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT CClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object) {
  if (!object) return com::E_POINTER;
  *object = nullptr;
  if (outer && iid != com::IID_IUnknown) return com::CLASS_E_NOAGGREGATION;
  HRESULT hr = com::S_OK;
  CUnknown* created = entry_->create(outer, &hr);
  // A null object with a success code is reported as out of memory.
  if (!created) return com::FAILED(hr) ? hr : com::E_OUTOFMEMORY;
  if (com::FAILED(hr)) {
    delete created;
    return hr;
  }
  // The temporary reference keeps the object alive through the lookup. If the lookup fails, the
  // release brings the count back to zero and deletes the object.
  created->NonDelegatingAddRef();
  hr = created->NonDelegatingQueryInterface(iid, object);
  created->NonDelegatingRelease();
  return hr;
}

HRESULT CClassFactory::LockServer(BOOL lock) {
  ServerLock(lock != FALSE);
  return com::S_OK;
}

}  // namespace dshow
