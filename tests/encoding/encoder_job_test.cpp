// The encoder phase of a job with its worker thread: the real encoder on
// small movies, a full disk, and closing the window during a job.
#include <errno.h>
#include <signal.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <map>

#include "app/codec_environment.h"
#include "app/main_dialog.h"
#include "app/scripted_window_port.h"
#include "encoding/movie_job_phases.h"
#include "encoding_fixture.h"

namespace {

using namespace encoding_testing;
using quenlay::Answer;
using std::chrono::milliseconds;

// Every entry of ffprobe's "flat" output for the file: "streams.stream.0.codec_name" -> "mpeg4".
std::map<std::string, std::string> Probe(const std::string& path) {
  const ChildResult probe = RunChild({"ffprobe", "-v", "error", "-show_entries",
                                      "stream=codec_name,width,height,r_frame_rate,bit_rate,duration:"
                                      "format=format_name:format_tags=major_brand",
                                      "-of", "flat", path});
  std::map<std::string, std::string> entries;
  std::istringstream lines(probe.output);
  for (std::string line; std::getline(lines, line);) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string value = line.substr(equals + 1);
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    entries[line.substr(0, equals)] = value;
  }
  return entries;
}

double Number(const std::map<std::string, std::string>& entries, const std::string& key) {
  auto it = entries.find(key);
  return it == entries.end() ? -1 : std::stod(it->second);
}

bool ProcessGone(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// ---- The worker on its own ----

class EncoderWorkerTest : public FakeFfmpegFixture {
 protected:
  void SetUp() override { PrepareState(state); }

  // Runs the encoder phase as GO starts it and waits for the worker's end.
  void RunWorker(quenlay::MovieJobPhases& phases, quenlay::ScriptedWindowPort& port) {
    state.encoderRunning = 1;
    state.jobActive = 1;
    phases.StartEncodeWorker(state, port);
    ASSERT_TRUE(WaitUntil([&] { return state.encoderRunning == 0; }));
    phases.StopJob(state, port);  // joins
  }

  quenlay::ProgramState state;
};

TEST_F(EncoderWorkerTest, AnMpeg4OutputIsAnMp4File) {
  RealFfmpeg();
  PrepareState(state, "movie.mpeg4");
  state.options.highQuality = 0;
  ASSERT_TRUE(MakeIntermediateMovie(state.intermediatePath, 160, 120));
  quenlay::ScriptedWindowPort port;
  quenlay::MovieJobPhases phases{nullptr};
  RunWorker(phases, port);
  EXPECT_EQ(state.encoderConfirmed, 1);
  EXPECT_TRUE(port.Messages().empty());
  const auto probe = Probe(state.outputPath);
  EXPECT_EQ(probe.count("format.format_name") ? probe.at("format.format_name") : "", "mov,mp4,m4a,3gp,3g2,mj2");
  EXPECT_EQ(probe.count("format.tags.major_brand") ? probe.at("format.tags.major_brand") : "", "isom");
  EXPECT_EQ(Number(probe, "streams.stream.0.width"), 160);
}

// A new job while the last worker still waits for its failure box: the
// window's messages are dispatched (the box is shown and answered) before
// that worker is joined.
TEST_F(EncoderWorkerTest, ANewJobLetsTheLastWorkersBoxBeAnswered) {
  FakeFfmpeg("echo '[mpeg4 @ 0x1] Error while opening encoder'; exit 1");
  quenlay::ScriptedWindowPort port;
  quenlay::MovieJobPhases phases{nullptr};
  port.HoldWorkerMessages(true);
  state.encoderRunning = 1;
  phases.StartEncodeWorker(state, port);
  ASSERT_TRUE(WaitUntil([&] { return port.HeldMessages() == 1; }));
  port.onDispatch = [&] {
    port.HoldWorkerMessages(false);
    port.ReleaseHeldMessages();
  };
  state.encoderRunning = 1;
  phases.StartEncodeWorker(state, port);
  EXPECT_GE(port.dispatches, 1);
  ASSERT_TRUE(WaitUntil([&] { return state.encoderRunning == 0; }));
  phases.StopJob(state, port);
  const QString failed =
      "Failed to create the movie.\r\n\r\nThe encoder ended with: [mpeg4 @ 0x1] Error while opening encoder";
  EXPECT_EQ(port.MessageTexts(), (std::vector<QString>{failed, failed}));
}

// A disk that fills while the movie is written: the run is never taken for
// a success. Full in the middle of the run, ffmpeg stops (-xerror) before
// its final statistics and the failure is shown. Nothing is left: neither
// the partial movie nor, after the completion, the temporary files.
TEST_F(EncoderWorkerTest, AFullDiskIsNeverASuccess) {
  ASSERT_TRUE(MakeIntermediateMovie(state.intermediatePath, 160, 120));
  const std::string full = Root() + "/full";
  fs::create_directories(full);
  state.outputPath = full + "/movie.mp4";
  const bool canMount =
      RunChild({"unshare", "-m", "sh", "-c", "mount -t tmpfs -o size=64k tmpfs \"$0\"", full}).exitCode == 0;
  const struct {
    const char* name;
    bool available;
    std::function<void()> prepare;
  } cases[] = {
      {"a small tmpfs under the output folder", canMount,
       [&] {
         FakeFfmpeg("exec unshare -m sh -c 'mount -t tmpfs -o size=64k tmpfs \"$0\" && exec timeout -k 5 " +
                    std::to_string(kChildLimitSeconds) + " " FFMPEG_PROGRAM " \"$@\"' '" + full + "' \"$@\"");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.available) {
      ADD_FAILURE() << "cannot mount a tmpfs here (unshare -m): case not run";
      continue;
    }
    c.prepare();
    quenlay::ScriptedWindowPort port;
    quenlay::MovieJobPhases phases{nullptr};
    RunWorker(phases, port);
    EXPECT_EQ(state.encoderConfirmed, 0);
    EXPECT_EQ(phases.Run().failed, 1);
    const std::vector<QString> shown = port.MessageTexts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].startsWith("Failed to create the movie.\r\n\r\nThe encoder ended with: "));
    EXPECT_TRUE(shown[0].contains("No space left on device")) << shown[0].toStdString();
    phases.OnProgressTimer(state, port);  // the completion
    EXPECT_EQ(state.jobActive, 0);
    EXPECT_EQ(port.MessageTexts(), shown) << "no completion message";
    EXPECT_FALSE(fs::exists(state.outputPath));
    EXPECT_FALSE(fs::exists(quenlay::PartialMoviePath(state.outputPath)));
    EXPECT_FALSE(fs::exists(state.intermediatePath)) << "no temporary file is left";
  }
}

