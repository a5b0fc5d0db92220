// The sounds the detector and music tests share, made once per test program
// by the `ffmpeg` program (and a header-only WAV written in code).
#pragma once

#include <memory>
#include <string>

#include "media_fixtures.h"

namespace media_test {

struct AudioFiles {
  std::string tone;       // 3 s, 440 Hz, 48 kHz mono 16-bit WAV
  std::string six24;      // 2 s, 22 050 Hz, 6 channels, 24-bit WAV
  std::string floatWav;   // 2 s, 96 kHz stereo float WAV
  std::string coverMp3;   // 3 s CBR MP3 with a cover picture
  std::string vbrMp3;     // 3 s VBR MP3 with its Xing header
  std::string vbrNoXing;  // 1 s of silence then 2 s of noise, VBR, no Xing header
  std::string emptyWav;   // a header and no samples
  std::string videoOnly;  // a file without an audio stream
  std::string notMusic;   // text named .mp3
  bool made = false;

  // Made on first use; the folder goes with the program.
  static const AudioFiles& Get();

 private:
  std::unique_ptr<ScratchFolder> folder_;
};

}  // namespace media_test
