// The components the program installs from the files beside it: in-process
// registration, the registration tool, the encoder's libraries and the
// encoder's path, with and without rights to the system folder; and the
// reaping of the registration tool by the program's codec environment.
//
// This program stands in its own program folder, beside copies of the
// platform's registration tool and of Stavrel.dll; the cases below build
// further program folders of their own in a scratch folder.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/program_state.h"
#include "codecs/component_setup.h"
#include "codecs/system_codec_environment.h"
#include "options/settings.h"
#include "platform/com/com.h"
#include "platform/filters/filter_classes.h"
#include "platform/filters/interfaces.h"
#include "platform/system/files.h"
#include "platform/system/prefix.h"
#include "platform/system/process.h"
#include "platform/system/registry.h"
#include "platform/system/text.h"
#include "support/temp_prefix.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempPrefix;

// The same class identifier as in the registry key read by the Stavrel registration case.
const com::GUID kStavrel = *com::GuidFromString("{D781FD6A-DBF5-4E25-BA0E-AEF70729C491}");

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One entry per line without its newline. A missing file gives no lines, so comparing against a
// one-line vector also fails when nothing was logged.
std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Truncates or creates the file, then writes the text.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// No child of this process is left, running or ended and unreaped.
::testing::AssertionResult NoChildLeft() {
  // errno is cleared so that ECHILD can only come from this waitpid call. Only -1 with ECHILD
  // proves there is no child at all; 0 means one is still running, and a pid means one had ended
  // unreaped.
  errno = 0;
  const pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
  if (pid == -1 && errno == ECHILD) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "a child is left (waitpid gave " << pid << ")";
}

// Waits, up to 30 s, until some child has ended, without reaping it.
bool WaitUntilAChildHasEnded() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    siginfo_t info{};
    // WNOWAIT leaves the ended child waitable, so the code under test still has to reap it. With
    // WNOHANG a zero si_pid means no child has ended yet, so the loop polls every 10 ms.
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class ComponentSetupTest : public testing::Test {
 protected:
  // COM and the filter classes are set up once for the whole suite, not per case.
  static void SetUpTestSuite() {
    com::CoInitialize();
    dshow::RegisterFilterClasses();
  }

  void SetUp() override {
    // Each case gets its own probe log, and CODECS_PROBE_LOG points the probe library at it. The
    // cases compare the log's lines with the path the library is expected to be loaded from.
    probeLog_ = prefix_.Root() + "/probe.log";
    ::setenv("CODECS_PROBE_LOG", probeLog_.c_str(), 1);
    programFolder_ = MakeProgramFolder("program");
    state_.programFolder = programFolder_;
    // The state starts with this case's program folder and the platform's system folder, which
    // several cases then change.
    state_.systemFolder = platform::SystemFolder();
  }

  // A program folder below the scratch folder (the name may hold blanks and
  // folders), ending in "/".
  std::string MakeProgramFolder(const std::string& name) {
    const std::string folder = prefix_.Root() + "/" + name + "/";
    fs::create_directories(folder);
    return folder;
  }
  // Puts a copy of `from` into the folder as `name`.
  static void Place(const std::string& from, const std::string& folder, const std::string& name) {
    // A failed copy is reported as a fatal failure that names the source file.
    ASSERT_TRUE(platform::CopyFileOver(from, folder + name)) << from;
  }
  // Joins with '/' because the system folder has no trailing separator, unlike the program folders
  // built above.
  std::string System(const std::string& name) const { return state_.systemFolder + "/" + name; }

  // Waits for a started tool, at most 30 s; its exit code, -1 when it did not end.
  static int Finish(platform::Process& tool) {
    int code = -1;
    // A tool still running after 30 s is terminated and reported as -1, so a hanging tool fails
    // the exit-code check instead of blocking.
    if (!tool.Wait(30000, &code)) {
      tool.Terminate();
      return -1;
    }
    return code;
  }

  TempPrefix prefix_;
  quenlay::ProgramState state_;
  std::string programFolder_;
  std::string probeLog_;
};

// ---- In-process registration ----

