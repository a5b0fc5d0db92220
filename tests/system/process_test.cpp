#include "platform/system/process.h"

#include <gtest/gtest.h>

#include <string>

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
  EXPECT_FALSE(Process::Start("/bin/true", {"true"}, badFolder, &error));

  auto sleeper = Process::Start("/bin/sleep", {"sleep", "30"}, {});
  ASSERT_TRUE(sleeper);
  EXPECT_FALSE(sleeper->Wait(50));
  EXPECT_TRUE(sleeper->IsRunning());
  sleeper->Terminate();
  int code = 0;
  ASSERT_TRUE(sleeper->Wait(0, &code));
  EXPECT_EQ(code, 128 + 15);
}

}  // namespace
