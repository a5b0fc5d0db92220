// The compressor entries of the device enumerator's two categories, as they
// stand in the registry:
//
//   HKEY_CLASSES_ROOT\CLSID\{category}\Instance\<FriendlyName>
//     "FriendlyName"  REG_SZ  the name the program looks compressors up by
//     "CLSID"         REG_SZ  the filter class BindToObject creates
//                             (CLSID_VideoCompressor / CLSID_AudioCompressor)
//     "Encoder"       REG_SZ  the libavcodec encoder ("msmpeg4", "libmp3lame")
//     "FourCC"        REG_SZ  the AVI four-character code ("MP43"), or for
//                             audio the format tag in hex ("0x0055")
//
// {category} is CLSID_VideoCompressorCategory or CLSID_AudioCompressorCategory
// in its braced form. Entries are listed in the order of their key names
// (case-insensitive). Window thread or tools. Each value is written in a
// transaction of its own: a reader that comes between two of them sees an
// entry without its later values (FourCC is written last), which lists but
// does not bind.
#pragma once

#include <string>
#include <vector>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

namespace dshow {

struct CompressorEntry {
  std::string friendlyName;
  com::CLSID filterClass;
  std::string encoder;
  std::string fourCC;
};

// Writes (or replaces) the entry under its friendly name.
com::HRESULT RegisterCompressor(const com::GUID& category, const CompressorEntry& entry);
// Removes the entry; S_FALSE when there was none.
com::HRESULT UnregisterCompressor(const com::GUID& category, const std::string& friendlyName);
// The entries of a category in enumeration order.
std::vector<CompressorEntry> ListCompressors(const com::GUID& category);
// Whether this build's libavcodec has the named encoder.
bool EncoderAvailable(const std::string& encoder);

// The built-in entries that a fresh machine has, limited to what this build
// can encode; written on a prefix's first use, once.
void RegisterBuiltinCompressors();

}  // namespace dshow
