// Reading the encoder's console text and judging the run by it, with a fake
// ffmpeg behind the real front end.
#include "encoding/console_capture.h"

#include "app/scripted_window_port.h"
#include "encoding/encoder_run.h"
#include "encoding_fixture.h"

namespace {

using namespace encoding_testing;

// Pads with dots, or cuts, to exactly `size` bytes. For example, Padded("muxing overhead", 100) is
// 15 letters followed by 85 dots.
std::string Padded(std::string text, size_t size) {
  text.resize(size, '.');
  return text;
}

// `confirmed` is the expected `encoderConfirmed`, and `failureShown` tells whether the failure
// message is expected.
struct CaptureCase {
  const char* name;
  std::string printed;  // written in one piece: the reads see chunks of exactly 100 bytes
  int exitCode;
  std::string captured;  // before trailing white space is removed
  int confirmed;
  bool failureShown;
};

// The closing statistics line; its "muxing" is what confirms a run.
const std::string kStatistics =
    "video:94kB audio:32kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: 2.499359%\n";

// Capture starts at the first 100-byte chunk holding "[", so words in earlier chunks are never
// searched. An empty capture gives neither confirmation nor failure. A non-empty one is a failure
// unless "muxing" appears after its first character, which is why "muxing" at position 0 fails.
const CaptureCase kCases[] = {
    {"a finished run", "ffmpeg version 5.1\nPress [q] to stop, [?] for help\n" + kStatistics, 0,
     "ffmpeg version 5.1\nPress [q] to stop, [?] for help\n" + kStatistics, 1, false},
    {"chunks before the first \"[\" are dropped and never searched",
     Padded("muxing overhead", 100) + "[aac @ 0x1] Qavg: 598\n", 0, "[aac @ 0x1] Qavg: 598\n", 0, true},
    {"the chunk holding \"[\" is kept whole", Padded(Padded("", 95) + "[q]", 100) + kStatistics, 0,
     Padded(Padded("", 95) + "[q]", 100) + kStatistics, 1, false},
    {"\"muxing\" at position 0", "muxing [q]\n", 0, "muxing [q]\n", 0, true},
    {"nothing printed", "", 0, "", 0, false},
    {"text without \"[\"", "muxing overhead but no bracket\n", 0, "", 0, false},
    {"only white space after \"[\" begins", Padded("x", 100) + "[\n\n", 0, "[\n\n", 0, true},
    {"a failing run", "Input #0\n[mpeg4 @ 0x5] Error while opening encoder\nConversion failed!\n", 1,
     "Input #0\n[mpeg4 @ 0x5] Error while opening encoder\nConversion failed!\n", 0, true},
    {"a chunk border inside a two-byte character", Padded("[", 99) + "\xc3\xa9 done " + kStatistics, 0,
     Padded("[", 99) + "\xc3\xa9 done " + kStatistics, 1, false},
    {"a chunk border inside a three-byte character", Padded("[", 98) + "\xe2\x82\xac" + Padded("", 97) + "\xe2\x82\xac " + kStatistics,
     0, Padded("[", 98) + "\xe2\x82\xac" + Padded("", 97) + "\xe2\x82\xac " + kStatistics, 1, false},
    {"\"[\" right after a character cut by the border", Padded("", 99) + "\xc3\xa9[x] " + kStatistics, 0,
     "\xc3\xa9[x] " + kStatistics, 1, false},
};

class ConsoleCaptureTest : public FakeFfmpegFixture {
 protected:
  void SetUp() override { PrepareState(state); }

  // The fake finds its last argument by looping over all of them and writes "movie" there. It then
  // prints the payload and exits with the case's code.
  void Print(const CaptureCase& c) {
    const std::string payload = Root() + "/printed";
    std::ofstream(payload, std::ios::binary | std::ios::trunc) << c.printed;
    // It writes its movie (the last argument) as it prints.
    FakeFfmpeg("for last; do :; done\nprintf movie > \"$last\"\ncat '" + payload + "'\nexit " +
               std::to_string(c.exitCode));
  }

