// The music of an audio group: PCM 44 100 Hz 16-bit stereo, cut, placed,
// repeated and converted, exactly as long as asked, silence elsewhere.
#include <gtest/gtest.h>

#include <cmath>

#include "audio_files.h"
#include "platform/media/music_source.h"

namespace {

using namespace dshow;

// Frames a second of the output. Each frame is two int16 samples, left then right, so frame i sits
// at indices 2i and 2i + 1, and 5 s is 5 × kSecond × 2 = 441 000 samples.
constexpr int64_t kSecond = 44100;

// The whole output of a source, read in uneven pieces.
std::vector<int16_t> ReadAll(MusicSource& source, std::string* error) {
  std::vector<int16_t> all;
  // Read sizes in frames, cycled in this order so that reads start and end at uneven offsets in
  // the output.
  const long pieces[] = {4410, 1, 1000, 44100};
  for (size_t i = 0; source.Remaining() > 0; ++i) {
    const long want = pieces[i % 4];
    std::vector<int16_t> part(static_cast<size_t>(want) * 2);
    const long got = source.Read(part.data(), want, error);
    // A negative count is a failure, with the reason in *error; the frames read so far are
    // returned.
    if (got < 0) return all;
    // Remaining() has already dropped by got, so this checks that a read returns want frames or
    // all that was left, whichever is fewer.
    EXPECT_EQ(got, std::min<int64_t>(want, source.Remaining() + got));
    all.insert(all.end(), part.begin(), part.begin() + got * 2);
  }
  return all;
}

// Root mean square of frames [from, to) of both channels.
double Level(const std::vector<int16_t>& pcm, int64_t from, int64_t to) {
  double sum = 0;
  for (int64_t i = from * 2; i < to * 2; ++i) sum += double(pcm[i]) * pcm[i];
  // Divides by the number of samples, two per frame. An empty range gives 0 instead of dividing by
  // zero.
  return to > from ? std::sqrt(sum / double((to - from) * 2)) : 0;
}

bool Silent(const std::vector<int16_t>& pcm, int64_t from, int64_t to) {
  for (int64_t i = from * 2; i < to * 2; ++i) {
    if (pcm[i] != 0) return false;
  }
  return true;
}

MusicClip Clip(const std::string& path, double start, double stop, double mediaStart, double mediaStop) {
  // Seconds become 100-ns units, rounded, so 0.5 s becomes 5 000 000. The timeline start and stop
  // place the clip; the media start and the media length say how much of the file is skipped and
  // how much is played.
  auto t = [](double s) { return static_cast<int64_t>(std::llround(s * 1e7)); };
  MusicClip clip;
  clip.path = path;
  clip.firstFrame = MusicFramesAt(t(start));
  clip.lastFrame = MusicFramesAt(t(stop));
  clip.mediaSkip = MusicFramesAt(t(mediaStart));
  clip.mediaFrames = MusicFramesAt(t(mediaStop - mediaStart));
  return clip;
}

class MusicSourceTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(media_test::AudioFiles::Get().made) << "ffmpeg could not make the sounds"; }
  const media_test::AudioFiles& files_ = media_test::AudioFiles::Get();
};

TEST_F(MusicSourceTest, AnyFormatBecomesStereo44100ForItsSpanThenSilence) {
  struct Case {
    const char* what;
    std::string path;
    double seconds;  // real length
  };
  const Case cases[] = {
      {"48 kHz mono WAV", files_.tone, 3.0},
      {"22 050 Hz six-channel 24-bit WAV", files_.six24, 2.0},
      {"96 kHz float WAV", files_.floatWav, 2.0},
      {"MP3 with cover art", files_.coverMp3, 3.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each file is 2 or 3 s long, but the clip and the output run 5 s, so the rest of the output
    // must be silence.
    MusicSource source({Clip(c.path, 0, 5, 0, 5)}, 5 * kSecond);
    std::string error;
    const auto pcm = ReadAll(source, &error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(pcm.size(), static_cast<size_t>(5 * kSecond * 2)) << "exactly as long as asked";
    // The real end as a frame index: 2.0 s is 88 200. The level and silence checks stay 0.1 s
    // clear of both the start and the end.
    const int64_t end = static_cast<int64_t>(c.seconds * kSecond);
    EXPECT_GT(Level(pcm, kSecond / 10, end - kSecond / 10), 300.0) << "the music plays";
    EXPECT_TRUE(Silent(pcm, end + kSecond / 10, 5 * kSecond)) << "silence after the real end";
    // Both channels carry the tone.
    double left = 0, right = 0;
    // Sums the magnitude of each channel from 0.5 s to 1 s. Sums equal within 5 % show the tone on
    // both channels.
    for (int64_t i = kSecond / 2; i < kSecond; ++i) {
      left += std::abs(pcm[i * 2]);
      right += std::abs(pcm[i * 2 + 1]);
    }
    EXPECT_GT(left, 0);
    EXPECT_NEAR(left / right, 1.0, 0.05);
  }
}

TEST_F(MusicSourceTest, CopiesAreLaidEndToEndAndTheLastIsCut) {
  // 1 s copies of the tone at 0, 1 and 2 s; the last cut at 2.5 s; 3 s long.
  MusicSource source({Clip(files_.tone, 0, 1, 0, 1), Clip(files_.tone, 1, 2, 0, 1), Clip(files_.tone, 2, 2.5, 0, 0.5)},
                     3 * kSecond);
  std::string error;
  const auto pcm = ReadAll(source, &error);
  ASSERT_EQ(error, "");
  ASSERT_EQ(pcm.size(), static_cast<size_t>(3 * kSecond * 2));
  // Each copy starts the file again: the same samples.
  for (int copy = 1; copy < 3; ++copy) {
    // Compares kSecond samples, which is the first half second, of copy 0 with the same span
    // starting copy seconds later, at sample copy × kSecond × 2.
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.begin() + kSecond, pcm.begin() + copy * kSecond * 2,
                           pcm.begin() + copy * kSecond * 2 + kSecond))
        << "copy " << copy;
  }
  EXPECT_GT(Level(pcm, 2 * kSecond, 2 * kSecond + kSecond / 2), 1000.0);
  EXPECT_TRUE(Silent(pcm, 2 * kSecond + kSecond / 2, 3 * kSecond)) << "silence after the last copy";
}

