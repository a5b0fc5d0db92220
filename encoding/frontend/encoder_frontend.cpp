// The encoder front end: takes the encoder command line of the generation
// the program was made for, translates it (option_mapping.h) and replaces
// itself with ffmpeg, so that ffmpeg's console text reaches the caller
// untouched. Its own messages go to standard error in ffmpeg's manner, the
// program's name in brackets in front, so that the caller's reading of the
// console text counts them as a failed run.
//
// ffmpeg is the first one found on PATH, else the one found when the
// program was built (QUENLAY_FFMPEG_PATH).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "encoding/frontend/option_mapping.h"

#ifndef QUENLAY_FFMPEG_PATH
#define QUENLAY_FFMPEG_PATH ""
#endif

namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Empty entries of PATH (the current folder) are skipped: the working
// folder is the program's folder, not a place to find ffmpeg in.
std::string FindFfmpeg() {
  if (const char* path = std::getenv("PATH")) {
    const std::string folders = path;
    size_t begin = 0;
    while (begin <= folders.size()) {
      size_t end = folders.find(':', begin);
      if (end == std::string::npos) end = folders.size();
      if (end > begin) {
        const std::string candidate = folders.substr(begin, end - begin) + "/ffmpeg";
        if (IsExecutableFile(candidate)) return candidate;
      }
      begin = end + 1;
    }
  }
  const std::string builtIn = QUENLAY_FFMPEG_PATH;
  if (!builtIn.empty() && IsExecutableFile(builtIn)) return builtIn;
  return {};
}

std::string ProgramName(const char* argv0) {
  const std::string path = argv0 != nullptr ? argv0 : "encoder";
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string name = ProgramName(argc > 0 ? argv[0] : nullptr);
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const quenlay::encoder_frontend::MappedArguments mapped =
      quenlay::encoder_frontend::MapEncoderArguments(arguments);
  if (!mapped.ok) {
    std::fprintf(stderr, "[%s] %s\n", name.c_str(), mapped.error.c_str());
    return 2;
  }
  const std::string ffmpeg = FindFfmpeg();
  if (ffmpeg.empty()) {
    const std::string builtIn = QUENLAY_FFMPEG_PATH;
    std::fprintf(stderr, "[%s] cannot find the ffmpeg program on PATH%s%s\n", name.c_str(),
                 builtIn.empty() ? "" : " nor at ", builtIn.c_str());
    return 127;
  }
  std::vector<char*> ffmpegArgv;
  std::string program = "ffmpeg";
  ffmpegArgv.push_back(program.data());
  std::vector<std::string> store = mapped.arguments;
  for (std::string& argument : store) ffmpegArgv.push_back(argument.data());
  ffmpegArgv.push_back(nullptr);
  std::fflush(nullptr);
  ::execv(ffmpeg.c_str(), ffmpegArgv.data());
  std::fprintf(stderr, "[%s] cannot run %s: %s\n", name.c_str(), ffmpeg.c_str(), std::strerror(errno));
  return 126;
}
