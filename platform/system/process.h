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

// A started child. Its standard input is /dev/null. The destructor closes
// the pipe and reaps nothing: a child still running is left running unless
// Terminate was called.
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
  // *exitCode is its exit status, or 128 + signal number.
  bool Wait(int timeoutMs, int* exitCode = nullptr);
  bool IsRunning();
  // Ends the child (SIGTERM, then SIGKILL after a short grace) and reaps it.
  void Terminate();

 private:
  Process() = default;
  pid_t pid_ = -1;
  int outputFd_ = -1;
  bool reaped_ = false;
  int exitCode_ = 0;
};

}  // namespace platform
