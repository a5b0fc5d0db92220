#include "platform/com/com.h"

#include <atomic>
#include <cstdlib>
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
// until CoFreeUnusedLibraries sees the library agree to unload.
struct LoadedLibrary {
  std::string path;
  platform::HMODULE module;
  DllGetClassObjectFn getClassObject;
  DllCanUnloadNowFn canUnloadNow;
};
struct Libraries {
  std::mutex mutex;
  std::vector<LoadedLibrary> loaded;  // guarded by mutex
};
Libraries& LoadedLibraries() {
  static Libraries l;
  return l;
}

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

HRESULT LibraryClassObject(const std::string& path, REFCLSID clsid, REFIID iid, void** object) {
  DllGetClassObjectFn getClassObject = nullptr;
  {
    Libraries& libs = LoadedLibraries();
    std::lock_guard lock(libs.mutex);
    for (auto& lib : libs.loaded)
      if (lib.path == path) getClassObject = lib.getClassObject;
    if (!getClassObject) {
      platform::HMODULE module = platform::LoadLibrary(path);
      if (!module) return CO_E_DLLNOTFOUND;
      auto get = reinterpret_cast<DllGetClassObjectFn>(platform::GetProcAddress(module, "DllGetClassObject"));
      if (!get) {
        platform::FreeLibrary(module);
        return CO_E_ERRORINDLL;
      }
      auto canUnload = reinterpret_cast<DllCanUnloadNowFn>(platform::GetProcAddress(module, "DllCanUnloadNow"));
      libs.loaded.push_back({path, module, get, canUnload});
      getClassObject = get;
    }
  }
  return getClassObject(clsid, iid, object);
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
  return LibraryClassObject(path, clsid, iid, object);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, unsigned context, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  ComPtr<IClassFactory> factory;
  HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory,
                                reinterpret_cast<void**>(factory.GetAddressOf()));
  if (FAILED(hr)) return hr;
  return factory->CreateInstance(outer, iid, object);
}

void CoFreeUnusedLibraries() {
  Libraries& libs = LoadedLibraries();
  std::lock_guard lock(libs.mutex);
  for (auto it = libs.loaded.begin(); it != libs.loaded.end();) {
    if (it->canUnloadNow && it->canUnloadNow() == S_OK) {
      platform::FreeLibrary(it->module);
      it = libs.loaded.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace com
