// UTF-8 <-> UTF-16 conversion for the platform layer. The platform keeps file
// names and registry names in UTF-8 (raw bytes for file names) and text values
// the original kept in UTF-16 as std::u16string.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// File names are bytes, most of them UTF-8 but not all (an old camera's card,
// a Latin-1 archive). So that a name survives the way through UTF-16 (the
// timeline, the file writer, COM strings) byte for byte, a byte that is not
// part of a valid UTF-8 sequence becomes the lone low surrogate U+DC80 to
// U+DCFF (U+DC00 + byte), and back: Utf16ToUtf8(Utf8ToUtf16(x)) == x for any
// bytes x. Such a surrogate shows as a replacement character wherever the
// text is displayed. Other unpaired surrogates become U+FFFD. Neither throws.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// ASCII-only case folding used for registry names and file-search order.
std::string FoldCase(std::string_view text);

}  // namespace platform
