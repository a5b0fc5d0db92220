// UTF-8 <-> UTF-16 conversion for the platform layer. The platform keeps file
// names and registry names in UTF-8 (raw bytes for file names) and text values
// the original kept in UTF-16 as std::u16string.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Invalid sequences become U+FFFD; never throws.
std::u16string Utf8ToUtf16(std::string_view text);
// Unpaired surrogates become U+FFFD; never throws.
std::string Utf16ToUtf8(std::u16string_view text);

// ASCII-only case folding used for registry names and file-search order.
std::string FoldCase(std::string_view text);

}  // namespace platform
