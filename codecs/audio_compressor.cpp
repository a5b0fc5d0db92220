/*
 * Implements the audio checks on top of the shared category lookup. The compressor search passes
 * the audio category and one fixed name. The music type reads the extension of the given path, or
 * of the first music entry when the path is empty.
 */
#include "codecs/audio_compressor.h"

#include "app/program_state.h"
#include "codecs/compressor_lookup.h"
#include "platform/media/guids.h"
#include "platform/system/text.h"

namespace quenlay {
namespace {

constexpr char16_t kMp3Compressor[] = u"MPEG Layer-3";
constexpr const char* kMpegAudioExtensions[] = {"mp3", "mpeg", "mpg", "mpega", "mp2"};

}  // namespace

bool FindMp3Compressor(ProgramState&, WindowPort& port, dshow::IBaseFilter** filter) {
  return FindCompressorInCategory(port, dshow::CLSID_AudioCompressorCategory, kMp3Compressor, filter);
}

int GetMusicTypeCode(const ProgramState& state, const std::string& path) {
  // For example, path "" with musicPaths {"a/Song.MP3"} checks "a/Song.MP3": its extension "MP3"
  // folds to "mp3" and gives 3. A path ".mp3" has its only dot first, so it gives 0.
  const std::string& music = !path.empty() || state.musicPaths.empty() ? path : state.musicPaths.front();
  if (music.empty()) return kMusicTypeOther;
  const size_t dot = music.rfind('.');
  const std::string extension = dot != std::string::npos && dot > 0 ? platform::FoldCase(music.substr(dot + 1)) : "";
  for (const char* mpeg : kMpegAudioExtensions) {
    if (extension == mpeg) return kMusicTypeMpegAudio;
  }
  return kMusicTypeOther;
}

}  // namespace quenlay
