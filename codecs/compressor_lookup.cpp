/*
 * Looks compressors up in one category of the system device enumerator, holding every interface it
 * obtains in a COM smart pointer so that each is released on any return. Only the bound filter
 * leaves, through the caller's pointer. ReadFriendlyName keeps the property-bag read apart, so an
 * unreadable entry just moves the loop on.
 */
#include "codecs/compressor_lookup.h"

#include <QString>

#include "app/window_port.h"
#include "platform/com/com.h"
#include "platform/media/guids.h"
#include "platform/media/interfaces.h"

namespace quenlay {
namespace {

// The entry's friendly name; false when its property bag or name cannot be read.
bool ReadFriendlyName(dshow::IMoniker* moniker, std::u16string* name) {
  com::ComPtr<dshow::IPropertyBag> bag;
  if (com::FAILED(moniker->BindToStorage(nullptr, nullptr, dshow::IPropertyBag::kIid,
                                         reinterpret_cast<void**>(bag.GetAddressOf()))) ||
      !bag) {
    return false;
  }
  com::VARIANT value;
  com::VariantInit(&value);
  // The string type is requested before the read and checked again after it, because the bag may
  // hand back another type.
  value.vt = com::VT_BSTR;
  const bool read = com::SUCCEEDED(bag->Read(u"FriendlyName", &value, nullptr)) && value.vt == com::VT_BSTR &&
                    value.bstrVal != nullptr;
  // The name is taken by the string's stored length. VariantClear then frees the string whether or
  // not it was read.
  if (read) name->assign(value.bstrVal, com::SysStringLen(value.bstrVal));
  com::VariantClear(&value);
  return read;
}

}  // namespace

bool FindCompressorInCategory(WindowPort& port, const com::GUID& category, std::u16string_view friendlyName,
                              dshow::IBaseFilter** filter) {
  if (filter == nullptr) return false;
  *filter = nullptr;

  com::ComPtr<dshow::ICreateDevEnum> devices;
  if (com::FAILED(com::CoCreateInstance(dshow::CLSID_SystemDeviceEnum, nullptr, com::CLSCTX_INPROC_SERVER,
                                        dshow::ICreateDevEnum::kIid,
                                        reinterpret_cast<void**>(devices.GetAddressOf()))) ||
      !devices) {
    ShowAppMessage(port, QStringLiteral("Failed to create system enumerator"));
    return false;
  }
  com::ComPtr<dshow::IEnumMoniker> entries;
  if (com::FAILED(devices->CreateClassEnumerator(category, entries.GetAddressOf(), 0))) {
    ShowAppMessage(port, QStringLiteral("Failed to create class enumerator"));
    return false;
  }
  if (!entries) return false;  // a category without entries

  entries->Reset();
  for (;;) {
    com::ComPtr<dshow::IMoniker> moniker;
    com::ULONG fetched = 0;
    // Any result other than S_OK, including the end of the list, ends the search with false.
    if (entries->Next(1, moniker.GetAddressOf(), &fetched) != com::S_OK || fetched != 1 || !moniker) return false;
    std::u16string name;
    if (!ReadFriendlyName(moniker.Get(), &name) || name != friendlyName) continue;
    // The first entry of that name decides: if its filter cannot be made,
    // the search ends here.
    if (com::FAILED(moniker->BindToObject(nullptr, nullptr, dshow::IBaseFilter::kIid,
                                          reinterpret_cast<void**>(filter)))) {
      // A failed bind may still have written a pointer; it is released so that no reference leaks.
      if (*filter != nullptr) (*filter)->Release();
      *filter = nullptr;
      return false;
    }
    return *filter != nullptr;
  }
}

}  // namespace quenlay
