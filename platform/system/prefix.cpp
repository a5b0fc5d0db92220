#include "platform/system/prefix.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <set>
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

}  // namespace

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/tmp";
}

std::string PrefixFolder() {
  std::string prefix;
  if (const char* p = std::getenv("QUENLAY_PREFIX"); p && *p) prefix = p;
  else prefix = HomeFolder() + "/.quenlay";
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  return prefix;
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
  std::vector<std::function<void()>> hooks = Hooks();
  // The parent of the prefix may be missing too (a fresh $HOME in a test).
  for (size_t pos = prefix.find('/', 1); pos != std::string::npos; pos = prefix.find('/', pos + 1))
    MakeFolder(prefix.substr(0, pos));
  MakeFolder(prefix);
  MakeFolder(prefix + "/system32");
  MachineSetupScope machine;
  CreateBaseKeys();
  for (auto& hook : hooks) hook();
}

}  // namespace platform