  quenlay::ProgramState state;
  quenlay::ScriptedWindowPort port;
  quenlay::EncoderRun run;
};

TEST_F(ConsoleCaptureTest, CapturesFromTheFirstChunkWithABracket) {
  // RunConsoleCapture is called directly here, so the encoder program is written once before the
  // loop.
  ASSERT_TRUE(quenlay::WriteEncoderProgram(state.encoderPath));
  for (const CaptureCase& c : kCases) {
    SCOPED_TRACE(c.name);
    Print(c);
    const QString captured = quenlay::RunConsoleCapture(quenlay::EncoderCommandLine(state), " ",
                                                        quenlay::EncoderWorkingFolder(state.programFolder));
    EXPECT_EQ(captured, QString::fromStdString(c.captured));
  }
}

TEST_F(ConsoleCaptureTest, JudgesTheRunByMuxing) {
  for (const CaptureCase& c : kCases) {
    SCOPED_TRACE(c.name);
    Print(c);
    port.ClearRecords();
    state.encoderRunning = 1;
    // Set to 1 so that cases expecting 0 show the run itself cleared it.
    state.encoderConfirmed = 1;  // reset by the run
    const int result = quenlay::EncodeMovie(state, port, run);
    EXPECT_EQ(state.encoderRunning, 0);
    EXPECT_EQ(state.encoderConfirmed, c.confirmed);
    EXPECT_EQ(run.failed, c.failureShown ? 1 : 0);
    // EncodeMovie returns 1 unless the failure message was shown.
    EXPECT_EQ(result, c.failureShown ? 0 : 1);
    const auto messages = port.Messages();
    if (c.failureShown) {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_TRUE(messages[0].text.startsWith("Failed to create the movie.")) << messages[0].text.toStdString();
      EXPECT_EQ(messages[0].caption, "Quenlay");
      EXPECT_EQ(messages[0].buttons, quenlay::MessageButtons::kOk);
    } else {
      EXPECT_TRUE(messages.empty());
    }
  }
}

// The front end's own messages are in ffmpeg's manner, so that a front end
// that cannot go on is judged a failed run, not a silent one.
// The encoder's last words follow the failure message; a finished run puts
// its movie in place of an earlier one, a failed run leaves the earlier one.
TEST_F(ConsoleCaptureTest, AFailureSaysWhyAndOnlyAFinishedRunReplacesTheMovie) {
  for (const CaptureCase& c : kCases) {
    if (std::string(c.name) != "a failing run" && std::string(c.name) != "a finished run") continue;
    SCOPED_TRACE(c.name);
    Print(c);
    // A movie from an earlier job; only the finished run's "movie" may take its place.
    std::ofstream(state.outputPath, std::ios::trunc) << "earlier";
    port.ClearRecords();
    state.encoderRunning = 1;
    quenlay::EncodeMovie(state, port, run);
    EXPECT_EQ(ReadFile(state.outputPath), c.failureShown ? "earlier" : "movie");
    // Neither a failed nor a finished run leaves the partial movie behind.
    EXPECT_FALSE(fs::exists(quenlay::PartialMoviePath(state.outputPath)));
    if (c.failureShown) {
      // After the failure text and a blank line comes the encoder's line that holds "[".
      EXPECT_EQ(port.MessageTexts(), std::vector<QString>{"Failed to create the movie.\r\n\r\nThe encoder ended "
                                                          "with: [mpeg4 @ 0x5] Error while opening encoder"});
    }
  }
}

TEST_F(ConsoleCaptureTest, TheFrontEndsOwnMessageIsCaptured) {
  // PATH holds only the fixture's folder without ffmpeg, so the front end cannot find it. Its
  // message starts with "[", so it is captured, and it has no "muxing".
  NoFfmpeg();
  ::setenv("PATH", bin_.c_str(), 1);  // the fixture puts the old PATH back
  const QString captured = quenlay::RunConsoleCapture("\"" FRONTEND_WITHOUT_FFMPEG "\" -i a.avi b.mp4", " ", "");
  EXPECT_TRUE(captured.startsWith("[encoder_frontend_without_ffmpeg] cannot find the ffmpeg program")) << captured.toStdString();
  EXPECT_EQ(captured.indexOf("muxing"), -1);
}

TEST_F(ConsoleCaptureTest, RunsInTheProgramFolderWithoutInput) {
  const std::string seen = Root() + "/seen";
  // The fake records its working folder and then anything read from its input, then prints a "[".
  FakeFfmpeg("pwd > '" + seen + "'; cat >> '" + seen + "'; echo '[q]'");
  // Trailing blank and tab, plus a separator before them: the run must still use "/program".
  state.programFolder = Root() + "/program/ \t";
  quenlay::EncodeMovie(state, port, run);
  // The working folder is the trimmed program folder, and nothing was read from the input.
  EXPECT_EQ(ReadFile(seen), Root() + "/program\n");
}

TEST_F(ConsoleCaptureTest, EndsWithoutARunWhenItCannotStart) {
  const std::string started = Root() + "/started";
  // The touched file shows whether the encoder ever started.
  FakeFfmpeg("touch '" + started + "'; echo '[q] " + kStatistics + "'");
  const struct {
    const char* name;
    std::function<void(quenlay::ProgramState&)> change;
    int result;
  } cases[] = {
      {"a stop requested before the worker ran", [](auto& s) { s.stopRequested = 1; }, 1},
      {"no output path", [](auto& s) { s.outputPath.clear(); }, 0},
      {"no encoder path", [](auto& s) { s.encoderPath.clear(); }, 0},
      {"an encoder program that cannot be written", [this](auto& s) { s.encoderPath = Root() + "/none/Korvat.dll"; }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh state per case keeps one case's change out of the next.
    quenlay::ProgramState fresh;
    PrepareState(fresh);
    c.change(fresh);
    fresh.encoderRunning = 1;
    port.ClearRecords();
    EXPECT_EQ(quenlay::EncodeMovie(fresh, port, run), c.result);
    EXPECT_EQ(fresh.encoderRunning, 0);
    EXPECT_EQ(fresh.encoderConfirmed, 0);
    EXPECT_FALSE(fs::exists(started));
    EXPECT_FALSE(fs::exists(fresh.encoderPath));
    if (c.result == 1) {
      EXPECT_TRUE(port.Messages().empty());
    } else {
      EXPECT_EQ(port.MessageTexts(), std::vector<QString>{"Failed to create the movie."});
    }
  }
}

}  // namespace
