// The Stavrel library as an in-process COM server: its one-entry class table
// and its exports. What the library does when loaded and unloaded runs from
// the constructor and destructor hooks below, before any export is called.
#include <iterator>

#include "platform/filters/server.h"
#include "stavrel/stavrel_filter.h"

#define STAVREL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Constant-initialised, so it is complete before any load-time code runs.
constinit const dshow::CFactoryTemplate kClassTable[] = {
    {u"StavrelFilter", &stavrel::CLSID_StavrelFilter, &stavrel::StavrelFilter::CreateInstance,
     nullptr, &stavrel::kStavrelFilterSetup},
};
constexpr int kClassCount = static_cast<int>(std::size(kClassTable));

__attribute__((constructor)) void LibraryLoaded() { dshow::ServerLoad(kClassTable, kClassCount); }

__attribute__((destructor)) void LibraryUnloaded() { dshow::ServerUnload(kClassTable, kClassCount); }

}  // namespace

STAVREL_EXPORT com::HRESULT DllGetClassObject(com::REFCLSID clsid, com::REFIID iid, void** object) {
  return dshow::ServerGetClassObject(kClassTable, kClassCount, clsid, iid, object);
}

STAVREL_EXPORT com::HRESULT DllCanUnloadNow() { return dshow::ServerCanUnloadNow(); }

STAVREL_EXPORT com::HRESULT DllRegisterServer() {
  return dshow::ServerRegister(kClassTable, kClassCount);
}

STAVREL_EXPORT com::HRESULT DllUnregisterServer() {
  return dshow::ServerUnregister(kClassTable, kClassCount);
}
