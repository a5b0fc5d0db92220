// The platform prefix: the folder that stands for the original machine's
// Windows folder, system folder and registry.
//
//   prefix          $QUENLAY_PREFIX when set, else $HOME/.quenlay
//   Windows folder  the prefix itself, no trailing separator
//   system folder   <prefix>/system32
//   registry        <prefix>/registry.db
//
// The folders are created on first use. QUENLAY_LIMITED=1 stands for a user
// without administrator rights: writes to the machine-wide registry hives and
// copies into the system folder fail.
#pragma once

#include <functional>
#include <string>

namespace platform {

std::string PrefixFolder();
std::string WindowsFolder();   // GetWindowsDirectoryW
std::string SystemFolder();    // GetSystemDirectoryW
std::string RegistryDatabasePath();
std::string HomeFolder();      // $HOME, else the password database's entry
bool IsLimitedUser();

// Creates the prefix folders and runs the set-up hooks, once per process and
// prefix (the built-in components register themselves there). Safe to call
// often; every function above that needs the prefix calls it.
void EnsurePrefix();

// A library of the platform adds what a fresh machine has. Hooks run in
// machine mode (see MachineSetupScope) and must be idempotent: every process
// runs them again on its first use of a prefix, and several processes may
// run them at once. Add hooks before the first use of the prefix.
void AddPrefixSetupHook(std::function<void()> hook);

// While one exists on a thread, that thread is not limited: the machine's own
// set-up writes what an administrator installed.
class MachineSetupScope {
 public:
  MachineSetupScope();
  ~MachineSetupScope();
  MachineSetupScope(const MachineSetupScope&) = delete;
  MachineSetupScope& operator=(const MachineSetupScope&) = delete;
};

}  // namespace platform
