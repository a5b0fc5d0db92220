#include "platform/system/prefix.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/system/registry.h"

namespace platform {
namespace {

std::recursive_mutex& HookMutex() {
  static std::recursive_mutex m;
  return m;
}
std::vector<std::function<void()>>& Hooks() {
  static std::vector<std::function<void()>> hooks;
  return hooks;
}
// Prefixes this process has already set up (the prefix may change between
// tests through the environment).
std::set<std::string>& ReadyPrefixes() {
  static std::set<std::string> ready;
  return ready;
}

void MakeFolder(const std::string& path) { ::mkdir(path.c_str(), 0755); }

// The user's home: the password database says whose it is; $HOME may have
// been left by whoever started the program (sudo, a service, a shell that
// switched users), so it comes second.
std::optional<std::string> UserHome() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir)
    return std::string(found->pw_dir);
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
  return std::nullopt;
}

// What is wrong with a file of the prefix, or "" when nothing is.
std::string FileFault(const std::string& path, bool folder) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return {};  // not there yet: made by this user when needed
  const std::string quoted = "\"" + path + "\"";
  if (folder && !S_ISDIR(st.st_mode)) return quoted + " is not a folder";
  if (!folder && !S_ISREG(st.st_mode)) return quoted + " is not a regular file";
  if (st.st_uid != ::getuid() && st.st_uid != 0) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* owner = nullptr;
    std::string who = "uid " + std::to_string(st.st_uid);
    if (::getpwuid_r(st.st_uid, &entry, buffer.data(), buffer.size(), &owner) == 0 && owner && owner->pw_name)
      who = std::string(owner->pw_name) + ", " + who;
    return quoted + " belongs to another user (" + who + ")";
  }
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return quoted + " can be written by other users";
  return {};
}

}  // namespace

std::string HomeFolder() { return UserHome().value_or("/tmp"); }

std::string PrefixFolder() {
  std::string prefix;
  if (const char* p = std::getenv("QUENLAY_PREFIX"); p && *p) prefix = p;
  else if (auto home = UserHome()) prefix = *home + "/.quenlay";
  else prefix = "/tmp/.quenlay-" + std::to_string(::getuid());  // refused if another user made it
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  return prefix;
}

std::string PrefixRefusal() {
  const std::string prefix = PrefixFolder();
  if (std::string fault = FileFault(prefix, true); !fault.empty()) return fault;
  return FileFault(RegistryDatabasePath(), false);
}

std::string WindowsFolder() {
  EnsurePrefix();
  return PrefixFolder();
}

std::string SystemFolder() {
  EnsurePrefix();
  return PrefixFolder() + "/system32";
}

std::string RegistryDatabasePath() { return PrefixFolder() + "/registry.db"; }

namespace {
thread_local int machineSetupDepth = 0;
}

MachineSetupScope::MachineSetupScope() { ++machineSetupDepth; }
MachineSetupScope::~MachineSetupScope() { --machineSetupDepth; }

bool IsLimitedUser() {
  if (machineSetupDepth > 0) return false;
  const char* limited = std::getenv("QUENLAY_LIMITED");
  return limited && std::string(limited) == "1";
}

void AddPrefixSetupHook(std::function<void()> hook) {
  std::lock_guard lock(HookMutex());
  Hooks().push_back(std::move(hook));
}

void EnsurePrefix() {
  const std::string prefix = PrefixFolder();
  // Held through the set-up so that other threads wait for it to finish;
  // recursive because the set-up itself uses the registry, which comes back here.
  std::lock_guard lock(HookMutex());
  if (!ReadyPrefixes().insert(prefix).second) return;
  if (!PrefixRefusal().empty()) return;
  std::vector<std::function<void()>> hooks = Hooks();
  // The parent of the prefix may be missing too (a fresh $HOME in a test).
  for (size_t pos = prefix.find('/', 1); pos != std::string::npos; pos = prefix.find('/', pos + 1))
    MakeFolder(prefix.substr(0, pos));
  MakeFolder(prefix);
  // Another user may have made it between the check and here.
  if (!PrefixRefusal().empty()) return;
  MakeFolder(prefix + "/system32");
  MachineSetupScope machine;
  CreateBaseKeys();
  for (auto& hook : hooks) hook();
}

}  // namespace platform