struct RegisterCase {
  const char* what;
  const char* file;  // what stands beside the program as "Server.dll" (null: nothing)
  bool limited;
  bool olderCopy;  // a file of that name in the system folder already
  // The expected return value of RegisterServerDll.
  bool result;
  // Whether the one logged load should be of the system folder copy rather than the program
  // folder's file.
  bool loadedFromSystemFolder;
};

// With full rights the library is copied into the system folder, replacing any older file there,
// and registered from that copy. With limited rights the program folder's file is used and nothing
// is copied. A library without the entry point is still copied but reported as failed. With no
// library, nothing is logged.
TEST_F(ComponentSetupTest, RegisterServerDllRegistersTheSystemFolderCopyOrElseTheProgramFoldersFile) {
  const RegisterCase cases[] = {
      {"copied and registered there", PROBE_LIBRARY, false, false, true, true},
      {"an older copy is replaced", PROBE_LIBRARY, false, true, true, true},
      {"limited rights: the program folder's file", PROBE_LIBRARY, true, false, true, false},
      {"limited rights: an older copy is not used", PROBE_LIBRARY, true, true, true, false},
      {"a library without the entry point", NO_ENTRY_LIBRARY, false, false, false, true},
      {"no library", nullptr, false, false, false, false},
  };
  for (const RegisterCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Full rights are restored before the cleanup so that the system folder copy can be removed.
    // The case's rights are applied only once the files are in place.
    TempPrefix::SetLimited(false);
    std::remove(probeLog_.c_str());
    std::remove((programFolder_ + "Server.dll").c_str());
    std::remove(System("Server.dll").c_str());
    if (c.file) Place(c.file, programFolder_, "Server.dll");
    if (c.olderCopy) WriteText(System("Server.dll"), "an older version");
    TempPrefix::SetLimited(c.limited);

    EXPECT_EQ(quenlay::RegisterServerDll(state_, "Server.dll"), c.result);
    const std::string expectedLoad = c.loadedFromSystemFolder ? System("Server.dll") : programFolder_ + "Server.dll";
    if (c.result) {
      EXPECT_EQ(ReadLines(probeLog_), std::vector<std::string>{expectedLoad});
    } else {
      EXPECT_FALSE(platform::PathExists(probeLog_));
    }
    // Even the failing no-entry library must leave an exact copy in the system folder when rights
    // allow.
    if (c.file && !c.limited) {
      EXPECT_EQ(ReadText(System("Server.dll")), ReadText(c.file)) << "the system folder holds the current copy";
    }
    if (c.limited) {
      EXPECT_EQ(platform::PathExists(System("Server.dll")), c.olderCopy) << "nothing copied";
    }
  }
  // Later cases start with full rights.
  TempPrefix::SetLimited(false);
}

TEST_F(ComponentSetupTest, AFileThatIsNotALibraryIsNotRegistered) {
  WriteText(programFolder_ + "qcap.dll", "not a library");
  EXPECT_FALSE(quenlay::RegisterServerDll(state_, "qcap.dll"));
}

// After registration, the class's InprocServer32 default value is the canonical system folder path
// of the copy, and creating the class by its identifier yields a filter.
TEST_F(ComponentSetupTest, StavrelRegisteredFromItsSystemFolderCopyIsCreatedThroughTheRegistry) {
  Place(STAVREL_LIBRARY, programFolder_, "Stavrel.dll");
  ASSERT_TRUE(quenlay::RegisterServerDll(state_, "Stavrel.dll"));
  ASSERT_TRUE(platform::IsRegularFile(System("Stavrel.dll")));

  platform::RegKey key;
  ASSERT_EQ(key.Open(platform::HKEY_CLASSES_ROOT, "CLSID\\{D781FD6A-DBF5-4E25-BA0E-AEF70729C491}\\InprocServer32"),
            platform::ERROR_SUCCESS);
  std::u16string server;
  ASSERT_EQ(key.QueryString("", &server), platform::ERROR_SUCCESS);
  EXPECT_EQ(platform::Utf16ToUtf8(server), fs::canonical(System("Stavrel.dll")).string());

  com::ComPtr<dshow::IBaseFilter> filter;
  ASSERT_EQ(com::CoCreateInstance(kStavrel, nullptr, com::CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&filter)), com::S_OK);
  EXPECT_TRUE(filter);
}

