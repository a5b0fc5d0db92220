#include "encoding/encoder_run.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "encoding/program_resources.h"
#include "platform/system/phase_times.h"

namespace quenlay {
namespace {

constexpr char kFixedOptions[] =
    " -ab 128kb -vcodec mpeg4 -b 1200kb  -mbd 2 -flags +4mv+trell -aic 2 -cmp 2 -subcmp 2 -r 30000/1001";

// Quotes one argument so that the command-line splitting gives it back
// unchanged: backslashes before a quote (or before the closing quote) are
// doubled, a quote is escaped. A plain path comes out as '"' path '"'.
std::string Quote(const std::string& text) {
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : text) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, '\\');
  quoted.push_back('"');
  return quoted;
}

bool IsWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

bool WriteAll(int fd, const unsigned char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

int Fail(ProgramState& state, WindowPort& port, EncoderRun& run) {
  run.failed = 1;
  state.encoderRunning = 0;
  ShowAppMessage(port, kEncodeFailedMessage);
  return 0;
}

// Processor time of the children reaped so far.
int64_t ChildrenCpuNanoseconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto nanoseconds = [](const timeval& t) { return t.tv_sec * 1'000'000'000ll + t.tv_usec * 1'000ll; };
  return nanoseconds(usage.ru_utime) + nanoseconds(usage.ru_stime);
}

}  // namespace

std::string EncoderCommandLine(const ProgramState& state) {
  std::string line = Quote(state.encoderPath);
  line += " -i " + Quote(state.intermediatePath) + " ";
  if (state.options.highQuality) {
    line += " -s " + std::to_string(state.options.frameWidth) + "X" + std::to_string(state.options.frameHeight);
  }
  line += kFixedOptions;
  line += " " + Quote(state.outputPath);
  return line;
}

std::string EncoderWorkingFolder(const std::string& programFolder) {
  std::string folder = programFolder;
  while (!folder.empty() && IsWhiteSpace(folder.back())) folder.pop_back();
  if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  return folder;
}

bool WriteEncoderProgram(const std::string& path) {
  const std::span<const unsigned char> image = FindResource(kEncoderResourceType, kEncoderResourceId);
  if (image.empty() || path.empty()) return false;
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0755) == 0 && WriteAll(fd, image.data(), image.size());
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

int EncodeMovie(ProgramState& state, WindowPort& port, EncoderRun& run) {
  state.encoderConfirmed = 0;
  run.failed = 0;
  if (state.stopRequested) {
    state.encoderRunning = 0;
    return 1;
  }
  if (state.outputPath.empty() || state.encoderPath.empty()) return Fail(state, port, run);
  const std::string commandLine = EncoderCommandLine(state);
  const std::string workingFolder = EncoderWorkingFolder(state.programFolder);
  if (!WriteEncoderProgram(state.encoderPath)) return Fail(state, port, run);

  // The whole command line is the program text and a single blank the
  // argument text: the line ends in two blanks, which the splitting drops.
  const auto started = std::chrono::steady_clock::now();
  const int64_t cpuBefore = ChildrenCpuNanoseconds();
  QString captured = RunConsoleCapture(commandLine, " ", workingFolder, &run.encoder, run.onConsoleText);
  // The encoder has been reaped: its processor time is among the children's.
  platform::AddPhaseTime(platform::Phase::kFinalEncoding,
                         std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                              started).count(),
                         ChildrenCpuNanoseconds() - cpuBefore);
  if (run.encoder.EndedOne()) {
    // The window is closing and ended the encoder: the run has no verdict.
    state.encoderRunning = 0;
    return 1;
  }
  while (!captured.isEmpty() && captured.back().isSpace()) captured.chop(1);
  if (captured.isEmpty()) {
    state.encoderRunning = 0;
    return 1;
  }
  // The final statistics line ("... muxing overhead ...") is printed only
  // once the movie file is complete.
  if (captured.indexOf(QLatin1String("muxing")) > 0) {
    state.encoderConfirmed = 1;
    state.encoderRunning = 0;
    return 1;
  }
  return Fail(state, port, run);
}

int EncodeWorker(ProgramState& state, WindowPort& port, EncoderRun& run) { return EncodeMovie(state, port, run); }

}  // namespace quenlay
