// The audio of a timeline group as one PCM stream: 44 100 Hz, 16-bit,
// stereo, interleaved, exactly `totalFrames` frames long.
//
// Each clip is one timeline source of a music file: its audio stream alone is
// decoded (cover art and other streams are skipped), converted with
// libswresample (any rate, sample format and channel count; more than two
// channels are mixed down), cut to the clip's media times and placed at its
// timeline times. Decoding follows the real samples, not a header's stated
// length: a file that ends early leaves silence. Where no clip plays there
// is silence; clips that overlap are mixed (summed, saturating).
//
// A file that cannot be opened, has no decoder for its audio, or from which
// not a single sample decodes is an error that names the file. A file
// without an audio stream, or with a header and no samples, plays as
// silence. Isolated damaged packets inside a file that otherwise decodes are
// skipped.
//
// Used by one thread. Each clip's decoder is opened when its first frame is
// due and closed after its last, so memory does not grow with the clips.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dshow {

inline constexpr int kMusicRate = 44100;
inline constexpr int kMusicChannels = 2;

struct MusicClip {
  std::string path;         // UTF-8
  int64_t firstFrame = 0;   // timeline position, in output frames
  int64_t lastFrame = 0;    // exclusive
  int64_t mediaSkip = 0;    // output frames of the file skipped before the clip
  int64_t mediaFrames = 0;  // output frames of the file the clip plays at most
};

// Output frames at 100-ns time t: floor(t * 44100 / 10^7).
int64_t MusicFramesAt(int64_t time);
// The 100-ns time of output frame n: floor(n * 10^7 / 44100).
int64_t MusicTimeOf(int64_t frame);

class MusicSource {
 public:
  MusicSource(std::vector<MusicClip> clips, int64_t totalFrames);
  ~MusicSource();
  MusicSource(const MusicSource&) = delete;
  MusicSource& operator=(const MusicSource&) = delete;

  // Writes the next min(frames, Remaining()) frames into `out` and returns
  // how many; -1 on a failure, with *error naming the file and the reason.
  long Read(int16_t* out, long frames, std::string* error);
  int64_t Position() const { return position_; }
  int64_t Remaining() const { return totalFrames_ - position_; }

 private:
  class ClipDecoder;

  std::vector<MusicClip> clips_;  // by first frame
  const int64_t totalFrames_;
  int64_t position_ = 0;
  size_t nextClip_ = 0;
  std::vector<std::unique_ptr<ClipDecoder>> open_;
  std::vector<int32_t> mix_;
};

}  // namespace dshow