// Without a registry entry for the class, creation fails with REGDB_E_CLASSNOTREG, although the
// library itself loaded.
TEST_F(ComponentSetupTest, WithLimitedRightsStavrelLoadsFromTheProgramFolderButCannotRegister) {
  Place(STAVREL_LIBRARY, programFolder_, "Stavrel.dll");
  TempPrefix::SetLimited(true);
  EXPECT_TRUE(quenlay::RegisterServerDll(state_, "Stavrel.dll")) << "loaded and had the entry point";
  EXPECT_FALSE(platform::PathExists(System("Stavrel.dll")));
  com::ComPtr<dshow::IBaseFilter> filter;
  EXPECT_EQ(com::CoCreateInstance(kStavrel, nullptr, com::CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&filter)),
            com::REGDB_E_CLASSNOTREG);
}

// ---- The registration tool ----

struct ToolCase {
  const char* what;
  const char* programFolder;  // below the scratch folder
  bool limited;
  bool registeredFromSystemFolder;
};

// The tool must receive the library path as a single argument, even when the program folder holds
// blanks. A probe copy placed as "<scratch>/Program" would be loaded by a command line split at
// the blank in "Program Files", and its path in the log would fail the one-line comparison.
TEST_F(ComponentSetupTest, TheRegistrationToolGetsTheLibraryPathAsOneArgument) {
  const ToolCase cases[] = {
      {"the system folder copy", "program", false, true},
      {"limited rights: the program folder's file", "program", true, false},
      {"limited rights, blanks in the program folder", "Program Files/Quenlay 2.1", true, false},
      {"blanks in the program folder, copied", "Program Files/Quenlay 2.1", false, true},
  };
  for (const ToolCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempPrefix::SetLimited(false);
    std::remove(probeLog_.c_str());
    std::remove(System("Server.dll").c_str());
    const std::string folder = MakeProgramFolder(c.programFolder);
    Place(PROBE_LIBRARY, folder, "Server.dll");
    // What a split command line would register instead.
    Place(PROBE_LIBRARY, prefix_.Root() + "/", "Program");
    state_.programFolder = folder;
    TempPrefix::SetLimited(c.limited);

    // The registration runs inside the started tool, so its success shows only in the tool's exit
    // code and the probe log.
    auto tool = quenlay::RegisterWithRegsvr32(state_, "Server.dll");
    ASSERT_TRUE(tool) << "regsvr32 did not start";
    EXPECT_EQ(Finish(*tool), 0);
    const std::string expected = c.registeredFromSystemFolder ? System("Server.dll") : folder + "Server.dll";
    EXPECT_EQ(ReadLines(probeLog_), std::vector<std::string>{expected});
  }
  TempPrefix::SetLimited(false);
}

// With both folders cleared, the program file's path supplies the program folder, with a trailing
// '/', and the platform supplies the system folder. The tool then registers the system folder
// copy.
TEST_F(ComponentSetupTest, TheRegistrationToolFindsTheFoldersItIsNotGiven) {
  Place(PROBE_LIBRARY, programFolder_, "Server.dll");
  state_.programFolder.clear();
  state_.systemFolder.clear();
  auto tool = quenlay::RegisterWithRegsvr32(state_, "Server.dll", programFolder_ + "quenlay");
  ASSERT_TRUE(tool);
  EXPECT_EQ(Finish(*tool), 0);
  EXPECT_EQ(state_.programFolder, programFolder_);
  EXPECT_EQ(state_.systemFolder, platform::SystemFolder());
  EXPECT_EQ(ReadLines(probeLog_), std::vector<std::string>{System("Server.dll")});
}

// RegisterWithRegsvr32 still reports the tool as started. The failure shows only in the tool's
// exit code 3, and nothing is copied.
TEST_F(ComponentSetupTest, AMissingLibraryStillStartsTheToolWhichFailsUnnoticed) {
  auto tool = quenlay::RegisterWithRegsvr32(state_, "Missing.dll");
  ASSERT_TRUE(tool);
  EXPECT_EQ(Finish(*tool), 3) << "regsvr32: the library could not be loaded";
  EXPECT_FALSE(platform::PathExists(System("Missing.dll")));
}

