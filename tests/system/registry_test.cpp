/*
 * Tests the registry emulation, RegKey and RegDeleteTree, which keeps keys and values in a SQLite
 * database under a temporary prefix. The tests cover base keys, key and value names that ignore
 * case, values with their type and raw bytes, subtree deletion, a limited user, and two forked
 * writers at once. They also cover a database that is missing, damaged, unwritable or held by
 * another process. Several tests run a separate probe process through RunProbe and compare what it
 * prints: one line per step, giving the operation name, a numeric status and, for reads, the text
 * read.
 */
#include "platform/system/registry.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "platform/system/prefix.h"
#include "support/registry_probe.h"
#include "support/temp_prefix.h"

namespace {

using namespace platform;

// gtest builds a new fixture for each test, so each test gets its own TempPrefix member; the tests
// rely on it starting with a registry that holds only the base keys.
class RegistryTest : public ::testing::Test {
 protected:
  testing_support::TempPrefix prefix;
};

TEST_F(RegistryTest, BaseKeysExistOnAFreshMachine) {
  RegKey key;
  // The trailing backslash is accepted, so "Software\\Clients\\" names the same key as
  // "Software\\Clients".
  EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, "Software\\Clients\\"), ERROR_SUCCESS);
  EXPECT_EQ(key.Open(HKEY_CLASSES_ROOT, "CLSID"), ERROR_SUCCESS);
  EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, "Software\\Nothing"), ERROR_FILE_NOT_FOUND);
  // A failed Open leaves the handle closed, even though the two earlier Opens on it succeeded.
  EXPECT_FALSE(key.IsOpen());
}

