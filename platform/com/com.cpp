#include "platform/com/com.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <list>
#include <new>
#include <mutex>
#include <string>
#include <vector>

#include "platform/system/library.h"
#include "platform/system/registry.h"
#include "platform/system/text.h"

namespace com {
namespace {

thread_local int initCount = 0;

struct Tables {
  std::mutex mutex;
  std::vector<std::pair<const BuiltinClass*, size_t>> builtin;  // guarded by mutex
};
Tables& BuiltinTables() {
  static Tables t;
  return t;
}

// Libraries loaded for classes found in the registry. The handle stays open
// while a call of this runtime into the library runs (`calls`) and until
// CoFreeUnusedLibraries sees the library agree to unload; DllCanUnloadNow
// answers for the objects the library has handed out.
struct LoadedLibrary {
  std::string path;
  platform::HMODULE module;
  DllGetClassObjectFn getClassObject;
  DllCanUnloadNowFn canUnloadNow;
  int calls = 0;
  // Set when DllCanUnloadNow said S_OK with no call running; cleared by the
  // next call. A library is unloaded only after it has stayed unused since.
  bool idle = false;
  std::chrono::steady_clock::time_point idleSince;
};
struct Libraries {
  std::mutex mutex;
  // A list: a LibraryUse points at its entry while the lock is not held.
  std::list<LoadedLibrary> loaded;  // guarded by mutex, as are the entries' fields
};
Libraries& LoadedLibraries() {
  static Libraries l;
  return l;
}

// Keeps a library loaded while this runtime calls into it: the class
// factory's DllGetClassObject, and in CoCreateInstance the factory's
// CreateInstance and final Release. Without it a concurrent
// CoFreeUnusedLibraries could unload the code being run.
class LibraryUse {
 public:
  LibraryUse() = default;
  ~LibraryUse() { End(); }
  LibraryUse(const LibraryUse&) = delete;
  LibraryUse& operator=(const LibraryUse&) = delete;

  // Caller holds the libraries' lock.
  void Begin(LoadedLibrary* library) {
    library_ = library;
    ++library_->calls;
    library_->idle = false;
  }
  void End() {
    if (!library_) return;
    std::lock_guard lock(LoadedLibraries().mutex);
    --library_->calls;
    library_ = nullptr;
  }

 private:
  LoadedLibrary* library_ = nullptr;
};

const BuiltinClass* FindBuiltin(REFCLSID clsid) {
  Tables& t = BuiltinTables();
  std::lock_guard lock(t.mutex);
  for (auto [table, count] : t.builtin)
    for (size_t i = 0; i < count; ++i)
      if (table[i].clsid && *table[i].clsid == clsid) return &table[i];
  return nullptr;
}

// A class factory over a built-in creation function.
class BuiltinFactory final : public IClassFactory {
 public:
  explicit BuiltinFactory(CreateFunction create) : create_(create) {}
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG r = --refs_;
    if (r == 0) delete this;
    return r;
  }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    return create_(outer, iid, object);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  ~BuiltinFactory() = default;
  CreateFunction create_;
  std::atomic<ULONG> refs_{1};
};

// The InprocServer32 path of a registered class, or an error.
HRESULT RegisteredServer(REFCLSID clsid, std::string* path) {
  platform::RegKey key;
  std::string sub = "CLSID\\" + GuidToString(clsid) + "\\InprocServer32";
  if (key.Open(platform::HKEY_CLASSES_ROOT, sub) != platform::ERROR_SUCCESS) return REGDB_E_CLASSNOTREG;
  std::u16string text;
  if (key.QueryString("", &text) != platform::ERROR_SUCCESS || text.empty()) return REGDB_E_CLASSNOTREG;
  *path = platform::Utf16ToUtf8(text);
  return S_OK;
}

HRESULT LibraryClassObject(const std::string& path, REFCLSID clsid, REFIID iid, void** object,
                           LibraryUse* use) {
  DllGetClassObjectFn getClassObject = nullptr;
  {
    Libraries& libs = LoadedLibraries();
    std::lock_guard lock(libs.mutex);
    LoadedLibrary* library = nullptr;
    for (auto& lib : libs.loaded)
      if (lib.path == path) library = &lib;
    if (!library) {
      platform::HMODULE module = platform::LoadLibrary(path);
      if (!module) return CO_E_DLLNOTFOUND;
      auto get = reinterpret_cast<DllGetClassObjectFn>(platform::GetProcAddress(module, "DllGetClassObject"));
      if (!get) {
        platform::FreeLibrary(module);
        return CO_E_ERRORINDLL;
      }
      auto canUnload = reinterpret_cast<DllCanUnloadNowFn>(platform::GetProcAddress(module, "DllCanUnloadNow"));
      library = &libs.loaded.emplace_back();
      *library = LoadedLibrary{path, module, get, canUnload, 0, false, {}};
    }
    use->Begin(library);
    getClassObject = library->getClassObject;
  }
  HRESULT hr = getClassObject(clsid, iid, object);
  if (SUCCEEDED(hr) && !*object) return CO_E_ERRORINDLL;  // success without an object
  if (FAILED(hr)) *object = nullptr;
  return hr;
}

// CoGetClassObject; a class object from a library comes with `use` begun on
// that library, for the caller to end when it no longer calls the factory.
HRESULT GetClassObject(REFCLSID clsid, unsigned context, REFIID iid, void** object, LibraryUse* use) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!IsComInitialized()) return CO_E_NOTINITIALIZED;
  if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  if (const BuiltinClass* builtin = FindBuiltin(clsid)) {
    auto* factory = new (std::nothrow) BuiltinFactory(builtin->create);
    if (!factory) return E_OUTOFMEMORY;
    HRESULT hr = factory->QueryInterface(iid, object);
    factory->Release();
    return hr;
  }
  std::string path;
  if (HRESULT hr = RegisteredServer(clsid, &path); FAILED(hr)) return hr;
  return LibraryClassObject(path, clsid, iid, object, use);
}

}  // namespace

