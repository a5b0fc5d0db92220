// Child processes for the end-to-end tests: started without a shell, with a
// changed environment and their output in files, and always ended within a
// limit. The resources a finished child used are kept for the checks.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace e2e {

struct Child {
  pid_t pid = -1;
  std::string out, err;  // files of its standard output and error
};

struct Ended {
  int status = -1;        // exit status; 128 + signal; -1 when it outlived its limit and was killed
  long maxResidentKb = 0;  // the peak resident memory of it or of any child it waited for
  std::chrono::milliseconds took{0};
};

struct Result {
  int status = -1;
  long maxResidentKb = 0;
  std::chrono::milliseconds took{0};
  std::string out, err;
};

std::string ReadFile(const std::string& path);

// Starts `arguments` (no shell) with the environment changed by `settings`
// ("NAME=value" replaces or adds), standard input /dev/null, standard output
// and error into new files below `folder`.
Child Start(const std::vector<std::string>& arguments, const std::vector<std::string>& settings,
            const std::string& folder);
// Waits at most `limit`; past it the child's process group and the child
// are killed.
Ended Wait(const Child& child, std::chrono::milliseconds limit);
Result Run(const std::vector<std::string>& arguments, const std::vector<std::string>& settings,
           const std::string& folder, std::chrono::milliseconds limit);

// The full path of a program found on PATH, or "".
std::string FindOnPath(const std::string& name);

}  // namespace e2e
