// The encoder's command line and working folder.
#include <gtest/gtest.h>

#include "encoding/encoder_run.h"
#include "platform/system/process.h"

namespace {

// One row per case: `expected` holds the line only up to "-ab", and the test appends the fixed
// options and the quoted output path itself.
struct LineCase {
  const char* name;
  int highQuality;
  int width, height;
  const char* encoder;
  const char* intermediate;
  const char* output;
  const char* expected;
};

// The options that follow the optional size in every line; the string begins with " -ab" so that
// it lines up with the end of each expected prefix.
const char kFixed[] =
    " -ab 128kb -vcodec mpeg4 -b 1200kb  -mbd 2 -flags +4mv+trell -aic 2 -cmp 2 -subcmp 2 -r 30000/1001";

// Each prefix has two blanks after the quoted intermediate path. With high quality on, "-s WxH"
// with an upper-case X sits between those blanks and "-ab". With it off, the blanks stay side by
// side.
const LineCase kLines[] = {
    {"high quality off: two blanks before -ab", 0, 320, 240, "/opt/q/Korvat.dll", "/m/TempData.avi", "/m/a.mp4",
     "\"/opt/q/Korvat.dll\" -i \"/m/TempData.avi\"  -ab"},
    {"high quality on: the size with an upper-case X", 1, 320, 240, "/opt/q/Korvat.dll", "/m/TempData.avi",
     "/m/a.mp4", "\"/opt/q/Korvat.dll\" -i \"/m/TempData.avi\"  -s 320X240 -ab"},
    {"another size", 1, 480, 272, "/opt/q/Korvat.dll", "/m/TempData.avi", "/m/a.mpeg4",
     "\"/opt/q/Korvat.dll\" -i \"/m/TempData.avi\"  -s 480X272 -ab"},
    {"blanks in every path", 0, 320, 240, "/home/a b/prefix/system32/Korvat.dll", "/my movies/TempData.avi",
     "/my movies/a b.mp4", "\"/home/a b/prefix/system32/Korvat.dll\" -i \"/my movies/TempData.avi\"  -ab"},
    {"the encoder in the program folder", 0, 320, 240, "/build/bin/Korvat.dll", "/m/TempData.avi", "/m/a.mp4",
     "\"/build/bin/Korvat.dll\" -i \"/m/TempData.avi\"  -ab"},
};

TEST(EncoderCommandLine, IsThePiecesInOrder) {
  for (const LineCase& c : kLines) {
    SCOPED_TRACE(c.name);
    quenlay::ProgramState state;
    state.options.highQuality = c.highQuality;
    state.options.frameWidth = c.width;
    state.options.frameHeight = c.height;
    state.encoderPath = c.encoder;
    state.intermediatePath = c.intermediate;
    state.outputPath = c.output;
    // kFixed + 4 skips " -ab", so the prefix's own "-ab" is not doubled. For the first row the
    // line ends `"/m/TempData.avi"  -ab 128kb -vcodec mpeg4 ... -r 30000/1001 "/m/a.mp4"`.
    const std::string expected = std::string(c.expected) + (kFixed + 4) + " \"" + c.output + "\"";
    EXPECT_EQ(quenlay::EncoderCommandLine(state), expected);
  }
}

// Whatever a path holds, splitting the line gives it back unchanged and the
// line has no more arguments than it should.
TEST(EncoderCommandLine, GivesEveryPathBackWhole) {
  // These paths hold blanks, a tab, quotes, trailing backslashes, backslashes before a quote, and
  // text that looks like encoder options.
  const char* paths[] = {
      "/plain/path",         "/with blank/and\ttab",  "/with \"quotes\" inside", "/ends/in/backslash\\",
      "/back\\slash\\\"mix", "/two\\\\\"",             "/\"",                     "/-s 1X1 \"-f\" x",
  };
  for (const char* path : paths) {
    quenlay::ProgramState state;
    state.options.highQuality = 0;
    state.encoderPath = std::string(path) + "/Korvat.dll";
    state.intermediatePath = std::string(path) + "/TempData.avi";
    state.outputPath = std::string(path) + "/movie.mp4";
    // Two trailing blanks are appended, yet the count must stay 22. The count is the encoder,
    // "-i", the intermediate path, the 18 fixed tokens and the output. So neither trailing blanks
    // nor the double blank before "-ab" yield empty arguments.
    const auto arguments = platform::SplitCommandLine(quenlay::EncoderCommandLine(state) + "  ");
    ASSERT_EQ(arguments.size(), 22u) << path;
    EXPECT_EQ(arguments[0], state.encoderPath);
    EXPECT_EQ(arguments[2], state.intermediatePath);
    EXPECT_EQ(arguments[21], state.outputPath);
  }
}

// Trailing white space goes first, then at most one separator: "/opt/quenlay/ " gives
// "/opt/quenlay", and "//" keeps one slash. A backslash counts as a separator too, and an empty
// folder stays empty.
TEST(EncoderWorkingFolder, LosesTrailingWhiteSpaceAndOneSeparator) {
  const struct {
    const char* programFolder;
    const char* expected;
  } cases[] = {
      {"/opt/quenlay/", "/opt/quenlay"}, {"/opt/quenlay", "/opt/quenlay"}, {"/opt/quenlay \t\n", "/opt/quenlay"},
      {"/opt/quenlay/ ", "/opt/quenlay"}, {"/opt/quenlay//", "/opt/quenlay/"}, {"C:\\Quenlay\\", "C:\\Quenlay"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(quenlay::EncoderWorkingFolder(c.programFolder), c.expected) << c.programFolder;
}

}  // namespace
