/*
 * Implements the scripted system device enumerator. CreateFakeDevEnum, registered through
 * kFakeClasses, makes a FakeDevEnum, whose CreateClassEnumerator copies the present entries of the
 * requested category from Devices() into a FakeEnumMoniker that hands out one FakeMoniker per
 * entry. A moniker's BindToStorage gives a FakeBag that returns the entry's name, and its
 * BindToObject makes a FakeCompressor and records the name in Devices().bound. The enumeration
 * objects share Counted's reference counting and the liveObjects tally. Devices() is read again at
 * each creation, so a test's changes apply to the next enumeration.
 */
#include "fake_devices.h"

#include <iterator>
#include <new>

#include "platform/com/com.h"
#include "platform/com/variant.h"
#include "platform/media/guids.h"
#include "platform/media/interfaces.h"
#include "platform/system/files.h"

namespace codecs_testing {
namespace {

using com::HRESULT;
using com::REFIID;
using com::ULONG;

// Raised by every Counted construction and lowered by every destruction; LiveEnumerationObjects
// reports it to the teardown check.
std::atomic<int> liveObjects{0};

// Reference counting for one interface I; deletes itself at zero.
template <class I>
class Counted : public I {
 public:
  Counted() { ++liveObjects; }
  virtual ~Counted() { --liveObjects; }
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return com::E_POINTER;
    if (iid == com::IID_IUnknown || iid == I::kIid) {
      *object = static_cast<I*>(this);
      AddRef();
      return com::S_OK;
    }
    *object = nullptr;
    return com::E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count is kept in a local because the object may already be deleted when it is returned.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  // Starts at 1: the creator holds the first reference and must Release it.
  std::atomic<ULONG> refs_{1};
};

class FakeBag final : public Counted<dshow::IPropertyBag> {
 public:
  explicit FakeBag(FakeEntry entry) : entry_(std::move(entry)) {}
  // Only FriendlyName is readable. kNoName fails the read, so a lookup skips that entry.
  HRESULT Read(dshow::LPCWSTR name, com::VARIANT* value, dshow::IErrorLog*) override {
    if (value == nullptr) return com::E_POINTER;
    if (std::u16string_view(name) != u"FriendlyName") return com::E_INVALIDARG;
    if (entry_.fault == FakeEntry::kNoName) return com::E_FAIL;
    value->vt = com::VT_BSTR;
    value->bstrVal = com::SysAllocString(entry_.name);
    return com::S_OK;
  }
  HRESULT Write(dshow::LPCWSTR, com::VARIANT*) override { return com::E_NOTIMPL; }

 private:
  FakeEntry entry_;
};

class FakeMoniker final : public Counted<dshow::IMoniker> {
 public:
  explicit FakeMoniker(FakeEntry entry) : entry_(std::move(entry)) {}
  HRESULT BindToObject(dshow::IBindCtx*, dshow::IMoniker*, REFIID iid, void** object) override {
    *object = nullptr;
    if (entry_.fault == FakeEntry::kNoFilter) return com::REGDB_E_CLASSNOTREG;
    // Holds a reference across the query. After the release, the caller's reference from a
    // successful query is the one that keeps the filter alive.
    auto* filter = new FakeCompressor(entry_.name);
    filter->NonDelegatingAddRef();
    const HRESULT hr = filter->NonDelegatingQueryInterface(iid, object);
    filter->NonDelegatingRelease();
    // Only a successful bind is recorded, so kNoFilter entries never appear in bound.
    if (com::SUCCEEDED(hr)) Devices().bound.push_back(entry_.name);
    return hr;
  }
  HRESULT BindToStorage(dshow::IBindCtx*, dshow::IMoniker*, REFIID iid, void** object) override {
    *object = nullptr;
    if (entry_.fault == FakeEntry::kNoPropertyBag) return com::E_FAIL;
    // The query adds the caller's reference and Release drops Counted's initial one, which deletes
    // the bag if the query failed.
    auto* bag = new FakeBag(entry_);
    const HRESULT hr = bag->QueryInterface(iid, object);
    bag->Release();
    return hr;
  }

