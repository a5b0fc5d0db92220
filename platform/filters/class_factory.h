// A library's class table and the class factory made from one of its entries.
#pragma once

#include "platform/filters/base_unknown.h"

namespace dshow {

// Creates an object; on failure it either returns null or reports the
// failure through *hr (the factory then discards the object). Must return
// null without touching anything when hr is null.
using CreateInstanceFn = CUnknown* (*)(IUnknown* outer, HRESULT* hr);
// Run with loading = true when the library is loaded, false when unloaded.
using InitRoutineFn = void (*)(bool loading, const CLSID* clsid);

// One entry of a class table (static storage).
struct CFactoryTemplate {
  LPCWSTR name;
  const CLSID* clsid;
  CreateInstanceFn create;
  InitRoutineFn init;                // may be null
  const AMOVIESETUP_FILTER* setup;  // filter registration data, may be null
};

// The factory for one class-table entry. Creation with an outer object
// requires IID_IUnknown (CLASS_E_NOAGGREGATION otherwise).
class CClassFactory : public CUnknown, public com::IClassFactory {
 public:
  explicit CClassFactory(const CFactoryTemplate* entry);

  DSHOW_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
  HRESULT LockServer(BOOL lock) override;

 private:
  const CFactoryTemplate* const entry_;
};

}  // namespace dshow
