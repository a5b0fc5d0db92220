// BSTR and VARIANT: the counted strings and tagged values that property bags
// and a few media interfaces hand between components.
//
// A BSTR points at UTF-16 text that is null-terminated and preceded by its
// byte length; it is made and freed only by the Sys* functions here, so any
// module that links this layer can free what another made. A VARIANT owns
// what it holds (a BSTR) until VariantClear.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/hresult.h"

namespace com {

using BSTR = char16_t*;
using VARTYPE = uint16_t;

inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_UI4 = 19;

// Null for null text or when out of memory.
BSTR SysAllocString(const char16_t* text);
BSTR SysAllocStringLen(const char16_t* text, uint32_t length);
BSTR SysAllocString(const std::u16string& text);
void SysFreeString(BSTR text);
// Characters, without the terminator; 0 for null.
uint32_t SysStringLen(BSTR text);

struct VARIANT {
  VARTYPE vt;
  union {
    int32_t lVal;
    uint32_t ulVal;
    BSTR bstrVal;
  };
};

void VariantInit(VARIANT* value);
// Frees what the value holds and makes it VT_EMPTY.
HRESULT VariantClear(VARIANT* value);

}  // namespace com
