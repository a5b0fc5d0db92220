// The command line: the options as the Setting dialog would leave them, and
// the usage errors with what they name.
#include <gtest/gtest.h>

#include "cli/command_line.h"

namespace {

using quenlay::cli::ParseCommandLine;
using quenlay::cli::ParsedCommandLine;
using Kind = ParsedCommandLine::Kind;

// With no arguments the parse is a make request whose options equal the dialog's defaults: 4 s per
// photo at duration index 1, the first size with its width and height split out, fit 0, effect 3,
// high quality and 29.97 frames per second, and no folders, music, output or automatic yes. Index
// 1 follows from the case table below, where "2" heads the duration list for the default 320x240
// size.
TEST(MakeCommandLineTest, DefaultsAreTheProgramsDefaults) {
  const ParsedCommandLine parsed = ParseCommandLine({});
  ASSERT_EQ(parsed.kind, Kind::kMake);
  const quenlay::MovieOptions& options = parsed.request.options;
  EXPECT_EQ(options.photoSeconds, 4);
  EXPECT_EQ(options.durationText, "4");
  EXPECT_EQ(options.durationIndex, 1);
  EXPECT_EQ(options.sizeIndex, 0);
  EXPECT_EQ(options.sizeText, "320x240");
  EXPECT_EQ(options.frameWidth, 320);
  EXPECT_EQ(options.frameHeight, 240);
  EXPECT_EQ(options.fitMode, 0);
  EXPECT_EQ(options.motionEffect, 3);
  EXPECT_EQ(options.playWholeMusic, 0);
  EXPECT_EQ(options.highQuality, 1);
  EXPECT_DOUBLE_EQ(options.frameRate, 29.97);
  EXPECT_TRUE(parsed.request.photoFolders.empty());
  EXPECT_TRUE(parsed.request.music.empty());
  EXPECT_TRUE(parsed.request.output.isEmpty());
  EXPECT_FALSE(parsed.request.answerYes);
}

// Both the "--name value" and "--name=value" forms are accepted. Photo folders accumulate in
// argument order, repeats included. "176X144" matches the list's "176x144" whatever the letter
// case and takes size index 6. "preserve" gives fit 1 and "double" gives effect 2. The three flags
// set whole music, standard quality and the automatic yes.
TEST(MakeCommandLineTest, EveryOptionReachesTheRequest) {
  const ParsedCommandLine parsed =
      ParseCommandLine({"--photos", "/a", "--music=/m.mp3", "--photos=/b c", "--output", "out/x.avi", "--seconds",
                        "6", "--size", "176X144", "--fit", "preserve", "--effect", "double", "--whole-music",
                        "--standard-quality", "--yes", "--photos", "/a"});
  ASSERT_EQ(parsed.kind, Kind::kMake) << parsed.error.toStdString();
  const quenlay::cli::MakeRequest& request = parsed.request;
  EXPECT_EQ(request.photoFolders, (std::vector<std::string>{"/a", "/b c", "/a"})) << "in order, repeats kept";
  EXPECT_EQ(request.music, "/m.mp3");
  EXPECT_EQ(request.output, "out/x.avi") << "taken as the output field's text";
  EXPECT_EQ(request.options.photoSeconds, 6);
  EXPECT_EQ(request.options.sizeIndex, 6);
  EXPECT_EQ(request.options.sizeText, "176x144") << "the list's own text";
  EXPECT_EQ(request.options.frameWidth, 176);
  EXPECT_EQ(request.options.frameHeight, 144);
  EXPECT_EQ(request.options.fitMode, 1);
  EXPECT_EQ(request.options.motionEffect, 2);
  EXPECT_EQ(request.options.playWholeMusic, 1);
  EXPECT_EQ(request.options.highQuality, 0);
  EXPECT_TRUE(request.answerYes);
}

// The duration index counts within the list shown for the chosen size. With 320x240 (size 0), "2"
// is index 0 and "6" is index 2. With 480x368 (size 4) the list starts at "4", so 4 s is index 0.
// With 480x272 (size 8), 6 s is index 1.
TEST(MakeCommandLineTest, ChoicesAndTheDurationsPlaceInTheDialogsList) {
  struct Case {
    std::vector<std::string> arguments;
    int seconds, durationIndex, sizeIndex, fitMode, motionEffect;
  };
  // "2" heads the duration list only while one of the first four sizes is chosen.
  const Case cases[] = {
      {{"--seconds", "2"}, 2, 0, 0, 0, 3},
      {{"--seconds", "6", "--size", "480x320"}, 6, 2, 3, 0, 3},
      {{"--size", "480x368"}, 4, 0, 4, 0, 3},
      {{"--seconds", "6", "--size", "480x272"}, 6, 1, 8, 0, 3},
      {{"--effect", "none", "--fit", "stretch"}, 4, 1, 0, 0, 0},
      {{"--effect", "move-left", "--effect", "move-right"}, 4, 1, 0, 0, 3},
      {{"--effect=move-left"}, 4, 1, 0, 0, 1},
      {{"--seconds", "2", "--seconds", "4", "--size", "720x480"}, 4, 0, 7, 0, 3},
  };
  // A later option replaces an earlier one. Two --effect values leave move-right (3). "--seconds 2
  // --seconds 4" with 720x480 is accepted, because only the final 4 s is checked against the size.
  for (const Case& c : cases) {
    const ParsedCommandLine parsed = ParseCommandLine(c.arguments);
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    ASSERT_EQ(parsed.kind, Kind::kMake) << parsed.error.toStdString();
    EXPECT_EQ(parsed.request.options.photoSeconds, c.seconds);
    EXPECT_EQ(parsed.request.options.durationIndex, c.durationIndex);
    EXPECT_EQ(parsed.request.options.sizeIndex, c.sizeIndex);
    EXPECT_EQ(parsed.request.options.fitMode, c.fitMode);
    EXPECT_EQ(parsed.request.options.motionEffect, c.motionEffect);
  }
}

// Every usage error names the offending option with its value written as "--name value", even when
// it was given as "--name=value", and it lists the accepted choices where there are some. A size
// with a trailing blank is refused rather than trimmed. 2 s with a size outside the first four
// lists those four sizes.
TEST(MakeCommandLineTest, UsageErrorsNameWhatIsWrong) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> named;  // each must stand in the error
  };
  const Case cases[] = {
      {{"--size", "100x100"}, {"--size 100x100", "320x240", "480x272"}},
      {{"--size", "320x240 "}, {"--size 320x240 "}},
      {{"--seconds", "2", "--size", "720x480"}, {"--seconds 2", "--size 720x480", "320x240, 640x480, 320x480, 480x320"}},
      {{"--size", "512x384", "--seconds=2"}, {"--seconds 2", "--size 512x384"}},
      {{"--seconds", "5"}, {"--seconds 5", "2, 4, 6"}},
      {{"--fit", "zoom"}, {"--fit zoom", "stretch, preserve"}},
      {{"--effect", "wipe"}, {"--effect wipe", "none, move-left, double, move-right"}},
      {{"--colour", "red"}, {"unknown option --colour"}},
      {{"-y"}, {"unknown option -y"}},
      {{"photos"}, {"unexpected argument \"photos\""}},
      {{"--music"}, {"--music needs a value"}},
      {{"--photos", ""}, {"--photos needs a folder"}},
      {{"--yes=no"}, {"--yes takes no value"}},
  };
  for (const Case& c : cases) {
    const ParsedCommandLine parsed = ParseCommandLine(c.arguments);
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    ASSERT_EQ(parsed.kind, Kind::kUsageError);
    // Each listed fragment is checked separately, so the error's wording may place them in any
    // order.
    for (const std::string& part : c.named) {
      EXPECT_TRUE(parsed.error.contains(QString::fromStdString(part))) << parsed.error.toStdString();
    }
  }
}

// --help gives the help result even when later arguments include an invalid size. The help text
// starts with the usage text and must mention every option with its accepted values, plus the
// pause and number fragments listed.
TEST(MakeCommandLineTest, HelpWinsOverEverythingAfterIt) {
  EXPECT_EQ(ParseCommandLine({"--help"}).kind, Kind::kHelp);
  EXPECT_EQ(ParseCommandLine({"--photos", "/a", "--help", "--size", "1x1"}).kind, Kind::kHelp);
  const QString help = quenlay::cli::HelpText();
  EXPECT_TRUE(help.startsWith(quenlay::cli::UsageText()));
  for (const char* word : {"--photos DIR", "--music FILE", "--output PATH", "--seconds 2|4|6", "--size WxH",
                           "--fit stretch|preserve", "--effect none|move-left|double|move-right", "--whole-music",
                           "--standard-quality", "--yes", "5 s pause", "2 s pause", "130"}) {
    EXPECT_TRUE(help.contains(QLatin1String(word))) << word;
  }
}

}  // namespace
