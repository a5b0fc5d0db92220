/*
 * Tests how the prefix folder is chosen and when it is refused. A prefix or registry database that
 * another user owns, or that group or others may write, makes PrefixRefusal name the path and the
 * fault, and registry calls are then denied, with nothing made in the prefix. The home folder
 * comes from the password database before HOME. A user with neither gets a folder of their own in
 * /tmp, checked through the probe running as another uid.
 */
#include "platform/system/prefix.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "platform/system/registry.h"
#include "support/registry_probe.h"
#include "support/temp_prefix.h"

namespace {

using namespace platform;

// An environment variable set or removed for one test.
class ScopedEnv {
 public:
  // The old value, if any, is saved before the variable changes, so the destructor can put it back
  // or remove it.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object, as string literals do.
  const char* name_;
  std::optional<std::string> old_;
};

constexpr uid_t kStranger = 4321;

// A prefix another user could have filled is refused: its registry could
// send the program to a library of that user's. Nothing in it is read or
// set up.
TEST(PrefixTest, AFolderOrRegistryAnotherUserCouldHaveFilledIsRefused) {
  const struct {
    const char* what;
    std::function<void(const std::string& prefix)> make;
    const char* file;   // the path named, below the prefix ("" = the prefix)
    const char* fault;  // what the refusal says of it
  } cases[] = {
      {"a prefix of another user's",
       [](const std::string& p) { ::mkdir(p.c_str(), 0755), ::chown(p.c_str(), kStranger, kStranger); }, "",
       "belongs to another user (uid 4321)"},
      {"a prefix the group may write", [](const std::string& p) { ::mkdir(p.c_str(), 0755), ::chmod(p.c_str(), 0775); },
       "", "can be written by other users"},
      {"a prefix anyone may write, as /tmp",
       [](const std::string& p) { ::mkdir(p.c_str(), 0755), ::chmod(p.c_str(), 01777); }, "",
       "can be written by other users"},
      {"a file where the prefix should be", [](const std::string& p) { std::ofstream(p) << "x"; }, "",
       "is not a folder"},
      {"a registry of another user's",
       [](const std::string&) { ::chown(RegistryDatabasePath().c_str(), kStranger, kStranger); }, "/registry.db",
       "belongs to another user (uid 4321)"},
      {"a registry others may write", [](const std::string&) { ::chmod(RegistryDatabasePath().c_str(), 0666); },
       "/registry.db", "can be written by other users"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempPrefix prefix;
    // Registry cases damage the database file, so it has to exist first; folder cases damage the
    // prefix before anything is made in it.
    const bool registryCase = std::string(c.file) == "/registry.db";
    RegKey key;
    if (registryCase) {
      // A working registry first, with a value the refusal must hide.
      ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Probe"), ERROR_SUCCESS);
      ASSERT_EQ(key.SetString("Kept", u"old"), ERROR_SUCCESS);
    }
    c.make(prefix.Prefix());
    // The message is the quoted path followed by the fault, such as "<root>/prefix/registry.db" in
    // quotes and then "can be written by other users"; folder cases add no file part.
    EXPECT_EQ(PrefixRefusal(), "\"" + prefix.Prefix() + c.file + "\" " + c.fault);

    EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Clients"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(key.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Probe"), ERROR_ACCESS_DENIED);
    RegKey root;
    // Opening the root with an empty path still succeeds; only listing what lies below it is
    // denied.
    ASSERT_EQ(root.Open(HKEY_CLASSES_ROOT, ""), ERROR_SUCCESS);
    std::vector<std::string> names;
    EXPECT_EQ(root.EnumSubKeys(&names), ERROR_ACCESS_DENIED);
    if (!registryCase) {
      EXPECT_FALSE(std::filesystem::exists(prefix.Prefix() + "/registry.db")) << "nothing is set up in it";
      EXPECT_FALSE(std::filesystem::exists(prefix.Prefix() + "/system32"));
    }
  }

  testing_support::TempPrefix own;
  // A prefix that does not exist yet is no reason to refuse. The first Create makes it with no
  // write right for group or others, so mode & 022 is 0.
  EXPECT_EQ(PrefixRefusal(), "") << "not made yet";
  RegKey key;
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Probe"), ERROR_SUCCESS);
  EXPECT_EQ(PrefixRefusal(), "") << "made by this user";
  struct stat st{};
  ASSERT_EQ(::stat(own.Prefix().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 022, 0u);
}

TEST(PrefixTest, TheHomeFolderComesFromThePasswordDatabaseFirst) {
  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  const std::string home = pw->pw_dir;
  ScopedEnv noPrefix("QUENLAY_PREFIX", std::nullopt);
  ScopedEnv otherHome("HOME", "/elsewhere/home");
  // HOME points elsewhere, yet the password entry wins.
  EXPECT_EQ(HomeFolder(), home);
  EXPECT_EQ(PrefixFolder(), home + "/.quenlay");
}

// A user with neither a password entry nor HOME gets a prefix of their own
// in /tmp, and refuses it when another user made it first.
TEST(PrefixTest, WithoutAHomeThePrefixIsTheUsersOwnInTmp) {
  constexpr uid_t kNobodyKnown = 4242;
  ASSERT_EQ(::getpwuid(kNobodyKnown), nullptr) << "a uid without a password entry";
  const std::string expected = "/tmp/.quenlay-4242";
  std::filesystem::remove_all(expected);
  ScopedEnv noPrefix("QUENLAY_PREFIX", std::nullopt);
  ScopedEnv noHome("HOME", std::nullopt);

  // The user switch happens in the probe's own process, so this process keeps its uid. Without the
  // right to switch, the probe exits with 77 and the test is skipped.
  testing_support::ProbeRun run = testing_support::RunProbe({"--as-user", "4242", "prefix"});
  if (run.Unavailable()) GTEST_SKIP() << run.Text();
  EXPECT_EQ(run.Text(), "prefix " + expected + "\nrefusal \n");

  ASSERT_EQ(::mkdir(expected.c_str(), 0755), 0);
  // Another uid now owns the folder, so the probe must refuse it, and the read of Kept fails with
  // status 5 and an empty text.
  ASSERT_EQ(::chown(expected.c_str(), 4343, 4343), 0);
  run = testing_support::RunProbe({"--as-user", "4242", "prefix", "read", "Kept"});
  EXPECT_EQ(run.Text(), "prefix " + expected + "\nrefusal \"" + expected +
                            "\" belongs to another user (uid 4343)\nread 5 \n");
  std::filesystem::remove_all(expected);
}

}  // namespace
