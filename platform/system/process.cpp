#include "platform/system/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

extern char** environ;

namespace platform {

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> args;
  size_t i = 0;
  const size_t n = line.size();
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  for (;;) {
    while (i < n && blank(line[i])) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n && (quoted || !blank(line[i]))) {
      if (line[i] == '\\') {
        size_t count = 0;
        while (i < n && line[i] == '\\') {
          ++count;
          ++i;
        }
        if (i < n && line[i] == '"') {
          arg.append(count / 2, '\\');
          if (count % 2) {
            arg.push_back('"');
            ++i;
          }
          // An even count leaves the quote to act as a delimiter below.
        } else {
          arg.append(count, '\\');
        }
        continue;
      }
      if (line[i] == '"') {
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg.push_back('"');
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg.push_back(line[i++]);
    }
    args.push_back(std::move(arg));
  }
  return args;
}

std::unique_ptr<Process> Process::Start(const std::string& program, const std::vector<std::string>& arguments,
                                        const ProcessOptions& options, int* error) {
  auto fail = [error](int e) -> std::unique_ptr<Process> {
    if (error) *error = e;
    return nullptr;
  };
  if (program.empty()) return fail(ENOENT);

  int pipeFds[2] = {-1, -1};
  if (options.captureOutput && ::pipe2(pipeFds, O_CLOEXEC) != 0) return fail(errno);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (options.captureOutput) {
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  }
  if (!options.workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder.c_str());

  // The child starts with default signal handling and an empty mask, even
  // when the caller blocks or ignores signals.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  // A group of its own: Terminate reaches the descendants too, which could
  // otherwise keep the output pipe open long after the child has gone.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> argStore = arguments;
  if (argStore.empty()) argStore.push_back(program);
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = program.find('/') == std::string::npos
               ? posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ)
               : posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (options.captureOutput) ::close(pipeFds[1]);
  if (rc != 0) {
    if (options.captureOutput) ::close(pipeFds[0]);
    return fail(rc);
  }
  std::unique_ptr<Process> process(new Process());
  process->pid_ = pid;
  process->outputFd_ = options.captureOutput ? pipeFds[0] : -1;
  if (error) *error = 0;
  return process;
}

std::unique_ptr<Process> Process::StartCommandLine(std::string_view commandLine, const ProcessOptions& options,
                                                   int* error) {
  std::vector<std::string> args = SplitCommandLine(commandLine);
  if (args.empty()) {
    if (error) *error = ENOENT;
    return nullptr;
  }
  return Start(args[0], args, options, error);
}

namespace {

// Collects dropped children that were still running when they were dropped,
// so that none stays a zombie. It asks for each child by its id (never "any
// child", which would take the status Wait of another Process expects), and
// runs only while it has children to collect.
class Reaper {
 public:
  static Reaper& Instance() {
    // Never destroyed: its thread may still run while the process exits.
    static Reaper* reaper = new Reaper();
    return *reaper;
  }

  void Adopt(pid_t pid) {
    std::lock_guard lock(mutex_);
    pending_.push_back(pid);
    if (running_) return;
    try {
      std::thread([this] { Run(); }).detach();
      running_ = true;
    } catch (const std::system_error&) {
      // No thread to be had: the child stays a zombie until this process ends.
    }
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      std::erase_if(pending_, [](pid_t pid) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        return r == pid || (r < 0 && errno == ECHILD);
      });
      if (pending_.empty()) break;
      lock.unlock();
      std::this_thread::sleep_for(kPollPeriod);
      lock.lock();
    }
    running_ = false;
  }

  static constexpr std::chrono::milliseconds kPollPeriod{100};
  std::mutex mutex_;
  std::vector<pid_t> pending_;  // guarded by mutex_
  bool running_ = false;        // guarded by mutex_
};

}  // namespace

Process::~Process() {
  if (outputFd_ >= 0) ::close(outputFd_);
  if (!Wait(0)) Reaper::Instance().Adopt(pid_);
}

long Process::ReadOutput(char* buffer, size_t size) {
  if (outputFd_ < 0) return -1;
  for (;;) {
    ssize_t n = ::read(outputFd_, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

bool Process::Wait(int timeoutMs, int* exitCode) {
  if (!reaped_) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, timeoutMs < 0 ? 0 : WNOHANG);
      if (r == pid_) {
        reaped_ = true;
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (r < 0 && errno == ECHILD) {
        // Reaped by someone else: it has ended, with a status nobody can tell.
        reaped_ = true;
        exitCode_ = -1;
        break;
      }
      if (r < 0 && errno != EINTR) return false;
      if (timeoutMs >= 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pause);
        if (pause < std::chrono::milliseconds(20)) pause *= 2;
      }
    }
  }
  if (exitCode) *exitCode = exitCode_;
  return true;
}

bool Process::IsRunning() { return !Wait(0); }

bool Process::EndedUnreaped(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    siginfo_t info{};
    // WNOWAIT leaves the child a zombie, which keeps its id, and with it the
    // group's, from being given to another process before the group is ended.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      if (info.si_pid == pid_) return true;
    } else if (errno != EINTR) {
      return true;  // ECHILD: gone already
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(20)) pause *= 2;
  }
}

void Process::Terminate() {
  if (reaped_) return;
  ::kill(-pid_, SIGTERM);
  EndedUnreaped(kTerminateGraceMs);
  // Whatever of the group is left, the child's descendants among it, goes
  // now; the child's id is still held by it, so the group is still its own.
  ::kill(-pid_, SIGKILL);
  Wait(-1);
}

}  // namespace platform
