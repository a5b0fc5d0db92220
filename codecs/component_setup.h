// The components the program installs itself from the files beside it:
// registering a COM server library (in-process, and through the system's
// registration tool at the first start), copying the encoder's libraries into
// the system folder, and deciding where the encoder program is written.
//
// Every step is silent: a copy that fails falls back to the file in the
// program folder, a library that does not load is not registered, and the
// registration tool's outcome is not examined. Window thread only.
//
// Paths: `programFolder` ends in "/", `systemFolder` does not; a name is
// appended to the system folder after a "/". `programFile` stands for the
// running program's file where its folder is needed and `programFolder` is
// still empty (and, for the encoder's libraries, always).
#pragma once

#include <memory>
#include <string>

#include "platform/system/files.h"

namespace platform {
class Process;
}

namespace quenlay {

struct ProgramState;

inline constexpr char kEncoderProgram[] = "Korvat.dll";
inline constexpr const char* kEncoderLibraries[] = {"avformat.dll", "avutil.dll", "avcodec.dll"};

// Copies the library from the program folder into the system folder (over an
// older copy) and loads the copy, or the original when the copy failed, then
// calls its DllRegisterServer and unloads it. True when the library loaded
// and had the entry point, whatever the entry point answered.
bool RegisterServerDll(ProgramState& state, const std::string& libraryName);

// Copies the library like RegisterServerDll and starts "regsvr32 /s PATH"
// on the copy (or on the original when the copy failed), without waiting.
// The path is one argument, whatever blanks it holds. Returns the started
// tool, which the caller reaps; null when it could not be started.
std::unique_ptr<platform::Process> RegisterWithRegsvr32(ProgramState& state, const std::string& libraryName,
                                                        const std::string& programFile = platform::ProgramPath());

// Copies "avformat.dll", "avutil.dll" and "avcodec.dll" from the program
// file's folder into the system folder. When the first two copies succeed,
// "Admin" becomes "1" and the encoder program goes into the system folder;
// otherwise "Admin" becomes "0" and it stays in the program's folder.
// Sets `encoderPath`. False only when the program file has no folder.
bool InstallEncoderLibraries(ProgramState& state, const std::string& programFile = platform::ProgramPath());

// Sets `encoderPath` from "Admin": the system folder when it is "1", else the
// program folder. False, leaving `encoderPath` as it was, when the program
// folder is unknown and the program file has no folder.
bool ResolveEncoderPath(ProgramState& state, const std::string& programFile = platform::ProgramPath());

// Where the system's registration tool is started from: beside the running
// program, where the platform's tools are built, else "regsvr32" searched on
// PATH.
std::string RegistrationToolPath();

}  // namespace quenlay
