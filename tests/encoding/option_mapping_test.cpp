// The encoder front end: the translation of the old generation's options,
// and the program itself, built into the desktop program and written out.
#include "encoding/frontend/option_mapping.h"

#include <sstream>

#include "encoding/encoder_run.h"
#include "encoding/program_resources.h"
#include "encoding_fixture.h"

namespace {

using namespace encoding_testing;
using quenlay::encoder_frontend::MapEncoderArguments;
using Args = std::vector<std::string>;

// Splits on whitespace only, with no quoting, so no case below may hold an argument with a space;
// an empty text gives no words.
Args Split(const std::string& text) {
  std::istringstream in(text);
  Args words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

struct MappingCase {
  const char* name;
  const char* given;
  const char* expected;
};

// Every expected line starts with -y -xerror. Units kb become k, and a bare number such as 64
// becomes 64k. -ab maps to -b:a and -b maps to -b:v. +4mv becomes +mv4, trell becomes -trellis 1
// or 0, and -aic N is folded into -flags:v at the place of whichever came first. An output ending
// in .mpeg4, in any case, gets -f mp4 before it.
const MappingCase kMappings[] = {
    {"the program's own line",
     "-i in.avi -ab 128kb -vcodec mpeg4 -b 1200kb -mbd 2 -flags +4mv+trell -aic 2 -cmp 2 -subcmp 2 -r 30000/1001 "
     "out.mp4",
     "-y -xerror -i in.avi -b:a 128k -vcodec mpeg4 -b:v 1200k -mbd 2 -flags:v +mv4+aic -trellis 1 -cmp 2 "
     "-subcmp 2 -r 30000/1001 out.mp4"},
    {"high quality: the size's upper-case X",
     "-i in.avi -s 320X240 -ab 128kb -b 1200kb out.mp4",
     "-y -xerror -i in.avi -s 320x240 -b:a 128k -b:v 1200k out.mp4"},
    {"a lower-case size and a named size pass", "-s 640x480 -i a.avi -s qvga b.mp4",
     "-y -xerror -s 640x480 -i a.avi -s qvga b.mp4"},
    {"bit rates without unit are kbit/s", "-i a.avi -ab 64 -b 800k b.mp4", "-y -xerror -i a.avi -b:a 64k -b:v 800k b.mp4"},
    {"an .mpeg4 output is an MP4 file", "-i a.avi out.mpeg4", "-y -xerror -i a.avi -f mp4 out.mpeg4"},
    {"the extension in upper case", "-i a.avi OUT.MPEG4", "-y -xerror -i a.avi -f mp4 OUT.MPEG4"},
    {"flags off and other flags", "-i a.avi -flags -trell+qpel -aic 0 b.mp4",
     "-y -xerror -i a.avi -flags:v +qpel-aic -trellis 0 b.mp4"},
    {"-aic before -flags: one set of flags where the first stood", "-i a.avi -aic 1 -r 25 -flags +4mv b.mp4",
     "-y -xerror -i a.avi -flags:v +aic+mv4 -r 25 b.mp4"},
};

// SCOPED_TRACE names the case, and ASSERT stops at the first line the mapping refuses, showing its
// error.
TEST(EncoderOptionMapping, MapsTheOldOptions) {
  for (const MappingCase& c : kMappings) {
    SCOPED_TRACE(c.name);
    const auto mapped = MapEncoderArguments(Split(c.given));
    ASSERT_TRUE(mapped.ok) << mapped.error;
    EXPECT_EQ(mapped.arguments, Split(c.expected));
  }
}

// Each refusal is checked by its exact message, so rewording a message in the mapping breaks this
// test.
TEST(EncoderOptionMapping, RefusesWhatItDoesNotKnow) {
  const struct {
    Args given;
    const char* error;
  } cases[] = {
      {{"-i", "a.avi", "-acodec", "mp2", "b.mp4"}, "unknown option '-acodec'"},
      {{"-i", "a.avi", "-y", "b.mp4"}, "unknown option '-y'"},
      {{"-i", "a.avi", "b.mp4", "-r"}, "option '-r' needs a value"},
      {{"-i", "a.avi", "-b", "fast", "b.mp4"}, "bad bit rate 'fast' for '-b'"},
      {{"-i", "a.avi", "-aic", "on", "b.mp4"}, "bad value 'on' for '-aic'"},
      {{"-i", "a.avi", "-flags", "+", "b.mp4"}, "bad flags '+'"},
      {{"-i", "a.avi"}, "no output file"},
      {{"-i", "a.avi", "b.mp4", "c.mp4"}, "more than one output file: 'b.mp4' and 'c.mp4'"},
      {{"-i", "a.avi", "", "b.mp4"}, "empty argument"},
  };
  for (const auto& c : cases) {
    const auto mapped = MapEncoderArguments(c.given);
    // The expected message is printed when the mapping wrongly succeeds, to tell which case it
    // was.
    EXPECT_FALSE(mapped.ok) << c.error;
    EXPECT_EQ(mapped.error, c.error);
  }
}

// The front end as the program carries it: written out and run.
class EncoderFrontEndTest : public FakeFfmpegFixture {
 protected:
  void SetUp() override {
    // PrepareState has to run first, because it creates the program folder that
    // WriteEncoderProgram writes into.
    PrepareState(state);
    ASSERT_TRUE(quenlay::WriteEncoderProgram(state.encoderPath));
    // ffmpeg that shows the arguments it was given, one per line.
    FakeFfmpeg("for a in \"$@\"; do printf '<%s>\\n' \"$a\"; done");
  }
  // The line is split by platform::SplitCommandLine and started without a shell, so only its own
  // quoting decides where each argument ends.
  ChildResult RunLine(const std::string& commandLine) { return RunChild(platform::SplitCommandLine(commandLine)); }

  quenlay::ProgramState state;
};

// Resource 207 of type SpecBmp holds the program. The neighbouring id and a different type both
// come back empty, so the lookup has to match on both.
TEST_F(EncoderFrontEndTest, TheWrittenProgramIsTheResourceByteForByte) {
  const auto image = quenlay::FindResource("SpecBmp", 207);
  ASSERT_FALSE(image.empty());
  EXPECT_EQ(ReadFile(state.encoderPath), std::string(reinterpret_cast<const char*>(image.data()), image.size()));
  EXPECT_TRUE(quenlay::FindResource("SpecBmp", 208).empty());
  EXPECT_TRUE(quenlay::FindResource("Bitmap", 207).empty());
  // Written again over a copy that is there, and over a file that is not
  // writable.
  ::chmod(state.encoderPath.c_str(), 0500);
  // The copy was made read-only with mode 0500, yet writing it again must still succeed. It must
  // restore owner execute and leave no second file in the folder.
  ASSERT_TRUE(quenlay::WriteEncoderProgram(state.encoderPath));
  EXPECT_EQ(fs::file_size(state.encoderPath), image.size());
  EXPECT_EQ(fs::status(state.encoderPath).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  const auto entries = std::distance(fs::directory_iterator(Root() + "/program"), fs::directory_iterator());
  EXPECT_EQ(entries, 1) << "no leftovers";
  // A missing folder and a path that is itself a folder both make the write fail.
  EXPECT_FALSE(quenlay::WriteEncoderProgram(Root() + "/missing/Korvat.dll"));
  EXPECT_FALSE(quenlay::WriteEncoderProgram(Root()));
}

TEST_F(EncoderFrontEndTest, HandsTheMappedLineToFfmpegWithPathsIntact) {
  // The fake ffmpeg wraps each argument in angle brackets. This shows that paths with spaces,
  // quotes and backslashes arrive as single, unchanged arguments.
  for (const bool highQuality : {false, true}) {
    state.options.highQuality = highQuality;
    state.options.frameWidth = 480;
    state.options.frameHeight = 272;
    state.intermediatePath = Root() + "/in \"quoted\" folder\\/TempData.avi";
    state.outputPath = Root() + "/out folder/my movie.mpeg4";
    const ChildResult run = RunLine(quenlay::EncoderCommandLine(state));
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 0);
    std::string expected = "<-y>\n<-xerror>\n<-i>\n<" + state.intermediatePath + ">\n";
    // Only high quality adds the frame size, written with a lower-case x, right after the input.
    if (highQuality) expected += "<-s>\n<480x272>\n";
    expected +=
        "<-b:a>\n<128k>\n<-vcodec>\n<mpeg4>\n<-b:v>\n<1200k>\n<-mbd>\n<2>\n<-flags:v>\n<+mv4+aic>\n<-trellis>\n<1>\n"
        "<-cmp>\n<2>\n<-subcmp>\n<2>\n<-r>\n<30000/1001>\n<-f>\n<mp4>\n<" +
        state.outputPath + ">\n";
    EXPECT_EQ(run.output, expected) << "high quality " << highQuality;
  }
}

TEST_F(EncoderFrontEndTest, RefusesAnUnknownOptionWithoutRunningFfmpeg) {
  // Had the fake ffmpeg run, it would have printed bracketed lines. The exact output therefore
  // shows the refusal came first, prefixed with the program's file name.
  const ChildResult run = RunLine("\"" + state.encoderPath + "\" -i a.avi -acodec mp2 b.mp4");
  ASSERT_TRUE(run.ended);
  EXPECT_NE(run.exitCode, 0);
  EXPECT_EQ(run.output, "[Korvat.dll] unknown option '-acodec'\n");
}

TEST_F(EncoderFrontEndTest, SaysSoWhenFfmpegIsNowhere) {
  NoFfmpeg();
  // The same front end, built with a fixed path where there is no ffmpeg.
  const ChildResult run = RunChild({"env", "PATH=" + bin_, FRONTEND_WITHOUT_FFMPEG, "-i", "a.avi", "b.mp4"});
  ASSERT_TRUE(run.ended);
  // 127 is the shell's usual status for a program that cannot be found.
  EXPECT_EQ(run.exitCode, 127);
  EXPECT_EQ(run.output, "[encoder_frontend_without_ffmpeg] cannot find the ffmpeg program on PATH nor at "
                        "/nonexistent/ffmpeg\n");
}

}  // namespace
