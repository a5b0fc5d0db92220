/*
 * Copies libraries from the program folder into the system folder, then registers them or decides
 * where the encoder program is looked for. CopyIntoSystemFolder is the shared step that every
 * function here goes through. RegisterServerDll calls the entry point in-process, while
 * RegisterWithRegsvr32 hands the path to a hidden child process. The encoder functions write and
 * read the "Admin" setting, so ResolveEncoderPath picks the system folder only after an earlier
 * InstallEncoderLibraries wrote "1".
 */
#include "codecs/component_setup.h"

#include <unistd.h>

#include "app/program_state.h"
#include "codecs/program_folder.h"
#include "options/settings.h"
#include "platform/com/com.h"
#include "platform/system/library.h"
#include "platform/system/prefix.h"
#include "platform/system/process.h"

namespace quenlay {
namespace {

constexpr char kRegistrationTool[] = "regsvr32";

// Copies the file over one of the same name in the system folder. False when
// the copy failed, and without a system folder (nothing is written outside
// the machine's folders then).
bool CopyIntoSystemFolder(const ProgramState& state, const std::string& from, const std::string& name,
                          std::string* copy = nullptr) {
  if (state.systemFolder.empty()) return false;
  const std::string to = state.systemFolder + "/" + name;
  if (!platform::CopyFileOver(from, to)) return false;
  // The caller's path is rewritten only on success, so after a failed copy it still names the
  // original in the program folder.
  if (copy != nullptr) *copy = to;
  return true;
}

}  // namespace

bool RegisterServerDll(ProgramState& state, const std::string& libraryName) {
  // programFolder ends in "/", so "/opt/q/" and "lib.dll" give "/opt/q/lib.dll".
  std::string libraryPath = state.programFolder + libraryName;
  // Neither folder is filled in here, unlike RegisterWithRegsvr32, so both must already be set in
  // state. With an empty systemFolder the copy is skipped and the original is loaded.
  CopyIntoSystemFolder(state, libraryPath, libraryName, &libraryPath);

  platform::HMODULE library = platform::LoadLibrary(libraryPath);
  if (library == nullptr) return false;
  auto registerServer =
      reinterpret_cast<com::DllRegisterServerFn>(platform::GetProcAddress(library, "DllRegisterServer"));
  if (registerServer != nullptr) registerServer();  // what it wrote is the library's own business
  platform::FreeLibrary(library);
  return registerServer != nullptr;
}

std::unique_ptr<platform::Process> RegisterWithRegsvr32(ProgramState& state, const std::string& libraryName,
                                                        const std::string& programFile) {
  // Fills the folders on first use, e.g. "/opt/q/bin/quenlay" gives "/opt/q/bin/". A later call
  // reuses them.
  if (state.programFolder.empty()) state.programFolder = FolderOfProgramFile(programFile);
  std::string libraryPath = state.programFolder + libraryName;
  if (state.systemFolder.empty()) state.systemFolder = platform::SystemFolder();
  CopyIntoSystemFolder(state, libraryPath, libraryName, &libraryPath);

  // The library's path travels as one argument: a path with blanks names
  // one library, not several.
  platform::ProcessOptions options;
  options.hidden = true;
  // The first argument is always "regsvr32", whichever path RegistrationToolPath found the tool
  // at.
  return platform::Process::Start(RegistrationToolPath(), {kRegistrationTool, "/s", libraryPath}, options);
}

bool InstallEncoderLibraries(ProgramState& state, const std::string& programFile) {
  const std::string folder = FolderOfProgramFile(programFile);
  if (folder.empty()) return false;
  // The default is the program file's own folder, not state.programFolder, which this function
  // neither reads nor sets.
  std::string candidate = folder + kEncoderProgram;
  // With an empty systemFolder both copies fail, so "Admin" becomes "0" and the encoder stays
  // beside the program.
  if (CopyIntoSystemFolder(state, folder + kEncoderLibraries[0], kEncoderLibraries[0]) &&
      CopyIntoSystemFolder(state, folder + kEncoderLibraries[1], kEncoderLibraries[1])) {
    CopyIntoSystemFolder(state, folder + kEncoderLibraries[2], kEncoderLibraries[2]);
    WriteSetting(u"Admin", u"1");
    candidate = state.systemFolder + "/" + kEncoderProgram;
  } else {
    WriteSetting(u"Admin", u"0");
  }
  state.encoderPath = candidate;
  return true;
}

bool ResolveEncoderPath(ProgramState& state, const std::string& programFile) {
  if (state.programFolder.empty()) {
    // A separator at position 0, as in "/quenlay", is rejected here, whereas FolderOfProgramFile
    // would accept it and give "/".
    const size_t pos = LastSeparator(programFile);
    if (pos == std::string::npos || pos == 0) return false;
    state.programFolder = programFile.substr(0, pos + 1);
  }
  // Any value other than "1" picks the program folder.
  if (ReadSetting(u"Admin") == u"1") state.encoderPath = state.systemFolder + "/" + kEncoderProgram;
  else state.encoderPath = state.programFolder + kEncoderProgram;
  return true;
}

std::string RegistrationToolPath() {
  const std::string beside = platform::ProgramFolder() + kRegistrationTool;
  // Both checks are needed: X_OK alone also holds for a searchable directory of that name.
  if (::access(beside.c_str(), X_OK) == 0 && platform::IsRegularFile(beside)) return beside;
  return kRegistrationTool;
}

}  // namespace quenlay
