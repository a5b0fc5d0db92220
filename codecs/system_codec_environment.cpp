/*
 * Wraps the free set-up functions so that each call first reaps the registration tools that have
 * ended, and passes the stored program file in place of the default. Only RegisterWithRegsvr32
 * adds to tools_; every other call only prunes it. The results of InstallEncoderLibraries,
 * ResolveEncoderPath and CheckXvidCodec are dropped.
 */
#include "codecs/system_codec_environment.h"

#include <algorithm>
#include <thread>

#include "codecs/component_setup.h"
#include "codecs/compressor_choice.h"
#include "platform/system/process.h"

namespace quenlay {

SystemCodecEnvironment::SystemCodecEnvironment(std::string programFile) : programFile_(std::move(programFile)) {}

SystemCodecEnvironment::~SystemCodecEnvironment() {
  // A tool that has ended is reaped here; one still running goes with its
  // Process, which leaves it to finish and has it collected when it ends.
  ReapEndedTools();
}

bool SystemCodecEnvironment::RegisterServerDll(ProgramState& state, const std::string& libraryName) {
  ReapEndedTools();
  return quenlay::RegisterServerDll(state, libraryName);
}

bool SystemCodecEnvironment::RegisterWithRegsvr32(ProgramState& state, const std::string& libraryName) {
  ReapEndedTools();
  std::unique_ptr<platform::Process> tool = quenlay::RegisterWithRegsvr32(state, libraryName, programFile_);
  // A tool that could not be started is not kept, and the call answers false.
  if (!tool) return false;
  tools_.push_back(std::move(tool));
  return true;
}

void SystemCodecEnvironment::InstallEncoderLibraries(ProgramState& state) {
  ReapEndedTools();
  quenlay::InstallEncoderLibraries(state, programFile_);
}

void SystemCodecEnvironment::ResolveEncoderPath(ProgramState& state) {
  ReapEndedTools();
  quenlay::ResolveEncoderPath(state, programFile_);
}

void SystemCodecEnvironment::CheckXvidCodec(ProgramState& state, WindowPort& port) {
  ReapEndedTools();
  quenlay::CheckXvidCodec(state, port, programFile_);
}

void SystemCodecEnvironment::EndInstaller(ProgramState& state) {
  ReapEndedTools();
  quenlay::EndInstaller(state);
}

bool SystemCodecEnvironment::WaitForRegistrationTools(std::chrono::milliseconds limit) {
  // One deadline is shared by all tools, so the whole wait stays near `limit`. With 500 ms, a
  // first tool taking 300 ms leaves about 200 ms for the second. Once the deadline has passed,
  // each remaining tool gets Wait(0).
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (auto& tool : tools_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    tool->Wait(static_cast<int>(std::max<int64_t>(left.count(), 0)));
  }
  ReapEndedTools();
  return tools_.empty();
}

void SystemCodecEnvironment::ReapEndedTools() {
  // Erasing a tool destroys its Process, which reaps the ended tool.
  std::erase_if(tools_, [](const std::unique_ptr<platform::Process>& tool) { return !tool->IsRunning(); });
}

}  // namespace quenlay
