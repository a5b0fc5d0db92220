// The shell of an in-process COM server built on this layer: what its
// exports do, given the library's class table. A library's exported
// DllGetClassObject, DllCanUnloadNow, DllRegisterServer and
// DllUnregisterServer call the functions below; its load-time constructor
// calls ServerLoad and its unload-time destructor ServerUnload.
//
// Registration writes, under HKEY_CLASSES_ROOT, for each class-table entry:
//   CLSID\{clsid}                  default value: the entry's name
//   CLSID\{clsid}\InprocServer32   default value: the library's full path,
//                                  "ThreadingModel" = "Both"
// and registers each entry's filter setup data with the filter mapper
// (filter_mapper.h describes where that goes).
#pragma once

#include "platform/filters/class_factory.h"

namespace dshow {

// The class factory of a class in the table: E_NOINTERFACE unless iid is
// IUnknown or IClassFactory, CLASS_E_CLASSNOTAVAILABLE for a class not in
// the table, E_OUTOFMEMORY when the factory cannot be made.
HRESULT ServerGetClassObject(const CFactoryTemplate* table, int count, REFCLSID clsid,
                             REFIID iid, void** object);
// S_FALSE while an object of this module is alive or a server lock is held.
HRESULT ServerCanUnloadNow();
// IClassFactory::LockServer.
void ServerLock(bool lock);

// DllRegisterServer: the class keys, then the filter mapper entries (earlier
// ones replaced). Stops at the first failure and returns it.
HRESULT ServerRegister(const CFactoryTemplate* table, int count);
// DllUnregisterServer: the filter mapper entries, then, when that succeeded,
// the class keys with all their sub-keys. What was never registered is no
// error.
HRESULT ServerUnregister(const CFactoryTemplate* table, int count);

// Load-time and unload-time work: the built-in classes of this layer are
// made known in this module, and the entries' init routines run.
void ServerLoad(const CFactoryTemplate* table, int count);
void ServerUnload(const CFactoryTemplate* table, int count);

// Registers (or, with doRegister false, removes) one filter's setup data
// with the filter mapper, initialising COM on the calling thread for the
// call. A not-found answer of the removal counts as success.
HRESULT RegisterFilterWithMapper(const AMOVIESETUP_FILTER& setup, bool doRegister);

}  // namespace dshow