TEST_F(MusicSourceTest, MediaTimesCutTheFileAndTimelineTimesPlaceIt) {
  MusicSource whole({Clip(files_.tone, 0, 3, 0, 3)}, 3 * kSecond);
  // Placed from 0.5 s to 1.5 s on the timeline, playing the file from 1 s to 2 s, in a 2 s output.
  MusicSource part({Clip(files_.tone, 0.5, 1.5, 1, 2)}, 2 * kSecond);
  std::string error;
  const auto a = ReadAll(whole, &error);
  const auto b = ReadAll(part, &error);
  ASSERT_EQ(error, "");
  EXPECT_TRUE(Silent(b, 0, kSecond / 2)) << "a gap before the clip is silence";
  // Samples kSecond to 3 × kSecond of b cover 0.5 s to 1.5 s; they must match a from sample 2 ×
  // kSecond, which is 1 s into the file.
  EXPECT_TRUE(std::equal(b.begin() + kSecond, b.begin() + 3 * kSecond, a.begin() + 2 * kSecond))
      << "the file from 1 s, placed at 0.5 s";
  EXPECT_TRUE(Silent(b, kSecond + kSecond / 2, 2 * kSecond));
}

TEST_F(MusicSourceTest, DecodingFollowsTheRealSamplesNotTheHeader) {
  // The container says about 5 s; there are 3.
  MusicSource source({Clip(files_.vbrNoXing, 0, 6, 0, 6)}, 6 * kSecond);
  std::string error;
  const auto pcm = ReadAll(source, &error);
  ASSERT_EQ(error, "");
  ASSERT_EQ(pcm.size(), static_cast<size_t>(6 * kSecond * 2));
  // 1.1 s to 2.5 s lies in the noise, after the file's first second of silence.
  EXPECT_GT(Level(pcm, kSecond + kSecond / 10, 2 * kSecond + kSecond / 2), 1000.0) << "the noise";
  EXPECT_TRUE(Silent(pcm, 3 * kSecond + kSecond / 10, 6 * kSecond));
}

TEST_F(MusicSourceTest, NoAudioOrNoSamplesIsSilenceAndUndecodableMusicIsAnErrorNamingTheFile) {
  for (const std::string& path : {files_.emptyWav, files_.videoOnly}) {
    SCOPED_TRACE(path);
    MusicSource source({Clip(path, 0, 2, 0, 2)}, 2 * kSecond);
    std::string error;
    const auto pcm = ReadAll(source, &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(pcm.size(), static_cast<size_t>(2 * kSecond * 2));
    EXPECT_TRUE(Silent(pcm, 0, 2 * kSecond));
  }
  media_test::ScratchFolder folder;
  const std::string missing = folder / "gone.mp3";
  struct Bad {
    std::string path;
    const char* reason;
  };
  for (const Bad& bad : {Bad{files_.notMusic, "cannot be read as music"}, Bad{missing, "does not exist"},
                         Bad{folder.Path(), "folder"}}) {
    SCOPED_TRACE(bad.path);
    // The clip starts at 1 s, so the first one-second read is silence and succeeds. The failure
    // comes with the second read, which reaches the clip.
    MusicSource source({Clip(bad.path, 1, 2, 0, 1)}, 2 * kSecond);
    std::vector<int16_t> pcm(2 * kSecond * 2);
    std::string error;
    EXPECT_EQ(source.Read(pcm.data(), kSecond, &error), kSecond) << "silence until the clip";
    EXPECT_EQ(source.Read(pcm.data(), kSecond, &error), -1);
    EXPECT_NE(error.find("\"" + bad.path + "\""), std::string::npos) << error;
    EXPECT_NE(error.find(bad.reason), std::string::npos) << error;
  }
}

}  // namespace