TEST_F(RegistryTest, KeyNamesIgnoreCaseAndKeepTheirFirstSpelling) {
  RegKey key;
  bool created = false;
  // Every missing level of the path is made in one call, and created reports whether the last key
  // was new.
  ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, "CLSID\\{ABC}\\InprocServer32", KEY_ALL_ACCESS, &created), ERROR_SUCCESS);
  EXPECT_TRUE(created);
  ASSERT_EQ(key.SetString("", u"/lib/x.so"), ERROR_SUCCESS);
  ASSERT_EQ(key.SetString("ThreadingModel", u"Both"), ERROR_SUCCESS);

  RegKey again;
  // A leading and a trailing backslash and a different case all resolve to the existing key, so
  // created comes back false.
  ASSERT_EQ(again.Create(HKEY_CLASSES_ROOT, "\\clsid\\{abc}\\INPROCSERVER32\\", KEY_ALL_ACCESS, &created),
            ERROR_SUCCESS);
  EXPECT_FALSE(created);
  // Path returns the spelling from the first Create, with no leading or trailing separators.
  EXPECT_EQ(again.Path(), "CLSID\\{ABC}\\InprocServer32");
  std::u16string text;
  // Value names ignore case too, and the empty name reads the key's default value.
  ASSERT_EQ(again.QueryString("threadingmodel", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, u"Both");
  ASSERT_EQ(again.QueryString("", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, u"/lib/x.so");

  // The two hives are separate.
  EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, "CLSID\\{ABC}"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, ValuesKeepTypeAndRawBytes) {
  RegKey key;
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test"), ERROR_SUCCESS);
  const uint8_t blob[] = {0, 1, 2, 0xFF, 0};
  ASSERT_EQ(key.SetValue("Blob", REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);
  ASSERT_EQ(key.SetDword("Merit", 0x200000), ERROR_SUCCESS);
  // A null pointer with size 0 stores an empty REG_SZ value, which reads back with size 0.
  ASSERT_EQ(key.SetValue("Empty", REG_SZ, nullptr, 0), ERROR_SUCCESS);

  // size starts at 99, so the later check for 0 proves that QueryValueSize wrote it.
  uint32_t type = 0, size = 99;
  std::vector<uint8_t> data;
  ASSERT_EQ(key.QueryValueSize("blob", &type, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(size, sizeof blob);
  ASSERT_EQ(key.QueryValue("Blob", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(data, std::vector<uint8_t>(blob, blob + sizeof blob));
  uint32_t merit = 0;
  ASSERT_EQ(key.QueryDword("Merit", &merit), ERROR_SUCCESS);
  EXPECT_EQ(merit, 0x200000u);
  ASSERT_EQ(key.QueryValueSize("Empty", &type, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 0u);

  std::u16string text;
  // QueryString refuses a REG_DWORD value instead of converting it.
  EXPECT_EQ(key.QueryString("Merit", &text), ERROR_INVALID_PARAMETER) << "a value of another type";
  EXPECT_EQ(key.QueryValue("Missing", &type, &data), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key.QueryValueSize("Missing", &type, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key.DeleteValue("Blob"), ERROR_SUCCESS);
  EXPECT_EQ(key.DeleteValue("Blob"), ERROR_FILE_NOT_FOUND);
  std::vector<std::string> names;
  ASSERT_EQ(key.EnumValues(&names), ERROR_SUCCESS);
  // The order is alphabetical, not the order of creation: Merit was set before Empty.
  EXPECT_EQ(names, (std::vector<std::string>{"Empty", "Merit"}));
}

TEST_F(RegistryTest, DeleteTreeRemovesTheKeyAndEverythingBelowOnly) {
  RegKey key;
  ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, "CLSID\\{A}\\InprocServer32"), ERROR_SUCCESS);
  ASSERT_EQ(key.SetString("", u"x"), ERROR_SUCCESS);
  ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, "CLSID\\{A}\\Other\\Deep"), ERROR_SUCCESS);
  // "{A}x" shares the text prefix "{A}", and "{A_%}" holds the LIKE wildcards '_' and '%'. A
  // deletion that matched paths by text prefix or by an unescaped LIKE pattern would also remove
  // these keys.
  ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, "CLSID\\{A}x"), ERROR_SUCCESS) << "a sibling sharing the prefix";
  ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, "CLSID\\{A_%}"), ERROR_SUCCESS) << "a name with LIKE wildcards";

  RegKey stale;
  // This handle is opened before the deletion, to see what a handle to a removed key reports.
  ASSERT_EQ(stale.Open(HKEY_CLASSES_ROOT, "CLSID\\{A}\\InprocServer32", KEY_ALL_ACCESS), ERROR_SUCCESS);
  // The path is given in lower case and still matches.
  ASSERT_EQ(RegDeleteTree(HKEY_CLASSES_ROOT, "clsid\\{a}"), ERROR_SUCCESS);
  EXPECT_EQ(key.Open(HKEY_CLASSES_ROOT, "CLSID\\{A}"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key.Open(HKEY_CLASSES_ROOT, "CLSID\\{A}\\Other\\Deep"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key.Open(HKEY_CLASSES_ROOT, "CLSID\\{A}x"), ERROR_SUCCESS);
  EXPECT_EQ(key.Open(HKEY_CLASSES_ROOT, "CLSID\\{A_%}"), ERROR_SUCCESS);
  EXPECT_EQ(stale.SetString("", u"y"), ERROR_KEY_DELETED) << "a handle to a deleted key";
  // The tree is gone, so a second deletion finds nothing.
  EXPECT_EQ(RegDeleteTree(HKEY_CLASSES_ROOT, "CLSID\\{A}"), ERROR_FILE_NOT_FOUND);

  // A new key of the same name starts empty.
  ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, "CLSID\\{A}\\InprocServer32"), ERROR_SUCCESS);
  std::u16string text;
  EXPECT_EQ(key.QueryString("", &text), ERROR_FILE_NOT_FOUND);
  std::vector<std::string> names;
  ASSERT_EQ(RegKey().Open(HKEY_CLASSES_ROOT, "CLSID"), ERROR_SUCCESS);
  RegKey clsid;
  ASSERT_EQ(clsid.Open(HKEY_CLASSES_ROOT, "CLSID"), ERROR_SUCCESS);
  ASSERT_EQ(clsid.EnumSubKeys(&names), ERROR_SUCCESS);
  // The names sort by character code: '_' (0x5F) comes before '}' (0x7D), so "{A_%}" is first, and
  // "{A}" is a prefix of "{A}x", so it precedes it.
  EXPECT_EQ(names, (std::vector<std::string>{"{A_%}", "{A}", "{A}x"}));
}

