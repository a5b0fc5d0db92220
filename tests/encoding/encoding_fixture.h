// Helpers of the encoding tests: a scratch folder with a fake "ffmpeg"
// first on PATH (a script the test writes, or the real ffmpeg under a time
// limit), child processes with a wall-clock limit, and a small intermediate
// movie made with the real ffmpeg.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QString>
#include <ostream>

#include "app/program_state.h"
#include "platform/system/process.h"
#include "support/temp_prefix.h"

#ifndef FFMPEG_PROGRAM
#define FFMPEG_PROGRAM "/usr/bin/ffmpeg"
#endif

namespace encoding_testing {

namespace fs = std::filesystem;

// The one application object of the test program; never destroyed.
inline QApplication& Application() {
  static int argc = 1;
  static char name[] = "encoding_test";
  static char* argv[] = {name, nullptr};
  static QApplication* application = new QApplication(argc, argv);
  return *application;
}

// Widgets need the application before they are made.
struct WithApplication {
  WithApplication() { Application(); }
};

// Every child a test starts ends within this, or is ended.
inline constexpr int kChildLimitSeconds = 120;

inline void WriteExecutable(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  ::chmod(path.c_str(), 0755);
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct ChildResult {
  bool ended = false;
  int exitCode = -1;
  std::string output;  // standard output and error
};

// Runs a program with arguments (no shell) and reads what it writes, ended
// after kChildLimitSeconds.
inline ChildResult RunChild(const std::vector<std::string>& arguments) {
  std::vector<std::string> limited = {"timeout", "-k", "5", std::to_string(kChildLimitSeconds)};
  limited.insert(limited.end(), arguments.begin(), arguments.end());
  platform::ProcessOptions options;
  options.captureOutput = true;
  ChildResult result;
  auto child = platform::Process::Start("timeout", limited, options);
  if (!child) return result;
  char buffer[4096];
  long n;
  while ((n = child->ReadOutput(buffer, sizeof buffer)) > 0) result.output.append(buffer, n);
  result.ended = child->Wait((kChildLimitSeconds + 10) * 1000, &result.exitCode);
  if (!result.ended) child->Terminate();
  return result;
}

// Polls `condition` every 10 ms for at most `limit`: for waiting on a worker
// thread or a child, never for judging speed.
template <class Condition>
bool WaitUntil(Condition condition, std::chrono::seconds limit = std::chrono::seconds(kChildLimitSeconds)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// An AVI like the composition's: testsrc with a little noise (so that the
// encoder has something to spend its bit rate on) and a sine tone, MPEG-4
// video and PCM audio.
inline bool MakeIntermediateMovie(const std::string& path, int width, int height, int noise = 15) {
  const int seconds = 2;
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const ChildResult made = RunChild(
      {FFMPEG_PROGRAM, "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
       "testsrc=size=" + size + ":rate=30000/1001,noise=alls=" + std::to_string(noise) + ":allf=t", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=44100", "-t", std::to_string(seconds), "-c:v", "mpeg4", "-q:v", "2",
       "-c:a", "pcm_s16le", "-ac", "2", path});
  return made.ended && made.exitCode == 0 && fs::exists(path);
}

// A scratch folder whose "bin" comes first on PATH; "bin/ffmpeg" is what the
// test makes of it.
class FakeFfmpegFixture : public ::testing::Test {
 protected:
  FakeFfmpegFixture() {
    bin_ = prefix_.Root() + "/bin";
    fs::create_directories(bin_);
    const char* path = ::getenv("PATH");
    oldPath_ = path != nullptr ? path : "";
    ::setenv("PATH", (bin_ + ":" + oldPath_).c_str(), 1);
  }
  ~FakeFfmpegFixture() override { ::setenv("PATH", oldPath_.c_str(), 1); }

  const std::string& Root() const { return prefix_.Root(); }
  // "ffmpeg" becomes a shell script with this body.
  void FakeFfmpeg(const std::string& body) const { WriteExecutable(bin_ + "/ffmpeg", "#!/bin/sh\n" + body + "\n"); }
  // "ffmpeg" becomes the real one under a time limit.
  void RealFfmpeg() const {
    FakeFfmpeg("exec timeout -k 5 " + std::to_string(kChildLimitSeconds) + " " FFMPEG_PROGRAM " \"$@\"");
  }
  // No "ffmpeg" on PATH at all.
  void NoFfmpeg() const { fs::remove(bin_ + "/ffmpeg"); }

  // A state ready for the encoder run, its files below the scratch folder.
  void PrepareState(quenlay::ProgramState& state, const std::string& outputName = "movie.mp4") const {
    fs::create_directories(Root() + "/out");
    fs::create_directories(Root() + "/program");
    state.outputFolder = Root() + "/out/";
    state.outputPath = state.outputFolder + outputName;
    state.intermediatePath = state.outputFolder + "TempData.avi";
    state.programFolder = Root() + "/program/";
    state.encoderPath = state.programFolder + "Korvat.dll";
  }

  std::string bin_;

 private:
  testing_support::TempPrefix prefix_;
  std::string oldPath_;
};

}  // namespace encoding_testing

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE
