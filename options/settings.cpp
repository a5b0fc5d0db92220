#include "options/settings.h"

#include "platform/system/registry.h"
#include "platform/system/text.h"

namespace quenlay {

std::u16string ReadSetting(std::u16string_view name) {
  platform::RegKey key;
  if (key.Open(platform::HKEY_LOCAL_MACHINE, "Software\\Clients\\Quenlay\\", platform::KEY_READ) !=
      platform::ERROR_SUCCESS)
    return {};
  const std::string valueName = platform::Utf16ToUtf8(name);
  uint32_t size = 0;
  if (key.QueryValueSize(valueName, nullptr, &size) != platform::ERROR_SUCCESS || size == 0) return {};
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (key.QueryValue(valueName, &type, &data) != platform::ERROR_SUCCESS) return {};
  // A value of another type holds no text this program wrote.
  if (type != platform::REG_SZ && type != platform::REG_EXPAND_SZ) return {};
  // The stored bytes are the text; a terminating null may or may not be
  // among them, and an odd last byte belongs to no character.
  std::u16string text;
  text.reserve(data.size() / 2);
  for (size_t i = 0; i + 1 < data.size(); i += 2)
    text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  return text;
}

bool WriteSetting(std::u16string_view name, std::u16string_view text) {
  platform::RegKey clients;
  if (clients.Open(platform::HKEY_LOCAL_MACHINE, "Software\\Clients\\", platform::KEY_ALL_ACCESS) !=
      platform::ERROR_SUCCESS)
    return false;
  platform::RegKey key;
  if (key.Create(clients, "Quenlay", platform::KEY_ALL_ACCESS) != platform::ERROR_SUCCESS) return false;
  return key.SetString(platform::Utf16ToUtf8(name), text, false) == platform::ERROR_SUCCESS;
}

}  // namespace quenlay