HRESULT CoInitialize(void*) { return initCount++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
  if (initCount > 0) --initCount;
}

bool IsComInitialized() { return initCount > 0; }

void* CoTaskMemAlloc(size_t size) { return std::malloc(size ? size : 1); }

void CoTaskMemFree(void* block) { std::free(block); }

void CoRegisterBuiltinClasses(const BuiltinClass* table, size_t count) {
  Tables& t = BuiltinTables();
  std::lock_guard lock(t.mutex);
  for (auto& entry : t.builtin)
    if (entry.first == table) return;
  t.builtin.emplace_back(table, count);
}

HRESULT CoGetClassObject(REFCLSID clsid, unsigned context, void*, REFIID iid, void** object) {
  // The factory handed out is a live object of its library, which keeps the
  // library loaded from here on.
  LibraryUse use;
  return GetClassObject(clsid, context, iid, object, &use);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, unsigned context, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  LibraryUse use;  // outlives the factory: its final Release runs library code
  ComPtr<IClassFactory> factory;
  HRESULT hr = GetClassObject(clsid, context, IID_IClassFactory,
                              reinterpret_cast<void**>(factory.GetAddressOf()), &use);
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(outer, iid, object);
  if (SUCCEEDED(hr) && !*object) return CO_E_ERRORINDLL;
  if (FAILED(hr)) *object = nullptr;
  return hr;
}

void CoFreeUnusedLibraries() { CoFreeUnusedLibrariesEx(kDefaultUnloadDelayMs, 0); }

void CoFreeUnusedLibrariesEx(unsigned long unloadDelayMs, unsigned long) {
  const auto now = std::chrono::steady_clock::now();
  Libraries& libs = LoadedLibraries();
  // Held throughout: no call into a library can begin while it is asked
  // whether it can unload, or while it is unloaded.
  std::lock_guard lock(libs.mutex);
  for (auto it = libs.loaded.begin(); it != libs.loaded.end();) {
    LoadedLibrary& lib = *it;
    const bool unused = lib.calls == 0 && lib.canUnloadNow && lib.canUnloadNow() == S_OK;
    if (!unused) {
      lib.idle = false;
      ++it;
      continue;
    }
    if (!lib.idle) {
      lib.idle = true;
      lib.idleSince = now;
    }
    if (unloadDelayMs == 0 || now - lib.idleSince >= std::chrono::milliseconds(unloadDelayMs)) {
      platform::FreeLibrary(lib.module);
      it = libs.loaded.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace com
