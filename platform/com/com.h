// The COM runtime: per-thread initialisation, task memory, object creation.
//
// CoCreateInstance looks a class up first among the built-in classes that the
// platform's libraries added with CoRegisterBuiltinClasses, then in the
// registry under HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32, whose default
// value names a shared library; it loads that library, asks its exported
// DllGetClassObject for a class factory and creates the object. A loaded
// library stays loaded while a call of this runtime into it runs and while
// its DllCanUnloadNow says that objects of it live; CoFreeUnusedLibraries
// unloads it only after it has stayed unused for a delay.
#pragma once

#include <cstddef>

#include "com_ptr.h"
#include "unknown.h"

namespace com {

inline constexpr unsigned CLSCTX_INPROC_SERVER = 0x1;
inline constexpr unsigned CLSCTX_ALL = 0x17;

// S_OK on the first call of a thread, S_FALSE on later ones; each call is
// matched by one CoUninitialize.
HRESULT CoInitialize(void* reserved = nullptr);
void CoUninitialize();
bool IsComInitialized();  // on the calling thread

// Task memory: the format blocks of media types and other memory handed
// between components. Plain malloc/free, so every copy of this layer (the
// program and each library link it statically) agrees on it.
void* CoTaskMemAlloc(size_t size);
void CoTaskMemFree(void* block);

// Creation function of a built-in class: like IClassFactory::CreateInstance.
using CreateFunction = HRESULT (*)(IUnknown* outer, REFIID iid, void** object);

struct BuiltinClass {
  const CLSID* clsid;
  const char* name;
  CreateFunction create;
};

// Adds a library's class table (static storage, `count` entries). Adding the
// same table twice has no further effect. Thread-safe.
void CoRegisterBuiltinClasses(const BuiltinClass* table, size_t count);

// CO_E_NOTINITIALIZED without CoInitialize on the calling thread;
// REGDB_E_CLASSNOTREG when the class is neither built in nor registered;
// CO_E_DLLNOTFOUND when its library cannot be loaded; CO_E_ERRORINDLL when the
// library lacks DllGetClassObject, or when its DllGetClassObject or the
// factory's CreateInstance succeeds without giving an object; otherwise the
// factory's answer.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, unsigned context, REFIID iid, void** object);
// The class factory of a class, found the same way.
HRESULT CoGetClassObject(REFCLSID clsid, unsigned context, void* reserved, REFIID iid, void** object);

// Unloads the libraries loaded by CoCreateInstance that no call of this
// runtime is using and whose DllCanUnloadNow says S_OK, once they have said
// so at an earlier call at least `unloadDelayMs` ago with no use since. The
// delay covers the last instructions of an object's final Release, which
// still run in the library after its count of live objects has reached
// zero. A delay of 0 unloads at once (safe only when no other thread may be
// releasing an object of the library).
void CoFreeUnusedLibrariesEx(unsigned long unloadDelayMs, unsigned long reserved = 0);
// With the default delay.
void CoFreeUnusedLibraries();
inline constexpr unsigned long kDefaultUnloadDelayMs = 10 * 60 * 1000;

// Exports of an in-process server, found by name in its library.
using DllGetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();

}  // namespace com
