/*
 * Implements the exports of an in-process COM server over a table of CFactoryTemplate entries. It
 * hands out class factories, answers the unload check from live-object and lock counts, writes
 * class keys and filter mapper entries on registration, and runs the entries' init routines.
 * Mapper work runs inside a MapperSession, which initialises COM, creates the filter mapper and
 * tears both down when it goes away.
 */
#include "platform/filters/server.h"

#include <atomic>
#include <new>
#include <string>

#include "platform/com/com.h"
#include "platform/filters/filter_classes.h"
#include "platform/filters/guids.h"
#include "platform/filters/interfaces.h"
#include "platform/system/files.h"
#include "platform/system/registry.h"
#include "platform/system/text.h"

namespace dshow {

namespace {

// Net count of LockServer calls; together with CUnknown::ObjectCount it decides
// ServerCanUnloadNow.
std::atomic<long> serverLocks{0};

std::string ClassKey(const CLSID& clsid) { return "CLSID\\" + com::GuidToString(clsid); }

// The file of the module holding this copy of the layer: the library whose
// exports call in here.
std::string OwnModulePath() {
  return platform::ModulePath(reinterpret_cast<const void*>(&OwnModulePath));
}

HRESULT WriteClassKeys(const CFactoryTemplate& entry, const std::u16string& libraryPath) {
  platform::RegKey classKey;
  platform::LSTATUS status = classKey.Create(platform::HKEY_CLASSES_ROOT, ClassKey(*entry.clsid));
  // Each step runs only if the previous one succeeded, so the status returned is that of the first
  // failure; a null entry name writes an empty default value.
  if (status == platform::ERROR_SUCCESS) status = classKey.SetString("", entry.name ? entry.name : u"");
  platform::RegKey server;
  if (status == platform::ERROR_SUCCESS) status = server.Create(classKey, "InprocServer32");
  if (status == platform::ERROR_SUCCESS) status = server.SetString("", libraryPath);
  if (status == platform::ERROR_SUCCESS) status = server.SetString("ThreadingModel", u"Both");
  return com::HRESULT_FROM_WIN32(status);
}

// COM on the calling thread and the filter mapper, for one registration run.
class MapperSession {
 public:
  // Remembers whether CoInitialize succeeded so the destructor uninitialises only a matching
  // initialisation.
  MapperSession() : initialized_(com::SUCCEEDED(com::CoInitialize())) {}
  ~MapperSession() {
    mapper_.Reset();
    com::CoFreeUnusedLibraries();
    if (initialized_) com::CoUninitialize();
  }
  MapperSession(const MapperSession&) = delete;
  MapperSession& operator=(const MapperSession&) = delete;

  HRESULT Open() {
    // Makes this layer's built-in classes known in this module before CoCreateInstance runs.
    RegisterFilterClasses();
    return com::CoCreateInstance(CLSID_FilterMapper2, nullptr, com::CLSCTX_INPROC_SERVER,
                                 IID_IFilterMapper2,
                                 reinterpret_cast<void**>(mapper_.ReleaseAndGetAddressOf()));
  }

  HRESULT Apply(const AMOVIESETUP_FILTER& setup, bool doRegister) {
    if (!setup.clsID) return com::E_POINTER;
    // Any earlier registration goes first, so that registering twice leaves one.
    HRESULT hr = mapper_->UnregisterFilter(nullptr, nullptr, *setup.clsID);
    if (doRegister) {
      const REGFILTER2 description{1, setup.dwMerit, setup.nPins, setup.lpPin};
      hr = mapper_->RegisterFilter(*setup.clsID, setup.strName, nullptr, nullptr, nullptr,
                                   &description);
    }
    // When registering, the removal's result is overwritten and ignored; a not-found answer, as
    // from removing an unregistered filter, counts as success.
    return hr == com::HRESULT_FILE_NOT_FOUND ? com::S_OK : hr;
  }

