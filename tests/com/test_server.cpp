// A minimal in-process server: a counter class, a live-object count for
// DllCanUnloadNow, and the faulty and gated classes of test_server.h.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "test_server.h"

using namespace com;

namespace {

// Counts every Counter and Factory still alive; DllCanUnloadNow answers S_OK only when it is zero.
std::atomic<long> liveObjects{0};

class Counter final : public ITestCounter {
 public:
  Counter() { ++liveObjects; }
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == ITestCounter::kIid) {
      *object = static_cast<ITestCounter*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG r = --refs_;
    if (!r) delete this;
    return r;
  }
  // The value starts at 0, so a new counter's first Next returns 1, as the tests expect.
  int Next() override { return ++value_; }

 private:
  // Private, so only Release can delete the object.
  ~Counter() { --liveObjects; }
  std::atomic<ULONG> refs_{1};
  int value_ = 0;
};

class Factory final : public IClassFactory {
 public:
  explicit Factory(bool makesObjects) : makesObjects_(makesObjects) { ++liveObjects; }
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
    if (!r) delete this;
    return r;
  }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // For CLSID_NoObject this reports success but leaves *object null.
    if (!makesObjects_) return S_OK;
    auto* counter = new (std::nothrow) Counter();
    if (!counter) return E_OUTOFMEMORY;
    HRESULT hr = counter->QueryInterface(iid, object);
    counter->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  ~Factory() { --liveObjects; }
  std::atomic<ULONG> refs_{1};
  const bool makesObjects_;
};

// Does nothing without the gate variable. Otherwise it writes one byte to the first descriptor,
// then blocks until a byte arrives on the second, retrying only after EINTR.
void PassGate() {
  int entered = -1, proceed = -1;
  const char* gate = std::getenv(kTestServerGate);
  if (!gate || std::sscanf(gate, "%d,%d", &entered, &proceed) != 2) return;
  char byte = 1;
  if (::write(entered, &byte, 1) != 1) return;
  while (::read(proceed, &byte, 1) < 0 && errno == EINTR) {
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid,
                                                                           void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // Success with no factory at all, as CLSID_NoFactory requires.
  if (clsid == CLSID_NoFactory) return S_OK;
  if (clsid == CLSID_GatedCounter) PassGate();
  if (clsid != CLSID_TestCounter && clsid != CLSID_GatedCounter && clsid != CLSID_NoObject)
    return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new (std::nothrow) Factory(clsid != CLSID_NoObject);
  if (!factory) return E_OUTOFMEMORY;
  // The query adds the caller's reference, and the release drops the factory's own reference, so
  // if the query fails the factory is deleted.
  HRESULT hr = factory->QueryInterface(iid, object);
  factory->Release();
  return hr;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  return liveObjects == 0 ? S_OK : S_FALSE;
}