// The environment keeps the tools it starts. One that has ended is reaped by the next call on the
// environment, WaitForRegistrationTools waits for and reaps the running one, and destruction reaps
// one left behind. Three registrations leave three log lines.
TEST_F(ComponentSetupTest, TheEnvironmentReapsTheToolItDidNotWaitFor) {
  Place(PROBE_LIBRARY, programFolder_, "Server.dll");
  {
    quenlay::SystemCodecEnvironment codecs(programFolder_ + "quenlay");
    ASSERT_TRUE(codecs.RegisterWithRegsvr32(state_, "Server.dll"));
    ASSERT_TRUE(WaitUntilAChildHasEnded());
    codecs.ResolveEncoderPath(state_);  // any later call reaps what has ended
    EXPECT_TRUE(NoChildLeft());

    ASSERT_TRUE(codecs.RegisterWithRegsvr32(state_, "Server.dll"));
    EXPECT_TRUE(codecs.WaitForRegistrationTools(std::chrono::seconds(30)));
    EXPECT_TRUE(NoChildLeft());

    ASSERT_TRUE(codecs.RegisterWithRegsvr32(state_, "Server.dll"));
    ASSERT_TRUE(WaitUntilAChildHasEnded());
  }
  EXPECT_TRUE(NoChildLeft()) << "the environment reaps an ended tool when it goes away";
  EXPECT_EQ(ReadLines(probeLog_).size(), 3u);
}

// ---- The encoder's libraries and the encoder's path ----

struct EncoderCase {
  const char* what;
  std::vector<std::string> beside;  // of the three libraries, those beside the program
  bool limited;
  const char* admin;                // "Admin" afterwards
  bool encoderInSystemFolder;
  std::vector<std::string> copied;  // found in the system folder afterwards
};

// Libraries are examined in the order avformat, avutil, avcodec. A missing first or second library
// stops the copying, records Admin "0" and puts the encoder path in the program folder. When the
// first two are present they are copied, Admin becomes "1" and the encoder path points into the
// system folder, whether or not the third exists. Every case returns true.
TEST_F(ComponentSetupTest, TheEncoderLibrariesAreCopiedWhenTheyCanBeAndAdminRecordsIt) {
  const std::vector<std::string> all = {"avformat.dll", "avutil.dll", "avcodec.dll"};
  const EncoderCase cases[] = {
      {"nothing beside the program (this platform's install)", {}, false, "0", false, {}},
      {"all three", all, false, "1", true, all},
      {"the third one's copy is not examined", {"avformat.dll", "avutil.dll"}, false, "1", true,
       {"avformat.dll", "avutil.dll"}},
      {"the second one missing", {"avformat.dll", "avcodec.dll"}, false, "0", false, {"avformat.dll"}},
      {"the first one missing", {"avutil.dll", "avcodec.dll"}, false, "0", false, {}},
      // The registry refuses "Admin" too: it reads as empty, which counts as "0".
      {"limited rights", all, true, "", false, {}},
  };
  for (const EncoderCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempPrefix::SetLimited(false);
    const std::string folder = MakeProgramFolder(std::string("install ") + c.what);
    for (const std::string& name : all) std::remove(System(name).c_str());
    // Writing Admin first guarantees the value exists, so deleting it must succeed, and each case
    // starts with Admin absent.
    ASSERT_TRUE(quenlay::WriteSetting(u"Admin", u"unset"));
    platform::RegKey settings;
    ASSERT_EQ(settings.Open(platform::HKEY_LOCAL_MACHINE, "SOFTWARE\\Clients\\Quenlay", platform::KEY_ALL_ACCESS),
              platform::ERROR_SUCCESS);
    ASSERT_EQ(settings.DeleteValue("Admin"), platform::ERROR_SUCCESS);
    // Each library beside the program holds its own distinct text, so a copy in the system folder
    // can be matched to its source.
    for (const std::string& name : c.beside) WriteText(folder + name, "stand-in for " + name);
    TempPrefix::SetLimited(c.limited);

    EXPECT_TRUE(quenlay::InstallEncoderLibraries(state_, folder + "quenlay"));
    EXPECT_EQ(platform::Utf16ToUtf8(quenlay::ReadSetting(u"Admin")), c.admin);
    EXPECT_EQ(state_.encoderPath, c.encoderInSystemFolder ? System("Korvat.dll") : folder + "Korvat.dll");
    std::vector<std::string> copied;
    for (const std::string& name : all) {
      if (platform::PathExists(System(name))) {
        copied.push_back(name);
        EXPECT_EQ(ReadText(System(name)), "stand-in for " + name);
      }
    }
    EXPECT_EQ(copied, c.copied);

    // Later starts follow what the first one decided.
    state_.encoderPath.clear();
    state_.programFolder = folder;
    // ResolveEncoderPath reads the Admin just recorded and must give the same encoder path as the
    // install did.
    EXPECT_TRUE(quenlay::ResolveEncoderPath(state_));
    EXPECT_EQ(state_.encoderPath, c.encoderInSystemFolder ? System("Korvat.dll") : folder + "Korvat.dll");
  }
  TempPrefix::SetLimited(false);
}

