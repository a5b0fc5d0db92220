// The program's codec environment: the component set-up and the XviD check
// that the main window's start-up runs in its fixed order, on this machine's
// prefix and the files beside the program.
//
// Window thread only. The registration tools started at the first start are
// not waited for; the environment keeps them and reaps each one once it has
// ended (at the next call, and when the environment goes away), so that none
// is left behind as a zombie.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/codec_environment.h"
#include "platform/system/files.h"

namespace platform {
class Process;
}

namespace quenlay {

class SystemCodecEnvironment : public CodecEnvironment {
 public:
  // `programFile` stands for the running program's file where the set-up
  // needs its folder (the encoder's libraries are looked for there).
  explicit SystemCodecEnvironment(std::string programFile = platform::ProgramPath());
  ~SystemCodecEnvironment() override;
  SystemCodecEnvironment(const SystemCodecEnvironment&) = delete;
  SystemCodecEnvironment& operator=(const SystemCodecEnvironment&) = delete;

  bool RegisterServerDll(ProgramState& state, const std::string& libraryName) override;
  // True when "regsvr32" was started.
  bool RegisterWithRegsvr32(ProgramState& state, const std::string& libraryName) override;
  void InstallEncoderLibraries(ProgramState& state) override;
  void ResolveEncoderPath(ProgramState& state) override;
  void CheckXvidCodec(ProgramState& state, WindowPort& port) override;
  void EndInstaller(ProgramState& state) override;

  // Waits up to `limit` for the registration tools started so far to end
  // and reaps them; true when none is left running. For callers that need
  // the tool's effect before going on (a batch run, tests).
  bool WaitForRegistrationTools(std::chrono::milliseconds limit);

 private:
  // Reaps the tools that have ended, without blocking.
  void ReapEndedTools();

  std::string programFile_;
  std::vector<std::unique_ptr<platform::Process>> tools_;  // started, not reaped yet
};

}  // namespace quenlay
