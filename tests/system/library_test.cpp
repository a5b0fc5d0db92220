/*
 * Loads the library named by TEST_LIBRARY, calls an entry point found by name, and checks that
 * failures come back as null or false results with an error text rather than ending the program.
 * Also checks where the running program lives.
 */
#include "platform/system/library.h"

#include <gtest/gtest.h>

#include "platform/system/files.h"

namespace {

using namespace platform;

TEST(LibraryTest, LoadFindEntryPointAndUnload) {
  HMODULE module = LoadLibrary(TEST_LIBRARY);
  ASSERT_NE(module, nullptr) << LastLibraryError();
  auto entry = reinterpret_cast<int (*)(int)>(GetProcAddress(module, "TestEntry"));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry(20), 41);
  EXPECT_EQ(ModulePath(reinterpret_cast<void*>(entry)), TEST_LIBRARY) << "a library finds its own file";
  EXPECT_EQ(GetProcAddress(module, "NoSuchEntry"), nullptr);
  EXPECT_FALSE(LastLibraryError().empty());
  EXPECT_TRUE(FreeLibrary(module));
}

TEST(LibraryTest, FailuresAreReportedNotFatal) {
  EXPECT_EQ(LoadLibrary("/nonexistent/library.so"), nullptr);
  EXPECT_EQ(LoadLibrary("/etc/hostname"), nullptr) << "a file that is no library";
  EXPECT_EQ(GetProcAddress(nullptr, "TestEntry"), nullptr);
  EXPECT_FALSE(FreeLibrary(nullptr));
}

TEST(LibraryTest, ProgramFolderHoldsTheRunningExecutable) {
  std::string folder = ProgramFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  // rfind starting at 0 can only match at position 0, so this checks that the program path begins
  // with the folder.
  EXPECT_EQ(ProgramPath().rfind(folder, 0), 0u);
  EXPECT_TRUE(IsRegularFile(ProgramPath()));
}

}  // namespace
