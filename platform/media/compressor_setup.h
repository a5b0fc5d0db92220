// How the device enumerator configures a compressor filter it created for a
// registry entry: the libavcodec encoder and the four-character code (video)
// or format tag (audio) the compressed stream carries. Internal to the media
// layer; the compressor filters answer QueryInterface for it.
#pragma once

#include <cstdint>

#include "platform/filters/types.h"

namespace dshow {

struct ICompressorSetup : IUnknown {
  static constexpr GUID kIid{0x5C1F4E12, 0x7B3A, 0x4C0E, {0x9A, 0x61, 0x2E, 0x84, 0xD1, 0x0F, 0x6B, 0x21}};
  // While the input is not connected. kEncoderMissing when this build has no
  // such encoder (or it encodes the other kind of media).
  virtual HRESULT SetEncoder(const char* encoder, uint32_t fourCC) = 0;

 protected:
  ~ICompressorSetup() = default;
};

// "The specified module could not be found": the entry names an encoder
// this build lacks.
inline constexpr HRESULT kEncoderMissing = com::HRESULT_FROM_WIN32(126);

}  // namespace dshow
