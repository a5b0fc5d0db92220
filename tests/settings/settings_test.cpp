/*
 * Checks ReadSetting and WriteSetting against the machine-wide SOFTWARE\Clients\Quenlay key inside
 * a temporary prefix. Values are written as REG_SZ text in two-byte characters with no terminator,
 * and are read back by name in any letter case. Text types read with trailing nulls and an odd
 * last byte dropped; other types read as empty. A limited user's writes return false and keep the
 * old values, and a damaged registry database is moved aside whole so that settings start over
 * after CreateBaseKeys.
 */
#include "options/settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "platform/system/prefix.h"
#include "platform/system/registry.h"
#include "support/temp_prefix.h"

namespace {

using namespace platform;
using quenlay::ReadSetting;
using quenlay::WriteSetting;

class SettingsTest : public ::testing::Test {
 protected:
  // Each test gets its own prefix, and the first test relies on it holding no Quenlay key.
  testing_support::TempPrefix prefix;

  // Plants a value of any type and bytes without going through WriteSetting, so tests can read
  // forms it never writes. A failed ASSERT here ends only this helper; the calling test goes on.
  static void StoreRaw(const char* name, uint32_t type, const std::vector<uint8_t>& bytes) {
    RegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Clients\\Quenlay"), ERROR_SUCCESS);
    ASSERT_EQ(key.SetValue(name, type, bytes.data(), bytes.size()), ERROR_SUCCESS);
  }
};

TEST_F(SettingsTest, FreshMachineReadsEmptyAndReadingCreatesNothing) {
  for (const char16_t* name : {u"StartUp", u"Version", u"InstallDir", u"Admin", u"EncodeInstalled"})
    EXPECT_EQ(ReadSetting(name), u"");
  RegKey key;
  // Reading must not create the key: opening it afterwards still reports it missing.
  EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Clients\\Quenlay"), ERROR_FILE_NOT_FOUND);
}

TEST_F(SettingsTest, RoundTripStoresTwoBytesPerCharacterWithoutNull) {
  ASSERT_TRUE(WriteSetting(u"Version", u"2.1.02"));
  ASSERT_TRUE(WriteSetting(u"InstallDir", u"/opt/Quenlay \u00e9t\u00e9/"));
  EXPECT_EQ(ReadSetting(u"Version"), u"2.1.02");
  EXPECT_EQ(ReadSetting(u"version"), u"2.1.02") << "value names are not case-sensitive";
  EXPECT_EQ(ReadSetting(u"InstallDir"), u"/opt/Quenlay \u00e9t\u00e9/");

  RegKey key;
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, "software\\CLIENTS\\quenlay"), ERROR_SUCCESS);
  uint32_t type = 0;
  std::vector<uint8_t> data;
  ASSERT_EQ(key.QueryValue("Version", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  // Six characters give twelve bytes: each character's low byte, then a zero high byte, with no
  // trailing pair of zeros.
  EXPECT_EQ(data, (std::vector<uint8_t>{'2', 0, '.', 0, '1', 0, '.', 0, '0', 0, '2', 0}));

  ASSERT_TRUE(WriteSetting(u"Version", u"9"));
  EXPECT_EQ(ReadSetting(u"Version"), u"9") << "a write replaces the old text";
}

TEST_F(SettingsTest, StoredFormsReadAsTheSameText) {
  struct Case {
    const char* what;
    uint32_t type;
    std::vector<uint8_t> bytes;
    std::u16string expected;
  };
  // Each case overwrites StartUp. In {'1',0,'x'} the stray last byte is dropped and "1" remains.
  const Case cases[] = {
      {"without null", REG_SZ, {'1', 0}, u"1"},
      {"with null", REG_SZ, {'1', 0, 0, 0}, u"1"},
      {"with two nulls", REG_SZ, {'1', 0, 0, 0, 0, 0}, u"1"},
      {"odd trailing byte", REG_SZ, {'1', 0, 'x'}, u"1"},
      {"empty value", REG_SZ, {}, u""},
      {"only a null", REG_SZ, {0, 0}, u""},
      {"expandable text", REG_EXPAND_SZ, {'1', 0}, u"1"},
      {"a number", REG_DWORD, {1, 0, 0, 0}, u""},
      {"binary", REG_BINARY, {'1', 0}, u""},
  };
  for (const Case& c : cases) {
    StoreRaw("StartUp", c.type, c.bytes);
    EXPECT_EQ(ReadSetting(u"StartUp"), c.expected) << c.what;
  }
  EXPECT_EQ(ReadSetting(u"Missing"), u"");
}

TEST_F(SettingsTest, LimitedUserWritesFailSilentlyAndLoseNothing) {
  ASSERT_TRUE(WriteSetting(u"StartUp", u"0"));
  testing_support::TempPrefix::SetLimited(true);
  EXPECT_FALSE(WriteSetting(u"StartUp", u"1"));
  EXPECT_FALSE(WriteSetting(u"Admin", u"1"));
  EXPECT_EQ(ReadSetting(u"StartUp"), u"0") << "reads still work; the old value stays";
  EXPECT_EQ(ReadSetting(u"Admin"), u"");
  testing_support::TempPrefix::SetLimited(false);
  EXPECT_TRUE(WriteSetting(u"StartUp", u"1"));
  EXPECT_EQ(ReadSetting(u"StartUp"), u"1");
}

TEST_F(SettingsTest, ACorruptDatabaseIsKeptAsideWholeAndNewSettingsStart) {
  platform::EnsurePrefix();
  const std::string db = platform::RegistryDatabasePath();
  // Starts from only the planted file, with no side files and no earlier .damaged copy to compare
  // against.
  for (const char* suffix : {"", "-wal", "-shm", ".damaged"}) std::remove((db + suffix).c_str());
  {
    // The temporary stream closes at the end of its block, so all 4096 bytes are on disk before
    // ReadSetting opens the path.
    std::ofstream(db, std::ios::trunc) << std::string(4096, 'x');
  }
  // Found damaged, it is moved aside: reads find nothing, and writes fail
  // until the start-up's set-up has made a new database.
  EXPECT_EQ(ReadSetting(u"StartUp"), u"");
  EXPECT_FALSE(WriteSetting(u"StartUp", u"1"));
  platform::CreateBaseKeys();
  EXPECT_TRUE(WriteSetting(u"StartUp", u"1"));
  EXPECT_EQ(ReadSetting(u"StartUp"), u"1");
  std::ifstream in(db + ".damaged");
  std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(contents, std::string(4096, 'x')) << "the damaged file is never written over";
}

}  // namespace
