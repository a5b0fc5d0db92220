/*
 * Stores filter registrations in the registry. RegisterFilter writes one key per category and
 * instance, holding the friendly name, the braced class string and a binary record that
 * EncodeFilterData builds with Writer; UnregisterFilter deletes that key's tree. DecodeFilterData
 * reads a record back with Reader, where every read checks the bytes left and every count is
 * bounded by the remaining data. It fills the caller's filter only when the whole record parses
 * with nothing trailing. Both registry operations derive and validate the instance name the same
 * way.
 */
#include "platform/filters/filter_mapper.h"

#include <cstring>
#include <new>

#include "platform/filters/guids.h"
#include "platform/system/registry.h"
#include "platform/system/text.h"

namespace dshow {

namespace {

constexpr uint32_t kFilterDataVersion = 1;
// Pin flag bits; several may be set together, e.g. a rendered pin allowing many instances stores 1
// | 8 = 9.
constexpr uint32_t kRendered = 1, kOutput = 2, kZero = 4, kMany = 8;

class Writer {
 public:
  // Least significant byte first: 0x01020304 is written as 04 03 02 01.
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void U16(uint16_t v) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
  }
  void Guid(const GUID& g) {
    U32(g.Data1);
    U16(g.Data2);
    U16(g.Data3);
    bytes.insert(bytes.end(), g.Data4, g.Data4 + 8);
  }
  // A null text is written with length 0, the same as an empty one, so decoding cannot tell the
  // two apart.
  void Text(const char16_t* text) {
    std::u16string_view view = text ? std::u16string_view(text) : std::u16string_view();
    U32(static_cast<uint32_t>(view.size()));
    for (char16_t c : view) U16(c);
  }
  std::vector<uint8_t> bytes;
};

// Bounds-checked reading: every read fails once the data is exhausted.
class Reader {
 public:
  explicit Reader(const std::vector<uint8_t>& data) : data_(data) {}
  bool U32(uint32_t* v) {
    if (Left() < 4) return false;
    *v = 0;
    for (int i = 0; i < 4; ++i) *v |= uint32_t{data_[pos_ + i]} << (8 * i);
    pos_ += 4;
    return true;
  }
  bool U16(uint16_t* v) {
    if (Left() < 2) return false;
    *v = static_cast<uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
    pos_ += 2;
    return true;
  }
  bool Guid(GUID* g) {
    // Data4 is copied only after its 8 bytes are checked; on failure the fields read so far stay
    // written in g.
    if (!U32(&g->Data1) || !U16(&g->Data2) || !U16(&g->Data3) || Left() < 8) return false;
    std::memcpy(g->Data4, &data_[pos_], 8);
    pos_ += 8;
    return true;
  }
  bool Text(std::u16string* text) {
    uint32_t length = 0;
    // Dividing by 2 compares whole UTF-16 units, so a length of 3 needs at least 6 bytes left. The
    // reads inside the loop therefore cannot fail, which is why their results go unchecked.
    if (!U32(&length) || Left() / 2 < length) return false;
    text->resize(length);
    for (uint32_t i = 0; i < length; ++i) {
      uint16_t unit = 0;
      U16(&unit);
      (*text)[i] = static_cast<char16_t>(unit);
    }
    return true;
  }
  // Counts are checked against what is left, so a forged count cannot make
  // the reader reserve more than the data could hold.
  bool Count(uint32_t* n, size_t minimumItemSize) {
    return U32(n) && *n <= Left() / minimumItemSize;
  }
  bool AtEnd() const { return pos_ == data_.size(); }

 private:
  size_t Left() const { return data_.size() - pos_; }
  const std::vector<uint8_t>& data_;
  size_t pos_ = 0;
};

// Empty names are refused as well as names containing a backslash.
bool ValidInstanceName(const std::u16string& instance) {
  return !instance.empty() && instance.find(u'\\') == std::u16string::npos;
}

// A null instance name falls back to the filter class identifier's string form.
std::u16string InstanceName(LPCWSTR instance, REFCLSID filter) {
  if (instance) return instance;
  return platform::Utf8ToUtf16(com::GuidToString(filter));
}

}  // namespace

std::vector<uint8_t> EncodeFilterData(const REGFILTER2& description) {
  Writer w;
  w.U32(kFilterDataVersion);
  w.U32(description.dwMerit);
  w.U32(description.cPins);
  for (ULONG i = 0; i < description.cPins; ++i) {
    const REGFILTERPINS& pin = description.rgPins[i];
    // Each bool maps to one bit, so the flags word is at most 15.
    w.U32((pin.bRendered ? kRendered : 0) | (pin.bOutput ? kOutput : 0) | (pin.bZero ? kZero : 0) |
          (pin.bMany ? kMany : 0));
    // A null class pointer is stored as GUID_NULL, so "none" reads back as the null GUID.
    w.Guid(pin.clsConnectsToFilter ? *pin.clsConnectsToFilter : GUID_NULL);
    w.Text(pin.strName);
    w.Text(pin.strConnectsToPin);
    w.U32(pin.nMediaTypes);
    for (UINT t = 0; t < pin.nMediaTypes; ++t) {
      const REGPINTYPES& type = pin.lpMediaType[t];
      w.Guid(type.clsMajorType ? *type.clsMajorType : GUID_NULL);
      w.Guid(type.clsMinorType ? *type.clsMinorType : GUID_NULL);
    }
  }
  return std::move(w.bytes);
}

