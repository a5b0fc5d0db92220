/*
 * Runs test commands as child processes. Start builds the environment and the file redirections,
 * then spawns the program in a process group of its own. Wait polls that child until it ends or
 * its limit passes, and Run chains the two, reads both output files and deletes them. FindOnPath
 * looks for an executable along PATH.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace e2e {

using namespace std::chrono_literals;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Child Start(const std::vector<std::string>& arguments, const std::vector<std::string>& settings,
            const std::string& folder) {
  // This counter is shared by all calls, so children started in the same folder get distinct file
  // names.
  static int counter = 0;
  Child child;
  child.out = folder + "/child-out-" + std::to_string(counter) + ".txt";
  child.err = folder + "/child-err-" + std::to_string(counter++) + ".txt";
  std::vector<std::string> environment = settings;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // The name keeps its '=', so for "A=1" it is "A=" and a setting "AB=2" does not replace it.
    // Without any '=', npos + 1 wraps to 0, the name is empty, and any setting replaces the entry.
    const std::string name = text.substr(0, text.find('=') + 1);
    bool replaced = false;
    for (const std::string& setting : settings) replaced = replaced || setting.starts_with(name);
    if (!replaced) environment.push_back(text);
  }
  std::vector<char*> argv, envp;
  // argv needs char*, so it points into this copy, which must outlive posix_spawnp.
  std::vector<std::string> args = arguments;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, child.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, child.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // A group of its own, so that a hung child is ended with everything it started.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  // A failed spawn shows only as pid -1, which Wait returns at once with status -1.
  if (posix_spawnp(&child.pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) child.pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

Ended Wait(const Child& child, std::chrono::milliseconds limit) {
  Ended ended;
  if (child.pid <= 0) return ended;
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + limit;
  for (;;) {
    int status = 0;
    rusage usage{};
    // With WNOHANG, 0 means the child still runs, so the loop checks the deadline and sleeps 10 ms
    // between polls.
    const pid_t done = ::wait4(child.pid, &status, WNOHANG, &usage);
    if (done == child.pid) {
      // A child ended by SIGKILL (9) reports 137.
      ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      ended.maxResidentKb = usage.ru_maxrss;
      break;
    }
    if (done < 0) break;
    // The negative pid signals the whole group made at spawn, and waitpid reaps the child so no
    // zombie stays.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-child.pid, SIGKILL);
      ::kill(child.pid, SIGKILL);
      ::waitpid(child.pid, &status, 0);
      ended.status = -1;
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  ended.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return ended;
}

Result Run(const std::vector<std::string>& arguments, const std::vector<std::string>& settings,
           const std::string& folder, std::chrono::milliseconds limit) {
  const Child child = Start(arguments, settings, folder);
  const Ended ended = Wait(child, limit);
  Result result;
  result.status = ended.status;
  result.maxResidentKb = ended.maxResidentKb;
  result.took = ended.took;
  result.out = ReadFile(child.out);
  result.err = ReadFile(child.err);
  ::unlink(child.out.c_str());
  ::unlink(child.err.c_str());
  return result;
}

std::string FindOnPath(const std::string& name) {
  const char* path = ::getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  size_t begin = 0;
  // The <= visits an empty last entry, as in "/bin:", and end > begin skips empty entries.
  while (begin <= folders.size()) {
    size_t end = folders.find(':', begin);
    if (end == std::string::npos) end = folders.size();
    const std::string candidate = folders.substr(begin, end - begin) + "/" + name;
    if (end > begin && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    begin = end + 1;
  }
  return {};
}

}  // namespace e2e
