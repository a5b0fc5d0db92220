#include "encoding/encoder_run.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <QRegularExpression>
#include <QStringList>

#include "encoding/program_resources.h"
#include "inputs/path_text.h"
#include "platform/system/files.h"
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

// `cause`, when known, follows the message: the user learns why (a full
// disk, a file that cannot be written) and not only that.
int Fail(ProgramState& state, WindowPort& port, EncoderRun& run, const QString& cause = {}) {
  run.failed = 1;
  state.encoderRunning = 0;
  ShowAppMessage(port, cause.isEmpty() ? kEncodeFailedMessage : kEncodeFailedMessage + QStringLiteral("\r\n\r\n") + cause);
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

QString EncoderFailureCause(const QString& captured) {
  const QStringList lines = captured.split(QRegularExpression(QStringLiteral("[\r\n]")), Qt::SkipEmptyParts);
  // Its last error, wherever it stands: ffmpeg closes with remarks of its
  // own ("Qavg", "Conversion failed!"), and an error may follow a progress
  // line without a line break of its own.
  for (qsizetype i = lines.size() - 1; i >= 0; --i) {
    const qsizetype at = lines[i].indexOf(QLatin1String("rror"));
    if (at < 0) continue;
    QString line = lines[i].trimmed();
    if (line.startsWith(QLatin1String("frame=")) || line.startsWith(QLatin1String("size="))) {
      line = line.mid(std::max<qsizetype>(line.indexOf(QLatin1String("rror")) - 1, 0));
    }
    return QStringLiteral("The encoder ended with: ") + line.trimmed();
  }
  for (qsizetype i = lines.size() - 1; i >= 0; --i) {
    const QString line = lines[i].trimmed();
    if (line.isEmpty() || line == QLatin1String("Conversion failed!")) continue;
    // Progress as its last word: it was ended, or died, half-way.
    if (line.startsWith(QLatin1String("frame=")) || line.startsWith(QLatin1String("size="))) {
      return QStringLiteral("The encoder stopped in the middle of the movie.");
    }
    return QStringLiteral("The encoder ended with: ") + line;
  }
  return {};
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
  const auto started = std::chrono::steady_clock::now();
  const int64_t cpuBefore = ChildrenCpuNanoseconds();
  QString captured = RunConsoleCapture(commandLine, " ", workingFolder, &run.encoder, run.onConsoleText);
  // The encoder has been reaped: its processor time is among the children's.
  platform::AddPhaseTime(platform::Phase::kFinalEncoding,
                         std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                              started).count(),
                         ChildrenCpuNanoseconds() - cpuBefore);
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
    const bool written = size && *size > 0;
    if (written && platform::MoveFileReplacing(partial, state.outputPath)) {
      run.made = 1;
      state.encoderConfirmed = confirmed ? 1 : 0;
      state.encoderRunning = 0;
      return 1;
    }
    const int error = errno;
    platform::DeleteFile(partial);
    if (!confirmed) {
      state.encoderRunning = 0;
      return 1;
    }
    if (!written) return Fail(state, port, run, QStringLiteral("The encoder wrote no movie."));
    // The complete movie could not be put in its place.
    return Fail(state, port, run,
                QStringLiteral("\"%1\": %2").arg(PathText(state.outputPath), QString::fromLocal8Bit(std::strerror(error))));
  }
  platform::DeleteFile(partial);
  return Fail(state, port, run, EncoderFailureCause(captured));
}

int EncodeWorker(ProgramState& state, WindowPort& port, EncoderRun& run) { return EncodeMovie(state, port, run); }

}  // namespace quenlay