 private:
  const bool initialized_;
  com::ComPtr<IFilterMapper2> mapper_;
};

}  // namespace

HRESULT ServerGetClassObject(const CFactoryTemplate* table, int count, REFCLSID clsid,
                             REFIID iid, void** object) {
  if (!object) return com::E_POINTER;
  *object = nullptr;
  if (iid != com::IID_IUnknown && iid != com::IID_IClassFactory) return com::E_NOINTERFACE;
  for (int i = 0; i < count; ++i) {
    // Only the first entry with a matching CLSID is used; entries with a null CLSID are skipped.
    if (!table[i].clsid || *table[i].clsid != clsid) continue;
    auto* factory = new (std::nothrow) CClassFactory(&table[i]);
    if (!factory) return com::E_OUTOFMEMORY;
    // The temporary reference keeps the factory alive through the query; releasing it leaves only
    // the reference handed to the caller, if any.
    factory->NonDelegatingAddRef();
    HRESULT hr = factory->NonDelegatingQueryInterface(iid, object);
    factory->NonDelegatingRelease();
    return hr;
  }
  return com::CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ServerCanUnloadNow() {
  return CUnknown::ObjectCount() == 0 && serverLocks.load() == 0 ? com::S_OK : com::S_FALSE;
}

void ServerLock(bool lock) {
  if (lock) {
    serverLocks.fetch_add(1);
  } else {
    serverLocks.fetch_sub(1);
  }
}

HRESULT ServerRegister(const CFactoryTemplate* table, int count) {
  const std::string path = OwnModulePath();
  // Without its own path nothing is written and registration fails with E_FAIL.
  if (path.empty()) return com::E_FAIL;
  const std::u16string libraryPath = platform::Utf8ToUtf16(path);
  for (int i = 0; i < count; ++i) {
    if (!table[i].clsid) continue;
    HRESULT hr = WriteClassKeys(table[i], libraryPath);
    if (com::FAILED(hr)) return hr;
  }
  // Mapper entries are made only after every class key was written; a failing key stops before any
  // mapper work.
  MapperSession session;
  HRESULT hr = session.Open();
  if (com::FAILED(hr)) return hr;
  for (int i = 0; i < count; ++i) {
    if (!table[i].setup) continue;
    hr = session.Apply(*table[i].setup, true);
    // Remaining entries are skipped; keys already written stay. With no setup entries the result
    // is Open's.
    if (com::FAILED(hr)) break;
  }
  return hr;
}

HRESULT ServerUnregister(const CFactoryTemplate* table, int count) {
  if (OwnModulePath().empty()) return com::E_FAIL;
  HRESULT hr;
  {
    MapperSession session;
    hr = session.Open();
    if (com::FAILED(hr)) return hr;
    for (int i = 0; i < count; ++i) {
      if (!table[i].setup) continue;
      hr = session.Apply(*table[i].setup, false);
      if (com::FAILED(hr)) return hr;
    }
  }
  for (int i = 0; i < count; ++i) {
    if (!table[i].clsid) continue;
    platform::LSTATUS status = platform::RegDeleteTree(platform::HKEY_CLASSES_ROOT, ClassKey(*table[i].clsid));
    if (status != platform::ERROR_SUCCESS && status != platform::ERROR_FILE_NOT_FOUND) {
      return com::HRESULT_FROM_WIN32(status);
    }
  }
  return com::S_OK;
}

void ServerLoad(const CFactoryTemplate* table, int count) {
  RegisterFilterClasses();
  for (int i = 0; i < count; ++i) {
    // Called with true at load and false at unload, in table order, each with the entry's CLSID.
    if (table[i].init) table[i].init(true, table[i].clsid);
  }
}

void ServerUnload(const CFactoryTemplate* table, int count) {
  for (int i = 0; i < count; ++i) {
    if (table[i].init) table[i].init(false, table[i].clsid);
  }
}

HRESULT RegisterFilterWithMapper(const AMOVIESETUP_FILTER& setup, bool doRegister) {
  MapperSession session;
  HRESULT hr = session.Open();
  if (com::FAILED(hr)) return hr;
  return session.Apply(setup, doRegister);
}

}  // namespace dshow
