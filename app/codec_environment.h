// The component set-up the window runs at every start: registering the
// resizing filter library, the first-run installation of the encoder's
// libraries, where the encoder program is written, and the check for the
// XviD compressor. The start-up calls them through this interface only, in
// its fixed order. Window thread only.
#pragma once

#include <string>

#include "app/program_state.h"
#include "app/window_port.h"

namespace quenlay {

class CodecEnvironment {
 public:
  virtual ~CodecEnvironment() = default;

  // Copies the library from the program folder into the system folder, loads
  // it and calls its DllRegisterServer.
  virtual bool RegisterServerDll(ProgramState& state, const std::string& libraryName) = 0;
  // First run only: the silent registration through "regsvr32", not waited for.
  virtual bool RegisterWithRegsvr32(ProgramState& state, const std::string& libraryName) = 0;
  // First run only: copies the encoder's libraries into the system folder.
  virtual void InstallEncoderLibraries(ProgramState& state) = 0;
  // Sets `encoderPath`.
  virtual void ResolveEncoderPath(ProgramState& state) = 0;
  // May ask the user to install the XviD compressor.
  virtual void CheckXvidCodec(ProgramState& state, WindowPort& port) = 0;
  // Ends a running installer (`installerActive`) when the window closes.
  virtual void EndInstaller(ProgramState& state) = 0;
};

}  // namespace quenlay
