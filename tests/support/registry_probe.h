// Runs the registry probe (tests/system/registry_probe.cpp) as a child with
// a wall-clock limit. The including test target defines REGISTRY_PROBE.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/system/process.h"

namespace testing_support {

struct ProbeRun {
  int exitCode = -1;
  std::vector<std::string> lines;
  bool Unavailable() const { return exitCode == 77; }
  std::string Text() const {
    std::string all;
    for (const auto& line : lines) all += line + "\n";
    return all;
  }
};

// The probe ends itself after 120 s, so reading its output ends too.
inline ProbeRun RunProbe(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{"registry_probe"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  platform::ProcessOptions options;
  options.captureOutput = true;
  ProbeRun run;
  auto process = platform::Process::Start(REGISTRY_PROBE, argv, options);
  if (!process) return run;
  std::string output;
  char buffer[256];
  long n;
  while ((n = process->ReadOutput(buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(n));
  if (!process->Wait(10000, &run.exitCode)) process->Terminate();
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) run.lines.push_back(line);
  return run;
}

// A probe holding the registry database with BEGIN `mode` (IMMEDIATE or
// EXCLUSIVE) from construction until Release or destruction.
class DatabaseHolder {
 public:
  explicit DatabaseHolder(const std::string& mode) {
    platform::ProcessOptions options;
    options.captureOutput = true;
    process_ = platform::Process::Start(REGISTRY_PROBE, {"registry_probe", "hold", mode}, options);
    if (!process_) return;
    std::string line;
    char c;
    while (process_->ReadOutput(&c, 1) == 1 && c != '\n') line.push_back(c);
    held_ = line == "held";
  }
  ~DatabaseHolder() { Release(); }
  DatabaseHolder(const DatabaseHolder&) = delete;
  DatabaseHolder& operator=(const DatabaseHolder&) = delete;

  bool Held() const { return held_; }
  void Release() {
    if (process_) process_->Terminate();
    process_.reset();
    held_ = false;
  }

 private:
  std::unique_ptr<platform::Process> process_;
  bool held_ = false;
};

}  // namespace testing_support
