/*
 * Implements the system device enumerator for the two compressor categories. SystemDeviceEnum
 * copies the registry's entries for a category into a MonikerEnum, which hands out one
 * DeviceMoniker per entry in order. Each moniker keeps its own copy of the category and entry.
 * BindToStorage wraps that copy in a read-only PropertyBag. BindToObject creates the entry's
 * filter class and, if the object takes ICompressorSetup, passes it the encoder and the code that
 * ParseCode derives from the entry's FourCC text.
 */
#include "platform/media/device_enum.h"

#include <cstdlib>
#include <new>
#include <optional>
#include <vector>

#include "platform/com/com.h"
#include "platform/filters/base_unknown.h"
#include "platform/media/compressor_registry.h"
#include "platform/media/compressor_setup.h"
#include "platform/media/guids.h"
#include "platform/media/object_factory.h"
#include "platform/system/text.h"

namespace dshow {

namespace {

using com::ComPtr;

// The code a compressed stream carries: four characters for video, a
// hexadecimal format tag ("0x0055") for audio.
std::optional<uint32_t> ParseCode(const GUID& category, const std::string& text) {
  // Audio codes go through strtoul with base 0, so "0x0055" reads as hex 0x55 (85), a leading 0 as
  // octal and anything else as decimal.
  if (category == CLSID_AudioCompressorCategory) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const unsigned long tag = std::strtoul(text.c_str(), &end, 0);
    // Text left after the number, a zero tag or a tag above 0xFFFF yields no code, so "0x55z" and
    // "0x10000" are both rejected.
    if (*end || tag == 0 || tag > 0xFFFF) return std::nullopt;
    return static_cast<uint32_t>(tag);
  }
  // Video text must be exactly four characters, which MakeFourCC packs into one value; "ABC" or
  // "ABCDE" yields no code.
  if (text.size() != 4) return std::nullopt;
  return MakeFourCC(text[0], text[1], text[2], text[3]);
}

// Read-only bag over its own copy of one entry, so it stays usable after the moniker that made it
// is released.
class PropertyBag final : public CUnknown, public IPropertyBag {
 public:
  explicit PropertyBag(const CompressorEntry& entry) : CUnknown("PropertyBag", nullptr), entry_(entry) {}

  DSHOW_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IPropertyBag::kIid) return GetInterface(static_cast<IPropertyBag*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }

  // Only the four names below are answered; any other name gives E_INVALIDARG. An incoming VARIANT
  // must be empty or already a BSTR, otherwise E_FAIL. On success it holds a fresh BSTR that the
  // caller must free.
  HRESULT Read(LPCWSTR name, VARIANT* value, IErrorLog*) override {
    if (!name || !value) return com::E_POINTER;
    if (value->vt != com::VT_EMPTY && value->vt != com::VT_BSTR) return com::E_FAIL;
    const std::u16string key = name;
    std::string text;
    if (key == u"FriendlyName") text = entry_.friendlyName;
    else if (key == u"CLSID") text = com::GuidToString(entry_.filterClass);
    else if (key == u"Encoder") text = entry_.encoder;
    else if (key == u"FourCC") text = entry_.fourCC;
    else return com::E_INVALIDARG;
    // Entry text is UTF-8 and is converted to UTF-16 before the BSTR is made; a failed allocation
    // leaves the VARIANT untouched.
    BSTR bstr = com::SysAllocString(platform::Utf8ToUtf16(text));
    if (!bstr) return com::E_OUTOFMEMORY;
    value->vt = com::VT_BSTR;
    value->bstrVal = bstr;
    return com::S_OK;
  }

  // Writing is refused; the bag only reflects the registry entry it was made from.
  HRESULT Write(LPCWSTR, VARIANT*) override { return com::E_NOTIMPL; }

 private:
  const CompressorEntry entry_;
};

// Moniker for one registry entry; it holds copies of the category and entry, so later changes to
// the registry do not reach it.
class DeviceMoniker final : public CUnknown, public IMoniker {
 public:
  DeviceMoniker(const GUID& category, const CompressorEntry& entry)
      : CUnknown("DeviceMoniker", nullptr), category_(category), entry_(entry) {}