// ---- The whole window ----

// The codec environment as far as the encoder needs it: where it is written.
struct EncoderPlace : quenlay::CodecEnvironment {
  std::string encoderPath;
  bool RegisterServerDll(quenlay::ProgramState&, const std::string&) override { return false; }
  bool RegisterWithRegsvr32(quenlay::ProgramState&, const std::string&) override { return false; }
  void InstallEncoderLibraries(quenlay::ProgramState&) override {}
  void ResolveEncoderPath(quenlay::ProgramState& state) override { state.encoderPath = encoderPath; }
  void CheckXvidCodec(quenlay::ProgramState&, quenlay::WindowPort&) override {}
  void EndInstaller(quenlay::ProgramState&) override {}
};

class WindowJobTest : public FakeFfmpegFixture, private WithApplication {
 protected:

  void SetUp() override {
    fs::create_directories(Root() + "/photos");
    fs::create_directories(Root() + "/movies");
    fs::create_directories(Root() + "/program");
    std::ofstream(Root() + "/photos/one.jpg") << "photo";
    std::ofstream(Root() + "/song.mp3") << "music";
    codecs.encoderPath = Root() + "/program/Korvat.dll";
    dialog = std::make_unique<quenlay::MainDialog>(quenlay::MainDialog::Services{&port, &phases, &codecs});
    dialog->show();
    port.QueueFolder(QString::fromStdString(Root() + "/photos"));
    Button(3003)->click();
    port.QueueFile(QString::fromStdString(Root() + "/song.mp3"));
    Button(3016)->click();
    qobject_cast<QLineEdit*>(dialog->Control(3011))->setText(QString::fromStdString(movie));
  }