// The program file "quenlay" has no folder part, so nothing is installed. The call returns false,
// the encoder path keeps its value and Admin stays unwritten.
TEST_F(ComponentSetupTest, WithoutAProgramFolderNothingIsInstalled) {
  state_.encoderPath = "/kept/Korvat.dll";
  EXPECT_FALSE(quenlay::InstallEncoderLibraries(state_, "quenlay"));
  EXPECT_EQ(state_.encoderPath, "/kept/Korvat.dll");
  EXPECT_EQ(quenlay::ReadSetting(u"Admin"), u"");
}

struct ResolveCase {
  const char* admin;  // null: absent
  const char* programFolder;
  const char* programFile;
  bool result;
  const char* encoderPath;  // "<sys>" stands for the system folder
  const char* programFolderAfter;
};

// Only Admin exactly "1" selects the system folder; "0", an empty value and "1 " with a trailing
// blank all select the program folder. An empty program folder is taken from the program file's
// path, with either '/' or '\\' separators. When the file stands at the root or has no folder
// part, the call fails and leaves both the encoder path and the program folder unchanged.
TEST_F(ComponentSetupTest, TheEncoderPathFollowsAdmin) {
  const ResolveCase cases[] = {
      {"1", "/opt/quenlay/", "/elsewhere/quenlay", true, "<sys>/Korvat.dll", "/opt/quenlay/"},
      {"0", "/opt/quenlay/", "/elsewhere/quenlay", true, "/opt/quenlay/Korvat.dll", "/opt/quenlay/"},
      {nullptr, "/opt/quenlay/", "/elsewhere/quenlay", true, "/opt/quenlay/Korvat.dll", "/opt/quenlay/"},
      {"1 ", "/opt/quenlay/", "/elsewhere/quenlay", true, "/opt/quenlay/Korvat.dll", "/opt/quenlay/"},
      {"0", "", "/usr/lib/quenlay/quenlay", true, "/usr/lib/quenlay/Korvat.dll", "/usr/lib/quenlay/"},
      {"0", "", "C:\\Quenlay\\quenlay", true, "C:\\Quenlay\\Korvat.dll", "C:\\Quenlay\\"},
      {"1", "", "/quenlay", false, "unchanged", ""},
      {"1", "", "quenlay", false, "unchanged", ""},
  };
  for (const ResolveCase& c : cases) {
    SCOPED_TRACE(std::string(c.admin ? c.admin : "(absent)") + " " + c.programFolder + " " + c.programFile);
    if (c.admin) {
      ASSERT_TRUE(quenlay::WriteSetting(u"Admin", platform::Utf8ToUtf16(c.admin)));
    } else {
      // An absent Admin is represented here by writing an empty value.
      ASSERT_TRUE(quenlay::WriteSetting(u"Admin", u""));
    }
    state_.programFolder = c.programFolder;
    state_.encoderPath = "unchanged";
    EXPECT_EQ(quenlay::ResolveEncoderPath(state_, c.programFile), c.result);
    std::string expected = c.encoderPath;
    // substr(5) drops the five characters of "<sys>", leaving the "/Korvat.dll" tail to follow the
    // system folder.
    if (expected.rfind("<sys>", 0) == 0) expected = state_.systemFolder + expected.substr(5);
    EXPECT_EQ(state_.encoderPath, expected);
    EXPECT_EQ(state_.programFolder, c.programFolderAfter);
  }
}

}  // namespace
