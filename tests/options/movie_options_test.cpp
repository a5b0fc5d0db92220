/*
 * Checks that a default-built MovieOptions holds the first-start settings. It also checks that
 * ApplySettings turns durationText and sizeText into photoSeconds and the frame size, and resets
 * frameRate to 29.97, across a table of texts that includes malformed ones.
 */
#include "options/movie_options.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using quenlay::ApplySettings;
using quenlay::MovieOptions;

TEST(MovieOptionsTest, DefaultsAreTheFirstStartChoices) {
  const MovieOptions options;
  EXPECT_EQ(options.photoSeconds, 4);
  EXPECT_DOUBLE_EQ(options.frameRate, 29.97);
  EXPECT_EQ(options.durationIndex, 1);
  EXPECT_EQ(options.sizeIndex, 0);
  EXPECT_EQ(options.frameWidth, 320);
  EXPECT_EQ(options.frameHeight, 240);
  EXPECT_EQ(options.playWholeMusic, 0);
  EXPECT_EQ(options.highQuality, 1);
  EXPECT_EQ(options.fitMode, 0);
  EXPECT_EQ(options.motionEffect, 3);
  EXPECT_EQ(options.durationText, "4");
  EXPECT_EQ(options.sizeText, "320x240");
}

struct ApplyCase {
  const char* durationText;
  const char* sizeText;
  int seconds;
  int width;
  int height;
};

// Lets gtest show each case by its two texts in failure output.
void PrintTo(const ApplyCase& c, std::ostream* os) { *os << '"' << c.durationText << "\" \"" << c.sizeText << '"'; }

class ApplySettingsTest : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(ApplySettingsTest, TurnsTheTextsIntoNumbers) {
  const ApplyCase& c = GetParam();
  MovieOptions options;
  options.frameWidth = 111;  // what a size text without a usable "x" keeps
  options.frameHeight = 222;
  // frameRate starts away from 29.97 so the test shows that ApplySettings sets it.
  options.frameRate = 10;
  options.durationText = c.durationText;
  options.sizeText = c.sizeText;
  ApplySettings(options);
  EXPECT_EQ(options.photoSeconds, c.seconds);
  EXPECT_EQ(options.frameWidth, c.width);
  EXPECT_EQ(options.frameHeight, c.height);
  EXPECT_DOUBLE_EQ(options.frameRate, 29.97);
}

// A trailing "x" with nothing after it still sets the width and gives a height of 0, whereas the
// unsplit cases keep the 111x222 placeholders.
INSTANTIATE_TEST_SUITE_P(
    Texts, ApplySettingsTest,
    ::testing::Values(ApplyCase{"4", "320x240", 4, 320, 240}, ApplyCase{"6", "176x144", 6, 176, 144},
                      ApplyCase{"2", "640x480", 2, 640, 480}, ApplyCase{"6", "720x480", 6, 720, 480},
                      // The number at the start counts; no digit reads as 0.
                      ApplyCase{"6 s", "480x272", 6, 480, 272}, ApplyCase{"", "512x384", 0, 512, 384},
                      // Only a lower-case "x" after the first character splits the size.
                      ApplyCase{"4", "x480", 4, 111, 222}, ApplyCase{"4", "640X480", 4, 111, 222},
                      ApplyCase{"4", "", 4, 111, 222}, ApplyCase{"4", "480x", 4, 480, 0}));

}  // namespace
