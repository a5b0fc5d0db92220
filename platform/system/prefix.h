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

// Creates the prefix folders and the registry database, and runs the
// first-use hooks once per prefix (the built-in components register
// themselves there). Safe to call often and from several processes; every
// function above that needs the prefix calls it.
void EnsurePrefix();

// A library of the platform adds what a fresh machine has: it is run once
// when a prefix is first set up, in machine (not limited) mode. Hooks added
// after the prefix was set up run at the next set-up of a new prefix only.
void AddPrefixSetupHook(std::function<void()> hook);

}  // namespace platform
