// The composition from checked inputs to "TempData.avi": the whole run, its
// messages, progress and stop, and the pictures of the file it writes.
#include <gtest/gtest.h>

#include <filesystem>

#include "composition/composition_driver.h"
#include "composition_fixture.h"

namespace composition_test {
namespace {

namespace fs = std::filesystem;
using media_test::kBlue;
using media_test::kGreen;
using media_test::kRed;

class ComposeTest : public CompositionFixture {};

TEST_F(ComposeTest, WritesTheIntermediateFile) {
  MakePhotos({kRed, kGreen, kBlue});
  MakeMusic(6, "tone.wav");
  ASSERT_TRUE(quenlay::ComposeIntermediateMovie(state, port)) << port.MessageTexts().size();
  EXPECT_TRUE(port.MessageTexts().empty());
  const std::string avi = state.intermediatePath;
  EXPECT_EQ(Probe(avi, "v:0", "stream=codec_tag_string"), "XVID");
  EXPECT_EQ(Probe(avi, "v:0", "stream=width"), "320");
  EXPECT_EQ(Probe(avi, "v:0", "stream=r_frame_rate"), "30000/1001");
  EXPECT_EQ(Probe(avi, "a:0", "stream=codec_name"), "mp3");
  EXPECT_EQ(state.jobActive, 1) << "busy for the encoder phase";
}

}  // namespace
}  // namespace composition_test
