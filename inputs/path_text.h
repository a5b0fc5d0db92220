// File names between the platform's bytes and the window's QString without
// loss. A name's bytes that are not UTF-8 travel as the lone surrogates of
// platform::Utf8ToUtf16, so a name picked, typed on a command line or found
// in a folder comes back byte for byte (QFile::decodeName would turn such
// bytes into U+FFFD, and the file could no longer be opened). The surrogates
// show as replacement characters.
#pragma once

#include <QString>
#include <string>

#include "platform/system/text.h"

namespace quenlay {

inline QString PathText(const std::string& bytes) {
  const std::u16string wide = platform::Utf8ToUtf16(bytes);
  return QString::fromUtf16(wide.data(), static_cast<qsizetype>(wide.size()));
}

inline std::string PathBytes(const QString& text) {
  return platform::Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                                   static_cast<size_t>(text.size())));
}

}  // namespace quenlay