TEST_F(RegistryTest, LimitedUserCannotWriteMachineHives) {
  RegKey key;
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test"), ERROR_SUCCESS);
  ASSERT_EQ(key.SetString("Kept", u"old"), ERROR_SUCCESS);
  RegKey openedBefore;
  // This full-access handle is opened before the limit is set, so the check below shows that
  // writes are refused at write time, not only when a key is opened.
  ASSERT_EQ(openedBefore.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", KEY_ALL_ACCESS), ERROR_SUCCESS);

  // SetLimited is static, so it applies to everything after it in this test, including the handles
  // made earlier.
  testing_support::TempPrefix::SetLimited(true);
  RegKey k;
  EXPECT_EQ(k.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", KEY_ALL_ACCESS), ERROR_ACCESS_DENIED);
  EXPECT_EQ(k.Create(HKEY_CLASSES_ROOT, "CLSID\\{New}"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(openedBefore.SetString("Kept", u"new"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test"), ERROR_ACCESS_DENIED);
  // Open with default access still works, because only write access is refused.
  ASSERT_EQ(k.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test"), ERROR_SUCCESS) << "reading is allowed";
  std::u16string text;
  ASSERT_EQ(k.QueryString("Kept", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, u"old");
  {
    // Inside a MachineSetupScope the limited process may create keys under HKEY_CLASSES_ROOT
    // again.
    MachineSetupScope machine;
    EXPECT_EQ(k.Create(HKEY_CLASSES_ROOT, "CLSID\\{Installed}"), ERROR_SUCCESS);
  }
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kPerProcess = 150;
  RegKey key;
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared"), ERROR_SUCCESS);
  pid_t children[2];
  // Each of two forked children writes 150 values spread over three subkeys by i % 3, and the
  // parent then counts the values.
  for (int c = 0; c < 2; ++c) {
    children[c] = ::fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      int failures = 0;
      for (int i = 0; i < kPerProcess; ++i) {
        RegKey k;
        // Creating the key anew each time also races on the key rows.
        if (k.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared\\" + std::to_string(i % 3)) != ERROR_SUCCESS ||
            k.SetString("v" + std::to_string(c) + "_" + std::to_string(i), u"x") != ERROR_SUCCESS)
          ++failures;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  size_t total = 0;
  for (int sub = 0; sub < 3; ++sub) {
    RegKey k;
    ASSERT_EQ(k.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared\\" + std::to_string(sub)), ERROR_SUCCESS);
    std::vector<std::string> names;
    ASSERT_EQ(k.EnumValues(&names), ERROR_SUCCESS);
    total += names.size();
  }
  // The expected total is 2 × 150 = 300 values across the three subkeys.
  EXPECT_EQ(total, 2u * kPerProcess);
}

TEST_F(RegistryTest, MissingDatabaseGivesFailedReads) {
  RegKey key;
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test"), ERROR_SUCCESS);
  const std::string db = RegistryDatabasePath();
  // The database is removed together with its SQLite write-ahead-log and shared-memory side files.
  for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((db + suffix).c_str());
  RegKey k;
  EXPECT_EQ(k.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test"), ERROR_FILE_NOT_FOUND);
  std::u16string text;
  // The handle opened before the removal reports ERROR_KEY_DELETED instead of reading from a new
  // database.
  EXPECT_EQ(key.QueryString("x", &text), ERROR_KEY_DELETED);
}

// A damaged database is never written over nor silently replaced: the next
// process to use it moves it aside, kept byte for byte, and starts a new one.
TEST_F(RegistryTest, ADamagedDatabaseIsSetAsideAndKept) {
  // This reads a whole file into a string; a missing file gives an empty string.
  const auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const struct {
    const char* what;
    std::function<void(const std::string& path)> damage;
  } cases[] = {
      {"no database at all",
       [](const std::string& path) {
         // The whole file is replaced by a SQLite header string followed by filler, so nothing
         // after the header is a database.
         std::ofstream(path, std::ios::binary | std::ios::trunc) << "SQLite format 3" << '\0' << std::string(300, 'x');
       }},
      {"a database with a broken page",
       [](const std::string& path) {
         std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
         // 2048 bytes are overwritten from offset 4096, in the file the first probe wrote.
         file.seekp(4096);
         file << std::string(2048, 'Z');
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own nested prefix, and RegistryDatabasePath is read after it, so the path
    // refers to this case's database.
    testing_support::TempPrefix scratch;
    ASSERT_EQ(testing_support::RunProbe({"write", "Kept", "old"}).Text(), "write 0\n");
    const std::string db = RegistryDatabasePath();
    c.damage(db);
    const std::string damaged = read(db);
    // In one run the probe must meet the damage, set the file aside and then write and read in a
    // new database.
    const testing_support::ProbeRun run = testing_support::RunProbe({"write", "Kept", "new", "read", "Kept"});
    EXPECT_EQ(run.Text(), "write 0\nread 0 new\n");
    EXPECT_EQ(read(db + ".damaged"), damaged);
    // A second damaged one does not take the first one's place.
    c.damage(db);
    // The database started in place of the second damaged file holds no Kept, so the read fails
    // with empty text.
    ASSERT_EQ(testing_support::RunProbe({"read", "Kept"}).Text(), "read 2 \n");
    EXPECT_EQ(read(db + ".damaged"), damaged);
    // The second damaged file gets the suffix "-2", and the first copy stays as it was.
    EXPECT_TRUE(std::filesystem::exists(db + ".damaged-2"));
  }
}

// Where the database can be read but not written, reads give what is there
// and only writes fail. Each case runs in a probe process that has never
// opened the database before the condition is made.
TEST_F(RegistryTest, ReadsWorkWhereTheDatabaseCannotBeWritten) {
  const struct {
    const char* what;
    std::vector<std::string> condition;
    bool leftInWalMode;  // as an earlier version left it
  } cases[] = {
      {"a read-only mount", {"--read-only-mount"}, false},
      {"another user reading root's prefix", {"--as-user", "65534"}, false},
      {"a full disk", {"--full-disk"}, false},
      {"a read-only mount over a database in WAL mode", {"--read-only-mount"}, true},
  };
  std::string unavailable;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempPrefix scratch;
    // The scratch root is opened to mode 0755 so that user 65534 can pass through it.
    ASSERT_EQ(::chmod(scratch.Root().c_str(), 0755), 0) << "the other user passes through";
    ASSERT_EQ(testing_support::RunProbe({"write", "Kept", "old"}).Text(), "write 0\n");
    // WAL mode is switched on by opening the file directly; the setting stays in the file, so the
    // probe meets it on open.
    if (c.leftInWalMode) {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(RegistryDatabasePath().c_str(), &db), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL; SELECT count(*) FROM keys;", nullptr, nullptr, nullptr),
                SQLITE_OK);
      sqlite3_close(db);
    }
    std::vector<std::string> arguments = c.condition;
    // The probe runs read, write, read, to check that a failed write leaves the earlier value
    // readable.
    for (const char* step : {"read", "Kept", "write", "Kept", "new", "read", "Kept"}) arguments.push_back(step);
    const testing_support::ProbeRun run = testing_support::RunProbe(arguments);
    // Conditions the probe cannot make on this machine are collected, and the test is skipped at
    // the end instead of failing.
    if (run.Unavailable()) {
      unavailable += std::string(c.what) + ": " + run.Text();
      continue;
    }
    EXPECT_EQ(run.exitCode, 0) << run.Text();
    ASSERT_EQ(run.lines.size(), 3u) << run.Text();
    EXPECT_EQ(run.lines[0], "read 0 old");
    // Only success is ruled out, because the failing status depends on the condition.
    EXPECT_NE(run.lines[1], "write 0") << "a write cannot succeed here";
    EXPECT_EQ(run.lines[2], "read 0 old");
  }
  if (!unavailable.empty()) GTEST_SKIP() << "conditions that cannot be made here:\n" << unavailable;
}

// Another process holding the database: a wait limit ends the waiting, and
// with it every later wait under the limit; what can be read is read.
TEST_F(RegistryTest, AWaitLimitBoundsTheWaitForADatabaseAnotherProcessHolds) {
  RegKey key;
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Probe"), ERROR_SUCCESS);
  ASSERT_EQ(key.SetString("Kept", u"old"), ERROR_SUCCESS);
  const struct {
    const char* mode;
    LSTATUS read;  // while held
  } cases[] = {
      {"IMMEDIATE", ERROR_SUCCESS},  // a writer: readers go on
      {"EXCLUSIVE", ERROR_BUSY},     // a writer committing: readers wait too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // The holder keeps a transaction of the given mode open in another process until Release.
    testing_support::DatabaseHolder holder(c.mode);
    ASSERT_TRUE(holder.Held());
    {
      // The limit lasts for this block; after the first wait that runs out, GaveUp turns true.
      RegistryWaitLimit limit(std::chrono::milliseconds(300));
      EXPECT_EQ(key.SetString("Kept", u"new"), ERROR_BUSY);
      EXPECT_TRUE(limit.GaveUp());
      std::u16string text;
      EXPECT_EQ(key.QueryString("Kept", &text), c.read);
      if (c.read == ERROR_SUCCESS) {
        EXPECT_EQ(text, u"old");
      }
      RegKey other;
      // Once the limit has run out, later calls under it fail at once instead of waiting another
      // 300 ms.
      EXPECT_EQ(other.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Probe\\Sub"), ERROR_BUSY) << "no second wait";
    }
    holder.Release();
    EXPECT_EQ(key.SetString("Kept", u"old"), ERROR_SUCCESS) << "free again";
  }
  // A limit that never had to wait reports GaveUp as false.
  RegistryWaitLimit unused(std::chrono::milliseconds(300));
  std::u16string text;
  EXPECT_EQ(key.QueryString("Kept", &text), ERROR_SUCCESS);
  EXPECT_FALSE(unused.GaveUp());
}

}  // namespace
