/*
 * Tests command-line splitting and child processes. Captured output merges standard output and
 * error into one stream, read until it ends. Wait takes a limit in milliseconds and gives the exit
 * code, and Terminate must also end descendants holding the pipe. A dropped Process must neither
 * block nor leave zombies, and a child reaped elsewhere counts as ended. Steps that could hang run
 * through std::async under a 60 s limit.
 */
#include "platform/system/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace {

using platform::Process;
using platform::ProcessOptions;
using platform::SplitCommandLine;
using Args = std::vector<std::string>;

TEST(SplitCommandLineTest, OriginalPlatformRules) {
  struct Case {
    const char* line;
    Args expected;
  };
  // Backslashes count only before a quote. Two become one and the quote then opens or closes
  // quoting (a\\"b c" gives a\b c), an odd count yields a literal quote (a\"b gives a"b), and
  // elsewhere they stay as written. Inside quotes, two quotes give one.
  const Case cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"a b  c", {"a", "b", "c"}},
      {"  lead and trail   ", {"lead", "and", "trail"}},
      {"\"quoted arg\" next", {"quoted arg", "next"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"\"", {""}},
      {"a \"\" b", {"a", "", "b"}},
      {"\"unbalanced quote", {"unbalanced quote"}},
      {"x \"open to end  ", {"x", "open to end  "}},
      {"\\\\server\\share", {"\\\\server\\share"}},
      {"a\\\\\"b c\"", {"a\\b c"}},
      {"a\\\"b", {"a\"b"}},
      {"a\\\\\\\"b", {"a\\\"b"}},
      {"\"a\"\"b\"", {"a\"b"}},
      {"/home/u/My Photos/x.jpg", {"/home/u/My", "Photos/x.jpg"}},
      {"regsvr32 /s \"/opt/q dir/Stavrel.dll\"", {"regsvr32", "/s", "/opt/q dir/Stavrel.dll"}},
      {"tab\tseparated", {"tab", "separated"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.expected) << "line: " << c.line;
}

std::string ReadAll(Process& p) {
  std::string out;
  char buffer[256];
  long n;
  while ((n = p.ReadOutput(buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  return out;
}

TEST(ProcessTest, CapturesOutputAndErrorAndExitCode) {
  ProcessOptions options;
  options.captureOutput = true;
  options.hidden = true;
  auto p = Process::Start("/bin/sh", {"sh", "-c", "echo out; echo err >&2; exit 3"}, options);
  ASSERT_TRUE(p);
  EXPECT_EQ(ReadAll(*p), "out\nerr\n");
  int code = -1;
  ASSERT_TRUE(p->Wait(10000, &code));
  EXPECT_EQ(code, 3);
}

TEST(ProcessTest, NoShellWorkingFolderAndEmptyInput) {
  ProcessOptions options;
  options.captureOutput = true;
  options.workingFolder = "/tmp";
  // Metacharacters reach the program as plain text.
  auto p = Process::StartCommandLine("/bin/echo \"$HOME; rm -rf x\" `id`", options);
  ASSERT_TRUE(p);
  EXPECT_EQ(ReadAll(*p), "$HOME; rm -rf x `id`\n");
  ASSERT_TRUE(p->Wait(10000));

  auto pwd = Process::Start("/bin/pwd", {"pwd"}, options);
  ASSERT_TRUE(pwd);
  EXPECT_EQ(ReadAll(*pwd), "/tmp\n");
  ASSERT_TRUE(pwd->Wait(10000));

  auto cat = Process::Start("cat", {"cat"}, options);  // found on PATH; input is /dev/null
  ASSERT_TRUE(cat);
  EXPECT_EQ(ReadAll(*cat), "");
  int code = -1;
  ASSERT_TRUE(cat->Wait(10000, &code));
  EXPECT_EQ(code, 0);
}

TEST(ProcessTest, StartFailuresAndTermination) {
  int error = 0;
  EXPECT_FALSE(Process::Start("/nonexistent/program", {"x"}, {}, &error));
  EXPECT_NE(error, 0);
  EXPECT_FALSE(Process::StartCommandLine("   ", {}, &error));
  ProcessOptions badFolder;
  badFolder.workingFolder = "/nonexistent/folder";
  // A working folder that does not exist makes Start itself fail, rather than the child.
  EXPECT_FALSE(Process::Start("/bin/true", {"true"}, badFolder, &error));

  auto sleeper = Process::Start("/bin/sleep", {"sleep", "30"}, {});
  ASSERT_TRUE(sleeper);
  EXPECT_FALSE(sleeper->Wait(50));
  EXPECT_TRUE(sleeper->IsRunning());
  sleeper->Terminate();
  int code = 0;
  // Wait with a zero limit already succeeds, so the child has ended by the time Terminate returns;
  // 128 + 15 is the code expected for an end by SIGTERM.
  ASSERT_TRUE(sleeper->Wait(0, &code));
  EXPECT_EQ(code, 128 + 15);
}

// Whether a process of that id exists, a zombie included.
bool ProcessExists(pid_t pid) {
  struct stat st{};
  return ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0;
}

// Waits, without reaping it, until the child has ended.
void AwaitEnd(pid_t pid) {
  siginfo_t info{};
  // WNOWAIT leaves the ended child unreaped, so the Process object still has it to collect.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
}

// A wall-clock limit for something that must not hang: true when it came
// back in time.
bool WithinLimit(std::future<void>& work) { return work.wait_for(std::chrono::seconds(60)) == std::future_status::ready; }

TEST(ProcessTest, TerminateEndsTheDescendantsThatHoldTheOutput) {
  ProcessOptions options;
  options.captureOutput = true;
  // The shell leaves a descendant holding the pipe, and reports its id.
  auto p = Process::Start("/bin/sh", {"sh", "-c", "sleep 600 & echo $!; wait"}, options);
  ASSERT_TRUE(p);
  std::string line;
  char c;
  while (p->ReadOutput(&c, 1) == 1 && c != '\n') line.push_back(c);
  const pid_t descendant = std::stoi(line);
  p->Terminate();
  std::future<void> reading = std::async(std::launch::async, [&] { EXPECT_EQ(ReadAll(*p), ""); });
  // On a timeout the descendant is killed, so the read, and reading.wait() below, can finish.
  if (!WithinLimit(reading)) {
    ADD_FAILURE() << "the descendant outlived Terminate and keeps the pipe open";
    ::kill(descendant, SIGKILL);
  }
  reading.wait();
}

TEST(ProcessTest, ADroppedProcessLeavesNoZombie) {
  // Ended before it is dropped: reaped at once.
  std::vector<pid_t> ended;
  for (int i = 0; i < 20; ++i) {
    auto p = Process::Start("/bin/true", {"true"}, {});
    ASSERT_TRUE(p);
    AwaitEnd(p->Pid());
    ended.push_back(p->Pid());
  }
  // Each child had ended but was still unreaped when its Process went out of scope, so a missing
  // /proc entry shows that the destructor reaped it.
  EXPECT_EQ(std::count_if(ended.begin(), ended.end(), ProcessExists), 0) << "zombies left of 20 ended children";

  // Still running: the destructor returns at once and the child is left to
  // run; once it ends it is collected.
  pid_t running = 0;
  {
    auto p = Process::Start("/bin/sleep", {"sleep", "600"}, {});
    ASSERT_TRUE(p);
    running = p->Pid();
    // The drop runs on another thread, so a destructor that blocks shows up as a timeout rather
    // than a hung test.
    std::future<void> dropping = std::async(std::launch::async, [&] { p.reset(); });
    if (!WithinLimit(dropping)) {
      ADD_FAILURE() << "the destructor waits for a running child";
      ::kill(running, SIGKILL);
    }
  }
  EXPECT_EQ(::kill(running, 0), 0) << "left running";
  ::kill(running, SIGKILL);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The test never waits for this child, so something in this process must collect it; the loop
  // polls /proc for up to 60 s.
  while (ProcessExists(running) && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(ProcessExists(running)) << "never reaped";
}

TEST(ProcessTest, AChildReapedElsewhereHasEnded) {
  auto p = Process::Start("/bin/sh", {"sh", "-c", "exit 7"}, {});
  ASSERT_TRUE(p);
  int status = 0;
  // Reaping the child here takes its exit status away from the Process object.
  ASSERT_EQ(::waitpid(p->Pid(), &status, 0), p->Pid());
  EXPECT_FALSE(p->IsRunning());
  int code = 0;
  EXPECT_TRUE(p->Wait(0, &code));
  EXPECT_EQ(code, -1) << "the status went to whoever reaped it";
  EXPECT_TRUE(p->Wait(-1));
  p->Terminate();  // nothing left to end
}

}  // namespace
