// A prefix with the media layer's classes and compressors, the Stavrel filter
// registered, a scratch folder with photos and music, and the program state
// of a job whose output path has been validated.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/program_state.h"
#include "app/scripted_window_port.h"
#include "media_fixtures.h"
#include "support/temp_prefix.h"

namespace composition_test {

using media_test::Rgb;

class CompositionFixture : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  // n photos of 320x240 in the given colours (cycled), as JPEG.
  void MakePhotos(const std::vector<Rgb>& colours, int width = 320, int height = 240);
  // A sine tone of the given length; the extension picks the container.
  std::string MakeMusic(double seconds, const std::string& name = "tone.wav");
  // The frame at `seconds` of a movie file, as RGB24 top-down (ffmpeg).
  std::vector<uint8_t> FrameAt(const std::string& movie, double seconds, int width, int height);
  Rgb Pixel(const std::vector<uint8_t>& topDownFrame, int width, int x, int y);
  // ffprobe's value of one entry ("stream=codec_name" of stream "v:0").
  std::string Probe(const std::string& file, const std::string& stream, const std::string& entry);

  testing_support::TempPrefix prefix;
  media_test::ScratchFolder scratch;
  quenlay::ProgramState state;
  quenlay::ScriptedWindowPort port;
};

}  // namespace composition_test
