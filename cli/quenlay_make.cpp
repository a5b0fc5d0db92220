// quenlay-make: makes a movie from the command line. It starts the way the
// window starts (the codec environment included) and runs the window's job,
// from GO's output check to the completion, with a terminal for a window
// (TerminalWindowPort): the inputs come from the command line instead of the
// pickers and the Setting dialog.
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "app/movie_job.h"
#include "app/program_start.h"
#include "cli/command_line.h"
#include "cli/encoder_clock.h"
#include "cli/progress_meter.h"
#include "cli/terminal_window_port.h"
#include "codecs/system_codec_environment.h"
#include "composition/composition_driver.h"
#include "encoding/movie_job_phases.h"
#include "inputs/music_choice.h"
#include "inputs/path_text.h"
#include "inputs/photo_list.h"
#include "platform/system/files.h"
#include "platform/system/phase_times.h"

namespace {

using namespace quenlay;
using namespace quenlay::cli;

constexpr int kMadeMovie = 0;
constexpr int kNoMovie = 1;
constexpr int kUsage = 2;
// A registration tool started at the first start is given this long to end
// before the program does, so that it never writes to the settings after.
constexpr auto kRegistrationToolWait = std::chrono::seconds(10);

// The signal that asked the program to stop (SIGINT, SIGTERM), 0 while none.
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

void OnStopSignal(int signal) {
  // A second request while the first is being handled ends the program at once.
  int none = 0;
  if (!stopSignal.compare_exchange_strong(none, signal)) {
    ::signal(signal, SIG_DFL);
    ::raise(signal);
  }
}

void InstallStopHandlers() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // Blocking reads and waits of the job go on after the handler; the job's
  // loops look at the flag within a tenth of a second.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void WriteText(std::FILE* out, const QString& text) {
  const QByteArray bytes = text.toLocal8Bit();
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), out);
}

int UsageError(const QString& error) {
  WriteText(stderr, QStringLiteral("quenlay-make: %1\n").arg(error));
  WriteText(stderr, UsageText());
  WriteText(stderr, QStringLiteral("Try \"quenlay-make --help\" for more.\n"));
  return kUsage;
}

QString Local(const std::string& bytes) { return PathText(bytes); }

// The pickers hand the window existing folders and files only; named on a
// command line they may be missing, which is a usage error naming them.
QString CheckInputs(const MakeRequest& request) {
  struct stat info {};
  for (const std::string& folder : request.photoFolders) {
    if (::stat(folder.c_str(), &info) != 0) return QStringLiteral("--photos \"%1\": no such folder").arg(Local(folder));
    if (!S_ISDIR(info.st_mode)) return QStringLiteral("--photos \"%1\": not a folder").arg(Local(folder));
  }
  if (!request.music.empty()) {
    if (::stat(request.music.c_str(), &info) != 0) {
      return QStringLiteral("--music \"%1\": no such file").arg(Local(request.music));
    }
    if (!S_ISREG(info.st_mode)) return QStringLiteral("--music \"%1\": not a file").arg(Local(request.music));
  }
  return {};
}

int TerminalWidth() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 40) return size.ws_col;
  return 80;
}

int ExitStatusOfSignal(int signal) { return 128 + signal; }

// The job's time by phase, after the progress lines: seconds of wall time
// (phases of different threads overlap) and of processor time.
void PrintPhaseTimes() {
  std::fprintf(stderr, "%-26s %9s %9s %8s\n", "phase", "wall s", "cpu s", "entries");
  for (int i = 0; i < static_cast<int>(platform::Phase::kCount); ++i) {
    const auto phase = static_cast<platform::Phase>(i);
    const platform::PhaseTotal total = platform::PhaseTimeOf(phase);
    std::fprintf(stderr, "%-26s %9.3f %9.3f %8lld\n", platform::PhaseName(phase), total.wallNanoseconds / 1e9,
                 total.cpuNanoseconds / 1e9, static_cast<long long>(total.entries));
  }
}

// One job, as the window runs it from its start to its close.
int MakeMovie(const MakeRequest& request) {
  ProgressMeter meter(stderr, ::isatty(STDERR_FILENO) == 1, TerminalWidth());
  EncoderClock clock;
  TerminalWindowPort port(meter, clock, request.answerYes, stopSignal);
  ProgramState state;
  SystemCodecEnvironment codecs;
  MovieJobPhases phases(
      [](ProgramState& jobState, WindowPort& jobPort) { return ComposeIntermediateMovie(jobState, jobPort); });
  phases.ObserveEncoderText([&clock](QStringView chunk) { clock.Feed(chunk); });
  // The terminal's close request is Ctrl-C: confirmed at once.
  port.SetCloseRequest([&state] { state.stopRequested = 1; });

  bool encoderPhase = false;
  if (StartProgram(state, codecs, port) && !port.Interrupted()) {
    // The inputs, as the window's Browse buttons and Setting dialog leave them.
    for (const std::string& folder : request.photoFolders) {
      for (std::string& path : FolderPhotoPaths(folder)) state.photoPaths.push_back(std::move(path));
    }
    if (!request.music.empty()) {
      SetChosenMusic(Local(request.music), state.musicPaths);
      port.SetCompositionDivisor(ProgressDivisor(state.musicPaths.front()));
    }
    state.options = request.options;

    // GO.
    QString outputField = request.output;
    if (ValidateOutputField(state, port, outputField) == OutputPathCheck::kValid) {
      encoderPhase = StartMovieJob(state, port, phases);
      if (encoderPhase) port.RunTimers();
    }
  }

  // The close, as the window's: the encoder ended, the worker joined, the
  // intermediate file of an unfinished job deleted.
  const bool interrupted = port.Interrupted();
  const bool unfinished = encoderPhase && state.jobActive;
  if (interrupted) {
    meter.EndPhase();
    meter.Message(QStringLiteral("quenlay-make: interrupted; the job is ended and its temporary files deleted"));
  }
  CleanUpJob(state, port, phases, codecs);
  codecs.WaitForRegistrationTools(kRegistrationToolWait);
  if (interrupted) {
    // Whatever the encoder left of an interrupted run is no movie, and the
    // encoder program was written for this run only.
    if (unfinished) platform::DeleteFile(state.encoderPath);
    return ExitStatusOfSignal(stopSignal);
  }
  // Only a job whose encoder put a movie in place made one: a file of that
  // name from before is kept by a failed job, and is not its movie.
  const std::optional<uint64_t> size = platform::FileSize(state.outputPath);
  if (!encoderPhase || unfinished || !phases.MadeMovie() || !size || *size == 0) return kNoMovie;
  std::fwrite(state.outputPath.data(), 1, state.outputPath.size(), stdout);
  std::fputc('\n', stdout);
  return kMadeMovie;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const ParsedCommandLine parsed = ParseCommandLine(arguments);
  if (parsed.kind == ParsedCommandLine::Kind::kHelp) {
    WriteText(stdout, HelpText());
    return kMadeMovie;
  }
  if (parsed.kind == ParsedCommandLine::Kind::kUsageError) return UsageError(parsed.error);
  if (const QString error = CheckInputs(parsed.request); !error.isEmpty()) return UsageError(error);

  InstallStopHandlers();
  platform::EnablePhaseTimes(parsed.request.phaseTimes);
  StartMediaPlatform();
  const int status = MakeMovie(parsed.request);
  EndMediaPlatform();
  if (parsed.request.phaseTimes) PrintPhaseTimes();
  return status;
}