  QPushButton* Button(int id) { return qobject_cast<QPushButton*>(dialog->Control(id)); }

  // The composition: the window busy, a prepared movie as the intermediate file.
  bool Compose(quenlay::ProgramState& state, quenlay::WindowPort& p) {
    ++compositions;
    quenlay::SetIdleState(state, p, false);
    p.SetProgress(80);
    if (!intermediate.empty()) fs::copy_file(intermediate, state.intermediatePath, fs::copy_options::overwrite_existing);
    if (duringComposition) duringComposition();
    return true;
  }

  // The fake encoder: tells its process id, prints, starts the movie, and
  // runs until it is ended (at most 60 s).
  void SlowEncoder() {
    FakeFfmpeg("echo $$ > '" + pidFile + "'\nfor last; do :; done\nprintf 'half a movie' > \"$last\"\n"
               "echo 'Press [q] to stop, [?] for help'\nexec sleep 60");
  }
  pid_t EncoderPid() { return static_cast<pid_t>(std::stol(ReadFile(pidFile))); }

  int compositions = 0;
  std::string intermediate;  // copied by the composition when set
  std::function<void()> duringComposition;
  const std::string movie = Root() + "/movies/movie.mp4";
  const std::string pidFile = Root() + "/encoder.pid";
  quenlay::ScriptedWindowPort port;
  quenlay::MovieJobPhases phases{[this](quenlay::ProgramState& s, quenlay::WindowPort& p) { return Compose(s, p); }};
  EncoderPlace codecs;
  std::unique_ptr<quenlay::MainDialog> dialog;  // last: goes first
};

TEST_F(WindowJobTest, GoMakesTheMovieAndLeavesNothingElse) {
  RealFfmpeg();
  // High quality (the default) at 320x240: the intermediate file is larger.
  intermediate = Root() + "/prepared.avi";
  // Noise enough for the encoder to use its whole bit rate.
  ASSERT_TRUE(MakeIntermediateMovie(intermediate, 400, 300, 20));
  Button(3000)->click();
  const quenlay::ProgramState& state = dialog->State();
  EXPECT_EQ(port.pauses, std::vector<milliseconds>{milliseconds(5000)});
  ASSERT_EQ(port.timers.count(100), 1u);
  EXPECT_EQ(port.timers.at(100).period, milliseconds(5000));
  EXPECT_EQ(port.Progress(), 81);

  // The timer ticks until the worker has ended; the tick after that completes.
  ASSERT_TRUE(WaitUntil([&] {
    port.FireTimer(100);
    return state.jobActive == 0;
  }));
  EXPECT_EQ(port.MessageTexts(), std::vector<QString>{"The movie has been created successfully!"});
  EXPECT_EQ(port.Messages().back().caption, "Congratulation");
  EXPECT_EQ(port.Progress(), 0);
  EXPECT_EQ(Button(3000)->text(), "GO");
  EXPECT_EQ(FolderEntries(Root() + "/movies"), std::vector<std::string>{"movie.mp4"});
  EXPECT_FALSE(fs::exists(codecs.encoderPath));

  const auto probe = Probe(movie);
  EXPECT_EQ(probe.at("streams.stream.0.codec_name"), "mpeg4");
  EXPECT_EQ(Number(probe, "streams.stream.0.width"), 320);
  EXPECT_EQ(Number(probe, "streams.stream.0.height"), 240);
  EXPECT_EQ(probe.at("streams.stream.0.r_frame_rate"), "30000/1001");
  EXPECT_NEAR(Number(probe, "streams.stream.0.bit_rate"), 1200000, 300000);
  EXPECT_NEAR(Number(probe, "streams.stream.0.duration"), 2.0, 1001.0 / 30000);
  EXPECT_EQ(probe.at("streams.stream.1.codec_name"), "aac");
  EXPECT_NEAR(Number(probe, "streams.stream.1.bit_rate"), 128000, 16000);
}