 private:
  FakeEntry entry_;
};

class FakeEnumMoniker final : public Counted<dshow::IEnumMoniker> {
 public:
  explicit FakeEnumMoniker(std::vector<FakeEntry> entries) : entries_(std::move(entries)) {}
  HRESULT Next(ULONG count, dshow::IMoniker** monikers, ULONG* fetched) override {
    ULONG given = 0;
    while (given < count && next_ < entries_.size()) monikers[given++] = new FakeMoniker(entries_[next_++]);
    if (fetched != nullptr) *fetched = given;
    return given == count ? com::S_OK : com::S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    // May move past the end, after which Next hands out nothing.
    next_ += count;
    return next_ <= entries_.size() ? com::S_OK : com::S_FALSE;
  }
  HRESULT Reset() override {
    next_ = 0;
    return com::S_OK;
  }
  HRESULT Clone(dshow::IEnumMoniker**) override { return com::E_NOTIMPL; }

 private:
  std::vector<FakeEntry> entries_;
  size_t next_ = 0;
};

class FakeDevEnum final : public Counted<dshow::ICreateDevEnum> {
 public:
  HRESULT CreateClassEnumerator(com::REFCLSID category, dshow::IEnumMoniker** enumerator, dshow::DWORD) override {
    *enumerator = nullptr;
    FakeDevices& devices = Devices();
    if (devices.mode == FakeDevices::kNoClassEnumerator) return com::E_FAIL;
    // Entries are filtered by presentWith when the enumerator is made, so a file created later
    // only shows in a later enumeration.
    std::vector<FakeEntry> present;
    const std::vector<FakeEntry>* entries = category == dshow::CLSID_VideoCompressorCategory   ? &devices.video
                                            : category == dshow::CLSID_AudioCompressorCategory ? &devices.audio
                                                                                               : nullptr;
    if (entries != nullptr) {
      for (const FakeEntry& entry : *entries) {
        if (entry.presentWith.empty() || platform::PathExists(entry.presentWith)) present.push_back(entry);
      }
    }
    // kNoClassEnumerator returns before this counter is raised. An empty category still counts and
    // gives S_FALSE with a null enumerator.
    ++devices.classEnumerators;
    if (present.empty()) return com::S_FALSE;
    *enumerator = new FakeEnumMoniker(std::move(present));
    return com::S_OK;
  }
};

HRESULT CreateFakeDevEnum(com::IUnknown* outer, REFIID iid, void** object) {
  if (outer != nullptr) return com::CLASS_E_NOAGGREGATION;
  // The mode is read at each creation, so every lookup fails while kNoDeviceEnumerator is set.
  if (Devices().mode == FakeDevices::kNoDeviceEnumerator) return com::REGDB_E_CLASSNOTREG;
  auto* devices = new FakeDevEnum();
  const HRESULT hr = devices->QueryInterface(iid, object);
  devices->Release();
  return hr;
}

const com::BuiltinClass kFakeClasses[] = {
    {&dshow::CLSID_SystemDeviceEnum, "FakeSystemDeviceEnum", &CreateFakeDevEnum},
};

}  // namespace

FakeDevices& Devices() {
  // One instance for the whole process, shared by every test; tests call Reset to start clean.
  static FakeDevices devices;
  return devices;
}

void InstallFakeDeviceEnumerator() { com::CoRegisterBuiltinClasses(kFakeClasses, std::size(kFakeClasses)); }

int LiveEnumerationObjects() { return liveObjects; }

FakeCompressor::FakeCompressor(std::u16string name)
    : dshow::CBaseFilter("FakeCompressor", nullptr, dshow::CLSID_VideoCompressor), name_(std::move(name)) {}

std::u16string NameOf(dshow::IBaseFilter* filter) {
  // Casts down to CBaseFilter, then checks with dynamic_cast whether the filter is a
  // FakeCompressor; any other filter gives u"<not a fake>".
  auto* fake = dynamic_cast<FakeCompressor*>(static_cast<dshow::CBaseFilter*>(filter));
  return fake != nullptr ? fake->Name() : u"<not a fake>";
}

}  // namespace codecs_testing
