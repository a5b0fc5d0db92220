// Child processes. No shell is ever involved: a command line given as one
// string is split into arguments the way the original platform's C runtime
// splits it, and the program is started directly.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Splits a command line into arguments: blanks (space, tab) separate
// arguments outside quotes; a double quote toggles quoting; 2n backslashes
// before a quote give n backslashes and the quote acts as a delimiter, 2n+1
// give n backslashes and a literal quote; other backslashes are literal; a
// doubled quote inside a quoted part gives a literal quote. An unbalanced
// quote quotes to the end. Empty input gives no arguments.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

struct ProcessOptions {
  std::string workingFolder;   // empty: the caller's
  bool hidden = false;         // no window (nothing to hide on this platform)
  bool captureOutput = false;  // standard output and error into one pipe
};

// A started child. Its standard input is /dev/null. It leads a process group
// of its own, which its descendants join unless they leave it, so that
// Terminate ends them all. The destructor closes the pipe and reaps the
// child: at once when it has ended, otherwise a reaper thread collects it
// when it ends (a child still running is left running unless Terminate was
// called); the destructor never waits for it.
class Process {
 public:
  // Starts program with argv = arguments (arguments[0] is the program name
  // the child sees). A program name without '/' is searched on PATH.
  // Returns null and sets *error (an errno value) when it cannot start.
  static std::unique_ptr<Process> Start(const std::string& program,
                                        const std::vector<std::string>& arguments,
                                        const ProcessOptions& options, int* error = nullptr);
  // Splits the command line; its first argument names the program.
  static std::unique_ptr<Process> StartCommandLine(std::string_view commandLine,
                                                   const ProcessOptions& options,
                                                   int* error = nullptr);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t Pid() const { return pid_; }
  // Blocks until output arrives; 0 once the pipe is broken (every writer
  // gone), -1 on error or without a pipe. Safe against EINTR.
  long ReadOutput(char* buffer, size_t size);
  // Waits up to timeoutMs (-1: for ever). True when the child ended; then
  // *exitCode is its exit status, or 128 + signal number, or -1 when it was
  // reaped elsewhere (a SIGCHLD handler, SIGCHLD ignored) and its status is lost.
  bool Wait(int timeoutMs, int* exitCode = nullptr);
  bool IsRunning();
  // Ends the child's process group (SIGTERM; SIGKILL after a short grace, or
  // at once when the child has ended before its descendants) and reaps the child.
  void Terminate();

 private:
  Process() = default;
  // Whether the child has ended, waiting up to timeoutMs, without reaping it.
  bool EndedUnreaped(int timeoutMs);

  static constexpr int kTerminateGraceMs = 2000;
  pid_t pid_ = -1;
  int outputFd_ = -1;
  bool reaped_ = false;
  int exitCode_ = 0;
};

}  // namespace platform
