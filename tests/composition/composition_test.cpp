// The composition from checked inputs to "TempData.avi": the whole run, its
// messages, progress and stop, what a failing graph leaves, and the pictures
// of the file it writes.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "composition/composition_driver.h"
#include "composition_fixture.h"
#include "platform/filters/base_unknown.h"
#include "platform/media/compressor_registry.h"
#include "platform/media/guids.h"

namespace composition_test {
namespace {

namespace fs = std::filesystem;
using media_test::kBlack;
using media_test::kBlue;
using media_test::kGreen;
using media_test::kRed;
using quenlay::Answer;

int Entries(const char* folder) {
  int n = 0;
  if (DIR* dir = ::opendir(folder)) {
    while (::readdir(dir)) ++n;
    ::closedir(dir);
  }
  return n;
}

// Descriptors, threads and objects of this process, to compare around a run.
struct Census {
  int descriptors = Entries("/proc/self/fd");
  int threads = Entries("/proc/self/task");
  long objects = dshow::CUnknown::ObjectCount();
};

bool IsRegularFile(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

const char kNoCompressor[] =
    "Quenlay will use the windows movie codec. Please install the Windows Media Player 11 or later.";

class ComposeTest : public CompositionFixture {
 protected:
  void RemoveCompressors(const com::GUID& category, const std::string& only = {}) {
    for (const auto& entry : dshow::ListCompressors(category))
      if (only.empty() || entry.friendlyName == only) dshow::UnregisterCompressor(category, entry.friendlyName);
  }
  void ExpectNothingLeft(const Census& before) {
    const Census after;
    EXPECT_EQ(after.descriptors, before.descriptors) << "descriptors";
    EXPECT_EQ(after.threads, before.threads) << "threads";
    EXPECT_EQ(after.objects, before.objects) << "objects";
  }
};

TEST_F(ComposeTest, WritesTheIntermediateFileAndReleasesEverything) {
  MakePhotos({kRed, kGreen, kBlue});
  MakeMusic(6, "tone.wav");
  const Census before;
  ASSERT_TRUE(quenlay::ComposeIntermediateMovie(state, port));
  ExpectNothingLeft(before);
  EXPECT_TRUE(port.MessageTexts().empty());
  const std::string avi = state.intermediatePath;
  EXPECT_EQ(Probe(avi, "v:0", "stream=codec_tag_string"), "XVID");
  EXPECT_EQ(Probe(avi, "v:0", "stream=width"), "320");
  EXPECT_EQ(Probe(avi, "v:0", "stream=height"), "240");
  EXPECT_EQ(Probe(avi, "v:0", "stream=r_frame_rate"), "30000/1001");
  EXPECT_EQ(Probe(avi, "a:0", "stream=codec_name"), "mp3") << "music other than MPEG audio is compressed";
  // The last photo ends 2 s after the 8 s of the show.
  EXPECT_NEAR(std::stod(Probe(avi, "v:0", "stream=duration")), 10.0, 0.05);
  EXPECT_EQ(state.jobActive, 1) << "busy for the encoder phase";

  // The bar: 1 once the format is set, then never back and never past 80.
  ASSERT_FALSE(port.progressPositions.empty());
  EXPECT_EQ(port.progressPositions.front(), 1);
  for (size_t i = 1; i < port.progressPositions.size(); ++i) {
    EXPECT_LE(port.progressPositions[i], 80);
    EXPECT_GE(port.progressPositions[i], port.progressPositions[i - 1] - 1 /* the 1 before the wait */);
  }
  EXPECT_GT(port.dispatches, 0) << "the wait dispatches the window's messages";
}

TEST_F(ComposeTest, MpegAudioGoesUncompressedEvenWithTheCompressor) {
  MakePhotos({kRed});
  MakeMusic(3, "tone.MP3");
  ASSERT_TRUE(quenlay::ComposeIntermediateMovie(state, port));
  EXPECT_EQ(Probe(state.intermediatePath, "a:0", "stream=codec_name"), "pcm_s16le");
  EXPECT_EQ(state.compressAudio, 1);
}

TEST_F(ComposeTest, WithoutTheMp3CompressorTheQuestionDecides) {
  MakePhotos({kRed});
  MakeMusic(3, "tone.wav");
  RemoveCompressors(dshow::CLSID_AudioCompressorCategory, "MPEG Layer-3");

  port.QueueAnswer(Answer::kCancel);
  EXPECT_FALSE(quenlay::ComposeIntermediateMovie(state, port));
  ASSERT_EQ(port.Messages().size(), 1u);
  EXPECT_EQ(port.Messages()[0].text, "The audio file can't be compressed. Continue?");
  EXPECT_EQ(port.Messages()[0].caption, "");
  EXPECT_EQ(port.Messages()[0].buttons, quenlay::MessageButtons::kOkCancel);
  EXPECT_EQ(state.jobActive, 0);
  EXPECT_EQ(state.compressAudio, 1);

  port.ClearRecords();
  port.QueueAnswer(Answer::kOk);
  ASSERT_TRUE(quenlay::ComposeIntermediateMovie(state, port));
  EXPECT_EQ(port.MessageTexts(), std::vector<QString>{"The audio file can't be compressed. Continue?"});
  EXPECT_EQ(state.compressAudio, 0);
  EXPECT_EQ(Probe(state.intermediatePath, "a:0", "stream=codec_name"), "pcm_s16le");

  // Remembered for the rest of the program's run: no second question.
  port.ClearRecords();
  state.jobActive = 0;  // the encoder phase would end the job
  ASSERT_TRUE(quenlay::ComposeIntermediateMovie(state, port));
  EXPECT_TRUE(port.MessageTexts().empty());
}

TEST_F(ComposeTest, NoVideoCompressorEndsTheRunAfterTheTimeline) {
  MakePhotos({kRed});
  MakeMusic(3);
  RemoveCompressors(dshow::CLSID_VideoCompressorCategory);
  port.QueueAnswer(Answer::kNo);  // the offer to install XviD
  const Census before;
  EXPECT_FALSE(quenlay::ComposeIntermediateMovie(state, port));
  ExpectNothingLeft(before);
  const auto texts = port.MessageTexts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_TRUE(texts[0].startsWith("Quenlay need a video codec."));
  EXPECT_EQ(texts[1], kNoCompressor);
  EXPECT_EQ(port.progressPositions.front(), 1) << "the timeline was built first";
  EXPECT_EQ(state.jobActive, 0);
}

TEST_F(ComposeTest, ClosingTheWindowEndsTheWait) {
  MakePhotos(std::vector<Rgb>(20, kRed));
  MakeMusic(3);
  port.onDispatch = [this] { state.stopRequested = 1; };
  const Census before;
  EXPECT_TRUE(quenlay::ComposeIntermediateMovie(state, port));
  ExpectNothingLeft(before);
  EXPECT_EQ(port.dispatches, 1) << "the wait ends on its first pass";
  EXPECT_TRUE(port.MessageTexts().empty());
}

// A graph that fails while it runs: the user learns which file and why, the
// window is idle again and no broken intermediate file is left for the
// encoder.
TEST_F(ComposeTest, AFailingGraphNamesTheFileAndLeavesNoIntermediateFile) {
  struct Case {
    const char* name;
    std::function<std::string(ComposeTest&)> prepare;  // returns what the message names
  } cases[] = {
      {"truncated photo",
       [](ComposeTest& t) {
         auto bytes = media_test::ReadBytes(t.state.photoPaths[1]);
         bytes.resize(bytes.size() / 2);
         media_test::WriteBytes(t.state.photoPaths[1], bytes);
         return t.state.photoPaths[1];
       }},
      {"output folder gone",
       [](ComposeTest& t) {
         t.state.intermediatePath = t.scratch / "gone/TempData.avi";
         return t.state.intermediatePath;
       }},
      {"a folder where the file should be",
       [](ComposeTest& t) {
         fs::create_directories(t.state.intermediatePath);
         return t.state.intermediatePath;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state.photoPaths.clear();
    fs::remove_all(state.outputFolder);
    fs::create_directories(state.outputFolder);
    state.intermediatePath = state.outputFolder + "TempData.avi";
    port.ClearRecords();
    MakePhotos({kRed, kGreen, kBlue});
    MakeMusic(3);
    const std::string named = c.prepare(*this);
    const Census before;
    EXPECT_FALSE(quenlay::ComposeIntermediateMovie(state, port));
    ExpectNothingLeft(before);
    ASSERT_EQ(port.Messages().size(), 1u);
    EXPECT_TRUE(port.Messages()[0].text.startsWith("Failed to create the movie.")) << port.Messages()[0].text.toStdString();
    EXPECT_TRUE(port.Messages()[0].text.contains(QString::fromStdString(named))) << port.Messages()[0].text.toStdString();
    EXPECT_EQ(state.jobActive, 0);
    EXPECT_EQ(port.idleStates.back(), true);
    EXPECT_FALSE(IsRegularFile(state.intermediatePath));
  }
}

// Pictures of the intermediate file at chosen times: which photo covers
// which, the wipe in both directions half-way, the bands of "Preserve
// aspect" and none for "Stretch", the last photo held.
TEST_F(ComposeTest, PicturesOfTheIntermediateFile) {
  struct Probe {
    double seconds;
    int x, y;
    Rgb colour;
  };
  struct Case {
    const char* name;
    int effect, fit;
    int photoWidth, photoHeight;
    std::vector<Probe> probes;
  } cases[] = {
      {"move right", 3, 0, 320, 240,
       {{1.0, 60, 120, kRed}, {1.0, 260, 120, kBlack},       // photo 0 from black, left first
        {3.0, 60, 120, kGreen}, {3.0, 260, 120, kRed},       // photo 1 wipes over photo 0
        {5.0, 60, 120, kBlue}, {5.0, 260, 120, kGreen},
        {7.0, 160, 120, kBlue}, {9.5, 160, 120, kBlue}}},    // the last photo held after the music
      {"move left", 1, 0, 320, 240,
       {{1.0, 60, 120, kBlack}, {1.0, 260, 120, kRed}, {3.0, 60, 120, kRed}, {3.0, 260, 120, kGreen}}},
      {"none", 0, 0, 320, 240, {{1.0, 160, 120, kRed}, {3.0, 160, 120, kGreen}, {5.0, 160, 120, kBlue}}},
      {"preserve aspect: bands", 0, 1, 240, 320, {{1.0, 8, 120, kBlack}, {1.0, 160, 120, kRed}, {1.0, 311, 120, kBlack}}},
      {"stretch: no bands", 0, 0, 240, 320, {{1.0, 8, 120, kRed}, {1.0, 160, 120, kRed}, {1.0, 311, 120, kRed}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state.photoPaths.clear();
    port.ClearRecords();
    state.options.motionEffect = c.effect;
    state.options.fitMode = c.fit;
    MakePhotos({kRed, kGreen, kBlue}, c.photoWidth, c.photoHeight);
    MakeMusic(6);
    ASSERT_TRUE(quenlay::ComposeIntermediateMovie(state, port));
    for (const Probe& p : c.probes) {
      const auto frame = FrameAt(state.intermediatePath, p.seconds, 320, 240);
      const Rgb seen = Pixel(frame, 320, p.x, p.y);
      EXPECT_TRUE(media_test::Near(seen, p.colour, 40))
          << "at " << p.seconds << " s, x " << p.x << ": " << media_test::ToString(seen) << " instead of "
          << media_test::ToString(p.colour);
    }
    state.jobActive = 0;
  }
}

}  // namespace
}  // namespace composition_test
