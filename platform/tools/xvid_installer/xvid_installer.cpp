// XviD.exe: installs the XviD video compressor on this machine, that is,
// registers "XviD MPEG-4 Codec" in the video compressor category of the
// prefix's registry ($QUENLAY_PREFIX, else ~/.quenlay), backed by
// libavcodec's libxvid encoder with the four-character code XVID.
//
// Takes no arguments. Installing again replaces the one entry. When this
// build's libavcodec has no libxvid encoder, nothing is registered.
//
// Exit codes: 0 installed, 2 the encoder is missing, 3 the registry refused
// the entry (for example a user without administrator rights).
#include <cstdio>

#include "platform/media/compressor_registry.h"
#include "platform/media/guids.h"
#include "platform/system/prefix.h"

namespace {

constexpr int kExitNoEncoder = 2;
constexpr int kExitRegistry = 3;

}  // namespace

int main() {
  const dshow::CompressorEntry xvid{"XviD MPEG-4 Codec", dshow::CLSID_VideoCompressor, "libxvid", "XVID"};
  if (!dshow::EncoderAvailable(xvid.encoder)) {
    std::fprintf(stderr,
                 "XviD.exe: this build's libavcodec has no libxvid encoder; the XviD MPEG-4 Codec was not "
                 "installed.\n");
    return kExitNoEncoder;
  }
  const com::HRESULT hr = dshow::RegisterCompressor(dshow::CLSID_VideoCompressorCategory, xvid);
  if (com::FAILED(hr)) {
    std::fprintf(stderr,
                 "XviD.exe: the XviD MPEG-4 Codec could not be registered in %s (error 0x%08X)%s.\n",
                 platform::RegistryDatabasePath().c_str(), static_cast<unsigned>(hr),
                 platform::IsLimitedUser() ? "; installing needs administrator rights" : "");
    return kExitRegistry;
  }
  return 0;
}
