// The platform prefix: the folder that stands for the original machine's
// Windows folder, system folder and registry.
//
//   prefix          $QUENLAY_PREFIX when set, else <home>/.quenlay, where
//                   the home folder is the password database's entry, else
//                   $HOME; with neither, /tmp/.quenlay-<uid>
//   Windows folder  the prefix itself, no trailing separator
//   system folder   <prefix>/system32
//   registry        <prefix>/registry.db
//
// The folders are created on first use. A prefix that another user could
// have filled (see PrefixRefusal) is neither set up nor read: its registry
// could send the program to that user's libraries. QUENLAY_LIMITED=1 stands
// for a user without administrator rights: writes to the machine-wide
// registry hives and copies into the system folder fail.
#pragma once

#include <functional>
#include <string>

namespace platform {

std::string PrefixFolder();
std::string WindowsFolder();   // GetWindowsDirectoryW
std::string SystemFolder();    // GetSystemDirectoryW
std::string RegistryDatabasePath();
// The password database's entry, else $HOME, else "/tmp".
std::string HomeFolder();
bool IsLimitedUser();

// Why the prefix must not be used, or an empty text when it may be. As ssh
// does for its files: the prefix folder and its registry database, where
// they exist, must belong to the current user (or to root, who is trusted
// anyway), must not be writable by group or others, and must be a folder and
// a regular file. The text names the path and the fault, for example
// "/tmp/.quenlay" belongs to another user (uid 1001). Creates nothing.
std::string PrefixRefusal();

// Creates the prefix folders and runs the set-up hooks, once per process and
// prefix (the built-in components register themselves there); does nothing
// for a prefix that PrefixRefusal refuses. Safe to call often; every
// function above that needs the prefix calls it.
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