bool DecodeFilterData(const std::vector<uint8_t>& data, RegisteredFilter* filter) {
  if (!filter) return false;
  Reader r(data);
  uint32_t version = 0, pins = 0;
  RegisteredFilter out;
  // Any version other than 1 is refused outright.
  if (!r.U32(&version) || version != kFilterDataVersion || !r.U32(&out.merit)) return false;
  // A pin takes at least 32 bytes: flags, class, two text lengths, type count.
  if (!r.Count(&pins, 32)) return false;
  out.pins.resize(pins);
  for (RegisteredPin& pin : out.pins) {
    uint32_t flags = 0, types = 0;
    // A media type entry is exactly two 16-byte GUIDs, hence the minimum item size of 32.
    if (!r.U32(&flags) || !r.Guid(&pin.connectsToFilter) || !r.Text(&pin.name) ||
        !r.Text(&pin.connectsToPin) || !r.Count(&types, 32)) {
      return false;
    }
    // Bits beyond the four known ones are ignored.
    pin.rendered = flags & kRendered;
    pin.output = flags & kOutput;
    pin.zero = flags & kZero;
    pin.many = flags & kMany;
    pin.mediaTypes.resize(types);
    for (auto& [major, minor] : pin.mediaTypes) {
      if (!r.Guid(&major) || !r.Guid(&minor)) return false;
    }
  }
  // Trailing bytes after the last pin make the whole record invalid.
  if (!r.AtEnd()) return false;
  *filter = std::move(out);
  return true;
}

std::string FilterCategoryKey(const CLSID& category) {
  // For a category {X} this gives CLSID\{X}\Instance, with the GUID in GuidToString's form.
  return "CLSID\\" + com::GuidToString(category) + "\\Instance";
}

std::string FilterInstanceKey(const CLSID& category, const std::u16string& instance) {
  return FilterCategoryKey(category) + "\\" + platform::Utf16ToUtf8(instance);
}

FilterMapper::FilterMapper(IUnknown* outer) : CUnknown("FilterMapper", outer) {}

HRESULT FilterMapper::Create(IUnknown* outer, REFIID iid, void** object) {
  if (!object) return com::E_POINTER;
  *object = nullptr;
  if (outer && iid != com::IID_IUnknown) return com::CLASS_E_NOAGGREGATION;
  // The nothrow allocation turns memory exhaustion into E_OUTOFMEMORY instead of an exception.
  auto* mapper = new (std::nothrow) FilterMapper(outer);
  if (!mapper) return com::E_OUTOFMEMORY;
  // The temporary reference keeps the mapper alive through the lookup; a failed lookup lets the
  // release delete it.
  mapper->NonDelegatingAddRef();
  HRESULT hr = mapper->NonDelegatingQueryInterface(iid, object);
  mapper->NonDelegatingRelease();
  return hr;
}

HRESULT FilterMapper::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IID_IFilterMapper2) return GetInterface(static_cast<IFilterMapper2*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT FilterMapper::UnregisterFilter(const CLSID* category, LPCWSTR instance, REFCLSID filter) {
  const std::u16string name = InstanceName(instance, filter);
  if (!ValidInstanceName(name)) return com::E_INVALIDARG;
  // A null category means CLSID_LegacyAmFilterCategory, as in RegisterFilter.
  const CLSID& where = category ? *category : CLSID_LegacyAmFilterCategory;
  platform::LSTATUS status =
      platform::RegDeleteTree(platform::HKEY_CLASSES_ROOT, FilterInstanceKey(where, name));
  // The registry status is converted to an HRESULT, so ERROR_SUCCESS becomes success.
  return com::HRESULT_FROM_WIN32(status);
}

HRESULT FilterMapper::RegisterFilter(REFCLSID filter, LPCWSTR name, IUnknown** moniker,
                                     const CLSID* category, LPCWSTR instance,
                                     const REGFILTER2* description) {
  // The moniker out-parameter is cleared and not filled anywhere here.
  if (moniker) *moniker = nullptr;
  if (!name || !description) return com::E_POINTER;
  // Only description version 1 is accepted, and a nonzero pin count requires a pin array.
  if (description->dwVersion != 1 || (description->cPins && !description->rgPins)) {
    return com::E_INVALIDARG;
  }
  const std::u16string instanceName = InstanceName(instance, filter);
  if (!ValidInstanceName(instanceName)) return com::E_INVALIDARG;
  const CLSID& where = category ? *category : CLSID_LegacyAmFilterCategory;

  const std::vector<uint8_t> data = EncodeFilterData(*description);
  platform::RegKey key;
  platform::LSTATUS status =
      key.Create(platform::HKEY_CLASSES_ROOT, FilterInstanceKey(where, instanceName));
  // Each write runs only if the one before it succeeded, and the first failing status is returned.
  // A key created before a later failure is not removed here.
  if (status == platform::ERROR_SUCCESS) status = key.SetString("FriendlyName", name);
  if (status == platform::ERROR_SUCCESS) {
    status = key.SetString("CLSID", platform::Utf8ToUtf16(com::GuidToString(filter)));
  }
  if (status == platform::ERROR_SUCCESS) {
    status = key.SetValue("FilterData", platform::REG_BINARY, data.data(), data.size());
  }
  return com::HRESULT_FROM_WIN32(status);
}

}  // namespace dshow
