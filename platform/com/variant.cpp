/*
 * Stores each BSTR as one malloc block holding a 32-bit byte count, then the UTF-16 characters,
 * then a null char16_t. The BSTR points just past the count, so SysStringLen and SysFreeString
 * step back sizeof(uint32_t) bytes to reach the header. VariantClear frees a held BSTR before
 * resetting the value to VT_EMPTY.
 */
#include "platform/com/variant.h"

#include <cstdlib>
#include <cstring>

namespace com {

BSTR SysAllocStringLen(const char16_t* text, uint32_t length) {
  // Keeps length*2 and the stored byte count within uint32_t; the largest length accepted is
  // (0xFFFFFFFF - 6) / 2 = 0x7FFFFFFC.
  if (length > (UINT32_MAX - sizeof(uint32_t) - 2) / 2) return nullptr;
  const uint32_t bytes = length * 2;
  auto* block = static_cast<unsigned char*>(std::malloc(sizeof(uint32_t) + bytes + 2));
  if (!block) return nullptr;
  std::memcpy(block, &bytes, sizeof bytes);
  auto* chars = reinterpret_cast<char16_t*>(block + sizeof(uint32_t));
  // With null text the string is length zero characters.
  if (text) std::memcpy(chars, text, bytes);
  else std::memset(chars, 0, bytes);
  // The terminator is not included in the stored byte count.
  chars[length] = u'\0';
  return chars;
}

BSTR SysAllocString(const char16_t* text) {
  if (!text) return nullptr;
  return SysAllocStringLen(text, static_cast<uint32_t>(std::char_traits<char16_t>::length(text)));
}

BSTR SysAllocString(const std::u16string& text) {
  return SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()));
}

void SysFreeString(BSTR text) {
  if (text) std::free(reinterpret_cast<unsigned char*>(text) - sizeof(uint32_t));
}

uint32_t SysStringLen(BSTR text) {
  if (!text) return 0;
  uint32_t bytes;
  std::memcpy(&bytes, reinterpret_cast<unsigned char*>(text) - sizeof(uint32_t), sizeof bytes);
  // The length comes from the stored count, so embedded null characters are counted.
  return bytes / 2;
}

void VariantInit(VARIANT* value) {
  value->vt = VT_EMPTY;
  value->ulVal = 0;
  value->bstrVal = nullptr;
}

HRESULT VariantClear(VARIANT* value) {
  if (!value) return E_POINTER;
  // Only VT_BSTR owns memory; any other tag is just reset.
  if (value->vt == VT_BSTR) SysFreeString(value->bstrVal);
  VariantInit(value);
  return S_OK;
}

}  // namespace com
