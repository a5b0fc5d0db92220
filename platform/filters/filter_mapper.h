// The filter mapper: where filters are registered by category.
//
// Registry layout, under HKEY_CLASSES_ROOT:
//   CLSID\{category}\Instance\{instance}
//     "FriendlyName"  REG_SZ     the filter's name
//     "CLSID"         REG_SZ     the filter's class identifier, braced
//     "FilterData"    REG_BINARY merit and pins, see EncodeFilterData
// The category defaults to CLSID_LegacyAmFilterCategory (the DirectShow
// filters) and the instance name to the class identifier's braced form.
//
// FilterData, little-endian:
//   u32 version (1), u32 merit, u32 pin count, then per pin:
//     u32 flags (1 rendered, 2 output, 4 zero instances, 8 many instances),
//     16 bytes connects-to-filter class (null GUID when none),
//     text name, text connects-to-pin (empty when none),
//     u32 media type count, then per type 16 bytes major type, 16 bytes subtype;
//   text = u32 count of UTF-16 units, then the units.
// A GUID is stored as its Data1 (u32), Data2, Data3 (u16) and Data4 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/filters/base_unknown.h"
#include "platform/filters/interfaces.h"

namespace dshow {

struct RegisteredPin {
  std::u16string name;
  bool rendered = false;
  bool output = false;
  bool zero = false;
  bool many = false;
  GUID connectsToFilter{};
  std::u16string connectsToPin;
  std::vector<std::pair<GUID, GUID>> mediaTypes;  // major type, subtype
};

struct RegisteredFilter {
  DWORD merit = 0;
  std::vector<RegisteredPin> pins;
};

std::vector<uint8_t> EncodeFilterData(const REGFILTER2& description);
// False for data that is not a complete, well-formed version-1 record.
bool DecodeFilterData(const std::vector<uint8_t>& data, RegisteredFilter* filter);

// "CLSID\{category}\Instance" and the key of one instance below it.
std::string FilterCategoryKey(const CLSID& category);
std::string FilterInstanceKey(const CLSID& category, const std::u16string& instance);

// The built-in class CLSID_FilterMapper2.
class FilterMapper : public CUnknown, public IFilterMapper2 {
 public:
  explicit FilterMapper(IUnknown* outer);

  static HRESULT Create(IUnknown* outer, REFIID iid, void** object);

  DSHOW_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

  // An instance name holding a backslash would name another key; such names
  // are refused with E_INVALIDARG.
  HRESULT UnregisterFilter(const CLSID* category, LPCWSTR instance, REFCLSID filter) override;
  HRESULT RegisterFilter(REFCLSID filter, LPCWSTR name, IUnknown** moniker, const CLSID* category,
                         LPCWSTR instance, const REGFILTER2* description) override;
};

}  // namespace dshow
