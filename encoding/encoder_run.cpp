#include "encoding/encoder_run.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "encoding/program_resources.h"
#include "platform/system/files.h"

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

}  // namespace

std::string EncoderCommandLine(const ProgramState& state) { return EncoderCommandLine(state, state.outputPath); }

std::string EncoderCommandLine(const ProgramState& state, const std::string& outputFile) {
  std::string line = Quote(state.encoderPath);
  line += " -i " + Quote(state.intermediatePath) + " ";
  if (state.options.highQuality) {
    line += " -s " + std::to_string(state.options.frameWidth) + "X" + std::to_string(state.options.frameHeight);
  }
  line += kFixedOptions;
  line += " " + Quote(outputFile);
  return line;
}

std::string PartialMoviePath(const std::string& outputPath) {
  constexpr size_t kLongestName = 255;
  constexpr std::string_view kMark = ".partial";
  const size_t nameStart = outputPath.find_last_of('/') + 1;  // 0 without a folder
  const std::string name = outputPath.substr(nameStart);
  const size_t dot = name.find_last_of('.');
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
  const size_t room = kLongestName - 1 - kMark.size() - std::min(extension.size(), kLongestName / 2);
  if (stem.size() > room) stem.resize(room);
  return outputPath.substr(0, nameStart) + "." + stem + std::string(kMark) + extension;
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
  run.made = 0;
  if (state.stopRequested) {
    state.encoderRunning = 0;
    return 1;
  }
  if (state.outputPath.empty() || state.encoderPath.empty()) return Fail(state, port, run);
  const std::string partial = PartialMoviePath(state.outputPath);
  platform::DeleteFile(partial);  // left by a run that was killed
  const std::string commandLine = EncoderCommandLine(state, partial);
  const std::string workingFolder = EncoderWorkingFolder(state.programFolder);
  if (!WriteEncoderProgram(state.encoderPath)) return Fail(state, port, run);

  // The whole command line is the program text and a single blank the
  // argument text: the line ends in two blanks, which the splitting drops.
  QString captured = RunConsoleCapture(commandLine, " ", workingFolder, &run.encoder, run.onConsoleText);
  if (run.encoder.EndedOne()) {
    // The window is closing and ended the encoder: the run has no verdict,
    // and what it wrote is no movie.
    platform::DeleteFile(partial);
    state.encoderRunning = 0;
    return 1;
  }
  while (!captured.isEmpty() && captured.back().isSpace()) captured.chop(1);
  // The final statistics line ("... muxing overhead ...") is printed only
  // once the movie file is complete. A run that printed nothing is judged
  // by its file alone, as the completion judges it.
  const bool confirmed = captured.indexOf(QLatin1String("muxing")) > 0;
  if (confirmed || captured.isEmpty()) {
    const std::optional<uint64_t> size = platform::FileSize(partial);
    if (size && *size > 0 && platform::MoveFileReplacing(partial, state.outputPath)) {
      run.made = 1;
      state.encoderConfirmed = confirmed ? 1 : 0;
      state.encoderRunning = 0;
      return 1;
    }
    platform::DeleteFile(partial);
    if (!confirmed) {
      state.encoderRunning = 0;
      return 1;
    }
    return Fail(state, port, run);  // the complete movie could not be put in its place
  }
  platform::DeleteFile(partial);
  return Fail(state, port, run);
}

int EncodeWorker(ProgramState& state, WindowPort& port, EncoderRun& run) { return EncodeMovie(state, port, run); }

}  // namespace quenlay
