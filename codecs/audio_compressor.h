// The two checks behind the composition's audio branch: the MPEG Layer-3
// audio compressor, looked up by its friendly name, and whether the music
// file holds MPEG audio already (judged by its extension).
// Window thread only; COM must be initialised on it.
#pragma once

#include <string>

#include "platform/filters/interfaces.h"

namespace quenlay {

struct ProgramState;
class WindowPort;

inline constexpr int kMusicTypeOther = 0;
inline constexpr int kMusicTypeMpegAudio = 3;

// The audio compressor named exactly "MPEG Layer-3". On true *filter holds
// one reference, released by the caller. Shows the device enumerator's
// failure messages.
bool FindMp3Compressor(ProgramState& state, WindowPort& port, dshow::IBaseFilter** filter);

// kMusicTypeMpegAudio (3) when the file's extension is "mp3", "mpeg", "mpg",
// "mpega" or "mp2" in any letter case, else kMusicTypeOther (0). An empty
// path means the first entry of `musicPaths`; no music at all gives 0. The
// extension is what follows the last "." when that dot is not the path's
// first character.
int GetMusicTypeCode(const ProgramState& state, const std::string& path);

}  // namespace quenlay
