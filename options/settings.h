// The program's values kept between runs: REG_SZ texts of the key
// HKEY_LOCAL_MACHINE\SOFTWARE\Clients\Quenlay ("StartUp", "Version",
// "InstallDir", "Admin", "EncodeInstalled"). Window thread only.
#pragma once

#include <string>
#include <string_view>

namespace quenlay {

// The value's text, with or without a stored terminating null; an empty text
// when the key or the value is missing, the value is empty or not readable.
// Never creates the key.
std::u16string ReadSetting(std::u16string_view name);

// Stores the text without a terminating null, creating the program's key
// when needed. False when a key cannot be opened or created (for example in
// limited-rights mode) or the write fails; the old value then stays.
bool WriteSetting(std::u16string_view name, std::u16string_view text);

}  // namespace quenlay