TEST_F(WindowJobTest, ClosingDuringEncodingAsksThenEndsTheEncoder) {
  SlowEncoder();
  intermediate = Root() + "/prepared.avi";
  std::ofstream(intermediate) << "avi";
  Button(3000)->click();
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(pidFile) && fs::exists(quenlay::PartialMoviePath(movie)); }));
  const pid_t encoder = EncoderPid();
  const std::string temporary = dialog->State().intermediatePath;
  ASSERT_TRUE(fs::exists(temporary));

  port.QueueAnswer(Answer::kCancel);
  Button(2)->click();
  EXPECT_EQ(port.MessageTexts(), std::vector<QString>{"Movie creating... Are you sure you want exit it?"});
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->State().jobActive, 1);
  EXPECT_EQ(dialog->State().encoderRunning, 1);
  EXPECT_FALSE(ProcessGone(encoder));

  port.QueueAnswer(Answer::kOk);
  Button(2)->click();
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_TRUE(ProcessGone(encoder)) << "ended and reaped";
  EXPECT_EQ(dialog->State().encoderRunning, 0) << "the worker has ended";
  EXPECT_EQ(dialog->State().encoderConfirmed, 0);
  EXPECT_TRUE(FolderEntries(Root() + "/movies").empty()) << "no half movie, no intermediate file";
  EXPECT_FALSE(fs::exists(codecs.encoderPath));
  EXPECT_EQ(port.Messages().size(), 2u) << "no failure message for a run the user ended";
  EXPECT_TRUE(port.timers.empty());
  dialog.reset();  // the second clean-up finds nothing to do
}

// The worker waits on its failure message when the window closes: the box
// is answered so that the worker can be joined, before and after the
// completion has returned the window to idle.
class WorkersBoxTest : public WindowJobTest, public ::testing::WithParamInterface<bool> {};

TEST_P(WorkersBoxTest, ClosingWhileTheWorkersBoxIsOpenDoesNotHang) {
  const bool completedFirst = GetParam();
  FakeFfmpeg("echo '[mpeg4 @ 0x1] Error while opening encoder'; exit 1");
  port.HoldWorkerMessages(true);
  Button(3000)->click();
  ASSERT_TRUE(WaitUntil([&] { return port.HeldMessages() == 1; }));
  EXPECT_EQ(dialog->State().encoderRunning, 0) << "cleared before the message";
  if (completedFirst) {
    port.FireTimer(100);
    EXPECT_EQ(dialog->State().jobActive, 0);
  } else {
    port.QueueAnswer(Answer::kOk);  // to the closing question
  }
  Button(2)->click();
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(port.HeldMessages(), 0);
  EXPECT_GE(port.endedWorkerMessages, 1);
  EXPECT_TRUE(port.MessageTexts().front().startsWith("Failed to create the movie."));
}

INSTANTIATE_TEST_SUITE_P(Completion, WorkersBoxTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "AfterTheCompletion" : "BeforeTheCompletion");
                         });

TEST_F(WindowJobTest, ClosingDuringTheCompositionStartsNoEncoder) {
  const std::string started = Root() + "/started";
  FakeFfmpeg("touch '" + started + "'");
  intermediate = Root() + "/prepared.avi";
  std::ofstream(intermediate) << "avi";
  duringComposition = [this] {
    // The composition dispatches messages; a close request comes in.
    port.QueueAnswer(Answer::kOk);
    dialog->OnCancel();
  };
  Button(3000)->click();
  EXPECT_EQ(compositions, 1);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(port.MessageTexts(), std::vector<QString>{"Movie creating... Are you sure you want exit it?"});
  EXPECT_EQ(dialog->State().encoderRunning, 0);
  EXPECT_TRUE(port.timers.empty());
  EXPECT_TRUE(FolderEntries(Root() + "/movies").empty());
  EXPECT_FALSE(fs::exists(codecs.encoderPath));
  EXPECT_FALSE(fs::exists(started));
}

}  // namespace
