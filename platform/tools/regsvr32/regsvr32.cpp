// regsvr32 [/s] [/u] LIBRARY...
//
// Loads each library in turn and calls its DllRegisterServer, or its
// DllUnregisterServer with /u. /s keeps it silent; otherwise the outcome of
// each library is printed on standard output (there is no message box here).
// Options may also be written with '-' and in either case. Libraries are
// handled in order; the first failure ends the run.
//
// Exit codes: 0 success, 1 bad arguments, 3 a library could not be loaded,
// 4 it lacks the entry point, 5 the entry point reported a failure.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/system/library.h"

namespace {

constexpr int kExitArguments = 1;
constexpr int kExitLoad = 3;
constexpr int kExitEntry = 4;
constexpr int kExitRegistration = 5;

using RegistrationEntry = com::HRESULT (*)();

struct Options {
  bool silent = false;
  bool unregister = false;
  std::vector<std::string> libraries;
};

bool ParseArguments(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.size() == 2 && (arg[0] == '/' || arg[0] == '-')) {
      char flag = static_cast<char>(arg[1] | 0x20);
      if (flag == 's') {
        options->silent = true;
        continue;
      }
      if (flag == 'u') {
        options->unregister = true;
        continue;
      }
      return false;
    }
    options->libraries.push_back(arg);
  }
  return !options->libraries.empty();
}

// A bare file name would be searched on the loader's path; the tool means
// the file in the current folder, as its original did.
std::string LoadablePath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  return "./" + name;
}

int RegisterOne(const std::string& library, const Options& options) {
  const char* entryName = options.unregister ? "DllUnregisterServer" : "DllRegisterServer";
  platform::HMODULE module = platform::LoadLibrary(LoadablePath(library));
  if (!module) {
    if (!options.silent) {
      std::printf("LoadLibrary(\"%s\") failed: %s\n", library.c_str(),
                  platform::LastLibraryError().c_str());
    }
    return kExitLoad;
  }
  auto entry = reinterpret_cast<RegistrationEntry>(platform::GetProcAddress(module, entryName));
  if (!entry) {
    if (!options.silent) {
      std::printf("%s was loaded, but the %s entry point was not found.\n", library.c_str(),
                  entryName);
    }
    platform::FreeLibrary(module);
    return kExitEntry;
  }
  const com::HRESULT hr = entry();
  platform::FreeLibrary(module);
  if (com::FAILED(hr)) {
    if (!options.silent) {
      std::printf("%s in %s failed. Return code was: 0x%08X\n", entryName, library.c_str(),
                  static_cast<unsigned>(hr));
    }
    return kExitRegistration;
  }
  if (!options.silent) std::printf("%s in %s succeeded.\n", entryName, library.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseArguments(argc, argv, &options)) {
    if (!options.silent) std::printf("Usage: regsvr32 [/s] [/u] LIBRARY...\n");
    return kExitArguments;
  }
  for (const std::string& library : options.libraries) {
    int code = RegisterOne(library, options);
    if (code != 0) return code;
  }
  std::fflush(stdout);
  return 0;
}