  DSHOW_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IMoniker::kIid) return GetInterface(static_cast<IMoniker*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }

  // The checks run before anything is created. An entry naming an encoder this build lacks gives
  // kEncoderMissing, and FourCC text that ParseCode rejects gives E_INVALIDARG, so such an entry
  // never creates a filter.
  HRESULT BindToObject(IBindCtx*, IMoniker*, REFIID iid, void** object) override {
    if (!object) return com::E_POINTER;
    *object = nullptr;
    if (!EncoderAvailable(entry_.encoder)) return kEncoderMissing;
    const std::optional<uint32_t> code = ParseCode(category_, entry_.fourCC);
    if (!code) return com::E_INVALIDARG;
    ComPtr<IUnknown> created;
    // The object is created for IUnknown first, so it can be configured before the caller's
    // interface is asked for.
    HRESULT hr = com::CoCreateInstance(entry_.filterClass, nullptr, com::CLSCTX_INPROC_SERVER, com::IID_IUnknown,
                                       reinterpret_cast<void**>(created.GetAddressOf()));
    if (com::FAILED(hr)) return hr;
    ComPtr<ICompressorSetup> setup;
    // A class without ICompressorSetup is returned as created. A class that has it must accept the
    // encoder and code, otherwise its failure is returned and the object is released along with
    // created.
    if (com::SUCCEEDED(created->QueryInterface(IID_PPV_ARGS(&setup)))) {
      hr = setup->SetEncoder(entry_.encoder.c_str(), *code);
      if (com::FAILED(hr)) return hr;
    }
    // The caller's reference comes from this query; created drops its own reference on return.
    return created->QueryInterface(iid, object);
  }

  // Only IPropertyBag or IUnknown are served; any other interface gives E_NOINTERFACE before
  // anything is allocated.
  HRESULT BindToStorage(IBindCtx*, IMoniker*, REFIID iid, void** object) override {
    if (!object) return com::E_POINTER;
    *object = nullptr;
    if (iid != IPropertyBag::kIid && iid != com::IID_IUnknown) return com::E_NOINTERFACE;
    auto* bag = new (std::nothrow) PropertyBag(entry_);
    if (!bag) return com::E_OUTOFMEMORY;
    // A reference is held across the query and dropped afterwards, which leaves the query's
    // reference as the caller's.
    bag->NonDelegatingAddRef();
    HRESULT hr = bag->NonDelegatingQueryInterface(iid, object);
    bag->NonDelegatingRelease();
    return hr;
  }

 private:
  const GUID category_;
  const CompressorEntry entry_;
};

// Cursor over its own copy of the category's entries; position_ is the index of the next entry to
// hand out, from 0 up to entries_.size().
class MonikerEnum final : public CUnknown, public IEnumMoniker {
 public:
  MonikerEnum(const GUID& category, std::vector<CompressorEntry> entries, size_t position)
      : CUnknown("MonikerEnum", nullptr), category_(category), entries_(std::move(entries)), position_(position) {}

  DSHOW_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IEnumMoniker::kIid) return GetInterface(static_cast<IEnumMoniker*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }

  // fetched may be null only when one moniker is asked for. Up to count monikers are handed out
  // from position_, each with a reference for the caller. With three entries at position 1,
  // Next(5) returns two, sets fetched to 2 and gives S_FALSE. An allocation failure ends the batch
  // early in the same way.
  HRESULT Next(ULONG count, IMoniker** monikers, ULONG* fetched) override {
    if (!monikers || (!fetched && count != 1)) return com::E_POINTER;
    ULONG done = 0;
    while (done < count && position_ < entries_.size()) {
      auto* moniker = new (std::nothrow) DeviceMoniker(category_, entries_[position_]);
      if (!moniker) break;
      ++position_;
      monikers[done++] = moniker;
      moniker->NonDelegatingAddRef();
    }
    if (fetched) *fetched = done;
    return done == count ? com::S_OK : com::S_FALSE;
  }

  // The position is clamped to the end, and the result is S_FALSE whenever the position ends
  // there. With three entries at position 1, Skip(1) gives S_OK at 2 and Skip(5) gives S_FALSE at
  // 3.
  HRESULT Skip(ULONG count) override {
    position_ = std::min(entries_.size(), position_ + count);
    return position_ < entries_.size() ? com::S_OK : com::S_FALSE;
  }

  HRESULT Reset() override {
    position_ = 0;
    return com::S_OK;
  }

  // The clone copies the entries and the current position, then advances on its own, independent
  // of this cursor.
  HRESULT Clone(IEnumMoniker** copy) override {
    if (!copy) return com::E_POINTER;
    auto* clone = new (std::nothrow) MonikerEnum(category_, entries_, position_);
    if (!clone) {
      *copy = nullptr;
      return com::E_OUTOFMEMORY;
    }
    return GetInterface(static_cast<IEnumMoniker*>(clone), reinterpret_cast<void**>(copy));
  }

 private:
  const GUID category_;
  const std::vector<CompressorEntry> entries_;
  size_t position_;
};

// Holds no state of its own, so each CreateClassEnumerator call works from the registry as it is
// at that moment.
class SystemDeviceEnum final : public CUnknown, public ICreateDevEnum {
 public:
  SystemDeviceEnum(IUnknown* outer, HRESULT*) : CUnknown("SystemDeviceEnum", outer) {}

  DSHOW_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == ICreateDevEnum::kIid) return GetInterface(static_cast<ICreateDevEnum*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }

  // The flags argument is ignored. Categories other than the two compressor ones, and a category
  // with no entries, give S_FALSE with a null enumerator rather than an error.
  HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** enumerator, DWORD) override {
    if (!enumerator) return com::E_POINTER;
    *enumerator = nullptr;
    if (category != CLSID_VideoCompressorCategory && category != CLSID_AudioCompressorCategory) {
      return com::S_FALSE;
    }
    // Runs on every request, so the built-in entries are in the registry before it is listed.
    RegisterBuiltinCompressors();
    std::vector<CompressorEntry> entries = ListCompressors(category);
    if (entries.empty()) return com::S_FALSE;
    // The enumerator takes the listed entries by move and starts at the first.
    auto* list = new (std::nothrow) MonikerEnum(category, std::move(entries), 0);
    if (!list) return com::E_OUTOFMEMORY;
    return GetInterface(static_cast<IEnumMoniker*>(list), reinterpret_cast<void**>(enumerator));
  }
};

}  // namespace

HRESULT CreateSystemDeviceEnum(IUnknown* outer, REFIID iid, void** object) {
  return CreateObject<SystemDeviceEnum>(outer, iid, object);
}

}  // namespace dshow
